// The financial reports on the accrual invoice-and-payment books (the
// 1,000,000-transaction books with 50,000 posted invoices and their payments),
// through the router, on either basis: the balance sheet, the trial balance,
// and the profit and loss of one year and of all years. Each is measured in
// steady state (after a first report), right after a transaction was entered
// (which the report must show), and as the first report after opening the file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/router.h"
#include "bench/documents_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

struct Report {
    const char* name;
    const char* path;
    const char* query;
    // A member that moves by a known multiple of a new transaction's amount
    // (the amount on the bank side), or null when only the body is compared.
    const char* member;
    int sign;
};

// The books end on 31 December 2024.
const Report kReports[] = {
    {"balance_sheet", "/api/reports/balance-sheet", "as_of=20241231", "\"asset_cents\":", 1},
    {"trial_balance", "/api/reports/trial-balance", "as_of=20241231", nullptr, 0},
    {"pl_year", "/api/reports/pl", "start_date=20240101&end_date=20241231", "\"expense_cents\":", -1},
    {"pl_all_years", "/api/reports/pl", "", "\"expense_cents\":", -1},
};

const char* const kBases[] = {"accrual", "cash"};

int64_t g_checking = 0, g_expense = 0;

bool open_books() {
    if (!bench_open_documents(true)) return false;
    g_checking =
        db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    g_expense = db_scalar_int("SELECT id FROM accounts WHERE name='Office Supplies' AND type='expense'", 0);
    return g_checking && g_expense;
}

std::string query_of(const Report& report, const char* basis) {
    std::string q = report.query;
    return q + (q.empty() ? "" : "&") + "basis=" + basis;
}

bool member_int(const ApiResponse& resp, const char* member, int64_t& value) {
    const char* at = resp.body ? strstr(resp.body, member) : nullptr;
    if (!at) return false;
    value = strtoll(at + strlen(member), nullptr, 10);
    return true;
}

void BM_Report(benchmark::State& state, const Report* report, const char* basis) {
    if (!open_books()) return state.SkipWithError("no books");
    std::string query = query_of(*report, basis);
    bench_route("GET", report->path, query);  // the first report, outside timing
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", report->path, query);
        if (resp.status != 200) return bench_fail(state, resp);
        benchmark::DoNotOptimize(resp.body);
    }
}

// An expense paid from the bank on the last day of the books, a different
// amount each time so that every report changes.
void BM_ReportAfterNewTransaction(benchmark::State& state, const Report* report, const char* basis) {
    if (!open_books()) return state.SkipWithError("no books");
    std::string query = query_of(*report, basis);
    ApiResponse before = bench_route("GET", report->path, query);
    if (before.status != 200) return bench_fail(state, before);
    int64_t amount = -1000;
    for (auto _ : state) {
        state.PauseTiming();
        amount -= 37;
        std::string body = "{\"date\":20241231,\"amount_cents\":" + std::to_string(amount) +
                           ",\"memo\":\"Printer paper\",\"account_id\":" + std::to_string(g_checking) +
                           ",\"category_account_id\":" + std::to_string(g_expense) + "}";
        ApiResponse created = bench_route("POST", "/api/transactions", "", body);
        if (created.status != 201) return bench_fail(state, created);
        state.ResumeTiming();
        ApiResponse after = bench_route("GET", report->path, query);
        state.PauseTiming();
        if (after.status != 200) return bench_fail(state, after);
        if (before.len == after.len && memcmp(before.body, after.body, after.len) == 0)
            return state.SkipWithError("the report does not show the new transaction");
        int64_t was = 0, now = 0;
        if (report->member && (!member_int(before, report->member, was) || !member_int(after, report->member, now) ||
                               now - was != report->sign * amount))
            return state.SkipWithError("the report's total did not move by the new transaction's amount");
        before = std::move(after);
        state.ResumeTiming();
    }
}

// Opening is timed by the open benchmarks; here only the report that follows it.
void BM_FirstReportAfterOpen(benchmark::State& state, const Report* report, const char* basis) {
    if (!open_books()) return state.SkipWithError("no books");
    std::string path = bench_documents_scratch();
    std::string query = query_of(*report, basis);
    for (auto _ : state) {
        state.PauseTiming();
        db_close();
        if (db_open(path.c_str()) != 0) return state.SkipWithError(db_last_error());
        state.ResumeTiming();
        ApiResponse resp = bench_route("GET", report->path, query);
        if (resp.status != 200) return bench_fail(state, resp);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* basis : kBases)
        for (const Report& r : kReports) {
            std::string suffix = std::string(r.name) + "/" + basis;
            benchmark::RegisterBenchmark(("BM_Report/" + suffix).c_str(), BM_Report, &r, basis)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_ReportAfterNewTransaction/" + suffix).c_str(),
                                         BM_ReportAfterNewTransaction, &r, basis)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(20);
            benchmark::RegisterBenchmark(("BM_FirstReportAfterOpen/" + suffix).c_str(), BM_FirstReportAfterOpen, &r,
                                         basis)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
