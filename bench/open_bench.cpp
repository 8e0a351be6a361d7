// Opening an existing company file of a million transactions. Every open of
// a current file runs the schema probe and the foreign-key check over the
// whole file; the second benchmark times that check alone, the third the
// open of a current file without rows (what an open costs besides it).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench/books_gen.h"
#include "db/connection.h"
#include "db/open.h"

using namespace kesta;

namespace {

constexpr int64_t kTransactions = 1000000;

const std::string& books() {
    static const std::string path = bench_books_file(kTransactions);
    return path;
}

void BM_OpenMillionTransactionBooks(benchmark::State& state) {
    const std::string& path = books();
    if (path.empty()) {
        state.SkipWithError("could not make the books");
        return;
    }
    for (auto _ : state) {
        if (db_open(path.c_str()) != 0) {
            state.SkipWithError(db_last_error());
            break;
        }
        db_close();
    }
}
BENCHMARK(BM_OpenMillionTransactionBooks)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ForeignKeyCheckOfMillionTransactionBooks(benchmark::State& state) {
    const std::string& path = books();
    sqlite3* db = nullptr;
    if (path.empty() || sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("could not open the books");
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &st, nullptr);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) rows++;
        sqlite3_finalize(st);
        if (rows) state.SkipWithError("the books violate a foreign key");
    }
    sqlite3_close(db);
}
BENCHMARK(BM_ForeignKeyCheckOfMillionTransactionBooks)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_OpenEmptyBooks(benchmark::State& state) {
    static const std::string path = bench_books_file(0);
    if (path.empty()) {
        state.SkipWithError("could not make the books");
        return;
    }
    for (auto _ : state) {
        if (db_open(path.c_str()) != 0) {
            state.SkipWithError(db_last_error());
            break;
        }
        db_close();
    }
}
BENCHMARK(BM_OpenEmptyBooks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
