// Categorizing 10,000 selected transactions at once, and undoing that.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

// The SQL in make_books writes ids 1 to 10000 itself, and categorize_body lists ids 1 to kCount,
// so the two numbers must agree.
constexpr int kCount = 10000;

// A fresh company file with kCount uncategorized expenses (ids 1..kCount) and
// an expense account (id 2000) to put them in.
void make_books(const std::string& dir) {
    // Deleting the whole directory first makes each iteration start from a new file, not from
    // books the last iteration already categorized.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    db_open((dir + "/books.kesta").c_str());
    // Each transaction i balances: -(i%900+1) cents on Checking and the same positive amount on
    // the uncategorized-expense account, so i = 901 gives -2 and +2; the date adds i%28, keeping
    // the day number from 1 to 28 of one month.
    db_exec(db_conn(),
            "BEGIN;INSERT INTO accounts(id,name,type) VALUES(1000,'Checking','asset');"
            "INSERT INTO accounts(id,name,type) VALUES(2000,'Supplies','expense');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
            "INSERT INTO transactions(id,date,memo,name_reviewed,tx_type) SELECT i,20260101+i%28,'row '||i,0,"
            "'expense' FROM n;"
            "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id,1000,-(id%900+1) FROM transactions;"
            "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id,(SELECT id FROM accounts WHERE "
            "system_role='uncat_expense'),id%900+1 FROM transactions;COMMIT;");
}

// Built once per benchmark, so the string work stays outside the timed loop; for kCount = 3 it
// would read {"account_id":2000,"ids":[1,2,3]}.
std::string categorize_body() {
    std::string body = "{\"account_id\":2000,\"ids\":[";
    for (int i = 1; i <= kCount; i++) body += (i > 1 ? "," : "") + std::to_string(i);
    return body + "]}";
}

bool categorize(const std::string& body) {
    ApiRequest req;
    api_request_set(req, "POST", "/api/transactions/bulk-categorize", "", body.c_str(), body.size());
    ApiResponse resp;
    api_route(req, resp);
    return resp.status == 200;
}

// Only the route call is timed: making the books and closing them run with timing paused.
void BM_BulkCategorize10k(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kesta-bulk-bench").string();
    std::string body = categorize_body();
    for (auto _ : state) {
        state.PauseTiming();
        make_books(dir);
        state.ResumeTiming();
        bool ok = categorize(body);
        state.PauseTiming();
        if (!ok) state.SkipWithError("bulk-categorize failed");
        db_close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}

// Here the categorize is part of the setup, and only the undo is timed.
void BM_BulkCategorizeUndo10k(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kesta-bulk-bench").string();
    std::string body = categorize_body();
    for (auto _ : state) {
        state.PauseTiming();
        make_books(dir);
        if (!categorize(body)) state.SkipWithError("bulk-categorize failed");
        // On these fresh books, the highest audit_operations id is taken as the operation the
        // categorize just recorded.
        std::string path =
            "/api/history/" + std::to_string(db_scalar_int("SELECT MAX(id) FROM audit_operations", 0)) + "/undo";
        ApiRequest req;
        api_request_set(req, "POST", path.c_str(), "", "", 0);
        ApiResponse resp;
        state.ResumeTiming();
        api_route(req, resp);
        state.PauseTiming();
        if (resp.status != 200) state.SkipWithError("undo failed");
        db_close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// Three fixed iterations, since each one rebuilds books of 10,000 transactions.
BENCHMARK(BM_BulkCategorize10k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkCategorizeUndo10k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
