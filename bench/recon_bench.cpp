// Reconciling a busy account: the session list and its summary, completing a
// reconciliation that stamps every split, and deleting it again; and the
// session list of the busiest account of large generated books.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/router.h"
#include "bench/books_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

// Number of cleared splits on the checking account. BM_ReconComplete checks the response for the
// literal 100000, so that check has to change along with this value.
constexpr int64_t kSplits = 100000;
// The account that the reconcile requests name; ReconBooks or busiest sets it, whichever ran last.
int64_t g_account = 0;

// A fresh company with one bank account holding kSplits cleared, unstamped
// splits (one transaction each, against an expense account), written with
// direct SQL.
struct ReconBooks {
    std::string path;
    ReconBooks() {
        // A fixed name in the temporary directory, so each benchmark's books replace those of the
        // one before.
        path = (std::filesystem::temp_directory_path() / "kesta-recon-bench.kesta").string();
        // Files left by an earlier run are deleted first, log files included, so db_open starts a
        // new company.
        remove_files();
        if (db_open(path.c_str()) != 0) {
            fprintf(stderr, "cannot open %s: %s\n", path.c_str(), db_last_error());
            return;
        }
        db_exec(db_conn(), "INSERT INTO accounts(name,type) VALUES('Checking','asset'),('Food','expense')");
        g_account = db_scalar_int("SELECT id FROM accounts WHERE name='Checking'", 0);
        int64_t food = db_scalar_int("SELECT id FROM accounts WHERE name='Food'", 0);
        // Transaction i (id 1000000+i) gets a day cycling from 1 to 28, a month that advances
        // every 28 and a year every 336, over 2020 to 2024: i=28 gives 20200201 and i=336 gives
        // 20210101. Its cleared checking split of -(id%5000)-1 cents, between -1 and -5000, is
        // matched by the same positive amount on food, so each transaction balances.
        std::string sql =
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSplits) + ") "
            "INSERT INTO transactions(id,date,memo) SELECT 1000000+i, 20200101+(i%28)+100*((i/28)%12)+10000*(i/336%5),"
            "'Card purchase '||i FROM n;"
            "INSERT INTO splits(tx_id,account_id,amount_cents,cleared) SELECT id," + std::to_string(g_account) +
            ",-(id%5000)-1,1 FROM transactions WHERE id>1000000;"
            "INSERT INTO splits(tx_id,account_id,amount_cents) SELECT id," + std::to_string(food) +
            ",(id%5000)+1 FROM transactions WHERE id>1000000;"
            "COMMIT;ANALYZE;";
        // A failed fill is only logged, and the benchmark still runs on whatever the books hold.
        if (db_exec(db_conn(), sql.c_str()) != SQLITE_OK) fprintf(stderr, "cannot fill %s\n", path.c_str());
    }
    // Closing before removing lets the database and its log files be deleted, so each benchmark
    // leaves nothing behind.
    ~ReconBooks() {
        db_close();
        remove_files();
    }
    void remove_files() {
        std::error_code ec;
        // The error_code overload keeps a missing file from throwing.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    }
};

std::string reconcile_path() { return "/api/accounts/" + std::to_string(g_account) + "/reconcile"; }

// Times the session GET for g_account. body_mb is overwritten on every iteration, so it reports
// the size of the last response.
void session(benchmark::State& state, const std::string& query) {
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", reconcile_path(), query);
        if (resp.status != 200) state.SkipWithError("session failed");
        state.counters["body_mb"] = static_cast<double>(resp.len) / 1e6;
    }
}

void BM_ReconSessionList(benchmark::State& state) {
    ReconBooks books;
    session(state, "");
}

void BM_ReconSessionSummary(benchmark::State& state) {
    ReconBooks books;
    session(state, "summary=1");
}

std::string complete_body() {
    // The statement balance is the sum of the cleared checking splits. The statement date falls
    // after every generated date, the last of which is in 2024.
    int64_t balance = db_scalar_int("SELECT SUM(amount_cents) FROM splits WHERE account_id=? AND cleared=1", g_account, 0);
    return "{\"account_id\":" + std::to_string(g_account) +
           ",\"statement_date\":20291231,\"statement_balance_cents\":" + std::to_string(balance) + "}";
}

int64_t latest_reconciliation() { return db_scalar_int("SELECT COALESCE(MAX(id),0) FROM reconciliations", 0); }

// Marks every checking split cleared again after a delete, so the body built once by complete_body
// still matches the cleared total.
void reclear() {
    std::string sql = "UPDATE splits SET cleared=1 WHERE account_id=" + std::to_string(g_account);
    db_exec(db_conn(), sql.c_str());
}

// Completing stamps all kSplits splits and records one event per split.
void BM_ReconComplete(benchmark::State& state) {
    ReconBooks books;
    std::string body = complete_body();
    for (auto _ : state) {
        ApiResponse resp = bench_route("POST", "/api/reconciliations", "", body);
        if (resp.status != 201 || !strstr(api_response_text(resp), "\"splits_stamped\":100000"))
            state.SkipWithError(api_response_text(resp));
        state.PauseTiming();
        // The delete and reclear are paused, so only the completion is timed; they leave the
        // splits unstamped and cleared for the next iteration.
        bench_route("DELETE", "/api/reconciliations/" + std::to_string(latest_reconciliation()));
        reclear();
        state.ResumeTiming();
    }
}

// Deleting unstamps and unclears them all, one event per split.
void BM_ReconDelete(benchmark::State& state) {
    ReconBooks books;
    std::string body = complete_body();
    for (auto _ : state) {
        state.PauseTiming();
        // The completion that the timed delete undoes is made while timing is paused.
        bench_route("POST", "/api/reconciliations", "", body);
        std::string path = "/api/reconciliations/" + std::to_string(latest_reconciliation());
        state.ResumeTiming();
        ApiResponse resp = bench_route("DELETE", path);
        if (resp.status != 200) state.SkipWithError(api_response_text(resp));
        state.PauseTiming();
        reclear();
        state.ResumeTiming();
    }
}

// The session of the busiest account of the generated books: every split of
// it is unstamped, so the list holds them all.
void busiest(benchmark::State& state, const char* query) {
    // Uses the shared generated books themselves, not a copy; this benchmark only reads them and
    // closes them at the end.
    std::string path = bench_books_file(1000000);
    if (path.empty() || db_open(path.c_str()) != 0) return state.SkipWithError("no books");
    // Replaces g_account with the account that holds the most splits, so reconcile_path points at
    // it.
    g_account = db_scalar_int("SELECT account_id FROM splits GROUP BY account_id ORDER BY COUNT(*) DESC LIMIT 1", 0);
    state.counters["account_splits"] =
        static_cast<double>(db_scalar_int("SELECT COUNT(*) FROM splits WHERE account_id=?", g_account, 0));
    session(state, query);
    db_close();
}

void BM_ReconSessionListBusiest1M(benchmark::State& state) { busiest(state, ""); }
void BM_ReconSessionSummaryBusiest1M(benchmark::State& state) { busiest(state, "summary=1"); }

}  // namespace

BENCHMARK(BM_ReconSessionList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconSessionSummary)->Unit(benchmark::kMillisecond);
// Completion and deletion each touch every split, so they run only 3 iterations.
BENCHMARK(BM_ReconComplete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReconDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReconSessionListBusiest1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconSessionSummaryBusiest1M)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
