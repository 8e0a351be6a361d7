// Bills on the 1,000,000-transaction cash books: 10,000 posted bills of three
// lines, half of them paid, and one bill with 500 payments (bench_bills_file).
// Through the router: the bill list (whole, by status, by vendor), and a
// withdrawal from the register applied to the bill with 500 payments, which
// re-spreads every one of them.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/documents_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

int64_t g_bank = 0, g_vendor = 0, g_big_bill = 0;

bool open_books() {
    if (!bench_open_bills()) return false;
    g_bank = db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    g_vendor = db_scalar_int("SELECT name_id FROM bills GROUP BY name_id ORDER BY COUNT(*) DESC, name_id LIMIT 1", 0);
    g_big_bill = db_scalar_int("SELECT bill_id FROM bill_payments GROUP BY bill_id HAVING COUNT(*)=500", 0);
    return g_bank && g_vendor && g_big_bill;
}

void get(benchmark::State& state, const std::string& query) {
    if (!open_books()) return state.SkipWithError("no books");
    bench_route("GET", "/api/bills", query);  // warm the cache once
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", "/api/bills", query);
        if (resp.status != 200) return bench_fail(state, resp);
        benchmark::DoNotOptimize(resp.body);
    }
    state.counters["bytes"] = static_cast<double>(bench_route("GET", "/api/bills", query).len);
}

void BM_BillListAll(benchmark::State& state) { get(state, ""); }
void BM_BillListPosted(benchmark::State& state) { get(state, "status=posted"); }
void BM_BillListByVendor(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "vendor=" + std::to_string(g_vendor));
}

int64_t count_of(const char* sql, int64_t id) { return db_scalar_int(sql, id, -1); }

// A cheque of 123.45 from the register applied to the bill with 500 payments.
// Each apply is undone through the history route outside the timing, so that
// every iteration starts from the same books: the bill with its 500 payments
// and the cheque applied to nothing.
void BM_ApplyToBillOf500Payments(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    ApiResponse made = bench_route("POST", "/api/transactions", "",
                                   "{\"date\":20250201,\"account_id\":" + std::to_string(g_bank) +
                                       ",\"amount_cents\":-12345,\"memo\":\"Cheque 1001\"}");
    int64_t tx = bench_id_of(made);
    if (made.status != 201 || tx <= 0) return bench_fail(state, made);
    std::string body = "{\"tx_id\":" + std::to_string(tx) + ",\"applications\":[{\"bill_id\":" +
                       std::to_string(g_big_bill) + ",\"amount_cents\":12345}]}";
    for (auto _ : state) {
        ApiResponse resp = bench_route("POST", "/api/bills/apply", "", body);
        if (resp.status != 200) return bench_fail(state, resp);
        state.PauseTiming();
        int64_t op = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_operations WHERE action='bill.apply'", 0);
        ApiResponse undo = bench_route("POST", "/api/history/" + std::to_string(op) + "/undo");
        if (undo.status != 200) return bench_fail(state, undo);
        if (count_of("SELECT COUNT(*) FROM bill_payments WHERE bill_id=?", g_big_bill) != 500 ||
            count_of("SELECT COUNT(*) FROM bill_payments WHERE tx_id=?", tx) != 0)
            return state.SkipWithError("the undo did not restore the bill's payments");
        state.ResumeTiming();
    }
    state.counters["respread"] = 501;
}

}  // namespace

BENCHMARK(BM_BillListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BillListPosted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BillListByVendor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyToBillOf500Payments)->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
