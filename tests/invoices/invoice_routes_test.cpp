// The /api/invoices routes on a real company file: every answer and refusal,
// the posting on accrual books and its refresh, re-post and removal, what each
// change records, and that each undoes exactly.

#include <gtest/gtest.h>

#include <string>

#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "invoice_books.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

// Invoice route tests on top of the shared fixture. The helpers read the posting an invoice points
// to, and they write payments and reconciliations straight into the tables without going through
// the routes.
class Invoices : public test::InvoiceBooks {
protected:
    // Builds "/api/invoices/<id>" followed by an optional suffix such as "/send" or "/void".
    std::string path(int64_t inv, const std::string& rest = "") { return "/api/invoices/" + id(inv) + rest; }
    // Returns the invoice's post_tx_id with NULL read as 0. So 0 means no ledger posting: cash
    // books, drafts, voided invoices and zero-total invoices all read 0 in the tests below.
    int64_t post_tx(int64_t inv) {
        return std::stoll(co.scalar("SELECT COALESCE(post_tx_id,0) FROM invoices WHERE id=" + id(inv)));
    }
    // "account:amount:memo:name" per split of the transaction, in id order.
    std::string splits_of(int64_t tx) {
        // Joined with " | " per split and ':' per field. An empty memo or a missing name therefore
        // shows as two adjacent colons, e.g. "<receivables>:15990::<customer>".
        return co.scalar("SELECT group_concat(x,' | ') FROM (SELECT account_id||':'||amount_cents||':'||memo||':'||"
                         "COALESCE(name_id,'') AS x FROM splits WHERE tx_id=" + id(tx) + " ORDER BY id)");
    }
    // Reads every field the posting copies from the invoice as one pipe-separated string.
    // reviewed_at is reduced to 0/1 because its value varies from run to run. A NULL deleted_at
    // reads "live".
    std::string tx_row(int64_t tx) {
        return co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||reference||'|'||name_id||'|'||name_reviewed||'|'||"
                         "reviewed_by||'|'||(reviewed_at IS NOT NULL)||'|'||COALESCE(deleted_at,'live') FROM "
                         "transactions WHERE id=" + id(tx));
    }
    // A sent invoice with two lines (120.00 taxable Services, 30.00 Goods) at 8.25%.
    int64_t issued(const std::string& memo = "") {
        // The rate is created on the first call only, so repeated issued() calls in one test share
        // it. 82500 is 8.25% in the rate_e4 scale: 8.25% of 10000 cents comes back as 825 further
        // down.
        rate = rate ? rate : tax_rate("State", 82500);
        // Services is 1.0 × 120.00 = 12000 cents and taxable; Goods is 2.0 × 15.00 = 3000 cents.
        // Tax is 8.25% of 12000 = 990, so the total is 15990, the receivables figure the posting
        // tests expect.
        int64_t inv = create(body(line(services, 10000, 1200000, true, R"(,"description":"Design")") + "," +
                                      line(goods, 20000, 150000, false, R"(,"description":"Paper")"),
                                  ",\"number\":\"INV-7\",\"memo\":\"" + memo + "\",\"tax_rate_id\":" + id(rate)));
        // Sending turns the draft into a sent invoice. On accrual books this is the step that
        // makes the posting.
        EXPECT_EQ(call_checked("POST", path(inv, "/send")).status, 200u);
        return inv;
    }
    // The defaults give the same amounts as issued() and change only the Services description to
    // "Design work", so a bare edit_body is a text-only edit. It sends no tax_rate_id unless the
    // header adds one, which keeps the stored tax snapshot.
    std::string edit_body(const std::string& header, int64_t services_price = 1200000, int64_t goods_qty = 20000) {
        return body(line(services, 10000, services_price, true, R"(,"description":"Design work")") + "," +
                        line(goods, goods_qty, 150000, false, R"(,"description":"Paper")"),
                    ",\"number\":\"INV-7\"" + header);
    }
    // Records a payment by rows alone: a transaction with no splits, and an invoice_payments row
    // of that many cents. This is enough for the paid totals and for the payment-based refusals.
    void pay(int64_t inv, int64_t cents) {
        co.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20260110,'Payment','income')");
        int64_t tx = co.last_id();
        co.exec("INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) VALUES(" + id(inv) + "," + id(tx) + "," +
                id(cents) + ")");
    }
    // Creates a reconciliation on the receivables account and attaches the posting's receivables
    // split to it. Only that split is marked; the income and tax splits stay unreconciled.
    void reconcile(int64_t tx) {
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" +
                id(receivables_id()) + ",20261231,0)");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + " WHERE tx_id=" + id(tx) +
                " AND account_id=" + id(receivables_id()));
    }
    // Stays 0 until issued() or a test creates the tax rate.
    int64_t rate = 0;
};

TEST_F(Invoices, CreateAnswersTheFullInvoiceAndNumbersIt) {
    // With no invoice yet, the suggested next number is "1000".
    EXPECT_EQ(call("GET", "/api/invoices/next-number").body, R"({"number":"1000"})");
    co.exec("INSERT INTO products(name,income_account_id) VALUES('Widget'," + id(goods) + ")");
    int64_t widget = co.last_id();
    // 200000 in the e4 scale is 20%.
    int64_t vat = tax_rate("VAT", 200000);
    // Each line is rounded to cents on its own. 1.5 × 0.3333 = 0.49995 rounds to 50 cents, and -1
    // × 0.005 = -0.5 cent rounds to -1. The subtotal is 49 and the taxable subtotal 50, since only
    // the first line is taxable. Tax is 20% of 50 = 10 and the total 59. The entry with no account
    // is dropped.
    test::Reply r = call_checked(
        "POST", "/api/invoices",
        body(line(services, 15000, 3333, true, R"(,"description":"Consult \"A\"","sort_order":5)") + "," +
                 line(goods, -10000, 50, false, ",\"product_id\":" + id(widget)) + R"(,{"description":"no account"})",
             R"(,"due_date":20260204,"terms":"Net 30","memo":"Thanks","bill_to":"Acme\n1 Main St","po_number":"PO-1",)"
             R"("tax_rate_id":)" + id(vat) + R"(,"tax_exempt":true)"));
    // Everything after this reads the new rows, so the test stops here if the create failed.
    ASSERT_EQ(r.status, 201u) << r.body;
    int64_t inv = std::stoll(co.scalar("SELECT MAX(id) FROM invoices"));
    // Ids in insert order: l1 is the Services line and l2 the Goods line. The answer lists l2
    // first because its sort_order of 1 is below the 5 given to Services.
    std::string l1 = co.scalar("SELECT MIN(id) FROM invoice_lines"), l2 = co.scalar("SELECT MAX(id) FROM invoice_lines");
    EXPECT_EQ(r.body,
              "{\"id\":" + id(inv) + R"(,"number":"1000","name_id":)" + id(acme) +
                  R"(,"customer_name":"Acme","status":"draft","pay_status":"draft","issue_date":20260105,)"
                  R"("due_date":20260204,"terms":"Net 30","memo":"Thanks","post_tx_id":0,"subtotal_cents":49,)"
                  R"("tax_rate_id":)" + id(vat) + R"(,"tax_rate_name":"VAT","tax_rate_e4":200000,"tax_cents":10,)"
                  R"("total_cents":59,"paid_cents":0,"remaining_cents":59,"last_emailed_at":null,"last_emailed_to":"",)"
                  R"("bill_to":"Acme\n1 Main St","po_number":"PO-1","taxable_subtotal_cents":50,"lines":[)"
                  R"({"id":)" + l2 + R"(,"sort_order":1,"description":"","quantity_e4":-10000,"unit_price_e4":50,)"
                  R"("amount_cents":-1,"account_id":)" + id(goods) + R"(,"account_name":"Goods","product_id":)" +
                  id(widget) + R"(,"product_name":"Widget","taxable":false},)"
                  R"({"id":)" + l1 + R"(,"sort_order":5,"description":"Consult \"A\"","quantity_e4":15000,)"
                  R"("unit_price_e4":3333,"amount_cents":50,"account_id":)" + id(services) +
                  R"(,"account_name":"Services","product_id":null,"product_name":"","taxable":true}],"payments":[]})");
    // A GET of the invoice returns exactly the create answer.
    EXPECT_EQ(call("GET", path(inv)).body, r.body);
    // Creating stores the number used, and next-number counts on from it.
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_invoice_number'"), "1000");
    // The create is a single audit operation with undo_version 1.
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "invoice.create|Created invoice|1");

    // Any created number becomes the last one; the next is counted from it.
    create(body("", R"(,"number":"INV-0099")"));
    // The trailing digits are incremented and keep their width, so INV-0099 becomes INV-0100.
    EXPECT_EQ(call("GET", "/api/invoices/next-number").body, R"({"number":"INV-0100"})");
    // An invoice created without a number takes the suggested one.
    create(body(""));
    EXPECT_EQ(co.scalar("SELECT number FROM invoices ORDER BY id DESC LIMIT 1"), "INV-0100");
}

TEST_F(Invoices, CreateRefusalsChangeNothing) {
    // An archived rate, which create must refuse to apply.
    int64_t archived = tax_rate("Old", 50000);
    co.exec("UPDATE tax_rates SET archived_at=1 WHERE id=" + id(archived));
    // Strings exactly at each limit; every case below appends one "y" to go one character over.
    std::string chars64(64, 'x'), chars255(255, 'x'), chars1000(1000, 'x');
    std::string many;
    // 129 lines, one more than the limit.
    for (int i = 0; i < 129; i++) many += (i ? "," : "") + line(services, 10000, 100);
    // In the overflow case, 3037000500 × 3037000500 = 9223372037000250000, which exceeds the int64
    // maximum of 9223372036854775807. The line is refused as too large. Feb 30 and month 13 are
    // invalid dates. Ids -1 and -2 count as not found. A missing account 999 gets the same message
    // as the expense account Rent.
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {body("", R"(,"number":")" + chars64 + "y\""), "invoice numbers must be 64 characters or fewer"},
        {body("", R"(,"terms":")" + chars64 + "y\""), "terms must be 64 characters or fewer"},
        {body("", R"(,"memo":")" + chars255 + "y\""), "memos must be 255 characters or fewer"},
        {body("", R"(,"bill_to":")" + chars1000 + "y\""), "bill-to addresses must be 1000 characters or fewer"},
        {body("", R"(,"po_number":")" + chars64 + "y\""), "PO numbers must be 64 characters or fewer"},
        {R"({"issue_date":20260105})", "name_id (customer) required"},
        {R"({"name_id":999,"issue_date":20260105})", "customer not found"},
        {"{\"name_id\":" + id(acme) + "}", "issue_date required"},
        {"{\"name_id\":" + id(acme) + ",\"issue_date\":20260230}", "invalid date"},
        {body("", R"(,"due_date":20261301)"), "invalid date"},
        {body(line(services, 3037000500, 3037000500)), "invoice line amount is too large"},
        {body(many), "an invoice can have at most 128 lines"},
        {body(line(services, 1, 1, false, R"(,"description":")" + chars255 + "y\"")),
         "line descriptions must be 255 characters or fewer"},
        {body(line(rent, 10000, 100)), "invoice lines must use income accounts"},
        {body(line(999, 10000, 100)), "invoice lines must use income accounts"},
        {body(line(services, 10000, 100, false, R"(,"product_id":999)")), "product not found"},
        {body(line(services, 10000, 100, false, R"(,"product_id":-2)")), "product not found"},
        {body("", R"(,"tax_rate_id":-1)"), "tax rate not found"},
        {body("", R"(,"tax_rate_id":999)"), "tax rate not found"},
        {body("", R"(,"tax_rate_id":)" + id(archived)), "archived tax rate cannot be applied"},
    };
    // expect_refused checks for status 400, an exact error body, and an unchanged file.
    for (const auto& c : cases) expect_refused("POST", "/api/invoices", c.request, 400, c.message);

    // Limits count characters, not bytes; a filled number past the limit is refused too.
    std::string accents;
    // 64 two-byte characters: 128 bytes but only 64 characters, exactly at the limit, so this
    // create succeeds.
    for (int i = 0; i < 64; i++) accents += "\xc3\xa9";
    create(body("", R"(,"number":")" + accents + "\""));
    // With the last number at 64 nines, the number filled in for an unnumbered create is 1
    // followed by 64 zeros. That is 65 characters, so it is refused just like a typed one.
    co.exec("UPDATE settings SET value='" + std::string(64, '9') + "' WHERE key='last_invoice_number'");
    expect_refused("POST", "/api/invoices", body(""), 400, "invoice numbers must be 64 characters or fewer");

    // 128 lines with accounts and any number without are one invoice of 128 lines.
    std::string full;
    // Each round adds one line with an account and two entries without one. Only the 128 lines
    // that have accounts are stored and counted.
    for (int i = 0; i < 128; i++) full += line(services, 10000, 100) + R"(,{"account_id":0},{"memo":"x"},)";
    // substr drops the final comma.
    int64_t inv = create(body(full.substr(0, full.size() - 1), R"(,"number":"L")"));
    EXPECT_EQ(co.count("invoice_lines WHERE invoice_id=" + id(inv)), 128);
}

TEST_F(Invoices, ListFiltersAndPayStatus) {
    co.exec("INSERT INTO names(name) VALUES('Zed')");
    int64_t zed = co.last_id();
    // A and B each total 10000 cents. B has a later issue date, C belongs to Zed with 5000, and D
    // is an empty draft that is deleted below.
    int64_t a = create(body(line(services, 10000, 1000000), R"(,"number":"A")"));
    int64_t b = create(body(line(services, 10000, 1000000), R"(,"number":"B","issue_date":20260301)"));
    int64_t c = create("{\"name_id\":" + id(zed) + ",\"issue_date\":20260105,\"number\":\"C\",\"lines\":[" +
                       line(services, 10000, 500000) + "]}");
    int64_t d = create(body("", R"(,"number":"D")"));
    // A, B and C are issued; D stays a draft.
    for (int64_t inv : {a, b, c}) ASSERT_EQ(call_checked("POST", path(inv, "/send")).status, 200u);
    // A is paid in full and reads "paid"; B has 4000 of 10000 and reads "partially_paid"; C has
    // nothing and reads "open".
    pay(a, 10000);
    pay(b, 4000);
    ASSERT_EQ(call_checked("DELETE", path(d)).body, R"({"ok":true})");
    // Returns "<first letter of number>:<pay_status> " for each row of the list answer, in the
    // answer's order.
    auto list = [&](const std::string& query) {
        test::Reply r = call("GET", "/api/invoices", "", query.c_str());
        EXPECT_EQ(r.status, 200u);
        std::string out;
        // p + 10 skips the ten characters of "number":" to reach the number's first letter.
        for (size_t p = r.body.find("\"number\":\""); p != std::string::npos; p = r.body.find("\"number\":\"", p + 1)) {
            // + 14 skips the fourteen characters of "pay_status":" to reach its value.
            size_t s = r.body.find("\"pay_status\":\"", p) + 14;
            out += r.body.substr(p + 10, 1) + ":" + r.body.substr(s, r.body.find('"', s) - s) + " ";
        }
        return out;
    };
    // B comes first with the later issue date. A and C share a date, and C, the later-created,
    // comes before A. The deleted draft is absent.
    EXPECT_EQ(list(""), "B:partially_paid C:open A:paid ");
    EXPECT_EQ(list("status=sent&customer=" + id(zed)), "C:open ");
    EXPECT_EQ(list("status=draft&customer=" + id(zed)), "");
    EXPECT_EQ(list("customer=" + id(acme)), "B:partially_paid A:paid ");
    // With D deleted, no drafts are left to list.
    EXPECT_EQ(list("status=draft"), "");
    EXPECT_EQ(list("status=sent"), "B:partially_paid C:open A:paid ");
    // customer=0 applies no customer filter.
    EXPECT_EQ(list("customer=0"), "B:partially_paid C:open A:paid ");
    // A list row ends at last_emailed_to. It has no bill_to, po_number, taxable subtotal, lines or
    // payments; only the single-invoice GET returns those. Without a rate, tax_rate_id is null,
    // and a due date that was never given reads 0.
    test::Reply one = call("GET", "/api/invoices", "", ("customer=" + id(zed)).c_str());
    EXPECT_EQ(one.body, "[{\"id\":" + id(c) + R"(,"number":"C","name_id":)" + id(zed) +
                            R"(,"customer_name":"Zed","status":"sent","pay_status":"open","issue_date":20260105,)"
                            R"("due_date":0,"terms":"","memo":"","post_tx_id":0,"subtotal_cents":5000,"tax_rate_id":null,)"
                            R"("tax_rate_name":"","tax_rate_e4":0,"tax_cents":0,"total_cents":5000,"paid_cents":0,)"
                            R"("remaining_cents":5000,"last_emailed_at":null,"last_emailed_to":""}])");
    std::string full = call("GET", path(b)).body;
    EXPECT_NE(full.find(R"("paid_cents":4000,"remaining_cents":6000,)"), std::string::npos) << full;
    // Payment id 2, because A's payment was the first row written.
    EXPECT_NE(full.find(R"("payments":[{"id":2,"tx_id":)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"(,"amount_cents":4000,"date":20260110,"memo":"Payment"}])"), std::string::npos) << full;
    // A deleted draft is gone from every route.
    EXPECT_EQ(call("GET", path(d)).body, R"({"error":"not found"})");
    EXPECT_EQ(call("GET", path(d)).status, 404u);
    expect_refused("PUT", path(d), body(""), 404, "not found");
    expect_refused("POST", path(d, "/send"), "", 404, "not found");
    expect_refused("POST", path(d, "/void"), "", 404, "not found");
    expect_refused("DELETE", path(d), "", 404, "not found");
}

// Each request sends "{}" and must leave the file unchanged. A known path with the wrong method
// gets 405. An unknown path, or an id that is non-numeric, 0 or absent, gets 404.
TEST_F(Invoices, PathsAndMethods) {
    int64_t inv = create(body(""));
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* answer;
    } cases[] = {
        {"POST", "/api/invoices/next-number", 405, R"({"error":"method not allowed"})"},
        {"PATCH", "/api/invoices", 405, R"({"error":"method not allowed"})"},
        {"PATCH", path(inv), 405, R"({"error":"method not allowed"})"},
        {"GET", path(inv, "/send"), 405, R"({"error":"method not allowed"})"},
        {"DELETE", path(inv, "/void"), 405, R"({"error":"method not allowed"})"},
        {"GET", "/api/invoices/abc", 404, R"({"error":"not found"})"},
        {"GET", "/api/invoices/0", 404, R"({"error":"not found"})"},
        {"GET", path(inv + 1), 404, R"({"error":"not found"})"},
        {"POST", path(inv, "/other"), 404, R"({"error":"not found"})"},
        // E-mail comes later.
        {"POST", path(inv, "/email"), 404, R"({"error":"not found"})"},
    };
    for (const auto& c : cases) {
        std::string before = dump_rows();
        test::Reply r = call(c.method, c.path, "{}");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path;
        EXPECT_EQ(dump_rows(), before) << c.method << " " << c.path;
    }
}

// Unlike create, an edit fills in no number, so an empty or missing number is refused. The later
// cases are wrong in several ways at once, and the expected message shows which check runs first.
TEST_F(Invoices, EditRefusalsInTheirOrder) {
    int64_t inv = create(body(line(services, 10000, 100), R"(,"number":"E1")"));
    int64_t archived = tax_rate("Old", 50000);
    co.exec("UPDATE tax_rates SET archived_at=1 WHERE id=" + id(archived));
    // Wrong twice over: product 999 doesn't exist and Rent is an expense account.
    std::string bad_product = line(rent, 10000, 100, false, R"(,"product_id":999)");
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {body("", R"(,"number":"")"), "number required"},
        {body(""), "number required"},
        {R"({"number":"E1","issue_date":20260105})", "name_id (customer) required"},
        {"{\"number\":\"E1\",\"name_id\":" + id(acme) + "}", "issue_date required"},
        {body("", R"(,"number":"E1","terms":")" + std::string(65, 't') + "\""), "terms must be 64 characters or fewer"},
        // Products, then the rate, then income accounts.
        {body(bad_product, R"(,"number":"E1","tax_rate_id":-1)"), "product not found"},
        {body(line(rent, 10000, 100), R"(,"number":"E1","tax_rate_id":)" + id(archived)),
         "archived tax rate cannot be applied"},
        {body(line(rent, 10000, 100), R"(,"number":"E1")"), "invoice lines must use income accounts"},
    };
    for (const auto& c : cases) expect_refused("PUT", path(inv), c.request, 400, c.message);
    // An unknown id answers 404, even with a valid body.
    expect_refused("PUT", path(inv + 9), body("", R"(,"number":"X")"), 404, "not found");
    // Once the draft is voided, every edit is refused with 409.
    ASSERT_EQ(call_checked("POST", path(inv, "/void")).status, 200u);
    expect_refused("PUT", path(inv), body("", R"(,"number":"E1")"), 409, "voided invoice cannot be edited");
}

TEST_F(Invoices, EditKeepsOrRefreshesTheTaxSnapshot) {
    int64_t state = tax_rate("State", 82500);
    // One taxable line of 10000 cents; 8.25% of it gives 825.
    int64_t inv = create(body(line(services, 10000, 1000000, true), R"(,"number":"T","tax_rate_id":)" + id(state)));
    // Changing the rate row afterwards leaves the name and rate stored on the invoice untouched.
    co.exec("UPDATE tax_rates SET name='State 2027',rate_e4=90000 WHERE id=" + id(state));
    auto tax = [&] {
        return co.scalar("SELECT COALESCE(tax_rate_id,'NULL')||'|'||tax_rate_name||'|'||tax_rate_e4||'|'||tax_cents "
                         "FROM invoices WHERE id=" + id(inv));
    };
    std::string lines = line(services, 10000, 1000000, true);
    // Omitted, or the same id: the stored snapshot stays.
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T")")).status, 200u);
    EXPECT_EQ(tax(), id(state) + "|State|82500|825");
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T","tax_rate_id":)" + id(state))).status, 200u);
    EXPECT_EQ(tax(), id(state) + "|State|82500|825");
    // Even an archived rate that the invoice already carries is kept.
    co.exec("UPDATE tax_rates SET archived_at=1 WHERE id=" + id(state));
    // Two lines double the taxable subtotal to 20000. The stored 82500 gives 1650, not the 1800
    // the row's new 90000 would give.
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines + "," + lines, R"(,"number":"T")")).status, 200u);
    EXPECT_EQ(tax(), id(state) + "|State|82500|1650");
    // refresh_tax_rate rereads the row, and an archived row cannot be applied.
    expect_refused("PUT", path(inv), body(lines, R"(,"number":"T","refresh_tax_rate":true,"tax_rate_id":)" + id(state)),
                   400, "archived tax rate cannot be applied");
    co.exec("UPDATE tax_rates SET archived_at=NULL WHERE id=" + id(state));
    // After unarchiving, the refresh takes the name and rate from the row: 9% of 10000 = 900.
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T","refresh_tax_rate":true,"tax_rate_id":)" +
                                                              id(state)))
                  .status,
              200u);
    EXPECT_EQ(tax(), id(state) + "|State 2027|90000|900");
    // A 0% rate is a snapshot of its own; null removes the tax.
    int64_t zero = tax_rate("Exempt", 0);
    // A 0% rate keeps its id and name with zero tax.
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T","tax_rate_id":)" + id(zero))).status, 200u);
    EXPECT_EQ(tax(), id(zero) + "|Exempt|0|0");
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T","tax_rate_id":null)")).status, 200u);
    // A null id clears the name, the rate and the tax.
    EXPECT_EQ(tax(), "NULL||0|0");
    // The number is stored as the last one only when it changed.
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_invoice_number'"), "T");
    // Moving the setting away shows whether an edit that keeps the number rewrites it.
    co.exec("UPDATE settings SET value='Z-1' WHERE key='last_invoice_number'");
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T")")).status, 200u);
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_invoice_number'"), "Z-1");
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines, R"(,"number":"T2")")).status, 200u);
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_invoice_number'"), "T2");
}

TEST_F(Invoices, EveryEditGivesTheLinesNewIds) {
    int64_t inv = create(body(line(services, 10000, 100) + "," + line(goods, 10000, 200), R"(,"number":"N")"));
    // The comma-joined ids of both lines, which json_each later reads as a JSON array.
    std::string first = co.scalar("SELECT group_concat(id) FROM invoice_lines");
    // The newest line ids were recorded and then removed by hand: still never reused.
    co.exec("DELETE FROM invoice_lines WHERE invoice_id=" + id(inv));
    ASSERT_EQ(call_checked("PUT", path(inv), body(line(services, 10000, 100), R"(,"number":"N")")).status, 200u);
    int64_t max_before = std::stoll(co.scalar("SELECT MAX(CAST(value AS INTEGER)) FROM json_each('[" + first + "]')"));
    // The one new line takes the id right after the largest earlier one, so ids freed by the
    // manual delete are not handed out again.
    EXPECT_EQ(std::stoll(co.scalar("SELECT MIN(id) FROM invoice_lines")), max_before + 1);
}

TEST_F(Invoices, IssueVoidAndDeleteRefusals) {
    int64_t empty = create(body("", R"(,"number":"Z")"));
    // -1.0 × 0.01 is a total of -1 cent.
    int64_t negative = create(body(line(services, -10000, 100), R"(,"number":"N")"));
    int64_t wrong = create(body(line(services, 10000, 100), R"(,"number":"W")"));
    // Services becomes an expense account after the create, so issuing checks the accounts again.
    co.exec("UPDATE accounts SET type='expense' WHERE id=" + id(services));
    expect_refused("POST", path(empty, "/send"), "", 400, "invoice total must be positive");
    expect_refused("POST", path(negative, "/send"), "", 400, "invoice total must be positive");
    expect_refused("POST", path(wrong, "/send"), "", 400, "invoice lines must use income accounts");
    expect_refused("POST", path(999, "/send"), "", 404, "not found");
    co.exec("UPDATE accounts SET type='income' WHERE id=" + id(services));
    // Back to income, the same draft issues.
    ASSERT_EQ(call_checked("POST", path(wrong, "/send")).status, 200u);
    expect_refused("POST", path(wrong, "/send"), "", 409, "only a draft can be issued");
    expect_refused("DELETE", path(wrong), "", 409, "only a draft can be deleted; void an issued invoice instead");
    // A one-cent payment is enough to block a void.
    pay(wrong, 1);
    expect_refused("POST", path(wrong, "/void"), "", 409, "remove payments before voiding a paid invoice");
    // A draft can be voided; then nothing more.
    ASSERT_EQ(call_checked("POST", path(empty, "/void")).status, 200u);
    expect_refused("POST", path(empty, "/void"), "", 409, "already void");
    expect_refused("POST", path(empty, "/send"), "", 409, "only a draft can be issued");
    expect_refused("DELETE", path(empty), "", 409, "only a draft can be deleted; void an issued invoice instead");
    expect_refused("POST", path(999, "/void"), "", 404, "not found");
}

TEST_F(Invoices, CashBooksPostNothing) {
    // SetUp leaves the books on cash, so issuing makes no posting.
    int64_t inv = issued();
    EXPECT_EQ(post_tx(inv), 0);
    // Checked before pay(), which adds a transaction of its own.
    EXPECT_EQ(co.count("transactions"), 0);
    EXPECT_EQ(co.scalar("SELECT status FROM invoices WHERE id=" + id(inv)), "sent");
    // Lines that carry a payment keep their order and amounts; texts may change.
    pay(inv, 1000);
    // The same two lines swapped: each amount is unchanged, but the order differs, and that is
    // refused once there is a payment.
    std::string reordered = body(line(goods, 20000, 150000, false, R"(,"description":"Paper")") + "," +
                                     line(services, 10000, 1200000, true, R"(,"description":"Design")"),
                                 R"(,"number":"INV-7","tax_rate_id":)" + id(rate));
    expect_refused("PUT", path(inv), reordered, 409,
                   "an invoice's lines can't change once it has a payment; remove the payments first");
    // Services at 130.00 is an amount change.
    expect_refused("PUT", path(inv), edit_body("", 1300000), 409,
                   "an invoice's lines can't change once it has a payment; remove the payments first");
    // Only texts change here, the Services description and the memo, so the edit is allowed.
    test::Reply r = call_checked("PUT", path(inv), edit_body(R"(,"memo":"Thank you")"));
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(co.scalar("SELECT memo FROM invoices WHERE id=" + id(inv)), "Thank you");
}

TEST_F(Invoices, AccrualPostingFollowsTheInvoice) {
    // Accrual books, so issuing posts.
    set_bookkeeping(true);
    int64_t inv = issued();
    int64_t tx = post_tx(inv);
    ASSERT_GT(tx, 0);
    std::string ar = id(receivables_id()), stp = id(role_account_id("sales_tax_payable")), c = id(acme);
    // With no invoice memo the transaction memo is "Invoice INV-7". The reference is the number,
    // the name is the customer, and it is marked reviewed by "invoice".
    EXPECT_EQ(tx_row(tx), "20260105|Invoice INV-7|invoice|INV-7|" + c + "|1|invoice|1|live");
    // Receivables takes the 15990 total with no memo. Each line is credited on its own account
    // with its description, and the tax goes to sales tax payable under the rate's name. The four
    // splits sum to 15990 - 12000 - 3000 - 990 = 0, and each carries the customer.
    EXPECT_EQ(splits_of(tx), ar + ":15990::" + c + " | " + id(services) + ":-12000:Design:" + c + " | " + id(goods) +
                                 ":-3000:Paper:" + c + " | " + stp + ":-990:State:" + c);
    EXPECT_NE(call("GET", path(inv)).body.find("\"post_tx_id\":" + id(tx) + ","), std::string::npos);
    // The ledger leaves it to the invoice.
    expect_refused("PATCH", "/api/transactions/" + id(tx), R"({"memo":"x"})", 409,
                   "posted from an invoice — change it from the Invoices tab");

    // Texts, date and customer: refreshed in place.
    co.exec("INSERT INTO names(name) VALUES('Bolt')");
    // A second customer for the edit below.
    std::string bolt = id(co.last_id());
    // Changes the date, memo and customer but keeps every amount.
    ASSERT_EQ(call_checked("PUT", path(inv), edit_body(R"(,"memo":"March work","issue_date":20260302,"name_id":)" +
                                                           bolt + R"(,"tax_rate_id":)" + id(rate)))
                  .status,
              200u);
    // The same transaction id: refreshed in place.
    EXPECT_EQ(post_tx(inv), tx);
    EXPECT_EQ(tx_row(tx), "20260302|March work|invoice|INV-7|" + bolt + "|1|invoice|1|live");
    EXPECT_EQ(splits_of(tx), ar + ":15990::" + bolt + " | " + id(services) + ":-12000:Design work:" + bolt + " | " +
                                 id(goods) + ":-3000:Paper:" + bolt + " | " + stp + ":-990:State:" + bolt);

    // Amounts: a new posting, the old one deleted with its splits kept.
    ASSERT_EQ(call_checked("PUT", path(inv), edit_body(R"(,"tax_rate_id":)" + id(rate), 1200000, 30000)).status, 200u);
    int64_t reposted = post_tx(inv);
    EXPECT_GT(reposted, tx);
    // The old posting is soft-deleted, with deleted_at set, rather than removed.
    EXPECT_EQ(co.count("transactions WHERE deleted_at IS NOT NULL AND id=" + id(tx)), 1);
    EXPECT_EQ(co.count("splits WHERE tx_id=" + id(tx)), 4);
    // The customer is Acme again because edit_body always sends body()'s name_id.
    EXPECT_EQ(splits_of(reposted), ar + ":17490::" + c + " | " + id(services) + ":-12000:Design work:" + c + " | " +
                                       id(goods) + ":-4500:Paper:" + c + " | " + stp + ":-990:State:" + c);
    // No tax, nothing on the tax account.
    ASSERT_EQ(call_checked("PUT", path(inv), edit_body(R"(,"tax_rate_id":null)")).status, 200u);
    // 12000 + 3000 = 15000, with no tax split.
    EXPECT_EQ(splits_of(post_tx(inv)), ar + ":15000::" + c + " | " + id(services) + ":-12000:Design work:" + c +
                                           " | " + id(goods) + ":-3000:Paper:" + c);
    // A total of nothing has no posting.
    ASSERT_EQ(call_checked("PUT", path(inv), body("", R"(,"number":"INV-7")")).status, 200u);
    EXPECT_EQ(post_tx(inv), 0);
    // With the lines restored, a new posting is made.
    ASSERT_EQ(call_checked("PUT", path(inv), edit_body("")).status, 200u);
    int64_t last = post_tx(inv);
    ASSERT_GT(last, 0);

    // Void takes the posting off the books.
    test::Reply r = call_checked("POST", path(inv, "/void"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find(R"("status":"void","pay_status":"void",)"), std::string::npos) << r.body;
    // After voiding, the invoice points at no posting and no live transaction remains.
    EXPECT_EQ(post_tx(inv), 0);
    EXPECT_EQ(co.count("active_transactions"), 0);
    // One operation per change: create, send, the five edits above, and void.
    EXPECT_EQ(co.scalar("SELECT group_concat(action,' ') FROM (SELECT action FROM audit_operations ORDER BY id)"),
              "invoice.create invoice.send invoice.update invoice.update invoice.update invoice.update invoice.update "
              "invoice.void");
}

TEST_F(Invoices, ARefreshMatchesSplitsToLinesByAccountAndAmount) {
    set_bookkeeping(true);
    // Services lines of 100 and 300 cents and a Goods line of 200. big_first puts the 300 line
    // first and the 100 line last.
    auto lines = [&](const char* small, const char* big, bool big_first) {
        std::string a = line(services, 10000, 10000, false, std::string(",\"description\":\"") + small + "\"");
        std::string b = line(services, 10000, 30000, false, std::string(",\"description\":\"") + big + "\"");
        std::string c = line(goods, 10000, 20000, false, ",\"description\":\"Other\"");
        return big_first ? b + "," + c + "," + a : a + "," + c + "," + b;
    };
    int64_t inv = create(body(lines("small", "big", false), R"(,"number":"R")"));
    ASSERT_EQ(call_checked("POST", path(inv, "/send")).status, 200u);
    int64_t tx = post_tx(inv);
    // Reordered and renamed: the same amounts on the same accounts, so the same posting.
    ASSERT_EQ(call_checked("PUT", path(inv), body(lines("Small fix", "Big job", true), R"(,"number":"R")")).status, 200u);
    // The same transaction: only order and texts changed.
    EXPECT_EQ(post_tx(inv), tx);
    std::string c = id(acme);
    // The splits keep their first order (100, 200, 300) while the memos follow the renamed lines.
    // The 100-cent Services split takes "Small fix" even though that line now comes last, so two
    // splits on one account are told apart by amount.
    EXPECT_EQ(splits_of(tx), id(receivables_id()) + ":600::" + c + " | " + id(services) + ":-100:Small fix:" + c +
                                 " | " + id(goods) + ":-200:Other:" + c + " | " + id(services) + ":-300:Big job:" + c);
}

TEST_F(Invoices, PaymentsBoundAnEditOfAnIssuedInvoice) {
    set_bookkeeping(true);
    int64_t inv = issued();
    // 12990 = 120.00 + 990 tax, without Goods. Services at 119.99 would give 11999 cents plus its
    // tax, just under what was paid, so that edit is refused.
    pay(inv, 12990);
    // 120.00 + 8.25% of 120.00 - with Goods gone the total is exactly what was paid.
    expect_refused("PUT", path(inv), edit_body(R"(,"tax_rate_id":)" + id(rate), 1199900, 0), 409,
                   "invoice total is below payments already applied; remove a payment first");
    // Goods quantity 0 with Services at 120.00 gives 12000 + 990 = 12990, exactly the payment, so
    // the invoice reads paid.
    test::Reply r = call_checked("PUT", path(inv), edit_body(R"(,"tax_rate_id":)" + id(rate), 1200000, 0));
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_NE(r.body.find(R"("pay_status":"paid",)"), std::string::npos) << r.body;
}

TEST_F(Invoices, AReconciledPostingKeepsItsDateAndAmounts) {
    set_bookkeeping(true);
    int64_t inv = issued();
    int64_t tx = post_tx(inv);
    // Only the receivables split is reconciled.
    reconcile(tx);
    const char* reconciled = "its transaction is reconciled — remove it from the reconciliation first";
    // A date change is refused on a reconciled posting.
    expect_refused("PUT", path(inv), edit_body(R"(,"issue_date":20260106,"tax_rate_id":)" + id(rate)), 409, reconciled);
    // So is an amount change (Services at 130.00).
    expect_refused("PUT", path(inv), edit_body(R"(,"tax_rate_id":)" + id(rate), 1300000), 409, reconciled);
    // Voiding would remove the posting, so it is refused too.
    expect_refused("POST", path(inv, "/void"), "", 409, reconciled);
    // Texts alone are fine.
    ASSERT_EQ(call_checked("PUT", path(inv), edit_body(R"(,"memo":"Kept","tax_rate_id":)" + id(rate))).status, 200u);
    // A memo-only edit refreshes the same transaction, memo included.
    EXPECT_EQ(post_tx(inv), tx);
    EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=" + id(tx)), "Kept");
}

TEST_F(Invoices, EveryChangeUndoes) {
    set_bookkeeping(true);
    rate = tax_rate("State", 82500);
    std::string lines = line(services, 10000, 1200000, true, R"(,"description":"Design")") + "," +
                        line(goods, 20000, 150000, false, R"(,"description":"Paper")");
    std::string header = ",\"number\":\"INV-7\",\"tax_rate_id\":" + id(rate);
    // The next create relies on this round trip leaving the file as it was.
    expect_undo_round_trip("POST", "/api/invoices", body(lines, header));
    int64_t inv = create(body(lines, header));
    // Edit, delete and send round trips, all on the draft.
    expect_undo_round_trip("PUT", path(inv), edit_body(R"(,"memo":"Draft edit")"));
    expect_undo_round_trip("DELETE", path(inv));
    expect_undo_round_trip("POST", path(inv, "/send"));
    // Sent for real, so the round trips below act on a posted invoice.
    ASSERT_EQ(call_checked("POST", path(inv, "/send")).status, 200u);
    // Refreshed in place, then re-posted.
    expect_undo_round_trip("PUT", path(inv), edit_body(R"(,"memo":"Later","issue_date":20260401,"tax_rate_id":)" +
                                                       id(rate)));
    // Services at 130.00 changes an amount, which means a new posting.
    expect_undo_round_trip("PUT", path(inv), edit_body(R"(,"tax_rate_id":)" + id(rate), 1300000));
    expect_undo_round_trip("POST", path(inv, "/void"));
    // Cash books: issuing and voiding without a posting.
    set_bookkeeping(false);
    int64_t cash = create(body(lines, ",\"number\":\"C-1\""));
    expect_undo_round_trip("POST", path(cash, "/send"));
    ASSERT_EQ(call_checked("POST", path(cash, "/send")).status, 200u);
    expect_undo_round_trip("POST", path(cash, "/void"));
}

TEST_F(Invoices, ConversionPostsIssuedInvoices) {
    // Issued on cash books, so it has no posting yet.
    int64_t inv = issued("Spring");
    int64_t draft = create(body(line(services, 10000, 100), R"(,"number":"D")"));
    int64_t voided = create(body(line(services, 10000, 100), R"(,"number":"V")"));
    ASSERT_EQ(call_checked("POST", path(voided, "/void")).status, 200u);
    co.exec("INSERT INTO accounts(name,type) VALUES('Checking','asset')");
    std::string checking = id(co.last_id());
    // An unrelated cash transaction of 5.00 from Checking to uncategorized expense.
    co.exec("INSERT INTO transactions(id,date) VALUES(1,20260105);INSERT INTO splits(tx_id,account_id,amount_cents) "
            "VALUES(1," + checking + ",-500),(1," + id(uncat_expense_id()) + ",500)");
    std::string before = dump_rows();
    // Only the sent invoice counts. Its 15990 total is the receivables figure; the draft and the
    // voided invoice are left out.
    test::Reply preview = call("GET", "/api/settings/convert");
    EXPECT_EQ(preview.body, R"({"allowed":true,"invoices":1,"bills":0,"transactions":0,"ar_cents":15990,"ap_cents":0,)"
                            R"("differences":[],"cash_unchanged":true})");
    // The preview writes nothing.
    EXPECT_EQ(dump_rows(), before);

    expect_undo_round_trip("POST", "/api/settings/convert");
    ASSERT_EQ(call_checked("POST", "/api/settings/convert").status, 200u);
    int64_t tx = post_tx(inv);
    ASSERT_GT(tx, 0);
    // The invoice memo "Spring" becomes the transaction memo.
    EXPECT_EQ(tx_row(tx), "20260105|Spring|invoice|INV-7|" + id(acme) + "|1|invoice|1|live");
    EXPECT_EQ(co.count("splits WHERE tx_id=" + id(tx)), 4);
    // The draft and the voided invoice stay unposted.
    EXPECT_EQ(post_tx(draft) + post_tx(voided), 0);
    // The conversion records the new post_tx_id as one audit change on the invoice.
    EXPECT_EQ(co.scalar("SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                        "e.audit_operation_id=(SELECT MAX(id) FROM audit_operations WHERE action='config.convert') AND "
                        "c.entity_type='invoice' AND c.field='post_tx_id'"),
              "1");
}

}  // namespace
}  // namespace kesta
