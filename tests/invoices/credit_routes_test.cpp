// Customer credits: credit memos written, issued, edited, voided and deleted;
// deposits kept as credits; credits applied to invoices, refunded and their
// uses removed; on cash and accrual books. Every refusal must change nothing,
// and every change must be recorded so that undo restores the books exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_read.h"
#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "invoice_books.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::expect_undo_round_trip;
using test::Reply;

// These exact refusal texts recur in many cases below.
constexpr const char* kReconciled = "its transaction is reconciled — remove it from the reconciliation first";
constexpr const char* kUsed = "the credit has been used; remove where it was applied first";

// Birch is a second customer, so applying a credit to another customer's invoice can be refused.
class Credits : public test::InvoiceBooks {
protected:
    void SetUp() override {
        InvoiceBooks::SetUp();
        bank = account("Checking", "asset");
        co.exec("INSERT INTO names(name) VALUES('Birch')");
        birch = co.last_id();
    }
    static std::string path(int64_t credit, const std::string& rest = "") { return "/api/credits/" + id(credit) + rest; }
    // The new credit is taken to be the highest id, which holds as long as nothing else creates a
    // credit in between.
    int64_t memo(const std::string& request) {
        Reply r = call_checked("POST", "/api/credits", request);
        EXPECT_EQ(r.status, 201u) << request << " " << r.body;
        return std::stoll(co.scalar("SELECT MAX(id) FROM customer_credits"));
    }
    // Issuing is what posts the memo and gives it a post_tx_id and an open amount; a draft has
    // neither.
    int64_t issued_memo(const std::string& lines, const std::string& header = "") {
        int64_t c = memo(body(lines, header));
        Reply r = call_checked("POST", path(c, "/issue"));
        EXPECT_EQ(r.status, 200u) << r.body;
        return c;
    }
    // Any status under 300 counts, since creation answers 201 and other changes answer 200.
    void ok(const char* method, const std::string& p, const std::string& request = "") {
        Reply r = call_checked(method, p, request);
        EXPECT_LT(r.status, 300u) << method << " " << p << " " << request << " " << r.body;
    }
    // extra goes after the applications array, for members such as date or credit_remainder.
    std::string apply_body(int64_t credit, int64_t inv, int64_t cents, const std::string& extra = "") {
        return "{\"applications\":[{\"credit_id\":" + id(credit) + ",\"invoice_id\":" + id(inv) +
               ",\"amount_cents\":" + id(cents) + "}]" + extra + "}";
    }
    void apply(int64_t credit, int64_t inv, int64_t cents, const std::string& extra = "") {
        ok("POST", "/api/credits/apply", apply_body(credit, inv, cents, extra));
    }
    // An overpayment credit made from a new income deposit.
    int64_t received(int64_t cents, int64_t customer = 0) {
        int64_t tx = deposit(bank, cents);
        Reply r = call_checked("POST", "/api/credits/receive",
                               "{\"tx_id\":" + id(tx) + ",\"name_id\":" + id(customer ? customer : acme) + "}");
        EXPECT_EQ(r.status, 201u) << r.body;
        return std::stoll(co.scalar("SELECT MAX(id) FROM customer_credits"));
    }
    // A missing member reads as -1, which no expectation here uses.
    int64_t member(int64_t credit, const char* name) {
        Reply r = call("GET", path(credit));
        return json_read_int(r.body.c_str(), name, -1);
    }
    int64_t remaining(int64_t inv) {
        return json_read_int(call("GET", "/api/invoices/" + id(inv)).body.c_str(), "remaining_cents", -1);
    }
    // A draft or voided credit has no posting and reads as 0.
    int64_t post_tx(int64_t credit) {
        return std::stoll(co.scalar("SELECT COALESCE(post_tx_id,0) FROM customer_credits WHERE id=" + id(credit)));
    }
    // Applications and refunds both land in credit_applications, so after a refund this returns
    // the refund's transaction.
    int64_t last_use(int64_t credit) {
        return std::stoll(co.scalar("SELECT MAX(tx_id) FROM credit_applications WHERE credit_id=" + id(credit)));
    }
    // The header fields of a posting are joined with |. A null name reads 0, and reviewed_at reads
    // as set or not.
    std::string tx_row(int64_t tx) {
        return co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||reference||'|'||COALESCE(name_id,0)||'|'||"
                         "name_reviewed||'|'||reviewed_by||'|'||(reviewed_at IS NOT NULL) FROM transactions WHERE id=" +
                         id(tx));
    }
    // Stamps the split with a new reconciliation of its account.
    void stamp(const std::string& split_where) {
        // The reconciliation takes the account of the first matching split, so a condition
        // matching splits on several accounts would stamp them all with one account's
        // reconciliation.
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) SELECT account_id,"
                "20261231,0 FROM splits WHERE " + split_where + " LIMIT 1");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + ",cleared=1 WHERE " + split_where);
    }
    std::string leg(int64_t account, int64_t cents) { return id(account) + ":" + id(cents); }
    int64_t cc() { return customer_credits_id(); }
    void expect_issue_undo_refused(bool account_first) {
        // Calling cc() first puts the Customer credits account in place before the issue, so the
        // issue finds it instead of making it.
        if (account_first) cc();
        int64_t c = issued_memo(cents_line(services, 1000));
        std::string issue_op = co.scalar("SELECT MAX(id) FROM audit_operations WHERE action='credit.issue'");
        // The memo's use on a new invoice is what makes undoing its issue impossible.
        apply(c, issue(cents_line(services, 400)), 400);
        // The snapshot covers the audit tables, so even a refused undo must not leave a history
        // entry.
        std::string before = test::dump_rows(test::audit_tables());
        test::Reply r = call("POST", "/api/history/" + issue_op + "/undo");
        EXPECT_EQ(r.status, 409u);
        EXPECT_EQ(r.body, "{\"error\":\"customer credit has already been used elsewhere\"}");
        EXPECT_EQ(test::dump_rows(test::audit_tables()), before);
    }
    int64_t bank = 0, birch = 0;
};

// --- documents ---------------------------------------------------------------------------------

TEST_F(Credits, MemoIsNumberedAndAnsweredWhole) {
    // Numbering starts at CM-1000 when no memo has been numbered.
    EXPECT_EQ(call("GET", "/api/credits/next-number").body, "{\"number\":\"CM-1000\"}");
    int64_t gst = tax_rate("GST", 80000);
    // The tax rate is 8% in ten-thousandths. Tax on the 2000 taxable subtotal is 160, so the
    // amount is 2160. open_cents stays 0 while the memo is a draft.
    int64_t c = memo(body(cents_line(services, 2000, true), ",\"tax_rate_id\":" + id(gst) + ",\"bill_to\":\"Acme Ltd\""));
    std::string line = co.scalar("SELECT id FROM credit_lines WHERE credit_id=" + id(c));
    EXPECT_EQ(call("GET", path(c)).body,
              "{\"id\":" + id(c) + ",\"kind\":\"memo\",\"number\":\"CM-1000\",\"name_id\":" + id(acme) +
                  ",\"customer_name\":\"Acme\",\"status\":\"draft\",\"issue_date\":20260105,\"memo\":\"\","
                  "\"post_tx_id\":0,\"subtotal_cents\":2000,\"tax_rate_id\":" + id(gst) +
                  ",\"tax_rate_name\":\"GST\",\"tax_rate_e4\":80000,\"tax_cents\":160,\"amount_cents\":2160,"
                  "\"used_cents\":0,\"open_cents\":0,\"bill_to\":\"Acme Ltd\",\"taxable_subtotal_cents\":2000,"
                  "\"lines\":[{\"id\":" + line + ",\"sort_order\":0,\"description\":\"\",\"quantity_e4\":10000,"
                  "\"unit_price_e4\":200000,\"amount_cents\":2000,\"account_id\":" + id(services) +
                  ",\"account_name\":\"Services\",\"product_id\":null,\"product_name\":\"\",\"taxable\":true}],"
                  "\"uses\":[]}");
    EXPECT_EQ(call("GET", "/api/credits/next-number").body, "{\"number\":\"CM-1001\"}");
    // A custom number sets the pattern: the trailing digits count on at their width, so R-0099 is
    // followed by R-0100.
    memo(body(cents_line(services, 100), ",\"number\":\"R-0099\""));
    EXPECT_EQ(call("GET", "/api/credits/next-number").body, "{\"number\":\"R-0100\"}");
}

TEST_F(Credits, ListIsNewestFirstAndFilters) {
    // a is a draft dated 20260301; c takes the deposit's 20260110; b and d are both 20260101.
    int64_t a = memo(body(cents_line(services, 100), ",\"issue_date\":20260301"));
    int64_t b = issued_memo(cents_line(services, 200), ",\"issue_date\":20260101");
    int64_t c = received(300, birch);  // dated with the deposit, 20260110
    int64_t d = issued_memo(cents_line(services, 400), ",\"issue_date\":20260101");
    auto ids = [&](const char* query) {
        Reply r = call("GET", "/api/credits", "", query);
        std::string out;
        for (size_t at = 0; (at = r.body.find("{\"id\":", at)) != std::string::npos; at += 6)
            out += (out.empty() ? "" : " ") + std::to_string(json_read_int(r.body.c_str() + at, "id", 0));
        return out;
    };
    // Newest date first, and between b and d, which share a date, the later-created d comes first.
    EXPECT_EQ(ids(""), id(a) + " " + id(c) + " " + id(d) + " " + id(b));
    EXPECT_EQ(ids(("customer=" + id(birch)).c_str()), id(c));
    // d is used up in full, so the open filter drops it. Draft a has nothing open and is never
    // listed there.
    apply(d, issue(cents_line(services, 400)), 400);
    EXPECT_EQ(ids("open=1"), id(c) + " " + id(b));
}

TEST_F(Credits, RefusalsChangeNothing) {
    int64_t gst = tax_rate("GST", 80000);
    int64_t draft = memo(body(cents_line(services, 1000)));
    int64_t empty = memo(body(""));
    int64_t issued = issued_memo(cents_line(services, 2000));
    int64_t voided = issued_memo(cents_line(services, 500));
    ok("POST", path(voided, "/void"));
    // used is applied once, and its use transaction is then reconciled, so removing that use is
    // refused.
    int64_t used = issued_memo(cents_line(services, 700));
    int64_t inv = issue(cents_line(services, 1000));
    apply(used, inv, 300);
    int64_t use = last_use(used);
    stamp("tx_id=" + id(use));
    int64_t rec = issued_memo(cents_line(services, 900));
    // Only the Services split of rec's posting is reconciled, so editing rec to any valid total is
    // refused.
    stamp("tx_id=" + id(post_tx(rec)) + " AND account_id=" + id(services));
    int64_t over = received(5000);
    int64_t over_rec = received(800);
    // Here the reconciled split is on Customer credits, and deleting over_rec is refused for it.
    stamp("tx_id=" + id(post_tx(over_rec)) + " AND account_id=" + id(cc()));
    int64_t birch_inv = issue(cents_line(services, 1000), ",\"name_id\":" + id(birch));
    int64_t draft_inv = create(body(cents_line(services, 1000)));
    int64_t paid_inv = issue(cents_line(services, 100));
    // issued pays paid_inv in full, which both closes that invoice and makes issued a used credit.
    apply(issued, paid_inv, 100);
    // over is now used, so deleting it is refused with kUsed.
    apply(over, inv, 100);

    // A negative deposit is money out of the bank and cannot become a credit.
    int64_t expense = deposit(bank, -700);
    // Money landing on an income account rather than a bank account is refused.
    int64_t on_income = deposit(services, 700);
    int64_t gone = deposit(bank, 700);
    // A deleted transaction is answered as not found.
    co.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + id(gone));
    int64_t transfer = deposit(bank, 700);
    co.exec("UPDATE splits SET is_transfer_split=1 WHERE tx_id=" + id(transfer));
    int64_t dep_rec = deposit(bank, 700);
    // The deposit's non-bank split is reconciled, so receiving it as credit would rewrite a
    // reconciled split.
    stamp("tx_id=" + id(dep_rec) + " AND account_id<>" + id(bank));
    // A 10 cent payment on Birch's invoice gives a transaction that already pays an invoice.
    ok("POST", "/api/invoices/" + id(birch_inv) + "/pay", "{\"account_id\":" + id(bank) + ",\"amount_cents\":10}");
    std::string pay_tx = co.scalar("SELECT MAX(tx_id) FROM invoice_payments");

    std::string lines129;
    // 129 lines is one past the 128 allowed.
    for (int i = 0; i < 129; i++) lines129 += (i ? "," : "") + cents_line(services, 1);
    // A 256-character description is one past the 255 allowed.
    std::string long_desc = line(services, 10000, 100, false, ",\"description\":\"" + std::string(256, 'd') + "\"");
    auto text = [](const char* key, size_t n) { return std::string(",\"") + key + "\":\"" + std::string(n, 'x') + "\""; };
    auto receive = [&](int64_t tx, int64_t name) {
        return "{\"tx_id\":" + id(tx) + ",\"name_id\":" + id(name) + "}";
    };
    std::string acct = "\"account_id\":" + id(bank);
    std::string l1 = "{\"lines\":[" + cents_line(services, 100) + "]";
    struct Case {
        const char* method;
        std::string path, request;
        unsigned status;
        std::string message;
    } cases[] = {
        // creating
        {"POST", "/api/credits", body("", text("number", 65)), 400, "credit memo numbers must be 64 characters or fewer"},
        {"POST", "/api/credits", body("", text("memo", 256)), 400, "memos must be 255 characters or fewer"},
        {"POST", "/api/credits", body("", text("bill_to", 1001)), 400,
         "bill-to addresses must be 1000 characters or fewer"},
        {"POST", "/api/credits", l1 + ",\"issue_date\":20260105}", 400, "name_id (customer) required"},
        {"POST", "/api/credits", l1 + ",\"name_id\":98765,\"issue_date\":20260105}", 400, "customer not found"},
        {"POST", "/api/credits", l1 + ",\"name_id\":" + id(acme) + "}", 400, "issue_date required"},
        {"POST", "/api/credits", body("", ",\"issue_date\":20260230"), 400,
         "issue_date must be a calendar date from 19000101 to 29991231"},
        {"POST", "/api/credits", body("", ",\"issue_date\":30000101"), 400,
         "issue_date must be a calendar date from 19000101 to 29991231"},
        {"POST", "/api/credits", body(lines129), 400, "a credit memo can have at most 128 lines"},
        {"POST", "/api/credits", body(long_desc), 400, "line descriptions must be 255 characters or fewer"},
        {"POST", "/api/credits", body(line(services, 4000000000000000000, 100)), 400,
         "invoice line amount is too large"},
        {"POST", "/api/credits", body(cents_line(rent, 100)), 400, "credit memo lines must use income accounts"},
        {"POST", "/api/credits", body(line(services, 10000, 100, false, ",\"product_id\":999")), 400,
         "product not found"},
        {"POST", "/api/credits", body("", ",\"tax_rate_id\":999"), 400, "tax rate not found"},
        // editing
        {"PUT", path(999), body("", ",\"number\":\"X\""), 404, "not found"},
        {"PUT", path(over), body("", ",\"number\":\"X\""), 409, "only a credit memo can be edited"},
        {"PUT", path(voided), body("", ",\"number\":\"X\""), 409, "a void credit memo can't be edited"},
        {"PUT", path(used), body("", ",\"number\":\"X\""), 409, kUsed},
        {"PUT", path(draft), body(cents_line(services, 5)), 400, "number required"},
        {"PUT", path(draft), body(cents_line(rent, 5), ",\"number\":\"X\""), 400,
         "credit memo lines must use income accounts"},
        {"PUT", path(issued), body(cents_line(services, -5), ",\"number\":\"X\""), 409, kUsed},
        {"PUT", path(rec), body(cents_line(services, -5), ",\"number\":\"X\""), 400,
         "credit memo total must be positive"},
        {"PUT", path(rec), body(cents_line(services, 5), ",\"number\":\"X\""), 409, kReconciled},
        // deleting, issuing, voiding
        {"DELETE", path(999), "", 404, "not found"},
        {"DELETE", path(rec), "", 409, "only a draft credit memo can be deleted; void an issued one"},
        {"DELETE", path(voided), "", 409, "only a draft credit memo can be deleted; void an issued one"},
        {"DELETE", path(over), "", 409, kUsed},
        {"DELETE", path(over_rec), "", 409, kReconciled},
        {"POST", path(999, "/issue"), "", 404, "not found"},
        {"POST", path(rec, "/issue"), "", 409, "only a draft credit memo can be issued"},
        {"POST", path(over, "/issue"), "", 409, "only a draft credit memo can be issued"},
        {"POST", path(empty, "/issue"), "", 400, "credit memo total must be positive"},
        {"POST", path(999, "/void"), "", 404, "not found"},
        {"POST", path(draft, "/void"), "", 409, "only an issued credit memo can be voided"},
        {"POST", path(over, "/void"), "", 409, "only an issued credit memo can be voided"},
        {"POST", path(used, "/void"), "", 409, kUsed},
        {"POST", path(rec, "/void"), "", 409, kReconciled},
        // refunds
        {"POST", path(999, "/refund"), "{" + acct + "}", 404, "not found"},
        {"POST", path(draft, "/refund"), "{" + acct + "}", 409, "the credit has nothing left to refund"},
        {"POST", path(voided, "/refund"), "{" + acct + "}", 409, "the credit has nothing left to refund"},
        {"POST", path(rec, "/refund"), "{}", 400, "account_id (bank account) required"},
        {"POST", path(rec, "/refund"), "{\"account_id\":" + id(services) + "}", 400,
         "account_id (bank account) required"},
        {"POST", path(rec, "/refund"), "{\"account_id\":" + id(cc()) + "}", 400, "account_id (bank account) required"},
        {"POST", path(rec, "/refund"), "{" + acct + ",\"amount_cents\":-5}", 400, "amount_cents must be positive"},
        {"POST", path(rec, "/refund"), "{" + acct + ",\"date\":20261301}", 400,
         "date must be a calendar date from 19000101 to 29991231"},
        // removing a use
        {"POST", path(issued, "/uses/" + id(use) + "/remove"), "", 404, "not found"},
        {"POST", path(used, "/uses/" + id(use) + "/remove"), "", 409, kReconciled},
        // receiving
        {"POST", "/api/credits/receive", receive(0, acme), 404, "transaction not found"},
        {"POST", "/api/credits/receive", receive(gone, acme), 404, "transaction not found"},
        {"POST", "/api/credits/receive", receive(dep_rec, 0), 400, "name_id (customer) required"},
        {"POST", "/api/credits/receive", receive(dep_rec, 98765), 400, "customer not found"},
        {"POST", "/api/credits/receive", receive(expense, acme), 409,
         "only money coming into a bank account can be a customer credit"},
        {"POST", "/api/credits/receive", receive(on_income, acme), 409,
         "only money coming into a bank account can be a customer credit"},
        {"POST", "/api/credits/receive", receive(post_tx(over), acme), 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {"POST", "/api/credits/receive", "{\"tx_id\":" + pay_tx + ",\"name_id\":" + id(acme) + "}", 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {"POST", "/api/credits/receive", receive(transfer, acme), 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {"POST", "/api/credits/receive", receive(dep_rec, acme), 409, kReconciled},
        // applying
        {"POST", "/api/credits/apply", "{\"date\":20260105}", 400, "applications array required"},
        {"POST", "/api/credits/apply", "{\"applications\":{}}", 400, "applications array required"},
        {"POST", "/api/credits/apply", "{\"applications\":[]}", 400, "applications required"},
        {"POST", "/api/credits/apply", apply_body(issued, inv, 0), 400, "applications required"},
        {"POST", "/api/credits/apply", "{\"applications\":[{\"invoice_id\":" + id(inv) + ",\"amount_cents\":5}]}",
         400, "applications required"},
        {"POST", "/api/credits/apply", apply_body(issued, inv, 5, ",\"date\":20260132"), 400,
         "date must be a calendar date from 19000101 to 29991231"},
        {"POST", "/api/credits/apply", apply_body(draft, inv, 5), 409, "a credit has nothing left to apply"},
        {"POST", "/api/credits/apply", apply_body(voided, inv, 5), 409, "a credit has nothing left to apply"},
        {"POST", "/api/credits/apply", apply_body(999, inv, 5), 409, "a credit has nothing left to apply"},
        {"POST", "/api/credits/apply", apply_body(issued, draft_inv, 5), 409, "an invoice is not open"},
        {"POST", "/api/credits/apply", apply_body(issued, paid_inv, 5), 409, "an invoice is not open"},
        {"POST", "/api/credits/apply", apply_body(issued, birch_inv, 5), 409,
         "a credit pays only its own customer's invoices"},
        // another customer's invoice after a good application: nothing is written
        {"POST", "/api/credits/apply",
         "{\"applications\":[{\"credit_id\":" + id(issued) + ",\"invoice_id\":" + id(inv) +
             ",\"amount_cents\":5},{\"credit_id\":" + id(over) + ",\"invoice_id\":" + id(birch_inv) +
             ",\"amount_cents\":5}]}",
         409, "a credit pays only its own customer's invoices"},
    };
    (void)gst;
    // Each case goes through expect_refused with its expected status and message.
    for (const Case& c : cases) expect_refused(c.method, c.path, c.request, c.status, c.message);
}

// A known path with the wrong method gets 405. A path that matches no route, including a
// non-numeric use id, gets 404.
TEST_F(Credits, PathsAndMethods) {
    int64_t c = issued_memo(cents_line(services, 100));
    struct Case {
        const char* method;
        std::string path;
        unsigned status;
        const char* message;
    } cases[] = {
        {"GET", path(c, "/issue"), 405, "method not allowed"},
        {"DELETE", path(c, "/refund"), 405, "method not allowed"},
        {"PUT", "/api/credits/apply", 405, "method not allowed"},
        {"GET", "/api/credits/receive", 405, "method not allowed"},
        {"DELETE", "/api/credits", 405, "method not allowed"},
        {"GET", path(c, "/uses/5/remove"), 405, "method not allowed"},
        {"POST", path(c, "/uses/x/remove"), 404, "not found"},
        {"POST", path(c, "/uses/5"), 404, "not found"},
        {"POST", path(c, "/send"), 404, "not found"},
        {"GET", "/api/credits/next", 404, "not found"},
    };
    for (const Case& k : cases) expect_refused(k.method, k.path, "{}", k.status, k.message);
}

// --- posting and uses, on both kinds of books -------------------------------------------------------

TEST_F(Credits, MemoWithTaxIsPostedAppliedRefundedAndReopened) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        // Clearing the stored last number makes each pass start again at CM-1000, which the
        // expected memo text needs.
        co.exec("DELETE FROM settings WHERE key='last_credit_number'");
        // Each pass gets a rate of its own name.
        int64_t gst = tax_rate(accrual ? "GST a" : "GST c", 80000);
        int64_t c = issued_memo(cents_line(services, 2000, true), ",\"tax_rate_id\":" + id(gst));
        int64_t posting = post_tx(c);
        int64_t tax = role_account_id("sales_tax_payable");
        // The memo posts as credit_memo, referenced by its number, with the name reviewed and
        // reviewed_by set to credit.
        EXPECT_EQ(tx_row(posting), "20260105|Credit memo CM-1000|credit_memo|CM-1000|" + id(acme) + "|1|credit|1");
        // Services 2000 and tax 160 are debited, and Customer credits is credited the full 2160.
        EXPECT_EQ(split_list(posting), leg(cc(), -2160) + " " + leg(services, 2000) + " " + leg(tax, 160));
        EXPECT_EQ(member(c, "open_cents"), 2160);

        // 15.00 asked of an invoice owing 10.00 applies 10.00.
        int64_t inv = issue(cents_line(services, 600) + "," + cents_line(goods, 400));
        // The invoice owes 600 + 400 = 1000, so only 1000 of the 1500 asked is applied, and 1160
        // stays open.
        apply(c, inv, 1500, ",\"date\":20260120");
        int64_t use = last_use(c);
        EXPECT_EQ(remaining(inv), 0);
        EXPECT_EQ(member(c, "used_cents"), 1000);
        EXPECT_EQ(member(c, "open_cents"), 1160);
        std::string number = co.scalar("SELECT number FROM invoices WHERE id=" + id(inv));
        EXPECT_EQ(tx_row(use), "20260120|Credit memo CM-1000 - Invoice " + number + "|credit_apply|" + number + "|" +
                                   id(acme) + "|1|credit|1");
        // On accrual books the use clears receivables. On cash books it is spread over the invoice
        // lines in their own proportions, 600 and 400.
        EXPECT_EQ(split_list(use), accrual ? leg(cc(), 1000) + " " + leg(receivables_id(), -1000)
                                           : leg(cc(), 1000) + " " + leg(services, -600) + " " + leg(goods, -400));

        // An amount of 0 refunds everything still open, 1160.
        ok("POST", path(c, "/refund"), "{\"account_id\":" + id(bank) + ",\"amount_cents\":0,\"date\":20260125}");
        int64_t refund = last_use(c);
        EXPECT_EQ(tx_row(refund), "20260125|Refund - Credit memo CM-1000|credit_refund||" + id(acme) + "|1|credit|1");
        EXPECT_EQ(split_list(refund), leg(bank, -1160) + " " + leg(cc(), 1160));
        EXPECT_EQ(member(c, "open_cents"), 0);
        std::string uses = call("GET", path(c)).body;
        EXPECT_EQ(uses.substr(uses.find(",\"uses\":")),
                  ",\"uses\":[{\"tx_id\":" + id(use) + ",\"kind\":\"invoice\",\"date\":20260120,\"amount_cents\":1000,"
                  "\"invoice_id\":" + id(inv) + ",\"invoice_number\":\"" + number + "\"},{\"tx_id\":" + id(refund) +
                  ",\"kind\":\"refund\",\"date\":20260125,\"amount_cents\":1160,\"invoice_id\":0,"
                  "\"invoice_number\":\"\"}]}");

        // Removing the use on the invoice reopens the invoice and the credit.
        ok("POST", path(c, "/uses/" + id(use) + "/remove"));
        EXPECT_EQ(remaining(inv), 1000);
        EXPECT_EQ(member(c, "open_cents"), 1000);
        // The use transaction is soft-deleted and its invoice payment row removed, which reopens
        // the invoice.
        EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(use)), "1");
        EXPECT_EQ(co.count("invoice_payments WHERE tx_id=" + id(use)), 0);
        // Voiding needs every use gone.
        ok("POST", path(c, "/uses/" + id(refund) + "/remove"));
        ok("POST", path(c, "/void"));
        // Voiding soft-deletes the posting and clears post_tx_id.
        EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(posting)), "1");
        EXPECT_EQ(member(c, "post_tx_id"), 0);
        EXPECT_EQ(member(c, "open_cents"), 0);
    }
}

TEST_F(Credits, RefundIsTheWholeOpenAmountWhenZeroOrTooLarge) {
    struct Case {
        int64_t asked, refunded;
    } cases[] = {{0, 1000}, {999999, 1000}, {300, 300}, {1000, 1000}};
    for (const Case& k : cases) {
        int64_t c = issued_memo(cents_line(services, 1000));
        ok("POST", path(c, "/refund"), "{\"account_id\":" + id(bank) + ",\"amount_cents\":" + id(k.asked) + "}");
        EXPECT_EQ(split_list(last_use(c)), leg(bank, -k.refunded) + " " + leg(cc(), k.refunded)) << k.asked;
        EXPECT_EQ(member(c, "open_cents"), 1000 - k.refunded) << k.asked;
    }
}

TEST_F(Credits, DepositReceivedAsCreditAndRemovedAgain) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t tx = deposit(bank, 5000, 20260110);
        // A pending review status shows that receiving marks the deposit accepted.
        co.exec("UPDATE transactions SET review_status='pending' WHERE id=" + id(tx));
        Reply r = call_checked("POST", "/api/credits/receive", "{\"tx_id\":" + id(tx) + ",\"name_id\":" + id(acme) + "}");
        ASSERT_EQ(r.status, 201u) << r.body;
        int64_t c = std::stoll(co.scalar("SELECT MAX(id) FROM customer_credits"));
        // An overpayment has no number or lines. It takes the deposit's date and amount, and its
        // posting is the deposit.
        EXPECT_EQ(r.body, "{\"id\":" + id(c) + ",\"kind\":\"overpayment\",\"number\":\"\",\"name_id\":" + id(acme) +
                              ",\"customer_name\":\"Acme\",\"status\":\"issued\",\"issue_date\":20260110,\"memo\":\"\","
                              "\"post_tx_id\":" + id(tx) + ",\"subtotal_cents\":0,\"tax_rate_id\":null,"
                              "\"tax_rate_name\":\"\",\"tax_rate_e4\":0,\"tax_cents\":0,\"amount_cents\":5000,"
                              "\"used_cents\":0,\"open_cents\":5000,\"bill_to\":\"\",\"taxable_subtotal_cents\":0,"
                              "\"lines\":[],\"uses\":[]}");
        // The deposit's other leg now sits on Customer credits.
        EXPECT_EQ(split_list(tx), leg(bank, 5000) + " " + leg(cc(), -5000));
        EXPECT_EQ(co.scalar("SELECT review_status||'|'||name_id||'|'||(reviewed_at IS NOT NULL) FROM transactions "
                            "WHERE id=" + id(tx)),
                  "accepted|" + id(acme) + "|1");

        // Applied as a credit: its label names no memo.
        int64_t inv = issue(cents_line(services, 700));
        apply(c, inv, 700);
        EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=" + id(last_use(c))),
                  "Customer credit - Invoice " + co.scalar("SELECT number FROM invoices WHERE id=" + id(inv)));
        // The use is removed first, since a used credit cannot be deleted.
        ok("POST", path(c, "/uses/" + id(last_use(c)) + "/remove"));

        // Removed, the money waits for review on uncategorized income.
        Reply del = call_checked("DELETE", path(c));
        EXPECT_EQ(del.body, "{\"ok\":true}");
        EXPECT_EQ(split_list(tx), leg(bank, 5000) + " " + leg(uncat_income_id(), -5000));
        EXPECT_EQ(co.scalar("SELECT reviewed_at IS NULL FROM transactions WHERE id=" + id(tx)), "1");
        EXPECT_EQ(call("GET", path(c)).status, 404u);
    }
}

TEST_F(Credits, EditingAnIssuedMemoPostsItAgain) {
    int64_t c = issued_memo(cents_line(services, 1000));
    int64_t old = post_tx(c);
    // Editing posts afresh, so the new memo text, number and account all show in the new posting.
    ok("PUT", path(c), body(cents_line(goods, 1500), ",\"number\":\"CM-7\",\"memo\":\"Returned goods\""));
    int64_t now = post_tx(c);
    EXPECT_NE(now, old);
    // The old posting is soft-deleted rather than changed in place.
    EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(old)), "1");
    EXPECT_EQ(tx_row(now), "20260105|Returned goods|credit_memo|CM-7|" + id(acme) + "|1|credit|1");
    EXPECT_EQ(split_list(now), leg(cc(), -1500) + " " + leg(goods, 1500));
    EXPECT_EQ(member(c, "open_cents"), 1500);
    // The edited number CM-7 becomes the pattern, so the next number is CM-8.
    EXPECT_EQ(call("GET", "/api/credits/next-number").body, "{\"number\":\"CM-8\"}");
}

// The web client may send any members with an application; the numbers must
// be read whole however long the object is.
TEST_F(Credits, LongApplicationObjectIsReadWhole) {
    int64_t c = issued_memo(cents_line(services, 5000));
    int64_t inv = issue(cents_line(services, 5000));
    std::string head = "{\"credit_id\":" + id(c) + ",\"invoice_id\":" + id(inv) + ",\"note\":\"";
    std::string tail = "\",\"amount_cents\":";
    // The amount's first two digits end at byte 255 of the object.
    std::string pad(253 - head.size() - tail.size(), 'n');
    ok("POST", "/api/credits/apply", "{\"applications\":[" + head + pad + tail + "1234}]}");
    EXPECT_EQ(member(c, "used_cents"), 1234);
    EXPECT_EQ(remaining(inv), 5000 - 1234);
}

TEST_F(Credits, CashBooksKeepTheCreditLabelWhenTheInvoiceIsRespread) {
    int64_t c = issued_memo(cents_line(services, 1000));
    // The invoice is 10.01 Services and 10.02 Goods, 2003 in all.
    int64_t inv = issue(cents_line(services, 1001) + "," + cents_line(goods, 1002));
    apply(c, inv, 500);
    int64_t use = last_use(c);
    ok("POST", "/api/invoices/" + id(inv) + "/pay", "{\"account_id\":" + id(bank) + ",\"amount_cents\":700}");
    // Removing the credit's use re-spreads the later payment over the lines.
    ok("POST", path(c, "/uses/" + id(use) + "/remove"));
    EXPECT_EQ(split_list(std::stoll(co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(inv)))),
              leg(bank, 700) + " " + leg(services, -350) + " " + leg(goods, -350));
    // Applied again after the 700, the use is the cumulative 1200 less 700.
    apply(c, inv, 500);
    use = last_use(c);
    // Removing the other payment re-spreads the credit's use, which stays the credit's.
    ok("POST", "/api/invoices/" + id(inv) + "/unpay",
       "{\"payment_id\":" + co.scalar("SELECT MIN(id) FROM invoice_payments WHERE invoice_id=" + id(inv)) + "}");
    EXPECT_EQ(co.scalar("SELECT reviewed_by FROM transactions WHERE id=" + id(use)), "credit");
    EXPECT_EQ(split_list(use), leg(cc(), 500) + " " + leg(services, -250) + " " + leg(goods, -250));
}

// --- undo ----------------------------------------------------------------------------------------

TEST_F(Credits, EveryChangeUndoesExactly) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t gst = tax_rate(accrual ? "GST a" : "GST c", 80000);
        std::string taxed = ",\"tax_rate_id\":" + id(gst);
        // Each change runs inside a round trip first and, where later steps need the state, is
        // made again with ok. The round trip must leave the books as they were.
        expect_undo_round_trip("POST", "/api/credits", body(cents_line(services, 2000, true), taxed));
        int64_t c = memo(body(cents_line(services, 2000, true), taxed));
        expect_undo_round_trip("PUT", path(c), body(cents_line(goods, 900), ",\"number\":\"CM-50\""));
        expect_undo_round_trip("POST", path(c, "/issue"));
        ok("POST", path(c, "/issue"));
        expect_undo_round_trip("PUT", path(c), body(cents_line(goods, 900, true), ",\"number\":\"CM-51\"" + taxed));
        expect_undo_round_trip("POST", path(c, "/void"));
        expect_undo_round_trip("DELETE", path(memo(body(cents_line(services, 10)))));

        int64_t inv = issue(cents_line(services, 1001) + "," + cents_line(goods, 1002));
        // A 300 payment before the credit's use and a 200 one after it put the use in the middle.
        ok("POST", "/api/invoices/" + id(inv) + "/pay", "{\"account_id\":" + id(bank) + ",\"amount_cents\":300}");
        expect_undo_round_trip("POST", "/api/credits/apply", apply_body(c, inv, 700));
        apply(c, inv, 700);
        ok("POST", "/api/invoices/" + id(inv) + "/pay", "{\"account_id\":" + id(bank) + ",\"amount_cents\":200}");
        // Removing a use in the middle re-spreads the later payment on cash books.
        expect_undo_round_trip("POST", path(c, "/uses/" + id(last_use(c)) + "/remove"));
        expect_undo_round_trip("POST", path(c, "/refund"), "{\"account_id\":" + id(bank) + ",\"amount_cents\":100}");

        int64_t tx = deposit(bank, 5000);
        // The review status and name are cleared so that the undo of receive must restore them
        // too.
        co.exec("UPDATE transactions SET review_status='pending',name_id=NULL WHERE id=" + id(tx));
        expect_undo_round_trip("POST", "/api/credits/receive", "{\"tx_id\":" + id(tx) + ",\"name_id\":" + id(acme) + "}");
        int64_t over = received(4000);
        expect_undo_round_trip("DELETE", path(over));
    }
}

// Undoing the issue of a memo that has since been applied is refused for the
// use, whether the issue found the Customer credits account (as on accrual
// books) or made it (cash books), which the use's split then points at.
TEST_F(Credits, UndoingTheIssueOfAnAppliedMemoIsRefused) { expect_issue_undo_refused(true); }
TEST_F(Credits, UndoingTheIssueThatMadeTheCreditAccountIsRefusedForTheUse) { expect_issue_undo_refused(false); }

}  // namespace
}  // namespace kesta
