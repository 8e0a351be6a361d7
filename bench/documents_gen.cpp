// Generators of the invoice-and-payment books and of the bill books (set-based
// SQL over a copy of the generated books), and of the estimate and credit
// books (requests through the router over a copy of the cash books); each made
// once and kept beside the generated books.

#include "bench/documents_gen.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/request_txn.h"
#include "bench/books_gen.h"
#include "bench/request_gen.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

// Size of the base books from bench_books_file; every kept file here is that base's path plus a
// suffix, so each generator builds on the same 1,000,000-transaction file.
constexpr int64_t kTransactions = 1000000;

// Suffixes of the kept files. Any change to what is written below must change
// them too (e.g. ".payments-accrual-2"), or runs would reuse books of the old
// generator.
constexpr const char* kAccrualSuffix = ".payments-accrual";
// Each kind of books gets its own suffix, so the five kept files sit side by side and each
// bench_*_file function can test for its own file alone.
constexpr const char* kCashSuffix = ".payments-cash";
constexpr const char* kBillsSuffix = ".bills-cash";
constexpr const char* kEstimatesSuffix = ".estimates-cash";
constexpr const char* kCreditsSuffix = ".credits-cash";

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

// Cash books: each payment transaction gets its legs from the spreading.
bool spread_all(const SpreadKind& kind) {
    // Every payment transaction id is read in full before the writing transaction begins, so the
    // spreading never runs while this query is still reading.
    std::vector<int64_t> txs;
    {
        // DISTINCT makes a transaction listed against several documents in payments_table spread
        // once, not once per row; ORDER BY tx_id gives the same order on every run.
        Stmt st(db_conn(), (std::string("SELECT DISTINCT tx_id FROM ") + kind.payments_table + " ORDER BY tx_id").c_str());
        while (st.row()) txs.push_back(st.col_int(0));
    }
    // One transaction wraps all the spreads, so thousands of payments commit once instead of once
    // each.
    db_exec(db_conn(), "BEGIN");
    for (int64_t tx : txs)
        if (!spread_payment_tx(kind, tx)) {
            // A single failed spread rolls back all of them, leaving every payment with only its
            // staging split, and the caller gives up on the file.
            db_exec(db_conn(), "ROLLBACK");
            return false;
        }
    // The result is the commit's own outcome, so a failed COMMIT also counts as failure.
    return db_exec(db_conn(), "COMMIT") == SQLITE_OK;
}

// Builds into kept plus ".part" and renames only on success, so a file under the kept name is a
// finished one, and a failed run is remade next time; the copy overwrites any .part left behind.
bool make_books(const std::string& kept, bool accrual) {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return false;
    fprintf(stderr, "making %s (once; kept for later runs)\n", kept.c_str());
    std::string work = kept + ".part";
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    if (db_open(work.c_str()) != 0) return false;
    settings_set("bookkeeping", accrual ? "accrual" : "cash");
    settings_set("report_basis", accrual ? "accrual" : "cash");
    ensure_system_accounts();
    // The return values are unused here: kAccrual looks these accounts up by system_role ('ar',
    // 'sales_tax_payable'), so they are asked for before the SQL runs.
    receivables_id();
    sales_tax_payable_id();
    // kFill runs first and leaves its temp tables totals and pays in place; kAccrual reads both on
    // the same connection, while cash books spread each payment with kInvoiceSpread instead. Tax
    // rounds: 100.00 of taxable lines at 82500 gives (10000*82500+500000)/1000000 = 825 cents.
    bool ok = db_exec(db_conn(), kFill) == SQLITE_OK &&
              (accrual ? db_exec(db_conn(), kAccrual) == SQLITE_OK : spread_all(kInvoiceSpread));
    if (!ok) {
        fprintf(stderr, "cannot fill the payment books: %s\n", sqlite3_errmsg(db_conn()));
        // Ends any transaction the failing script left open after its BEGIN.
        db_exec(db_conn(), "ROLLBACK");
    }
    // Fresh statistics for the planner, then a truncating checkpoint folds the write-ahead log
    // into the main file, so the kept file alone holds all the data when it is renamed and later
    // copied.
    db_exec(db_conn(), "ANALYZE");
    db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    db_close();
    if (!ok) return false;
    std::filesystem::rename(work, kept);
    return true;
}

// 10,000 posted bills of three lines from the books' vendors, ids from 1 as
// the routes give them in books without bills. Bills with i%4 = 0 are paid in
// full by two payments, those with i%4 = 2 in part by one; the rest are open.
// Only the staging split of each payment is written here: the spreading adds
// the rest, as /pay does on cash books.
const char* kBills = R"SQL(
BEGIN;
CREATE TEMP TABLE gen(i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) INSERT INTO gen SELECT i FROM n;
CREATE TEMP TABLE vend AS SELECT ROW_NUMBER() OVER (ORDER BY id)-1 AS k, id FROM names WHERE type='vendor';
CREATE TEMP TABLE exp AS SELECT ROW_NUMBER() OVER (ORDER BY id)-1 AS k, id FROM accounts WHERE type='expense'
  AND system_role IS NULL;
CREATE TEMP TABLE bank AS SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1;
CREATE TEMP TABLE b(i INTEGER PRIMARY KEY, date INTEGER);
INSERT INTO b SELECT i, 20180101+(i%28)+100*((i/28)%12)+10000*(i/336%7) FROM gen;
INSERT INTO bills(id,ref,name_id,status,bill_date,due_date,terms,memo,created_at)
  SELECT b.i, CASE WHEN b.i%5=0 THEN '' ELSE 'V-'||(20000+b.i) END,
    (SELECT id FROM vend WHERE k=(b.i*7919)%(SELECT COUNT(*) FROM vend)), 'posted', b.date,
    CASE WHEN b.i%2=1 THEN NULL WHEN b.date/100%100<12 THEN b.date+100 ELSE b.date+8900 END,
    CASE WHEN b.i%2=1 THEN '' ELSE 'Net 30' END, CASE WHEN b.i%3=0 THEN 'Monthly supplies' ELSE '' END,
    1514764800+b.i*3000
  FROM b;
INSERT INTO bill_lines(bill_id,sort_order,description,quantity_e4,unit_price_e4,amount_cents,account_id)
  SELECT b.i, l.i-1, 'Supplies item '||l.i, 10000*(1+(b.i+l.i)%3), 10000*(5+(b.i*31+l.i*17)%400)+2500,
    (1+(b.i+l.i)%3)*(10000*(5+(b.i*31+l.i*17)%400)+2500)/100,
    (SELECT id FROM exp WHERE k=(b.i+l.i)%(SELECT COUNT(*) FROM exp))
  FROM b JOIN gen l ON l.i<=3 ORDER BY b.i, l.i;
CREATE TEMP TABLE totals AS SELECT bl.id AS bill, bl.name_id AS name, bl.ref AS ref, bl.bill_date AS date,
  (SELECT SUM(amount_cents) FROM bill_lines WHERE bill_id=bl.id) AS total, CASE WHEN bl.id%4=0 THEN 2 ELSE 1 END AS parts
  FROM bills bl WHERE bl.id%2=0;
-- Two payments of about half each, or one of a third; the second on day 28 of the bill's month.
CREATE TEMP TABLE pays AS SELECT t.bill, t.name, t.ref, CASE WHEN g.i=1 THEN t.date ELSE t.date-t.date%100+28 END AS date,
  CASE WHEN t.parts=1 THEN t.total/3 WHEN g.i=1 THEN t.total/2 ELSE t.total-t.total/2 END AS amount,
  (SELECT COALESCE(MAX(id),0) FROM transactions)+ROW_NUMBER() OVER (ORDER BY t.bill,g.i) AS tx
  FROM totals t JOIN gen g ON g.i<=t.parts;
INSERT INTO transactions(id,date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by)
  SELECT tx, date, CASE WHEN ref='' THEN 'Bill payment' ELSE 'Payment - Bill '||ref END, 'bill_payment', ref, name, 1,
    1600000000, 'bill' FROM pays;
INSERT INTO splits(tx_id,account_id,amount_cents,name_id) SELECT tx, (SELECT id FROM bank), -amount, name FROM pays;
INSERT INTO bill_payments(bill_id,tx_id,amount_cents) SELECT bill, tx, amount FROM pays ORDER BY tx;
DROP TABLE gen; DROP TABLE vend; DROP TABLE exp; DROP TABLE bank; DROP TABLE b; DROP TABLE totals; DROP TABLE pays;
COMMIT;
)SQL";

// One more bill, made through the routes: three lines and 500 payments of 5.01.
bool add_bill_of_500_payments() {
    // The bill's vendor, bank and three expense accounts are the lowest ids of their kind; if any
    // one is missing, the generator ends with false.
    int64_t vendor = db_scalar_int("SELECT id FROM names WHERE type='vendor' ORDER BY id LIMIT 1", 0);
    int64_t bank = db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
    std::vector<int64_t> accounts;
    {
        Stmt st(db_conn(), "SELECT id FROM accounts WHERE type='expense' AND system_role IS NULL ORDER BY id LIMIT 3");
        while (st.row()) accounts.push_back(st.col_int(0));
    }
    if (!vendor || !bank || accounts.size() != 3) return false;
    std::string body = "{\"name_id\":" + std::to_string(vendor) + ",\"ref\":\"LEASE-2025\",\"bill_date\":20250101," +
                       "\"terms\":\"Net 30\",\"lines\":[";
    // Prices are in e4 units at quantity 10000: lines of 1,234.57, 987.65 and 777.77, which come
    // to 2,999.99; the 500 payments of 5.01 below pay 2,505.00 of it.
    const int64_t prices[3] = {12345700, 9876500, 7777700};
    for (int i = 0; i < 3; i++)
        body += std::string(i ? "," : "") + "{\"account_id\":" + std::to_string(accounts[i]) +
                ",\"quantity_e4\":10000,\"unit_price_e4\":" + std::to_string(prices[i]) + ",\"description\":\"Lease part " +
                std::to_string(i + 1) + "\"}";
    body += "]}";
    // The bill is created through the route and then posted; the status is checked only after the
    // id and path are built, and a failed create skips the post call through the short-circuit.
    ApiResponse made = bench_route("POST", "/api/bills", "", body);
    int64_t id = bench_id_of(made);
    std::string path = "/api/bills/" + std::to_string(id);
    if (made.status != 201 || bench_route("POST", path + "/post").status != 200) {
        fprintf(stderr, "cannot make the bill: %s\n", made.body ? made.body : "");
        return false;
    }
    for (int i = 0; i < 500; i++) {
        // Payment dates cycle through 28 consecutive day numbers (20250102 + i%28).
        std::string pay = "{\"account_id\":" + std::to_string(bank) + ",\"date\":" + std::to_string(20250102 + i % 28) +
                          ",\"amount_cents\":501}";
        // Each payment is its own routed request, and the first answer other than 200 stops the
        // generator, with that answer on standard error.
        ApiResponse resp = bench_route("POST", path + "/pay", "", pay);
        if (resp.status != 200) {
            fprintf(stderr, "cannot pay the bill: %u %s\n", resp.status, resp.body ? resp.body : "");
            return false;
        }
    }
    return true;
}

// Same copy, fill, analyze and rename steps as make_books, on cash books only, with kBills and
// kBillSpread in place of the invoice scripts.
bool make_bill_books(const std::string& kept) {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return false;
    fprintf(stderr, "making %s (once; kept for later runs)\n", kept.c_str());
    std::string work = kept + ".part";
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    if (db_open(work.c_str()) != 0) return false;
    settings_set("bookkeeping", "cash");
    settings_set("report_basis", "cash");
    ensure_system_accounts();
    bool ok = db_exec(db_conn(), kBills) == SQLITE_OK && spread_all(kBillSpread);
    if (!ok) {
        fprintf(stderr, "cannot fill the bill books: %s\n", sqlite3_errmsg(db_conn()));
        db_exec(db_conn(), "ROLLBACK");
    }
    // The bill made through the routes is added only after the set-based bills and their spreading
    // succeeded, and if it fails, the file is not renamed either.
    ok = ok && add_bill_of_500_payments();
    db_exec(db_conn(), "ANALYZE");
    db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    db_close();
    if (!ok) return false;
    std::filesystem::rename(work, kept);
    return true;
}


// --- estimate and credit books, made through the routes ------------------------------

// Requests of a generator: each must get its expected status. A batch
// transaction around every 500 saves a commit per request; each request still
// opens, records and releases its own savepoint.
struct Requests {
    // Requests sent since the batch was last committed; the 500th one triggers a commit.
    int pending = 0;
    // Once set, it stays set: every send returns 0 at once and commit reports false, so a
    // generator can keep calling and check only at the end.
    bool failed = false;
    std::string last_body;  // the last answer

    // The answer's id (or 1 when it has none) on the expected status; 0, with
    // the answer on standard error, otherwise.
    int64_t send(const char* method, const std::string& path, const std::string& body, uint32_t expect) {
        if (failed) return 0;
        // A batch is opened lazily, so the first send after each commit starts the next batch.
        if (!api_batch_open() && api_batch_begin() != 0) return fail("cannot open the batch");
        ApiResponse resp = bench_route(method, path, "", body);
        // The answer is copied out of the response so callers can read it after this send returns;
        // fill_credits takes the credit's amount from it.
        last_body = resp.body ? resp.body : "";
        if (resp.status != expect) {
            fprintf(stderr, "%s %s: %u %s\n", method, path.c_str(), resp.status, last_body.c_str());
            // The answer was already printed above, so fail gets no message of its own.
            return fail(nullptr);
        }
        // After the 500th request the batch is committed; a failed commit returns 0 even though
        // this request's answer matched.
        if (++pending >= 500 && !commit()) return 0;
        int64_t id = bench_id_of(resp);
        // Mapping an id of 0 or less to 1 keeps 0 reserved for failure, so callers can test the
        // result alone.
        return id > 0 ? id : 1;
    }
    // Resets the count first, ends the batch only if one is open, and reports false after any
    // earlier failure even when there was nothing to commit.
    bool commit() {
        pending = 0;
        if (api_batch_open() && api_batch_end() != 0) fail("cannot commit the batch");
        return !failed;
    }
    // Prints why, with the connection's last error, when a reason is given; then aborts any open
    // batch and marks the generator failed, returning 0 to match send's result.
    int64_t fail(const char* why) {
        if (why) fprintf(stderr, "%s: %s\n", why, sqlite3_errmsg(db_conn()));
        if (api_batch_open()) api_batch_abort();
        failed = true;
        return 0;
    }
};

// A member's integer in a JSON text (its first occurrence), or 0.
int64_t member_int(const std::string& body, const char* key) {
    // For key amount_cents the needle is "amount_cents": and strtoll reads the digits after it,
    // stopping at the comma, so ..."amount_cents":1234,... gives 1234; a missing key, or a value
    // that is not a number, gives 0.
    std::string needle = std::string("\"") + key + "\":";
    size_t at = body.find(needle);
    return at == std::string::npos ? 0 : strtoll(body.c_str() + at + needle.size(), nullptr, 10);
}

// What the generators pick from: the 2,000 customers of the payment books,
// their income accounts, the bank account and the tax rate.
struct Picks {
    // customers holds the 2,000 generated customers in id order; income holds the non-system
    // income accounts in id order.
    std::vector<int64_t> customers, income;
    int64_t bank = 0, rate = 0;

    // Fails unless it finds exactly 2,000 customers, at least one income account, a bank and the
    // tax rate, since customer() indexes modulo 2000 and account() modulo the income count.
    bool load() {
        {
            Stmt st(db_conn(), "SELECT id FROM names WHERE type='customer' AND name LIKE 'Customer %' ORDER BY id");
            while (st.row()) customers.push_back(st.col_int(0));
        }
        {
            Stmt st(db_conn(), "SELECT id FROM accounts WHERE type='income' AND system_role IS NULL ORDER BY id");
            while (st.row()) income.push_back(st.col_int(0));
        }
        bank = db_scalar_int("SELECT id FROM accounts WHERE type='asset' AND system_role IS NULL ORDER BY id LIMIT 1", 0);
        rate = db_scalar_int("SELECT id FROM tax_rates WHERE name='State sales tax'", 0);
        return customers.size() == 2000 && !income.empty() && bank && rate;
    }
    // Index (i*7919)%2000 into customers ordered by id, which is the same customer kFill gives
    // invoice i through cust k = 1+(i*7919)%2000; for i = 1 that is index 1919, and for i = 2 it
    // is 15838%2000 = 1838.
    int64_t customer(int64_t i) const { return customers[static_cast<size_t>((i * 7919) % 2000)]; }
    // Wraps k over the income accounts, so any non-negative k gives a valid index.
    int64_t account(int64_t k) const { return income[static_cast<size_t>(k % static_cast<int64_t>(income.size()))]; }
};

// A date from 2018 to 2024 for document i: days 1 to 28, every month.
int64_t doc_date(int64_t i) { return 20180101 + (i % 28) + 100 * ((i / 28) % 12) + 10000 * (i / 336 % 7); }

// The description goes into the JSON as it is, so it must hold no quotes or backslashes; the
// callers pass only fixed words and numbers.
std::string line_json(int64_t account, int64_t quantity_e4, int64_t price_e4, bool taxable, const std::string& text) {
    return "{\"account_id\":" + std::to_string(account) + ",\"quantity_e4\":" + std::to_string(quantity_e4) +
           ",\"unit_price_e4\":" + std::to_string(price_e4) + ",\"taxable\":" + (taxable ? "true" : "false") +
           ",\"description\":\"" + text + "\"}";
}

// Estimate i: 1 to 10 lines of quantities 1 to 4 and prices 5.00 to 404.99.
std::string estimate_body(const Picks& p, int64_t i) {
    std::string lines;
    for (int64_t j = 1; j <= 1 + i % 10; j++) {
        if (j > 1) lines += ",";
        lines += line_json(p.account(i + j), 10000 * (1 + (i + j) % 4),
                           10000 * (5 + (i * 31 + j * 17) % 400) + 100 * ((i * 7 + j * 13) % 100), (i + j) % 3 != 0,
                           "Service item " + std::to_string(j));
    }
    // Even estimates get an expiry one year after the issue date (+10000 on the yyyymmdd number);
    // the memo is set only for multiples of 3, and the tax rate unless i is a multiple of 4.
    return "{\"name_id\":" + std::to_string(p.customer(i)) + ",\"issue_date\":" + std::to_string(doc_date(i)) +
           (i % 2 == 0 ? ",\"expiry_date\":" + std::to_string(doc_date(i) + 10000) : std::string()) +
           ",\"memo\":\"" + (i % 3 == 0 ? "Project quote" : "") + "\"" +
           (i % 4 != 0 ? ",\"tax_rate_id\":" + std::to_string(p.rate) : std::string()) + ",\"lines\":[" + lines + "]}";
}

// Each of the 10,000 estimates is created and then invoiced twice: first by a percentage, then for
// the remainder when i is even, or for another 20% when i is odd.
bool fill_estimates() {
    Picks p;
    if (!p.load()) return false;
    Requests r;
    for (int64_t i = 1; i <= 10000 && !r.failed; i++) {
        // If the create fails, id is 0 and the generator is marked failed, so the two invoice
        // sends below return at once without routing a request.
        int64_t id = r.send("POST", "/api/estimates", estimate_body(p, i), 201);
        std::string path = "/api/estimates/" + std::to_string(id) + "/invoice";
        // Invoices are dated one month after the estimate (+100 on the yyyymmdd number), except
        // for month 12, where +100 would give month 13, so the estimate's date is kept.
        std::string date = std::to_string(doc_date(i) + 100 * (doc_date(i) / 100 % 100 < 12 ? 1 : 0));
        // The percentage runs from 10 to 90 in steps of 10, as 10 + (i%9)*10, so i = 1 gives 20
        // and i = 9 gives 10.
        r.send("POST", path,
               "{\"mode\":\"percent\",\"percentage\":" + std::to_string(10 + i % 9 * 10) + ",\"issue_date\":" + date + "}",
               201);
        r.send("POST", path,
               i % 2 == 0 ? "{\"mode\":\"remaining\",\"issue_date\":" + date + "}"
                          : "{\"mode\":\"percent\",\"percentage\":20,\"issue_date\":" + date + "}",
               201);
        if (i % 1000 == 0) fprintf(stderr, "  %lld estimates\n", static_cast<long long>(i));
    }
    // Commits the last partial batch and reports false if any request failed.
    return r.commit();
}

// Credit memo k: 1 to 3 lines of 20.00 to 219.99; the invoice it is applied
// to: two lines of 300.00 or more, so that it always owes more than half the
// credit.
std::string credit_body(const Picks& p, int64_t k) {
    std::string lines;
    for (int64_t j = 1; j <= 1 + k % 3; j++) {
        if (j > 1) lines += ",";
        lines += line_json(p.account(k + j), 10000, 10000 * (20 + (k * 13 + j * 7) % 200) + 100 * ((k + j * 31) % 100),
                           j != 2, "Returned item " + std::to_string(j));
    }
    return "{\"name_id\":" + std::to_string(p.customer(k)) + ",\"issue_date\":" + std::to_string(doc_date(k)) +
           ",\"memo\":\"" + (k % 5 == 0 ? "Allowance for damaged goods" : "") + "\"" +
           (k % 2 == 0 ? ",\"tax_rate_id\":" + std::to_string(p.rate) : std::string()) + ",\"lines\":[" + lines + "]}";
}

std::string credit_invoice_body(const Picks& p, int64_t k) {
    // For k = 1: Order at 300 + 1 plus 1 hundredth = 301.01, and Delivery of 2 at 151.00 = 302.00;
    // in general at least 600.00 of lines before the tax.
    std::string lines = line_json(p.account(k), 10000, 10000 * (300 + k % 500) + 100 * (k % 100), true, "Order") + "," +
                        line_json(p.account(k + 1), 20000, 10000 * (150 + k % 250), false, "Delivery");
    return "{\"name_id\":" + std::to_string(p.customer(k)) + ",\"issue_date\":" + std::to_string(doc_date(k)) +
           ",\"terms\":\"Net 30\",\"tax_rate_id\":" + std::to_string(p.rate) + ",\"lines\":[" + lines + "]}";
}

// Of the 10,000 credits, those with k%20 = 0 (500) stay drafts and those with k%20 = 10 (500) are
// issued and voided; the other 9,000 are issued, each with a fresh sent invoice for its customer
// to take half of it.
bool fill_credits() {
    Picks p;
    if (!p.load()) return false;
    Requests r;
    struct Use {
        int64_t credit, invoice, amount;
    };
    std::vector<Use> uses;
    for (int64_t k = 1; k <= 10000 && !r.failed; k++) {
        int64_t id = r.send("POST", "/api/credits", credit_body(p, k), 201);
        std::string path = "/api/credits/" + std::to_string(id);
        if (k % 1000 == 0) fprintf(stderr, "  %lld credits\n", static_cast<long long>(k));
        if (k % 20 == 0) continue;  // stays a draft
        r.send("POST", path + "/issue", "", 200);
        if (k % 20 == 10) {
            r.send("POST", path + "/void", "", 200);
            continue;
        }
        // Read straight after /issue, while last_body still holds the issue's answer; the next
        // send overwrites it.
        int64_t amount = member_int(r.last_body, "amount_cents");
        // credit_invoice_body uses the credit's customer(k), so the credit and the invoice share a
        // customer; the invoice is sent before any apply.
        int64_t invoice = r.send("POST", "/api/invoices", credit_invoice_body(p, k), 201);
        r.send("POST", "/api/invoices/" + std::to_string(invoice) + "/send", "", 200);
        // Half the credit, rounded down: a credit of 123.45 records 6172 cents.
        uses.push_back({id, invoice, amount / 2});
    }
    // Applied as the screen applies them: up to 128 in a request.
    for (size_t at = 0; at < uses.size() && !r.failed; at += 128) {
        std::string body = "{\"date\":20250110,\"applications\":[";
        for (size_t u = at; u < uses.size() && u < at + 128; u++)
            body += (u > at ? ",{\"credit_id\":" : "{\"credit_id\":") + std::to_string(uses[u].credit) +
                    ",\"invoice_id\":" + std::to_string(uses[u].invoice) +
                    ",\"amount_cents\":" + std::to_string(uses[u].amount) + "}";
        r.send("POST", "/api/credits/apply", body + "]}", 200);
    }
    // Every fourth use (u = 0, 4, 8 and so on) is refunded a fifth of its applied amount, at least
    // 1 cent, which makes 2,250 refunds; an applied 50.00 refunds 10.00.
    for (size_t u = 0; u < uses.size() && !r.failed; u += 4)
        r.send("POST", "/api/credits/" + std::to_string(uses[u].credit) + "/refund",
               "{\"account_id\":" + std::to_string(p.bank) + ",\"amount_cents\":" +
                   std::to_string(std::max<int64_t>(1, uses[u].amount / 5)) + ",\"date\":20250115}",
               200);
    // Commits the batch the refunds left open.
    return r.commit();
}

// A copy of the cash payment books filled by `fill` and kept as `kept`.
bool make_from_cash_books(const std::string& kept, bool (*fill)()) {
    // Builds on the cash payment books, making them first if needed; no settings are written,
    // since make_books already set them to cash in that copy.
    std::string base = bench_documents_file(false);
    if (base.empty()) return false;
    fprintf(stderr, "making %s (once; kept for later runs)\n", kept.c_str());
    std::string work = kept + ".part";
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    if (db_open(work.c_str()) != 0) return false;
    // fill works on the connection that db_open just opened, through the routes.
    bool ok = fill();
    if (!ok) fprintf(stderr, "cannot fill %s\n", work.c_str());
    db_exec(db_conn(), "ANALYZE");
    db_exec(db_conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    db_close();
    if (!ok) return false;
    std::filesystem::rename(work, kept);
    return true;
}

// What the scratch copy was made from.
enum class Kept { none, cash, accrual, bills, estimates, credits };

// Path of the scratch copy currently open, or empty; g_scratch_of says which kept file it came
// from.
std::string g_scratch;
Kept g_scratch_of = Kept::none;

// True only while a connection exists, a scratch copy of this kind was opened and the connection's
// file is still that copy; any other open file forces a new scratch copy.
bool is_open(Kept which) {
    return db_conn() && !g_scratch.empty() && g_scratch_of == which && strcmp(db_path(), g_scratch.c_str()) == 0;
}

// Records which kind even when the copy fails; g_scratch is then empty, so is_open stays false and
// the next call tries again. An empty kept means its generator failed.
bool open_scratch(Kept which, const std::string& kept) {
    if (kept.empty()) return false;
    g_scratch_of = which;
    g_scratch = bench_open_scratch(kept);
    return !g_scratch.empty();
}

}  // namespace

// Makes the kept file only when it is missing; an empty result means the base books or the
// generator failed.
std::string bench_documents_file(bool accrual) {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return "";
    std::string kept = base + (accrual ? kAccrualSuffix : kCashSuffix);
    if (!std::filesystem::exists(kept) && !make_books(kept, accrual)) return "";
    return kept;
}

// Reuses the open scratch copy for the same method; otherwise closes whatever is open and opens a
// fresh scratch copy of the kept books.
bool bench_open_documents(bool accrual) {
    Kept which = accrual ? Kept::accrual : Kept::cash;
    if (is_open(which)) return true;
    db_close();
    return open_scratch(which, bench_documents_file(accrual));
}

// Empty until a scratch copy has been opened, and again after a failed open.
const std::string& bench_documents_scratch() { return g_scratch; }

std::string bench_bills_file() {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return "";
    std::string kept = base + kBillsSuffix;
    if (!std::filesystem::exists(kept) && !make_bill_books(kept)) return "";
    return kept;
}

bool bench_open_bills() {
    if (is_open(Kept::bills)) return true;
    db_close();
    return open_scratch(Kept::bills, bench_bills_file());
}

// The first use may build three files in turn: the base books, the cash payment books and then the
// estimates.
std::string bench_estimates_file() {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return "";
    std::string kept = base + kEstimatesSuffix;
    if (!std::filesystem::exists(kept) && !make_from_cash_books(kept, fill_estimates)) return "";
    return kept;
}

bool bench_open_estimates() {
    if (is_open(Kept::estimates)) return true;
    db_close();
    return open_scratch(Kept::estimates, bench_estimates_file());
}

// Same chain as for the estimates: the base books, the cash payment books, then the credit books
// made by fill_credits.
std::string bench_credits_file() {
    std::string base = bench_books_file(kTransactions);
    if (base.empty()) return "";
    std::string kept = base + kCreditsSuffix;
    if (!std::filesystem::exists(kept) && !make_from_cash_books(kept, fill_credits)) return "";
    return kept;
}

bool bench_open_credits() {
    if (is_open(Kept::credits)) return true;
    db_close();
    return open_scratch(Kept::credits, bench_credits_file());
}

}  // namespace kesta
