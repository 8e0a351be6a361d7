// Invoices in large accrual books: 50,000 invoices of 2,000 customers (1 to 10
// lines; drafts, issued and posted, void) on the 1,000,000-transaction books,
// with the history that years of use leave behind. Listing them, creating and
// issuing one, re-posting an issued one by an edit, and the receivables
// register, all through the router.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/router.h"
#include "bench/books_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

using namespace kesta;

namespace {

// Size of the generated base books passed to bench_books_file; the kept invoice file takes that
// file's name with ".invoices" appended.
constexpr int64_t kTransactions = 1000000;
constexpr int64_t kInvoices = 50000;
constexpr int64_t kCustomers = 2000;

// Ids that open_books looks up after each open and that the request builders read. They stay 0
// until an open succeeds.
int64_t g_customer = 0, g_rate = 0, g_ar = 0, g_income = 0;

// Everything below is written with set-based SQL: invoices, their lines, the
// postings of the issued ones (receivables, one split per line, sales tax) and
// an audit operation per invoice with its events, links and field changes.
const char* kFill = R"SQL(
BEGIN;
INSERT INTO tax_rates(name,rate_e4,is_default) VALUES('State sales tax',82500,1),('City sales tax',20000,0);
CREATE TEMP TABLE gen(i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) INSERT INTO gen SELECT i FROM n;
INSERT INTO names(name,type,city,email) SELECT 'Customer '||i,'customer','Springfield','c'||i||'@example.com'
  FROM gen WHERE i<=2000;
CREATE TEMP TABLE cust AS SELECT ROW_NUMBER() OVER (ORDER BY id) AS k, id FROM names WHERE type='customer'
  AND name LIKE 'Customer %';
CREATE TEMP TABLE inc AS SELECT ROW_NUMBER() OVER (ORDER BY id)-1 AS k, id FROM accounts WHERE type='income'
  AND system_role IS NULL;
INSERT INTO invoices(id,number,name_id,status,issue_date,due_date,terms,memo,created_at,tax_rate_id,tax_rate_name,
  tax_rate_e4)
  SELECT 100000+i, 'INV-'||(10000+i), (SELECT id FROM cust WHERE k=1+(i*7919)%2000),
    CASE WHEN i%10=0 THEN 'draft' WHEN i%10=5 THEN 'void' ELSE 'sent' END,
    20180101+(i%28)+100*((i/28)%12)+10000*(i/336%7), NULL, 'Net 30', CASE WHEN i%3=0 THEN 'Project work' ELSE '' END,
    1514764800+i*3000, CASE WHEN i%4<>0 THEN 1 END, CASE WHEN i%4<>0 THEN 'State sales tax' ELSE '' END,
    CASE WHEN i%4<>0 THEN 82500 ELSE 0 END
  FROM gen;
INSERT INTO invoice_lines(invoice_id,sort_order,description,quantity_e4,unit_price_e4,amount_cents,account_id,taxable)
  SELECT inv.id, l.i-1, 'Service item '||l.i, 10000*(1+(inv.id+l.i)%4), 10000*(5+(inv.id*31+l.i*17)%400),
    (1+(inv.id+l.i)%4)*(5+(inv.id*31+l.i*17)%400)*100,
    (SELECT id FROM inc WHERE k=(inv.id+l.i)%(SELECT COUNT(*) FROM inc)), (inv.id+l.i)%3<>0
  FROM invoices inv JOIN gen l ON l.i<=1+inv.id%10 WHERE inv.id>100000;
UPDATE invoices SET tax_cents=CASE WHEN tax_rate_e4<=0 THEN 0 ELSE MAX(0,((SELECT COALESCE(SUM(amount_cents),0)
  FROM invoice_lines WHERE invoice_id=invoices.id AND taxable<>0)*tax_rate_e4+500000)/1000000) END WHERE id>100000;
UPDATE invoices SET due_date=issue_date+100 WHERE id>100000 AND id%2=0;
CREATE TEMP TABLE posted AS SELECT id AS inv, (SELECT COALESCE(MAX(id),0) FROM transactions)+ROW_NUMBER() OVER (ORDER BY id)
  AS tx FROM invoices WHERE id>100000 AND status='sent';
INSERT INTO transactions(id,date,memo,reference,name_id,name_reviewed,reviewed_at,reviewed_by,tx_type)
  SELECT p.tx, i.issue_date, CASE WHEN i.memo<>'' THEN i.memo ELSE 'Invoice '||i.number END, i.number, i.name_id, 1,
    i.created_at, 'invoice', 'invoice' FROM posted p JOIN invoices i ON i.id=p.inv;
INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id)
  SELECT p.tx, (SELECT id FROM accounts WHERE system_role='ar'), (SELECT SUM(amount_cents) FROM invoice_lines
    WHERE invoice_id=i.id)+i.tax_cents, '', i.name_id FROM posted p JOIN invoices i ON i.id=p.inv;
INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id)
  SELECT p.tx, l.account_id, -l.amount_cents, l.description, i.name_id FROM posted p JOIN invoices i ON i.id=p.inv
    JOIN invoice_lines l ON l.invoice_id=i.id;
INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id)
  SELECT p.tx, (SELECT id FROM accounts WHERE system_role='sales_tax_payable'), -i.tax_cents, i.tax_rate_name, i.name_id
    FROM posted p JOIN invoices i ON i.id=p.inv WHERE i.tax_cents>0;
UPDATE invoices SET post_tx_id=(SELECT tx FROM posted WHERE inv=invoices.id) WHERE id IN (SELECT inv FROM posted);
INSERT INTO audit_operations(id,ts,action,summary,undo_version)
  SELECT 5000000+i.id, i.created_at, 'invoice.create', 'Created invoice', 1 FROM invoices i WHERE i.id>100000;
INSERT INTO audit_events(id,ts,action,audit_operation_id)
  SELECT 5000000+i.id, i.created_at, 'invoice.create', 5000000+i.id FROM invoices i WHERE i.id>100000;
INSERT INTO audit_events(ts,action,audit_operation_id)
  SELECT i.created_at, 'invoice.create', 5000000+i.id FROM invoice_lines l JOIN invoices i ON i.id=l.invoice_id
    WHERE i.id>100000;
INSERT INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship)
  SELECT 5000000+i.id, 'invoice', i.id, i.global_id, 'primary' FROM invoices i WHERE i.id>100000;
INSERT INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship)
  SELECT e.id, 'invoice_line', l.id, l.global_id, 'changed' FROM invoice_lines l
    JOIN (SELECT id, audit_operation_id, ROW_NUMBER() OVER (PARTITION BY audit_operation_id ORDER BY id) AS r
          FROM audit_events WHERE id>5000000+50000) e ON e.audit_operation_id=5000000+l.invoice_id
    JOIN (SELECT id, ROW_NUMBER() OVER (PARTITION BY invoice_id ORDER BY id) AS r FROM invoice_lines) lr
      ON lr.id=l.id AND lr.r=e.r;
CREATE TEMP TABLE fields(f TEXT);
INSERT INTO fields VALUES('exists'),('number'),('name_id'),('status'),('issue_date'),('due_date'),('terms'),('memo'),
  ('tax_rate_id'),('tax_cents');
INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,new_value,ordinal)
  SELECT 5000000+i.id, 'invoice', i.id, i.global_id, f.f, NULL, 'value', 0 FROM invoices i, fields f WHERE i.id>100000;
INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,new_value,ordinal)
  SELECT x.event_id, 'invoice_line', x.entity_id, x.entity_global_id, f.f, NULL, 'value', 0
    FROM audit_event_entities x, (SELECT f FROM fields LIMIT 9) f WHERE x.entity_type='invoice_line';
DROP TABLE gen; DROP TABLE cust; DROP TABLE inc; DROP TABLE posted; DROP TABLE fields;
COMMIT;
ANALYZE;
)SQL";

// g_kept is the filled file that lasts between runs. g_path is the scratch copy now open, empty
// until the first successful open, and is what open_books compares db_path() against.
std::string g_kept, g_path;

// The invoice books are made once from the generated books and kept; every
// run works on a scratch copy, so that what one run creates does not pile up.
bool open_books() {
    // Already on this process's scratch copy: later benchmarks reuse it, so what earlier ones
    // wrote stays in the books they measure.
    if (db_conn() && !g_path.empty() && strcmp(db_path(), g_path.c_str()) == 0) return true;
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return false;
    g_kept = base + ".invoices";
    db_close();
    // The fill runs on a ".part" copy, and only a complete, checkpointed file is renamed to
    // g_kept, so a failed or interrupted fill is never taken here for finished books; the next
    // copy overwrites a leftover .part.
    if (!std::filesystem::exists(g_kept)) {
        std::string work = g_kept + ".part";
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        if (db_open(work.c_str()) != 0) return false;
        // Settings and system accounts come before kFill, whose subqueries look up the accounts
        // with system_role 'ar' and 'sales_tax_payable' for the receivable and tax splits.
        settings_set("bookkeeping", "accrual");
        ensure_system_accounts();
        // kFill opens and commits its own transaction; on an error the ROLLBACK discards whatever
        // part of it had run before the connection closes.
        if (db_exec(db_conn(), kFill) != SQLITE_OK) {
            fprintf(stderr, "cannot fill the invoice books: %s\n", sqlite3_errmsg(db_conn()));
            db_exec(db_conn(), "ROLLBACK");
            db_close();
            return false;
        }
        // Folds the write-ahead log into the main file and empties it, so the rename moves every
        // filled row; the log file is named after the database path and would not follow the
        // rename.
        db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
        db_close();
        std::filesystem::rename(work, g_kept);
    }
    // Opening adds what a file of an older run lacks (lookup indexes), once.
    if (db_open(g_kept.c_str()) != 0) return false;
    // Checkpoints again so that whatever this open added is in the main file before the scratch
    // copy is made from it.
    db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    db_close();
    // An empty path means no scratch copy could be made; the lookups below run against the books
    // now open.
    g_path = bench_open_scratch(g_kept);
    if (g_path.empty()) return false;
    // The customer with the most invoices: the by-customer listing filters on it, and it is the
    // customer of every invoice the benchmarks create.
    g_customer = db_scalar_int("SELECT name_id FROM invoices GROUP BY name_id ORDER BY COUNT(*) DESC LIMIT 1", 0);
    // The default rate, 'State sales tax' as the fill inserts it, becomes the tax rate of every
    // created invoice.
    g_rate = db_scalar_int("SELECT id FROM tax_rates WHERE is_default=1", 0);
    g_ar = db_scalar_int("SELECT id FROM accounts WHERE system_role='ar'", 0);
    // The lowest-id income account without a system role; every line built by invoice_body posts
    // to it.
    g_income = db_scalar_int("SELECT id FROM accounts WHERE type='income' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    // Each lookup falls back to 0 when its query yields nothing, so a missing customer, rate or
    // account makes the open fail instead of sending requests that name id 0.
    return g_customer && g_rate && g_ar && g_income;
}

// Times one GET through the router against the shared scratch books. Any non-200 status ends the
// benchmark as skipped, and DoNotOptimize keeps the response body from being discarded unused.
void get(benchmark::State& state, const std::string& path, const std::string& query) {
    if (!open_books()) return state.SkipWithError("no books");
    bench_route("GET", path, query);  // warm the cache once
    for (auto _ : state) {
        ApiResponse resp = bench_route("GET", path, query);
        if (resp.status != 200) return state.SkipWithError("request failed");
        benchmark::DoNotOptimize(resp.body);
    }
}

void BM_InvoiceListAll(benchmark::State& state) { get(state, "/api/invoices", ""); }
// The fill makes every tenth invoice a draft, so this listing covers 5,000 of the 50,000.
void BM_InvoiceListDrafts(benchmark::State& state) { get(state, "/api/invoices", "status=draft"); }
void BM_InvoiceListByCustomer(benchmark::State& state) {
    // open_books has to run before the query string is built, since g_customer is 0 until then;
    // the second call inside get returns at once.
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "/api/invoices", "customer=" + std::to_string(g_customer));
}

// A 10-line invoice with tax, as the editor sends it.
std::string invoice_body(int64_t price_e4) {
    std::string lines;
    for (int i = 0; i < 10; i++) {
        if (i) lines += ",";
        lines += "{\"account_id\":" + std::to_string(g_income) + ",\"quantity_e4\":" + std::to_string(10000 * (1 + i % 3)) +
                 ",\"unit_price_e4\":" + std::to_string(price_e4 + i * 100) + ",\"taxable\":" +
                 (i % 2 ? "true" : "false") + ",\"description\":\"Consulting, week " + std::to_string(i + 1) + "\"}";
    }
    // Dates, terms and the default tax rate are fixed, so the bodies of the benchmarks differ only
    // in their prices.
    return "{\"name_id\":" + std::to_string(g_customer) + ",\"issue_date\":20250115,\"due_date\":20250214," +
           "\"terms\":\"Net 30\",\"memo\":\"\",\"tax_rate_id\":" + std::to_string(g_rate) + ",\"lines\":[" + lines + "]}";
}

// Each iteration adds one more invoice to the scratch books; the fixed 200 iterations keep that
// growth the same from run to run.
void BM_InvoiceCreate(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    std::string body = invoice_body(1250000);
    for (auto _ : state) {
        ApiResponse resp = bench_route("POST", "/api/invoices", "", body);
        if (resp.status != 201) return bench_fail(state, resp);
    }
}

void BM_InvoiceIssue(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    std::string body = invoice_body(990000);
    for (auto _ : state) {
        // Creating the invoice is paused, so only the send is timed, and each iteration sends a
        // fresh invoice.
        state.PauseTiming();
        int64_t id = bench_id_of(bench_route("POST", "/api/invoices", "", body));
        state.ResumeTiming();
        ApiResponse resp = bench_route("POST", "/api/invoices/" + std::to_string(id) + "/send");
        if (resp.status != 200) return bench_fail(state, resp);
    }
}

// Changing the amounts of an issued invoice replaces its posting.
void BM_InvoiceRepost(benchmark::State& state) {
    if (!open_books()) return state.SkipWithError("no books");
    // One invoice is created and sent before timing; every iteration then edits that same issued
    // invoice.
    int64_t id = bench_id_of(bench_route("POST", "/api/invoices", "", invoice_body(500000)));
    bench_route("POST", "/api/invoices/" + std::to_string(id) + "/send");
    std::string path = "/api/invoices/" + std::to_string(id);
    // The edit body carries its own number, "BENCH-" followed by the id, spliced in as the first
    // field.
    std::string number = "\"number\":\"BENCH-" + std::to_string(id) + "\",";
    int64_t price = 500000;
    for (auto _ : state) {
        state.PauseTiming();
        // The price rises by 100 before each body is built, so every PUT changes the amounts: the
        // first sends 500100 and the second 500200, never the 500000 the invoice was created with.
        std::string body = invoice_body(price += 100);
        // Position 1 is just after the opening brace that invoice_body returns, so the number
        // field and its trailing comma land before name_id.
        body.insert(1, number);
        state.ResumeTiming();
        ApiResponse resp = bench_route("PUT", path, "", body);
        if (resp.status != 200) return bench_fail(state, resp);
    }
}

// The receivables register after all of the above: its first page.
void BM_ReceivablesFirstPage(benchmark::State& state) {
    // g_ar is 0 until open_books runs. The page lists the receivables account, whose rows include
    // the postings that the write benchmarks added to the same scratch books.
    if (!open_books()) return state.SkipWithError("no books");
    get(state, "/api/transactions", "account_id=" + std::to_string(g_ar) + "&running=1&limit=100");
}

}  // namespace

// Benchmarks run in the order they are registered, so the listings see only the filled books and
// the receivables page comes after every write.
BENCHMARK(BM_InvoiceListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvoiceListDrafts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvoiceListByCustomer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvoiceCreate)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_InvoiceIssue)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_InvoiceRepost)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReceivablesFirstPage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
