// Marking a whole statement's splits cleared (and uncleared again) at once, as
// the reconcile view's "Mark all" does.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

// The count of split ids sent in each request, matching the checking splits the setup creates.
constexpr int kSplits = 10000;

void BM_ClearedBulk10k(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kesta-splits-bench").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The folder is emptied first so that a leftover file from an earlier run is not reopened; the
    // books are built once, outside the timed loop.
    if (db_open((dir + "/books.kesta").c_str()) != 0) return state.SkipWithError("cannot open the books");
    // 10,000 transactions, one checking split each to mark, balanced on uncategorized expense.
    db_exec(db_conn(),
            "BEGIN;INSERT INTO accounts(id,name,type) VALUES(1000,'Checking','asset');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
            "INSERT INTO transactions(id,date,memo,tx_type) SELECT i,20250101+i%28,'row '||i,'expense' FROM n;"
            "INSERT INTO splits(id,tx_id,account_id,amount_cents) SELECT id,id,1000,-(id%900+1) FROM transactions;"
            "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id,(SELECT id FROM accounts WHERE "
            "system_role='uncat_expense'),id%900+1 FROM transactions;COMMIT;");
    std::string ids;
    // The list is 1,2,...,10000: the checking splits, which the setup gives ids equal to their
    // transaction ids, and none of the balancing splits inserted after them.
    for (int i = 1; i <= kSplits; i++) ids += (i > 1 ? "," : "") + std::to_string(i);
    std::string on = "{\"cleared\":1,\"split_ids\":[" + ids + "]}", off = "{\"cleared\":0,\"split_ids\":[" + ids + "]}";
    // Both requests are built once, so the 10,000-id bodies are not rebuilt inside the timed loop.
    ApiRequest mark, unmark;
    api_request_set(mark, "PATCH", "/api/splits/cleared-bulk", "", on.data(), on.size());
    api_request_set(unmark, "PATCH", "/api/splits/cleared-bulk", "", off.data(), off.size());
    bool cleared = false;
    for (auto _ : state) {
        // Each run changes every split: alternately marks and unmarks them all.
        ApiResponse resp;
        // The first run marks, the second unmarks, and so on, so no run finds the splits already
        // in the asked state.
        api_route(cleared ? unmark : mark, resp);
        cleared = !cleared;
        if (resp.status != 200) state.SkipWithError("cleared-bulk failed");
    }
    // Audit rows for the cleared field divided by the iteration count, in integer division, with
    // zero iterations taken as one; 100,000 rows over 10 runs would give 10,000.
    state.counters["changed"] = static_cast<double>(
        db_scalar_int("SELECT COUNT(*) FROM audit_changes WHERE field='cleared'", 0) / (state.iterations() ? state.iterations() : 1));
    db_close();
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ClearedBulk10k)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
