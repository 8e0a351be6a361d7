// Accepting a whole review queue at once.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

// Each iteration rebuilds the books in an emptied folder while timing is paused, so every
// accept-all run meets the same 10,000 pending transactions; only the route call is timed.
void BM_AcceptAll10k(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kesta-review-bench").string();
    ApiRequest req;
    // The request is built once and reused by every iteration; its body is the two bytes of an
    // empty object.
    api_request_set(req, "POST", "/api/review/accept-all", "", "{}", 2);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        db_open((dir + "/books.kesta").c_str());
        // One script in a single transaction: 10,000 pending expense transactions, each with a
        // checking split of -(id%900+1) cents balanced by the same amount on the account whose
        // system_role is uncat_expense; id 901 gives -2 and +2.
        db_exec(db_conn(),
                "BEGIN;INSERT INTO accounts(id,name,type) VALUES(1000,'Checking','asset');"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
                "INSERT INTO transactions(id,date,memo,review_status,name_reviewed,tx_type) SELECT i,20260101+i%28,"
                "'row '||i,'pending',0,'expense' FROM n;"
                "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id,1000,-(id%900+1) FROM transactions;"
                "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id,(SELECT id FROM accounts WHERE "
                "system_role='uncat_expense'),id%900+1 FROM transactions WHERE id<=10000;COMMIT;");
        state.ResumeTiming();
        ApiResponse resp;
        api_route(req, resp);
        state.PauseTiming();
        // A failed run is reported, but the books are still closed before the next iteration
        // removes the folder.
        if (resp.status != 200) state.SkipWithError("accept-all failed");
        db_close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_AcceptAll10k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
