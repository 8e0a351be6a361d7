// The register of a busy account in large books, and creating a transaction
// through the router.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/router.h"
#include "bench/books_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"

#include <sqlite3.h>

using namespace kesta;

namespace {

int64_t g_account = 0;
int64_t g_splits = 0;

// About a million splits land on the busiest account of these books.
constexpr int64_t kTransactions = 1450000;

bool open_books() {
    if (db_conn() && strstr(db_path(), ".scratch") == nullptr) return true;
    db_close();
    std::string path = bench_books_file(kTransactions);
    if (path.empty() || db_open(path.c_str()) != 0) {
        fprintf(stderr, "cannot open the benchmark books: %s\n", db_last_error());
        return false;
    }
    g_account = db_scalar_int("SELECT account_id FROM splits GROUP BY account_id ORDER BY COUNT(*) DESC LIMIT 1", 0);
    g_splits = db_scalar_int("SELECT COUNT(*) FROM splits WHERE account_id=?", g_account, 0);
    return true;
}

void get(benchmark::State& state, const std::string& query, const char* path = "/api/transactions") {
    if (!open_books()) return state.SkipWithError("no books");
    ApiRequest req;
    api_request_set(req, "GET", path, query.c_str(), nullptr, 0);
    for (auto _ : state) {
        ApiResponse resp;
        api_route(req, resp);
        if (resp.status != 200) state.SkipWithError("register failed");
        benchmark::DoNotOptimize(resp.body);
    }
    state.counters["account_splits"] = static_cast<double>(g_splits);
}

std::string account() { return "account_id=" + std::to_string(g_account); }

// The first view after opening builds the account's index: see BM_RegisterIndexBuild.
void warm_index() {
    ApiRequest req;
    std::string q = account() + "&running=1&limit=100";
    api_request_set(req, "GET", "/api/transactions", q.c_str(), nullptr, 0);
    ApiResponse r;
    api_route(req, r);
}

void BM_RegisterFirstPage(benchmark::State& state) {
    open_books();
    warm_index();
    get(state, account() + "&running=1&limit=100");
}

// The page the register opens on: the newest transactions, counted from the end.
void BM_RegisterLastPage(benchmark::State& state) {
    open_books();
    warm_index();
    get(state, account() + "&running=1&limit=100&from_end=1&include_count=1");
}

void BM_RegisterPageAt(benchmark::State& state) {
    open_books();
    get(state, account() + "&running=1&limit=100&offset=" + std::to_string(state.range(0)));
}

// The filters the register sends for an account, by benchmark argument.
const char* const kFilters[] = {
    "",                                      // 0: the account alone
    "&cleared=yes",                          // 1
    "&cleared=no",                           // 2
    "&from=20230101&to=20231231",            // 3: a year
    "&cleared=no&from=20230101&to=20231231", // 4
    "&uncategorized=1",                      // 5
    "&unreviewed=1",                         // 6
    "&suggested=only",                       // 7
    "&search=coffee",                        // 8
    "&expenses=1",                           // 9
    "&cleared=yes&expenses=1",               // 10
    "&amt_min=10000",                        // 11
};

std::string filtered(const benchmark::State& state) { return account() + kFilters[state.range(0)]; }

// The register's count: asked before every page.
void BM_RegisterCount(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    warm_index();
    get(state, filtered(state), "/api/transactions/count");
}

// Every matching id, newest first: selecting all rows of the register.
void BM_RegisterIds(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    warm_index();
    get(state, filtered(state), "/api/transactions/ids");
}

// A page of the filtered register, as the register loads it after the count.
void BM_RegisterFilteredPage(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    warm_index();
    get(state, filtered(state) + "&running=1&limit=100&offset=1000");
}

// Benchmarks that write work on a scratch copy, so that the kept books stay as
// generated (deleting rows again is slow in large books: several references to
// transactions and splits have no index of their own).
struct ScratchBooks {
    std::string path;
    ScratchBooks() {
        std::string kept = bench_books_file(kTransactions);
        path = kept + ".scratch";
        db_close();
        std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing);
        if (db_open(path.c_str()) != 0) fprintf(stderr, "cannot open %s: %s\n", path.c_str(), db_last_error());
        g_account = db_scalar_int("SELECT account_id FROM splits GROUP BY account_id ORDER BY COUNT(*) DESC LIMIT 1", 0);
    }
    ~ScratchBooks() {
        db_close();
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    }
};

ApiRequest create_request() {
    std::string body = "{\"date\":20250301,\"amount_cents\":-1250,\"memo\":\"Coffee\",\"account_id\":" +
                       std::to_string(g_account) + "}";
    ApiRequest req;
    api_request_set(req, "POST", "/api/transactions", "", body.data(), body.size());
    return req;
}

void BM_CreateTransaction(benchmark::State& state) {
    ScratchBooks scratch;
    ApiRequest req = create_request();
    for (auto _ : state) {
        ApiResponse resp;
        api_route(req, resp);
        if (resp.status != 201) state.SkipWithError("create failed");
    }
}

// Entering a transaction and showing the register again: the index is patched, not rebuilt.
void BM_RegisterAfterCreate(benchmark::State& state) {
    ScratchBooks scratch;
    ApiRequest create = create_request();
    ApiRequest page;
    std::string query = account() + "&running=1&limit=100&from_end=1&include_count=1";
    api_request_set(page, "GET", "/api/transactions", query.c_str(), nullptr, 0);
    ApiResponse warm;
    api_route(page, warm);  // the index is built once, before timing
    for (auto _ : state) {
        ApiResponse a, b;
        api_route(create, a);
        api_route(page, b);
        if (b.status != 200) state.SkipWithError("register failed");
    }
}

// Building an account's index from nothing (another account's register was shown before).
void BM_RegisterIndexBuild(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    // Two other registers in between: the two most recent indexes are kept.
    int64_t other = db_scalar_int("SELECT id FROM accounts WHERE id<>? ORDER BY id LIMIT 1", g_account, 0);
    std::string third_sql = "SELECT id FROM accounts WHERE id NOT IN (" + std::to_string(g_account) + "," +
                            std::to_string(other) + ") ORDER BY id LIMIT 1";
    int64_t third = db_scalar_int(third_sql.c_str(), 0);
    std::string q1 = account() + "&running=1&limit=100", q2 = "account_id=" + std::to_string(other) + "&running=1&limit=100";
    std::string q3 = "account_id=" + std::to_string(third) + "&running=1&limit=100";
    ApiRequest a, b, c;
    api_request_set(a, "GET", "/api/transactions", q1.c_str(), nullptr, 0);
    api_request_set(b, "GET", "/api/transactions", q2.c_str(), nullptr, 0);
    api_request_set(c, "GET", "/api/transactions", q3.c_str(), nullptr, 0);
    for (auto _ : state) {
        state.PauseTiming();
        ApiResponse other_resp;
        api_route(b, other_resp);
        api_route(c, other_resp);
        state.ResumeTiming();
        ApiResponse resp;
        api_route(a, resp);
    }
}

}  // namespace

BENCHMARK(BM_RegisterFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterPageAt)->Arg(100)->Arg(1000)->Arg(100000)->Arg(500000)->Arg(900000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterCount)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterIds)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterFilteredPage)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterAfterCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
