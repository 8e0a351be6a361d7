// Customer credits on the 1,000,000-transaction cash books with 50,000
// invoices: 10,000 credit memos, 9,000 of them issued and used
// (bench_credits_file). Through the router: the credit list (whole, open only,
// by customer), and one apply of 128 credits to 128 invoices, each of which
// is then spread again over its invoice's lines with that invoice's earlier
// payment.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/documents_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

constexpr int kApplyIterations = 30;

int64_t g_customer = 0;
std::vector<std::string> g_apply_bodies;

// Requests of 128 applications, each to its own 128 issued credits with money
// left, each credit to the open invoice of its own customer it was applied to
// before (so that every invoice is spread again with one earlier payment):
// 25.00 more of each, cut to what the credit holds. Consecutive credits, so
// that each request has the same mix (a quarter of them partly refunded).
std::vector<std::string> apply_bodies() {
    Stmt st(db_conn(),
            "SELECT a.credit_id,p.invoice_id FROM credit_applications a JOIN invoice_payments p ON p.tx_id=a.tx_id "
            "ORDER BY a.credit_id LIMIT ?");
    st.bind(1, static_cast<int64_t>(128 * kApplyIterations));
    std::vector<std::string> bodies;
    std::string body;
    for (int n = 0; st.row(); n++) {
        body += std::string(n % 128 ? "," : "{\"date\":20250201,\"applications\":[") +
                "{\"credit_id\":" + std::to_string(st.col_int(0)) + ",\"invoice_id\":" + std::to_string(st.col_int(1)) +
                ",\"amount_cents\":2500}";
        if (n % 128 == 127) {
            bodies.push_back(body + "]}");
            body.clear();
        }
    }
    return bodies;
}

// The scratch books stay open for the whole run: they are set up once.
bool open_books() {
    if (!g_apply_bodies.empty()) return true;
    if (!bench_open_credits()) return false;
    g_customer = db_scalar_int(
        "SELECT name_id FROM customer_credits GROUP BY name_id ORDER BY COUNT(*) DESC, name_id LIMIT 1", 0);
    g_apply_bodies = apply_bodies();
    return g_customer && g_apply_bodies.size() == kApplyIterations;
}

void get(benchmark::State& state, const std::string& query) {
    if (!open_books()) return state.SkipWithError("no books");
    bench_route("GET", "/api/credits", query);  // warm the cache once
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", "/api/credits", query);
        if (resp.status != 200) return bench_fail(state, resp);
        benchmark::DoNotOptimize(resp.body);
    }
    state.counters["bytes"] = static_cast<double>(bench_route("GET", "/api/credits", query).len);
}

void BM_CreditListAll(benchmark::State& state) { get(state, ""); }
void BM_CreditListOpen(benchmark::State& state) { get(state, "open=1"); }
void BM_CreditListByCustomer(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "customer=" + std::to_string(g_customer));
}

// Each iteration applies a fresh set of 128 credits to their invoices, all
// alike and untouched by earlier iterations, instead of undoing the last
// apply: undo deletes the 128 transactions it made, and each delete scans the
// whole transactions table (transfer_id has no index), minutes per iteration.
void BM_CreditApply128(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    size_t next = 0;
    for (auto _ : state) {
        if (next == g_apply_bodies.size()) return state.SkipWithError("no fresh credits left");
        ApiResponse resp = bench_route("POST", "/api/credits/apply", "", g_apply_bodies[next++]);
        if (resp.status != 200) return bench_fail(state, resp);
    }
    state.counters["applications"] = 128;
}

}  // namespace

BENCHMARK(BM_CreditListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreditListOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreditListByCustomer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreditApply128)->Unit(benchmark::kMillisecond)->Iterations(kApplyIterations);

BENCHMARK_MAIN();
