// Invoice payments on the 1,000,000-transaction books: 50,000 issued invoices
// of 2,000 customers (1 to 10 lines, most taxed) paid in one to three payments,
// some only in part, as cash books (payments carry the invoices' income) and
// as accrual books (payments clear receivables). Measured through the router:
// the cash-basis view built from nothing, a cash-basis register page before
// and right after a payment, a payment on a 40-line invoice with 10 earlier
// payments, and removing the first of 10 payments.

#include <benchmark/benchmark.h>

#include <string>

#include "api/router.h"
#include "bench/documents_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "reports/cash_view.h"

using namespace kesta;

namespace {

int64_t g_checking = 0, g_income = 0, g_customer = 0;

// The books of the method, made once and kept; each run works on a scratch copy.
bool open_books(bool accrual) {
    if (!bench_open_documents(accrual)) return false;
    g_checking = db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    g_income = db_scalar_int("SELECT account_id FROM invoice_lines GROUP BY account_id ORDER BY COUNT(*) DESC LIMIT 1", 0);
    g_customer = db_scalar_int("SELECT id FROM names WHERE name='Customer 1'", 0);
    return g_checking && g_income && g_customer;
}

std::string pay_body(int64_t cents) {
    return "{\"account_id\":" + std::to_string(g_checking) + ",\"date\":20250120,\"amount_cents\":" +
           std::to_string(cents) + "}";
}

// An issued invoice of `lines` lines of 100.00 each, with `payments` payments of 10.00.
int64_t paid_invoice(int lines, int payments) {
    std::string body = "{\"name_id\":" + std::to_string(g_customer) + ",\"issue_date\":20250115,\"lines\":[";
    for (int i = 0; i < lines; i++)
        body += std::string(i ? "," : "") + "{\"account_id\":" + std::to_string(g_income) +
                ",\"quantity_e4\":10000,\"unit_price_e4\":1000000,\"description\":\"Item " + std::to_string(i) + "\"}";
    body += "]}";
    int64_t id = bench_id_of(bench_route("POST", "/api/invoices", "", body));
    bench_route("POST", "/api/invoices/" + std::to_string(id) + "/send");
    for (int i = 0; i < payments; i++) bench_route("POST", "/api/invoices/" + std::to_string(id) + "/pay", "", pay_body(1000));
    return id;
}

int64_t last_payment(int64_t invoice, bool first) {
    Stmt st(db_conn(), first ? "SELECT MIN(id) FROM invoice_payments WHERE invoice_id=?"
                             : "SELECT MAX(id) FROM invoice_payments WHERE invoice_id=?");
    st.bind(1, invoice);
    return st.row() ? st.col_int(0) : 0;
}

void BM_CashViewFromNothing(benchmark::State& state) {
    if (!open_books(state.range(0) != 0)) return state.SkipWithError("no books");
    for (auto _ : state) {
        cash_view_reset();
        if (!cash_view_refresh()) return state.SkipWithError("cash view failed");
    }
}

std::string register_query() {
    return "account_id=" + std::to_string(g_income) + "&running=1&basis=cash&from_end=1&limit=100";
}

void BM_CashRegisterPage(benchmark::State& state) {
    if (!open_books(state.range(0) != 0)) return state.SkipWithError("no books");
    std::string query = register_query();
    bench_route("GET", "/api/transactions", query);
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", "/api/transactions", query);
        if (resp.status != 200) return bench_fail(state, resp);
    }
}

void BM_CashRegisterPageAfterPayment(benchmark::State& state) {
    if (!open_books(state.range(0) != 0)) return state.SkipWithError("no books");
    std::string query = register_query();
    int64_t invoice = paid_invoice(5, 0);
    std::string pay = "/api/invoices/" + std::to_string(invoice) + "/pay";
    std::string unpay = "/api/invoices/" + std::to_string(invoice) + "/unpay";
    bench_route("GET", "/api/transactions", query);
    for (auto _ : state) {
        state.PauseTiming();
        bench_route("POST", (state.iterations() % 2) ? unpay : pay, "", (state.iterations() % 2) ? "{}" : pay_body(1000));
        state.ResumeTiming();
        ApiResponse resp = bench_route("GET", "/api/transactions", query);
        if (resp.status != 200) return bench_fail(state, resp);
    }
}

void BM_PayFortyLineInvoice(benchmark::State& state) {
    if (!open_books(state.range(0) != 0)) return state.SkipWithError("no books");
    int64_t invoice = paid_invoice(40, 10);
    std::string path = "/api/invoices/" + std::to_string(invoice);
    for (auto _ : state) {
        ApiResponse resp = bench_route("POST", path + "/pay", "", pay_body(1000));
        if (resp.status != 200) return bench_fail(state, resp);
        state.PauseTiming();
        bench_route("POST", path + "/unpay", "", "{\"payment_id\":" + std::to_string(last_payment(invoice, false)) + "}");
        state.ResumeTiming();
    }
}

void BM_UnpayFirstOfTen(benchmark::State& state) {
    if (!open_books(state.range(0) != 0)) return state.SkipWithError("no books");
    int64_t invoice = paid_invoice(10, 10);
    std::string path = "/api/invoices/" + std::to_string(invoice);
    for (auto _ : state) {
        std::string body = "{\"payment_id\":" + std::to_string(last_payment(invoice, true)) + "}";
        ApiResponse resp = bench_route("POST", path + "/unpay", "", body);
        if (resp.status != 200) return bench_fail(state, resp);
        state.PauseTiming();
        bench_route("POST", path + "/pay", "", pay_body(1000));
        state.ResumeTiming();
    }
}

}  // namespace

// Accrual books first, then cash books: each switch copies a large file.
BENCHMARK(BM_CashViewFromNothing)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CashRegisterPage)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashRegisterPageAfterPayment)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PayFortyLineInvoice)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_UnpayFirstOfTen)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PayFortyLineInvoice)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_UnpayFirstOfTen)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(100);

BENCHMARK_MAIN();
