// The /api/bills document routes on a real company file: every answer and
// refusal (a refusal changes nothing), the list and its filters, the posting
// to payables on accrual books with its refresh, re-post and removal, the
// lock on a paid bill's lines on cash books, what each change records, and
// that each undoes exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The one refusal shared by the reconciled-posting checks: a date change, an amount change and a
// void each answer 409 with this exact text.
const char* const kReconciled = "its transaction is reconciled — remove it from the reconciliation first";

// Fixture for the bill routes: builds request bodies, reads bills, transactions, splits and audit
// rows back through SQL, and records payments and reconciliations so each test can set up a bill's
// state in a few calls.
class BillRoutes : public test::InvoiceBooks {
protected:
    // Each test gets two expense accounts and one asset account on top of the base fixture's
    // accounts (acme, rent, services and payables come from there).
    void SetUp() override {
        InvoiceBooks::SetUp();
        supplies = account("Supplies", "expense");
        travel = account("Travel", "expense");
        bank = account("Checking", "asset");
    }
    // Builds "/api/bills/<id>" with an optional suffix such as "/post"; an empty rest gives the
    // bill's own path.
    static std::string path(int64_t bill, const std::string& rest = "") { return "/api/bills/" + id(bill) + rest; }
    // One line of exactly `cents` on account, with a description.
    static std::string bline(int64_t account, int64_t cents, const std::string& description = "") {
        // Quantity 10000 is one unit in e4, and the unit price is in dollars e4, so cents*100
        // gives exactly `cents`: bline(supplies, 100) sends 10000 and 10000 and yields
        // amount_cents 100.
        return line(account, 10000, cents * 100, false, ",\"description\":\"" + description + "\"");
    }
    // A bill request for the vendor Acme: lines, then header members (each with
    // its leading comma), which come before the defaults so that they count.
    std::string bill(const std::string& lines, const std::string& header = "") const {
        // The defaults come last so a header's own name_id or bill_date, sent first, is the one
        // that counts; ListFilters and the edit tests depend on that to change the date or vendor.
        return "{\"lines\":[" + lines + "]" + header + ",\"name_id\":" + id(acme) + ",\"bill_date\":20260105}";
    }
    // Checks for 201 and then returns the highest bill id, taking that as the new bill; it returns
    // 0 when the table is empty.
    int64_t create_bill(const std::string& request) {
        test::Reply r = call_checked("POST", "/api/bills", request);
        EXPECT_EQ(r.status, 201u) << request << " " << r.body;
        return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM bills"));
    }
    // Creates a draft and posts it in one step; a failed post shows up as a test failure, but the
    // bill id is still returned.
    int64_t posted(const std::string& lines, const std::string& header = "") {
        int64_t b = create_bill(bill(lines, header));
        test::Reply r = call_checked("POST", path(b, "/post"));
        EXPECT_EQ(r.status, 200u) << r.body;
        return b;
    }
    // Asserts a 200 and prints the method, path, request and body on failure, so a failed setup
    // step names itself.
    void ok(const char* method, const std::string& p, const std::string& request = "") {
        test::Reply r = call_checked(method, p, request);
        EXPECT_EQ(r.status, 200u) << method << " " << p << " " << request << ": " << r.body;
    }
    // Reads the bill's posting id, with NULL turned into 0 so tests can compare "no posting"
    // against 0.
    int64_t post_tx(int64_t b) {
        return std::stoll(co.scalar("SELECT COALESCE(post_tx_id,0) FROM bills WHERE id=" + id(b)));
    }
    // "account:amount:memo:name" per split of the transaction, in id order.
    std::string splits_of(int64_t tx) {
        // Each split becomes "account:amount:memo:name", with an empty name when name_id is NULL;
        // the payables split has an empty memo, which gives the "::" in the expected strings.
        return co.scalar("SELECT group_concat(x,' | ') FROM (SELECT account_id||':'||amount_cents||':'||memo||':'||"
                         "COALESCE(name_id,'') AS x FROM splits WHERE tx_id=" + id(tx) + " ORDER BY id)");
    }
    std::string tx_row(int64_t tx) {
        // The last two fields are whether reviewed_at is set and "live" for a transaction that is
        // not deleted, so one string shows whether a posting was refreshed in place or deleted.
        return co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||reference||'|'||name_id||'|'||name_reviewed||'|'||"
                         "reviewed_by||'|'||(reviewed_at IS NOT NULL)||'|'||COALESCE(deleted_at,'live') FROM "
                         "transactions WHERE id=" + id(tx));
    }
    // A payment as the pay route records it.
    void pay(int64_t b, int64_t cents) {
        // Pays from the fixture's bank account; the route must answer 200 or the test fails here.
        ok("POST", path(b, "/pay"), "{\"account_id\":" + id(bank) + ",\"amount_cents\":" + id(cents) + "}");
    }
    void reconcile(int64_t tx, int64_t account) {
        // Creates a reconciliation on that account, then ties only that account's splits of the
        // transaction to it, which is enough to make the routes treat the transaction as
        // reconciled.
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(account) +
                ",20261231,0)");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + " WHERE tx_id=" + id(tx) +
                " AND account_id=" + id(account));
    }
    // Operations in order as "action|summary|undoable", joined by spaces.
    std::string operations() {
        // Each row shows the audit action, its summary and undo_version, so the expected strings
        // also prove every change was recorded as undoable (version 1).
        return co.scalar("SELECT group_concat(x,' ') FROM (SELECT action||'|'||summary||'|'||undo_version AS x FROM "
                         "audit_operations ORDER BY id)");
    }
    // Account ids filled by SetUp; they stay 0 only before SetUp runs.
    int64_t supplies = 0, travel = 0, bank = 0;
};

// The create answer is compared byte for byte and must equal a later GET, so the route answers the
// stored bill rather than echoing the request.
TEST_F(BillRoutes, CreateAnswersTheFullBill) {
    // The third line has no account and is dropped, and product_id is ignored. Amounts: 15000 ×
    // 3333 is 1.5 × 33.33 cents, or 49.995, which rounds to 50; −10000 × 50 is −0.5, which rounds
    // to −1; the total is 49.
    test::Reply r = call_checked(
        "POST", "/api/bills",
        bill(line(supplies, 15000, 3333, true, R"(,"description":"Paper \"A4\"","sort_order":5,"product_id":999)") +
                 "," + line(rent, -10000, 50) + R"(,{"description":"no account"})",
             R"(,"ref":"V-100","due_date":20260204,"terms":"Net 30","memo":"March")"));
    ASSERT_EQ(r.status, 201u) << r.body;
    int64_t b = std::stoll(co.scalar("SELECT MAX(id) FROM bills"));
    // The supplies line was sent first, so it has the lower id. The answer orders lines by
    // sort_order, so the rent line (sort_order 1) comes before supplies (5) even though its id is
    // higher.
    std::string l1 = co.scalar("SELECT MIN(id) FROM bill_lines"), l2 = co.scalar("SELECT MAX(id) FROM bill_lines");
    // Lines carry no product and no tax; halves round away from zero.
    EXPECT_EQ(r.body, "{\"id\":" + id(b) + R"(,"ref":"V-100","name_id":)" + id(acme) +
                          R"(,"vendor_name":"Acme","status":"draft","pay_status":"draft","bill_date":20260105,)"
                          R"("due_date":20260204,"terms":"Net 30","memo":"March","post_tx_id":0,"total_cents":49,)"
                          R"("paid_cents":0,"remaining_cents":49,"lines":[{"id":)" + l2 +
                          R"(,"sort_order":1,"description":"","quantity_e4":-10000,"unit_price_e4":50,)"
                          R"("amount_cents":-1,"account_id":)" + id(rent) + R"(,"account_name":"Rent"},{"id":)" + l1 +
                          R"(,"sort_order":5,"description":"Paper \"A4\"","quantity_e4":15000,"unit_price_e4":3333,)"
                          R"("amount_cents":50,"account_id":)" + id(supplies) +
                          R"(,"account_name":"Supplies"}],"payments":[]})");
    EXPECT_EQ(call("GET", path(b)).body, r.body);
    // Stored values, as opposed to the JSON: due_date is kept, status is draft, a draft has a NULL
    // posting (answered as 0), and deleted_at is unset.
    EXPECT_EQ(co.scalar("SELECT COALESCE(due_date,'null')||'|'||status||'|'||COALESCE(post_tx_id,'null')||'|'||"
                        "(deleted_at IS NULL) FROM bills WHERE id=" + id(b)),
              "20260204|draft|null|1");
    EXPECT_EQ(operations(), "bill.create|Created bill|1");

    // The ref is optional and never generated or tracked; a due date of 0 is none.
    std::string settings = co.scalar("SELECT group_concat(key||'='||value) FROM settings");
    // A due_date of 0 is stored as NULL and answered back as 0.
    int64_t plain = create_bill(bill(bline(supplies, 100), R"(,"due_date":0)"));
    EXPECT_EQ(co.scalar("SELECT ref||'|'||COALESCE(due_date,'null') FROM bills WHERE id=" + id(plain)), "|null");
    EXPECT_NE(call("GET", path(plain)).body.find(R"(,"ref":"",)"), std::string::npos);
    EXPECT_NE(call("GET", path(plain)).body.find(R"(,"due_date":0,)"), std::string::npos);
    EXPECT_EQ(co.scalar("SELECT group_concat(key||'='||value) FROM settings"), settings);

    // Deleting a draft keeps its row, marked.
    EXPECT_EQ(call_checked("DELETE", path(plain)).body, R"({"ok":true})");
    // Deleting a draft is a soft delete: the row stays with deleted_at set, and a bill.delete
    // operation is recorded.
    EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM bills WHERE id=" + id(plain)), "1");
    EXPECT_EQ(operations(), "bill.create|Created bill|1 bill.create|Created bill|1 bill.delete|Deleted draft bill|1");
}

// Each refused request is checked through expect_refused, with its status and message, and the
// refusal must change nothing; the cases also fix which check wins when a request breaks two.
TEST_F(BillRoutes, CreateRefusalsChangeNothing) {
    std::string chars64(64, 'x'), chars255(255, 'x');
    std::string many;
    // 129 lines that each have an account, one more than the route allows.
    for (int i = 0; i < 129; i++) many += (i ? "," : "") + bline(supplies, 1);
    const std::string bad_date = "bill_date must be a calendar date from 19000101 to 29991231";
    const std::string bad_due = "due_date must be a calendar date from 19000101 to 29991231";
    std::string vendor = "{\"name_id\":" + id(acme);
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {bill("", R"(,"ref":")" + chars64 + "y\""), "bill numbers must be 64 characters or fewer"},
        {bill("", R"(,"terms":")" + chars64 + "y\""), "terms must be 64 characters or fewer"},
        {bill("", R"(,"memo":")" + chars255 + "y\""), "memos must be 255 characters or fewer"},
        {R"({"bill_date":20260105})", "name_id (vendor) required"},
        {R"({"name_id":-3,"bill_date":20260105})", "name_id (vendor) required"},
        {R"({"name_id":999,"bill_date":20260105})", "vendor not found"},
        {R"({"name_id":999})", "vendor not found"},
        {vendor + "}", "bill_date required"},
        {vendor + R"(,"due_date":20261301})", "bill_date required"},
        {vendor + R"(,"bill_date":20260230})", bad_date},
        {vendor + R"(,"bill_date":18991231})", bad_date},
        {vendor + R"(,"bill_date":30000101})", bad_date},
        {vendor + R"(,"bill_date":-20260105})", bad_date},
        {vendor + R"(,"bill_date":20261301,"due_date":20261301})", bad_date},
        {vendor + R"(,"bill_date":20260105,"due_date":20261301})", bad_due},
        {vendor + R"(,"bill_date":20260105,"due_date":19000100})", bad_due},
        {bill(line(supplies, 3037000500, 3037000500)), "bill line amount is too large"},
        {bill(many), "a bill can have at most 128 lines"},
        {bill(line(supplies, 1, 1, false, R"(,"description":")" + chars255 + "y\"")),
         "line descriptions must be 255 characters or fewer"},
        {bill(bline(services, 100)), "bill lines must use expense accounts"},
        {bill(bline(bank, 100)), "bill lines must use expense accounts"},
        {bill(bline(supplies, 100) + "," + bline(999, 100)), "bill lines must use expense accounts"},
    };
    for (const auto& c : cases) expect_refused("POST", "/api/bills", c.request, 400, c.message);

    // Limits count characters, not bytes; 128 lines with accounts and any number without are one bill.
    std::string accents;
    // Each two-byte sequence is one character, so 128 bytes make a 64-character ref that is still
    // accepted; SQLite's length() counts characters.
    for (int i = 0; i < 64; i++) accents += "\xc3\xa9";
    int64_t b = create_bill(bill("", R"(,"ref":")" + accents + "\""));
    EXPECT_EQ(co.scalar("SELECT length(ref) FROM bills WHERE id=" + id(b)), "64");
    std::string full;
    // 128 lines with an account, each followed by two lines without one; the trailing comma is cut
    // before sending. Only the 128 are stored, so lines without an account neither count toward
    // the limit nor get saved.
    for (int i = 0; i < 128; i++) full += bline(supplies, 1) + R"(,{"account_id":0},{"memo":"x"},)";
    b = create_bill(bill(full.substr(0, full.size() - 1)));
    EXPECT_EQ(co.count("bill_lines WHERE bill_id=" + id(b)), 128);
}

// Six bills with distinct one-letter refs cover every pay_status: A is paid in full, B is part
// paid, C is open for another vendor, D is a deleted draft, E is a draft and F is voided.
TEST_F(BillRoutes, ListFiltersOrderAndPayStatus) {
    co.exec("INSERT INTO names(name) VALUES('Zed')");
    int64_t zed = co.last_id();
    // Same shape as bill(), but for the vendor Zed, so the vendor filter has two vendors to tell
    // apart.
    auto for_zed = [&](const std::string& lines, const std::string& header) {
        return "{\"lines\":[" + lines + "]" + header + ",\"name_id\":" + id(zed) + ",\"bill_date\":20260105}";
    };
    int64_t a = posted(bline(supplies, 10000), R"(,"ref":"A")");
    int64_t b = posted(bline(supplies, 10000), R"(,"ref":"B","bill_date":20260301)");
    int64_t c = create_bill(for_zed(bline(travel, 5000), R"(,"ref":"C")"));
    ok("POST", path(c, "/post"));
    int64_t d = create_bill(bill(bline(supplies, 100), R"(,"ref":"D")"));
    int64_t e = create_bill(bill(bline(supplies, 100), R"(,"ref":"E")"));
    int64_t f = create_bill(for_zed("", R"(,"ref":"F")"));
    ok("POST", path(f, "/void"));
    pay(a, 10000);
    pay(b, 4000);
    ASSERT_EQ(call_checked("DELETE", path(d)).body, R"({"ok":true})");
    (void)e;
    // Reduces the list answer to "ref:pay_status " pairs. 7 is the length of "ref":" and 14 the
    // length of "pay_status":", and only the first character of each ref is kept.
    auto list = [&](const std::string& query) {
        test::Reply r = call("GET", "/api/bills", "", query.c_str());
        EXPECT_EQ(r.status, 200u);
        std::string out;
        for (size_t p = r.body.find("\"ref\":\""); p != std::string::npos; p = r.body.find("\"ref\":\"", p + 1)) {
            size_t s = r.body.find("\"pay_status\":\"", p) + 14;
            out += r.body.substr(p + 7, 1) + ":" + r.body.substr(s, r.body.find('"', s) - s) + " ";
        }
        return out;
    };
    // Newest bill date first, then newest id.
    EXPECT_EQ(list(""), "B:partially_paid F:void E:draft C:open A:paid ");
    // vendor=0 means no vendor filter.
    EXPECT_EQ(list("vendor=0"), "B:partially_paid F:void E:draft C:open A:paid ");
    // status=posted includes paid and part-paid bills, because status and pay_status are separate
    // fields.
    EXPECT_EQ(list("status=posted"), "B:partially_paid C:open A:paid ");
    EXPECT_EQ(list("vendor=" + id(zed)), "F:void C:open ");
    EXPECT_EQ(list("status=posted&vendor=" + id(zed)), "C:open ");
    EXPECT_EQ(list("status=draft&vendor=" + id(zed)), "");
    EXPECT_EQ(list("status=void"), "F:void ");
    // "paid" is a pay_status, not a status, so filtering by it matches nothing.
    EXPECT_EQ(list("status=paid"), "");
    EXPECT_EQ(call("GET", "/api/bills", "", ("status=posted&vendor=" + id(zed)).c_str()).body,
              "[{\"id\":" + id(c) + R"(,"ref":"C","name_id":)" + id(zed) +
                  R"(,"vendor_name":"Zed","status":"posted","pay_status":"open","bill_date":20260105,"due_date":0,)"
                  R"("terms":"","memo":"","post_tx_id":0,"total_cents":5000,"paid_cents":0,"remaining_cents":5000}])");

    // Every list row is the full bill's summary, whether the sums come from one
    // pass over the tables or per bill (far apart ids).
    auto summaries = [&](const std::vector<int64_t>& ids) {
        std::string out = "[";
        for (int64_t x : ids) {
            std::string full = call("GET", path(x)).body;
            out += (out.size() > 1 ? "," : "") + full.substr(0, full.find(",\"lines\":")) + "}";
        }
        return out + "]";
    };
    EXPECT_EQ(call("GET", "/api/bills").body, summaries({b, f, e, c, a}));
    // A bill inserted straight into the tables with a far-off id and an older date; it must appear
    // last in the list with the same sums as its own GET.
    co.exec("INSERT INTO bills(id,ref,name_id,bill_date) VALUES(900000,'G'," + id(zed) + ",20250101)");
    co.exec("INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(900000," + id(travel) + ",77)");
    EXPECT_EQ(call("GET", "/api/bills").body, summaries({b, f, e, c, a, 900000}));

    // A deleted draft is gone from every route.
    EXPECT_EQ(call("GET", path(d)).status, 404u);
    EXPECT_EQ(call("GET", path(d)).body, R"({"error":"not found"})");
    expect_refused("PUT", path(d), bill(""), 404, "not found");
    expect_refused("POST", path(d, "/post"), "", 404, "not found");
    expect_refused("POST", path(d, "/void"), "", 404, "not found");
    expect_refused("DELETE", path(d), "", 404, "not found");
    expect_refused("POST", path(d, "/pay"), "{\"account_id\":" + id(bank) + "}", 404, "not found");
    expect_refused("POST", path(d, "/unpay"), "{}", 404, "not found");
}

// Each case snapshots every row before the call and compares it afterward, so a wrong method or
// unknown path must leave the database untouched as well as answer with the right error.
TEST_F(BillRoutes, PathsAndMethods) {
    int64_t b = create_bill(bill(""));
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* answer;
    } cases[] = {
        {"PATCH", "/api/bills", 405, R"({"error":"method not allowed"})"},
        {"POST", path(b), 405, R"({"error":"method not allowed"})"},
        {"GET", path(b, "/post"), 405, R"({"error":"method not allowed"})"},
        {"DELETE", path(b, "/void"), 405, R"({"error":"method not allowed"})"},
        {"GET", path(b, "/pay"), 405, R"({"error":"method not allowed"})"},
        {"PUT", path(b, "/unpay"), 405, R"({"error":"method not allowed"})"},
        {"GET", "/api/bills/apply", 405, R"({"error":"method not allowed"})"},
        {"POST", "/api/bills/tx-applications", 405, R"({"error":"method not allowed"})"},
        {"GET", "/api/bills/abc", 404, R"({"error":"not found"})"},
        {"GET", "/api/bills/0", 404, R"({"error":"not found"})"},
        {"GET", path(b + 1), 404, R"({"error":"not found"})"},
        {"POST", path(b, "/send"), 404, R"({"error":"not found"})"},
        {"POST", path(b, "/email"), 404, R"({"error":"not found"})"},
    };
    for (const auto& c : cases) {
        std::string before = dump_rows();
        test::Reply r = call(c.method, c.path, "{}");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path;
        EXPECT_EQ(dump_rows(), before) << c.method << " " << c.path;
    }
}

// The cases run in this order against one draft, and each breaks only its own rule.
TEST_F(BillRoutes, EditRefusalsInTheirOrder) {
    int64_t b = create_bill(bill(bline(supplies, 100), R"(,"ref":"E1")"));
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {R"({"bill_date":20260105})", "name_id (vendor) required"},
        {R"({"name_id":999,"bill_date":20260105})", "vendor not found"},
        {"{\"name_id\":" + id(acme) + "}", "bill_date required"},
        {bill("", R"(,"bill_date":20260431)"), "bill_date must be a calendar date from 19000101 to 29991231"},
        {bill("", R"(,"due_date":29991232)"), "due_date must be a calendar date from 19000101 to 29991231"},
        {bill("", R"(,"terms":")" + std::string(65, 't') + "\""), "terms must be 64 characters or fewer"},
        {bill(bline(services, 100)), "bill lines must use expense accounts"},
    };
    for (const auto& c : cases) expect_refused("PUT", path(b), c.request, 400, c.message);
    // An unknown bill id gives 404 even with a valid body.
    expect_refused("PUT", path(b + 9), bill(""), 404, "not found");
    // The ref may be emptied on an edit.
    ok("PUT", path(b), bill(bline(supplies, 100), R"(,"ref":"")"));
    EXPECT_EQ(co.scalar("SELECT ref FROM bills WHERE id=" + id(b)), "");
    ok("POST", path(b, "/void"));
    // Once the bill is voided, even a body missing its vendor and date gets the void refusal, so
    // the void check comes before validation.
    expect_refused("PUT", path(b), bill(bline(supplies, 100)), 409, "voided bill cannot be edited");
    expect_refused("PUT", path(b), R"({"bill_date":20260105})", 409, "voided bill cannot be edited");
}

// With 7000 of 10000 paid, a new total of 6999 is refused and 7000 is accepted, leaving 0
// remaining and the bill paid.
TEST_F(BillRoutes, PaymentsBoundAnEditOfAPostedBill) {
    set_bookkeeping(true);
    int64_t b = posted(bline(supplies, 8000, "Paper") + "," + bline(travel, 2000, "Taxi"));
    pay(b, 7000);
    expect_refused("PUT", path(b), bill(bline(supplies, 6999)), 409,
                   "bill total is below payments already applied; remove a payment first");
    test::Reply r = call_checked("PUT", path(b), bill(bline(supplies, 7000, "Paper")));
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_NE(r.body.find(R"("total_cents":7000,"paid_cents":7000,"remaining_cents":0,)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("pay_status":"paid",)"), std::string::npos) << r.body;
    // A draft has no payments to bound it: any total goes.
    int64_t draft = create_bill(bill(bline(supplies, 100)));
    // A negative total is accepted on a draft; it is only refused when posting.
    ok("PUT", path(draft), bill(bline(supplies, -500)));
}

TEST_F(BillRoutes, PostVoidAndDeleteRefusals) {
    int64_t empty = create_bill(bill(""));
    int64_t negative = create_bill(bill(bline(supplies, 500) + "," + bline(travel, -600)));
    int64_t wrong = create_bill(bill(bline(supplies, 100) + "," + bline(travel, 100)));
    // Travel is switched to income after the bill was created, so posting checks the line accounts
    // again rather than relying on the check at create time.
    co.exec("UPDATE accounts SET type='income' WHERE id=" + id(travel));
    expect_refused("POST", path(empty, "/post"), "", 400, "bill total must be positive");
    // 500 − 600 is −100, which is not positive.
    expect_refused("POST", path(negative, "/post"), "", 400, "bill total must be positive");
    expect_refused("POST", path(wrong, "/post"), "", 400, "bill lines must use expense accounts");
    expect_refused("POST", path(999, "/post"), "", 404, "not found");
    co.exec("UPDATE accounts SET type='expense' WHERE id=" + id(travel));
    test::Reply r = call_checked("POST", path(wrong, "/post"));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, call("GET", path(wrong)).body);
    EXPECT_NE(r.body.find(R"("status":"posted","pay_status":"open",)"), std::string::npos) << r.body;
    expect_refused("POST", path(wrong, "/post"), "", 409, "only a draft can be posted");
    expect_refused("DELETE", path(wrong), "", 409, "only a draft can be deleted; void a posted bill instead");
    // A one-cent payment is enough to block voiding.
    pay(wrong, 1);
    expect_refused("POST", path(wrong, "/void"), "", 409, "remove payments before voiding a paid bill");
    // A draft can be voided; then nothing more.
    r = call_checked("POST", path(empty, "/void"));
    ASSERT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find(R"("status":"void","pay_status":"void",)"), std::string::npos) << r.body;
    expect_refused("POST", path(empty, "/void"), "", 409, "already void");
    expect_refused("POST", path(empty, "/post"), "", 409, "only a draft can be posted");
    expect_refused("DELETE", path(empty), "", 409, "only a draft can be deleted; void a posted bill instead");
    expect_refused("POST", path(empty, "/pay"), "{\"account_id\":" + id(bank) + "}", 409,
                   "only a posted bill can take a payment");
    expect_refused("POST", path(999, "/void"), "", 404, "not found");
    expect_refused("DELETE", path(999), "", 404, "not found");
}

// Accrual books: posting writes a transaction that credits payables for the total and debits each
// line's account, all under the vendor's name, and marks it reviewed by "bill".
TEST_F(BillRoutes, AccrualPostingFollowsTheBill) {
    set_bookkeeping(true);
    int64_t b = posted(bline(supplies, 12000, "Paper") + "," + bline(travel, 3000, "Taxi"), R"(,"ref":"V-7")");
    int64_t tx = post_tx(b);
    ASSERT_GT(tx, 0);
    std::string ap = id(payables_id()), v = id(acme);
    EXPECT_EQ(tx_row(tx), "20260105|Bill V-7|bill|V-7|" + v + "|1|bill|1|live");
    // The payables split comes first with −15000, which is −(12000 + 3000); the line splits follow
    // in line order and carry the line descriptions as memos.
    EXPECT_EQ(splits_of(tx), ap + ":-15000::" + v + " | " + id(supplies) + ":12000:Paper:" + v + " | " + id(travel) +
                                 ":3000:Taxi:" + v);
    EXPECT_NE(call("GET", path(b)).body.find("\"post_tx_id\":" + id(tx) + ","), std::string::npos);
    // The ledger leaves it to the bill.
    expect_refused("PATCH", "/api/transactions/" + id(tx), R"({"memo":"x"})", 409,
                   "posted from a bill — change it from the Bills tab");

    // Texts, date and vendor: refreshed in place.
    co.exec("INSERT INTO names(name) VALUES('Bolt')");
    std::string bolt = id(co.last_id());
    std::string same = bline(supplies, 12000, "Paper A4") + "," + bline(travel, 3000, "Taxi");
    // Only texts, the date and the vendor change, so the same transaction is rewritten in place:
    // its date, its memo (now the bill memo) and the name on every split.
    ok("PUT", path(b), bill(same, R"(,"ref":"V-7","memo":"March supplies","bill_date":20260302,"name_id":)" + bolt));
    EXPECT_EQ(post_tx(b), tx);
    EXPECT_EQ(tx_row(tx), "20260302|March supplies|bill|V-7|" + bolt + "|1|bill|1|live");
    EXPECT_EQ(splits_of(tx), ap + ":-15000::" + bolt + " | " + id(supplies) + ":12000:Paper A4:" + bolt + " | " +
                                 id(travel) + ":3000:Taxi:" + bolt);
    // Without a memo or a ref the posting is just "Bill".
    ok("PUT", path(b), bill(same));
    EXPECT_EQ(post_tx(b), tx);
    // bill(same) also puts back the default date and acme as the vendor; with no memo and no ref
    // the posting memo is just "Bill".
    EXPECT_EQ(tx_row(tx), "20260105|Bill|bill||" + v + "|1|bill|1|live");

    // Amounts: a new posting, the old one deleted with its splits kept.
    ok("PUT", path(b), bill(bline(supplies, 12000, "Paper A4") + "," + bline(travel, 4500, "Taxi"), R"(,"ref":"V-8")"));
    int64_t reposted = post_tx(b);
    EXPECT_GT(reposted, tx);
    EXPECT_EQ(co.count("transactions WHERE deleted_at IS NOT NULL AND id=" + id(tx)), 1);
    EXPECT_EQ(co.count("splits WHERE tx_id=" + id(tx)), 3);
    EXPECT_EQ(tx_row(reposted), "20260105|Bill V-8|bill|V-8|" + v + "|1|bill|1|live");
    // The new payables split is −16500, which is −(12000 + 4500).
    EXPECT_EQ(splits_of(reposted), ap + ":-16500::" + v + " | " + id(supplies) + ":12000:Paper A4:" + v + " | " +
                                       id(travel) + ":4500:Taxi:" + v);
    // A total of nothing has no posting.
    ok("PUT", path(b), bill(bline(supplies, 100) + "," + bline(travel, -100)));
    EXPECT_EQ(post_tx(b), 0);
    EXPECT_EQ(co.count("active_transactions"), 0);
    // Going back to a positive total posts again under another new id.
    ok("PUT", path(b), bill(same));
    int64_t last = post_tx(b);
    ASSERT_GT(last, reposted);

    // Void takes the posting off the books.
    test::Reply r = call_checked("POST", path(b, "/void"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find(R"("status":"void","pay_status":"void",)"), std::string::npos) << r.body;
    EXPECT_EQ(post_tx(b), 0);
    EXPECT_EQ(co.count("active_transactions"), 0);
    // Each PUT is recorded as one bill.update whether it refreshed, re-posted or removed the
    // posting, and the void is recorded as a single bill.void.
    EXPECT_EQ(operations(),
              "bill.create|Created bill|1 bill.post|Posted bill|1 bill.update|Updated bill|1 bill.update|Updated bill|1 "
              "bill.update|Updated bill|1 bill.update|Updated bill|1 bill.update|Updated bill|1 "
              "bill.void|Voided bill|1");
}

// The refresh pairs the posting's line splits with the lines by account and
// amount, so a reorder that keeps the amounts moves each description to the
// split of its own amount.
TEST_F(BillRoutes, ARefreshMatchesSplitsToLinesByAccountAndAmount) {
    set_bookkeeping(true);
    // Same three amounts in two orders: small 100, Other 200, big 300, or big first and small
    // last. The total stays 600, so the edit is a refresh and not a re-post.
    auto lines = [&](const char* small, const char* big, bool big_first) {
        std::string a = bline(supplies, 100, small), b = bline(supplies, 300, big), c = bline(travel, 200, "Other");
        return big_first ? b + "," + c + "," + a : a + "," + c + "," + b;
    };
    int64_t b = posted(lines("small", "big", false));
    int64_t tx = post_tx(b);
    ok("PUT", path(b), bill(lines("Small fix", "Big job", true)));
    EXPECT_EQ(post_tx(b), tx);
    std::string v = id(acme);
    // The splits keep their original order (100, 200, 300) and each takes the description of the
    // line with the same account and amount.
    EXPECT_EQ(splits_of(tx), id(payables_id()) + ":-600::" + v + " | " + id(supplies) + ":100:Small fix:" + v + " | " +
                                 id(travel) + ":200:Other:" + v + " | " + id(supplies) + ":300:Big job:" + v);
}

TEST_F(BillRoutes, CashBooksPostNothingAndLockAPaidBillsLines) {
    // This test never sets accrual books, and the post writes no transaction at all, though the
    // bill's status is still posted.
    int64_t b = posted(bline(supplies, 8000, "Paper") + "," + bline(travel, 2000, "Taxi"));
    EXPECT_EQ(post_tx(b), 0);
    EXPECT_EQ(co.count("transactions"), 0);
    EXPECT_EQ(co.scalar("SELECT status FROM bills WHERE id=" + id(b)), "posted");
    // Unpaid, its lines may still change.
    ok("PUT", path(b), bill(bline(travel, 2000, "Taxi") + "," + bline(supplies, 8000, "Paper")));
    ok("PUT", path(b), bill(bline(supplies, 8000, "Paper") + "," + bline(travel, 2000, "Taxi")));
    // After a one-cent-or-more payment, reordering the lines, changing an amount by a cent, or
    // changing an account are all refused with the same lock.
    pay(b, 1000);
    const std::string lock = "a bill's lines can't change once it has a payment; remove the payments first";
    expect_refused("PUT", path(b), bill(bline(travel, 2000, "Taxi") + "," + bline(supplies, 8000, "Paper")), 409, lock);
    expect_refused("PUT", path(b), bill(bline(supplies, 8001, "Paper") + "," + bline(travel, 2000, "Taxi")), 409, lock);
    expect_refused("PUT", path(b), bill(bline(rent, 8000, "Paper") + "," + bline(travel, 2000, "Taxi")), 409, lock);
    // Texts and the header may change.
    test::Reply r = call_checked(
        "PUT", path(b),
        bill(bline(supplies, 8000, "Paper A4") + "," + bline(travel, 2000, "Cab"), R"(,"memo":"Thanks","ref":"Z")"));
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(co.scalar("SELECT memo||'|'||ref FROM bills WHERE id=" + id(b)), "Thanks|Z");
}

TEST_F(BillRoutes, AReconciledPostingKeepsItsDateAndAmounts) {
    set_bookkeeping(true);
    std::string lines = bline(supplies, 12000, "Paper") + "," + bline(travel, 3000, "Taxi");
    int64_t b = posted(lines);
    int64_t tx = post_tx(b);
    // Only the payables split is reconciled, and that is enough to lock the whole posting's date
    // and amounts and to block a void.
    reconcile(tx, payables_id());
    expect_refused("PUT", path(b), bill(lines, R"(,"bill_date":20260106)"), 409, kReconciled);
    expect_refused("PUT", path(b), bill(bline(supplies, 12001, "Paper") + "," + bline(travel, 3000, "Taxi")), 409,
                   kReconciled);
    expect_refused("POST", path(b, "/void"), "", 409, kReconciled);
    // Texts alone are fine.
    ok("PUT", path(b), bill(lines, R"(,"memo":"Kept")"));
    EXPECT_EQ(post_tx(b), tx);
    EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=" + id(tx)), "Kept");
}

// An edit replaces all of a bill's lines, so they get new ids even when the content is identical.
TEST_F(BillRoutes, EveryEditGivesTheLinesNewIds) {
    int64_t b = create_bill(bill(bline(supplies, 100) + "," + bline(travel, 200)));
    std::string first = co.scalar("SELECT MAX(id) FROM bill_lines");
    ok("PUT", path(b), bill(bline(supplies, 100) + "," + bline(travel, 200)));
    // Two lines took first−1 and first; the edit's lines start at first+1.
    EXPECT_EQ(co.scalar("SELECT MIN(id) FROM bill_lines"), id(std::stoll(first) + 1));
    // The newest line ids were recorded and then removed by hand: still never reused.
    std::string recorded = co.scalar("SELECT MAX(id) FROM bill_lines");
    // With every line row deleted, the next id still goes past the highest id ever handed out, so
    // it does not come from the current MAX(id).
    co.exec("DELETE FROM bill_lines");
    ok("PUT", path(b), bill(bline(supplies, 100)));
    EXPECT_EQ(co.scalar("SELECT MIN(id) FROM bill_lines"), id(std::stoll(recorded) + 1));
}

TEST_F(BillRoutes, EveryChangeUndoes) {
    // Both kinds of books are run because the accrual case also creates, refreshes and removes
    // postings, which the undo has to restore.
    for (bool accrual : {true, false}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        std::string lines = bline(supplies, 12000, "Paper") + "," + bline(travel, 3000, "Taxi");
        expect_undo_round_trip("POST", "/api/bills", bill(lines, R"(,"ref":"V-7","due_date":20260201)"));
        int64_t b = create_bill(bill(lines, R"(,"ref":"V-7")"));
        expect_undo_round_trip("PUT", path(b), bill(lines, R"(,"memo":"Draft edit","terms":"Net 10")"));
        // The same bill is used after each round trip, including the delete, so each round trip
        // must leave it exactly as it was.
        expect_undo_round_trip("DELETE", path(b));
        expect_undo_round_trip("POST", path(b, "/post"));
        // The round-trip post is undone, so the bill is posted for real here so that the next
        // steps act on a posted bill.
        ok("POST", path(b, "/post"));
        // Refreshed in place, then re-posted.
        expect_undo_round_trip("PUT", path(b), bill(lines, R"(,"memo":"Later","bill_date":20260401)"));
        expect_undo_round_trip("PUT", path(b), bill(bline(supplies, 13000, "Paper")));
        expect_undo_round_trip("POST", path(b, "/void"));
    }
}

}  // namespace
}  // namespace kesta
