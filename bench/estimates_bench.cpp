// Estimates on the 1,000,000-transaction cash books with 50,000 invoices:
// 10,000 estimates with two draft invoices made from each (bench_estimates_file).
// Through the router: the estimate list (whole and by customer), a 128-line
// estimate read whole, and invoicing part of a 128-line taxed estimate that
// has been invoiced in part before.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/documents_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

int64_t g_customer = 0, g_big = 0;

// A 128-line taxed estimate of 1,000.00 to 1,127.00 a line, two in three
// taxable, invoiced for 10 percent; made once per run in the scratch books.
int64_t make_big_estimate() {
    int64_t rate = db_scalar_int("SELECT id FROM tax_rates WHERE name='State sales tax'", 0);
    int64_t income =
        db_scalar_int("SELECT id FROM accounts WHERE type='income' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    std::string lines;
    for (int i = 0; i < 128; i++)
        lines += std::string(i ? "," : "") + "{\"account_id\":" + std::to_string(income) +
                 ",\"quantity_e4\":" + std::to_string(10000 + 2500 * (i % 4)) +
                 ",\"unit_price_e4\":" + std::to_string(10000000 + 10000 * i + 37 * i) + ",\"taxable\":" +
                 (i % 3 ? "true" : "false") + ",\"description\":\"Phase " + std::to_string(i + 1) + "\"}";
    std::string body = "{\"name_id\":" + std::to_string(g_customer) +
                       ",\"issue_date\":20250110,\"tax_rate_id\":" + std::to_string(rate) + ",\"lines\":[" + lines + "]}";
    ApiResponse made = bench_route("POST", "/api/estimates", "", body);
    int64_t id = bench_id_of(made);
    if (made.status != 201 || id <= 0) return 0;
    ApiResponse first = bench_route("POST", "/api/estimates/" + std::to_string(id) + "/invoice", "",
                                    "{\"mode\":\"percent\",\"percentage\":10,\"issue_date\":20250115}");
    return first.status == 201 ? id : 0;
}

// The scratch books stay open for the whole run: they are set up once.
bool open_books() {
    if (g_big) return true;
    if (!bench_open_estimates()) return false;
    g_customer =
        db_scalar_int("SELECT name_id FROM estimates GROUP BY name_id ORDER BY COUNT(*) DESC, name_id LIMIT 1", 0);
    g_big = g_customer ? make_big_estimate() : 0;
    return g_big != 0;
}

void get(benchmark::State& state, const std::string& path, const std::string& query) {
    if (!open_books()) return state.SkipWithError("no books");
    bench_route("GET", path, query);  // warm the cache once
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", path, query);
        if (resp.status != 200) return bench_fail(state, resp);
        benchmark::DoNotOptimize(resp.body);
    }
    state.counters["bytes"] = static_cast<double>(bench_route("GET", path, query).len);
}

void BM_EstimateListAll(benchmark::State& state) { get(state, "/api/estimates", ""); }
void BM_EstimateListByCustomer(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "/api/estimates", "customer=" + std::to_string(g_customer));
}
void BM_EstimateGet128Lines(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "/api/estimates/" + std::to_string(g_big), "");
}

// A quarter of a 128-line estimate after its first tenth: each line's share
// by the cumulative allocation, tax on the taxable part. Each iteration
// invoices a fresh estimate, made alike outside the timing, instead of
// undoing the last invoice: an undo checks every foreign key of the whole
// file, seconds on these books.
void BM_EstimateInvoicePart128Lines(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    const std::string body = "{\"mode\":\"percent\",\"percentage\":25,\"issue_date\":20250201}";
    for (auto _ : state) {
        state.PauseTiming();
        int64_t id = make_big_estimate();
        if (!id) return state.SkipWithError("cannot make the estimate");
        state.ResumeTiming();
        ApiResponse resp = bench_route("POST", "/api/estimates/" + std::to_string(id) + "/invoice", "", body);
        if (resp.status != 201) return bench_fail(state, resp);
    }
    state.counters["lines"] = 128;
}

}  // namespace

BENCHMARK(BM_EstimateListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateListByCustomer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateGet128Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateInvoicePart128Lines)->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
