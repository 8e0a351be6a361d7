// Invoice payments on the 1,000,000-transaction books: 50,000 issued invoices
// of 2,000 customers (1 to 10 lines, most taxed) paid in one to three payments,
// some only in part, as cash books (payments carry the invoices' income) and
// as accrual books (payments clear receivables). Measured through the router:
// the cash-basis view built from nothing, a cash-basis register page before
// and right after a payment, a payment on a 40-line invoice with 10 earlier
// payments, and removing the first of 10 payments.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/router.h"
#include "bench/books_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "reports/cash_spread.h"
#include "reports/cash_view.h"

using namespace kesta;

namespace {

constexpr int64_t kTransactions = 1000000;

// Invoices, their lines and payments with their staging splits; the rest
// depends on the method and is written afterwards.
const char* kFill = R"SQL(
BEGIN;
INSERT INTO tax_rates(name,rate_e4,is_default) VALUES('State sales tax',82500,1);
CREATE TEMP TABLE gen(i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) INSERT INTO gen SELECT i FROM n;
INSERT INTO names(name,type) SELECT 'Customer '||i,'customer' FROM gen WHERE i<=2000;
CREATE TEMP TABLE cust AS SELECT ROW_NUMBER() OVER (ORDER BY id) AS k, id FROM names WHERE type='customer'
  AND name LIKE 'Customer %';
CREATE TEMP TABLE inc AS SELECT ROW_NUMBER() OVER (ORDER BY id)-1 AS k, id FROM accounts WHERE type='income'
  AND system_role IS NULL;
INSERT INTO invoices(id,number,name_id,status,issue_date,terms,tax_rate_id,tax_rate_name,tax_rate_e4)
  SELECT 100000+i, 'P-'||(10000+i), (SELECT id FROM cust WHERE k=1+(i*7919)%2000), 'sent',
    20180101+(i%25)+100*((i/25)%12)+10000*(i/300%7), 'Net 30', CASE WHEN i%4<>0 THEN 1 END,
    CASE WHEN i%4<>0 THEN 'State sales tax' ELSE '' END, CASE WHEN i%4<>0 THEN 82500 ELSE 0 END
  FROM gen;
INSERT INTO invoice_lines(invoice_id,sort_order,description,quantity_e4,unit_price_e4,amount_cents,account_id,taxable)
  SELECT inv.id, l.i-1, 'Service item '||l.i, 10000*(1+(inv.id+l.i)%4), 10000*(5+(inv.id*31+l.i*17)%400),
    (1+(inv.id+l.i)%4)*(5+(inv.id*31+l.i*17)%400)*100,
    (SELECT id FROM inc WHERE k=(inv.id+l.i)%(SELECT COUNT(*) FROM inc)), (inv.id+l.i)%3<>0
  FROM invoices inv JOIN gen l ON l.i<=1+inv.id%10 WHERE inv.id>100000;
UPDATE invoices SET tax_cents=CASE WHEN tax_rate_e4<=0 THEN 0 ELSE ((SELECT COALESCE(SUM(amount_cents),0)
  FROM invoice_lines WHERE invoice_id=invoices.id AND taxable<>0)*tax_rate_e4+500000)/1000000 END WHERE id>100000;
CREATE TEMP TABLE totals AS SELECT i.id AS inv, i.name_id AS name, i.number AS number, i.issue_date AS date,
  (SELECT SUM(amount_cents) FROM invoice_lines WHERE invoice_id=i.id)+i.tax_cents AS total, 1+i.id%3 AS parts
  FROM invoices i WHERE i.id>100000;
-- Payment j of k pays total*j/k - total*(j-1)/k; every seventh invoice lacks its last one.
CREATE TEMP TABLE pays AS SELECT t.inv, t.name, t.number, t.date+g.i AS date,
  t.total*g.i/t.parts-t.total*(g.i-1)/t.parts AS amount,
  (SELECT COALESCE(MAX(id),0) FROM transactions)+ROW_NUMBER() OVER (ORDER BY t.inv,g.i) AS tx
  FROM totals t JOIN gen g ON g.i<=t.parts WHERE NOT (t.inv%7=0 AND g.i=t.parts);
INSERT INTO transactions(id,date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by)
  SELECT tx, date, 'Payment - Invoice '||number, 'payment', number, name, 1, 1600000000, 'invoice' FROM pays;
INSERT INTO splits(tx_id,account_id,amount_cents,name_id)
  SELECT tx, (SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1), amount, name
  FROM pays;
INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) SELECT inv, tx, amount FROM pays ORDER BY tx;
COMMIT;
)SQL";

// Accrual books: the postings and the receivable leg of each payment.
const char* kAccrual = R"SQL(
BEGIN;
CREATE TEMP TABLE posted AS SELECT inv, (SELECT COALESCE(MAX(id),0) FROM transactions)+ROW_NUMBER() OVER (ORDER BY inv)
  AS tx FROM totals;
INSERT INTO transactions(id,date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by)
  SELECT p.tx, i.issue_date, 'Invoice '||i.number, 'invoice', i.number, i.name_id, 1, 1600000000, 'invoice'
  FROM posted p JOIN invoices i ON i.id=p.inv;
INSERT INTO splits(tx_id,account_id,amount_cents,name_id)
  SELECT p.tx, (SELECT id FROM accounts WHERE system_role='ar'), t.total, t.name FROM posted p JOIN totals t ON t.inv=p.inv;
INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id)
  SELECT p.tx, l.account_id, -l.amount_cents, l.description, t.name FROM posted p JOIN totals t ON t.inv=p.inv
    JOIN invoice_lines l ON l.invoice_id=p.inv;
INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id)
  SELECT p.tx, (SELECT id FROM accounts WHERE system_role='sales_tax_payable'), -i.tax_cents, i.tax_rate_name, i.name_id
    FROM posted p JOIN invoices i ON i.id=p.inv WHERE i.tax_cents>0;
UPDATE invoices SET post_tx_id=(SELECT tx FROM posted WHERE inv=invoices.id) WHERE id IN (SELECT inv FROM posted);
INSERT INTO splits(tx_id,account_id,amount_cents,name_id)
  SELECT tx, (SELECT id FROM accounts WHERE system_role='ar'), -amount, name FROM pays;
COMMIT;
)SQL";

std::string g_path;
bool g_accrual = false;
int64_t g_checking = 0, g_income = 0, g_customer = 0;

void remove_scratch() {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(g_path + suffix, ec);
}

// Cash books: each payment transaction gets its legs from the spreading.
bool spread_all() {
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(), "SELECT DISTINCT tx_id FROM invoice_payments ORDER BY tx_id");
        while (st.row()) txs.push_back(st.col_int(0));
    }
    db_exec(db_conn(), "BEGIN");
    for (int64_t tx : txs)
        if (!spread_payment_tx(kInvoiceSpread, tx)) {
            db_exec(db_conn(), "ROLLBACK");
            return false;
        }
    return db_exec(db_conn(), "COMMIT") == SQLITE_OK;
}

bool make_books(const std::string& kept, bool accrual) {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return false;
    std::string work = kept + ".part";
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    if (db_open(work.c_str()) != 0) return false;
    settings_set("bookkeeping", accrual ? "accrual" : "cash");
    settings_set("report_basis", accrual ? "accrual" : "cash");
    ensure_system_accounts();
    receivables_id();
    sales_tax_payable_id();
    bool ok = db_exec(db_conn(), kFill) == SQLITE_OK &&
              (accrual ? db_exec(db_conn(), kAccrual) == SQLITE_OK : spread_all());
    if (!ok) {
        fprintf(stderr, "cannot fill the payment books: %s\n", sqlite3_errmsg(db_conn()));
        db_exec(db_conn(), "ROLLBACK");
    }
    db_exec(db_conn(), "ANALYZE");
    db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    db_close();
    if (!ok) return false;
    std::filesystem::rename(work, kept);
    return true;
}

// The books of the method, made once and kept; each run works on a scratch copy.
bool open_books(bool accrual) {
    if (db_conn() && !g_path.empty() && g_accrual == accrual && strcmp(db_path(), g_path.c_str()) == 0) return true;
    db_close();
    if (!g_path.empty()) remove_scratch();
    std::string kept = bench_books_file(kTransactions);
    if (kept.empty()) return false;
    kept += accrual ? ".payments-accrual" : ".payments-cash";
    if (!std::filesystem::exists(kept) && !make_books(kept, accrual)) return false;
    g_accrual = accrual;
    g_path = kept + ".scratch";
    remove_scratch();
    std::filesystem::copy_file(kept, g_path);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            db_close();
            remove_scratch();
        });
    }
    if (db_open(g_path.c_str()) != 0) {
        fprintf(stderr, "cannot open the payment books: %s\n", db_last_error());
        return false;
    }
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
