// Deposits on the 1,000,000-transaction books with 5,000 customer payments
// held on Payments to deposit: the waiting list, and a deposit of 500 of them
// (a different 500 each time, so that every deposit finds them waiting).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/books_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

using namespace kesta;

namespace {

constexpr int kHeld = 5000;
constexpr int kPerDeposit = 500;

// Held payments as a payment on cash books leaves them: the money on
// Payments to deposit, the income on uncategorized income.
const char* kHold = R"SQL(
BEGIN;
CREATE TEMP TABLE held(i INTEGER PRIMARY KEY, tx INTEGER);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)
  INSERT INTO held SELECT i, (SELECT MAX(id) FROM transactions)+i FROM n;
INSERT INTO transactions(id,date,memo,tx_type,name_reviewed,reviewed_at,reviewed_by)
  SELECT tx, 20240101+(i%28)+100*(i%12), 'Payment '||i, 'payment', 1, 1600000000, 'invoice' FROM held;
INSERT INTO splits(tx_id,account_id,amount_cents)
  SELECT tx, (SELECT id FROM accounts WHERE system_role='undeposited'), 1000+i FROM held;
INSERT INTO splits(tx_id,account_id,amount_cents)
  SELECT tx, (SELECT id FROM accounts WHERE system_role='uncat_income'), -1000-i FROM held;
COMMIT;
)SQL";

int64_t g_first = 0, g_bank = 0;
int g_next = 0;  // the first payment not yet deposited

bool open_books() {
    if (g_first) return true;
    std::string kept = bench_books_file(1000000);
    if (kept.empty() || bench_open_scratch(kept).empty()) return false;
    ensure_system_accounts();
    if (db_exec(db_conn(), kHold) != SQLITE_OK) {
        fprintf(stderr, "cannot hold the payments: %s\n", sqlite3_errmsg(db_conn()));
        return false;
    }
    g_first = db_scalar_int("SELECT MIN(tx) FROM temp.held", 0);
    g_bank = db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    return g_first && g_bank;
}

void BM_WaitingList(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("cannot open the books");
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", "/api/deposits/waiting");
        if (resp.status != 200) return bench_fail(state, resp);
        benchmark::DoNotOptimize(resp.len);
    }
    state.counters["waiting"] = kHeld - g_next;
}

void BM_DepositOf500(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("cannot open the books");
    for (auto _ : state) {
        state.PauseTiming();
        if (g_next + kPerDeposit > kHeld) return state.SkipWithError("no payments left to deposit");
        std::string body = "{\"account_id\":" + std::to_string(g_bank) + ",\"date\":20240630,\"payments\":[";
        for (int i = 0; i < kPerDeposit; i++) body += (i ? "," : "") + std::to_string(g_first + g_next + i);
        body += "]}";
        g_next += kPerDeposit;
        state.ResumeTiming();
        ApiResponse resp = bench_route("POST", "/api/deposits", "", body);
        if (resp.status != 201) return bench_fail(state, resp);
    }
}

}  // namespace

// The list first, with all 5,000 waiting.
BENCHMARK(BM_WaitingList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepositOf500)->Unit(benchmark::kMillisecond)->Iterations(kHeld / kPerDeposit);

BENCHMARK_MAIN();
