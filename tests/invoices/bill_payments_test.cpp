// Bill payments: recording, removing and applying withdrawals from the
// register on both kinds of books, every refusal (which must change nothing),
// the reconciliation guard, what each change records and undoes, on cash
// books the derived splits of every payment checked against an independent
// reckoning of the cumulative spread, and the conversion to accrual books.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "invoice_books.h"
#include "reports/cash_view.h"
#include "reference_legs.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;
using test::rows;
using test::Rows;

// This is the exact refusal text expected from pay, unpay and apply whenever the change would
// touch a reconciled split.
const char* const kReconciled = "its transaction is reconciled — remove it from the reconciliation first";

// What the derived splits of a cash-book bill payment transaction should be:
// money not applied goes to uncategorized expense (or income, for money in).
std::vector<std::string> reference_legs(int64_t tx) {
    // Computes the expected legs from the bill-leg table for this transaction. The lambda picks
    // the uncategorized account for any leftover: uncat_income when the staging amount is
    // positive, otherwise uncat_expense. It takes the first account with that system role.
    return test::reference_legs(test::kBillLegs, tx, [](int64_t staging) {
        return rows(std::string("SELECT id FROM accounts WHERE system_role='") +
                    (staging > 0 ? "uncat_income" : "uncat_expense") + "'")[0][0];
    });
}

class BillPayments : public test::InvoiceBooks {
protected:
    // Adds three expense accounts, an asset bank and a liability card, plus a second vendor,
    // Birch, alongside the fixture's acme.
    void SetUp() override {
        InvoiceBooks::SetUp();
        supplies = account("Supplies", "expense");
        travel = account("Travel", "expense");
        fees = account("Fees", "expense");
        bank = account("Checking", "asset");
        card = account("Card", "liability");
        co.exec("INSERT INTO names(name) VALUES('Birch')");
        birch = co.last_id();
    }
    // Builds a bill route. For example, path(7, "/pay") gives "/api/bills/7/pay".
    static std::string path(int64_t bill, const char* rest) { return "/api/bills/" + id(bill) + rest; }
    // Quantity 10000 and a unit price of cents*100 are both in e4 units, giving one line worth
    // exactly the given cents. For example, bline(supplies, 8000) gives quantity_e4 10000,
    // unit_price_e4 800000 and amount_cents 8000.
    static std::string bline(int64_t account, int64_t cents) { return line(account, 10000, cents * 100); }
    static std::string lines(std::initializer_list<std::string> ls) {
        std::string s;
        for (const std::string& l : ls) s += (s.empty() ? "" : ",") + l;
        return s;
    }
    // Creates and posts a bill of these lines from the vendor.
    int64_t posted(const std::string& ls, const std::string& header = "", int64_t vendor = 0) {
        test::Reply r = call_checked("POST", "/api/bills",
                                     "{\"lines\":[" + ls + "]" + header + ",\"name_id\":" + id(vendor ? vendor : acme) +
                                         ",\"bill_date\":20260105}");
        EXPECT_EQ(r.status, 201u) << r.body;
        int64_t b = std::stoll(co.scalar("SELECT MAX(id) FROM bills"));
        r = call_checked("POST", path(b, "/post"));
        EXPECT_EQ(r.status, 200u) << r.body;
        return b;
    }
    // The members string is pasted in raw, so it must be empty or start with a comma. A from of 0
    // pays out of the checking account.
    test::Reply pay(int64_t b, const std::string& members, int64_t from = 0) {
        test::Reply r =
            call_checked("POST", path(b, "/pay"), "{\"account_id\":" + id(from ? from : bank) + members + "}");
        EXPECT_EQ(r.status, 200u) << r.body;
        return r;
    }
    // The transaction of the bill's newest payment.
    int64_t last_tx(int64_t b) {
        return std::stoll(
            co.scalar("SELECT tx_id FROM bill_payments WHERE bill_id=" + id(b) + " ORDER BY id DESC LIMIT 1"));
    }
    // A withdrawal as the register holds it: the money out of account, then
    // uncategorized expense.
    int64_t withdrawal(int64_t account, int64_t cents, const char* type = "expense", int64_t date = 20260110) {
        co.exec("INSERT INTO transactions(date,memo,tx_type,name_reviewed) VALUES(" + id(date) + ",'Withdrawal','" +
                type + "',1)");
        int64_t tx = co.last_id();
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(tx) + "," + id(account) + "," +
                id(-cents) + "),(" + id(tx) + "," + id(uncat_expense_id()) + "," + id(cents) + ")");
        return tx;
    }
    static std::string app(int64_t bill, int64_t cents) {
        return "{\"bill_id\":" + id(bill) + ",\"amount_cents\":" + id(cents) + "}";
    }
    static std::string apply_body(int64_t tx, const std::string& apps) {
        return "{\"tx_id\":" + id(tx) + ",\"applications\":[" + apps + "]}";
    }
    // A successful apply must answer with exactly {"ok":true} and nothing else.
    void apply(int64_t tx, const std::string& apps) {
        test::Reply r = call_checked("POST", "/api/bills/apply", apply_body(tx, apps));
        EXPECT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(r.body, "{\"ok\":true}");
    }
    // Returns the payment at the given offset, counting from the oldest by id. Offset 1 is the
    // bill's second payment.
    std::string payment_of(int64_t b, int offset = 0) {
        return co.scalar("SELECT id FROM bill_payments WHERE bill_id=" + id(b) + " ORDER BY id LIMIT 1 OFFSET " +
                         id(offset));
    }
    // Builds an "account:cents" leg, the form these tests compare against split_list.
    std::string leg(int64_t account, int64_t cents) { return id(account) + ":" + id(cents); }
    // Joins the transaction's fields with pipes. A null name and a null review status show as
    // empty, reviewed_at shows only as 1 or 0 because its value varies, and the last field is 1
    // while the transaction is live.
    std::string tx_row(int64_t tx) {
        return co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||reference||'|'||COALESCE(name_id,'')||'|'||"
                         "name_reviewed||'|'||reviewed_by||'|'||(reviewed_at IS NOT NULL)||'|'||"
                         "COALESCE(review_status,'')||'|'||(deleted_at IS NULL) FROM transactions WHERE id=" + id(tx));
    }
    // Each call opens a new reconciliation on the checking account and stamps one split with it.
    // The statement values play no part in these tests.
    void stamp(int64_t split) {
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(bank) +
                ",20261231,0)");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + " WHERE id=" + id(split));
    }
    // The lowest split id is the staging split, meaning the money side. The highest id is the last
    // derived leg.
    int64_t staging_split(int64_t tx) { return std::stoll(co.scalar("SELECT MIN(id) FROM splits WHERE tx_id=" + id(tx))); }
    int64_t last_split(int64_t tx) { return std::stoll(co.scalar("SELECT MAX(id) FROM splits WHERE tx_id=" + id(tx))); }
    // Every live bill payment transaction's derived splits equal the reference legs.
    void expect_spread_matches(const std::string& when) {
        for (const auto& t : rows("SELECT DISTINCT tx_id FROM bill_payments ORDER BY 1")) {
            std::vector<std::string> have;
            Rows splits = rows("SELECT account_id,amount_cents FROM splits WHERE tx_id=" + id(t[0]) + " ORDER BY id");
            for (size_t i = 1; i < splits.size(); i++) have.push_back(leg(splits[i][0], splits[i][1]));
            EXPECT_EQ(have, reference_legs(t[0])) << when << ": transaction " << t[0];
        }
    }
    // All of these are filled in by SetUp. Zero only means the value is not set yet.
    int64_t supplies = 0, travel = 0, fees = 0, bank = 0, card = 0, birch = 0;
};

// --- refusals ------------------------------------------------------------------------------

TEST_F(BillPayments, PayRefusesInOrderAndChangesNothing) {
    // Sets up one bill in each state the pay route must tell apart: open, fully paid, draft and
    // void.
    int64_t open = posted(bline(supplies, 10000));
    int64_t paid = posted(bline(supplies, 300));
    pay(paid, "");
    test::Reply r = call_checked("POST", "/api/bills", "{\"name_id\":" + id(acme) + ",\"bill_date\":20260105,\"lines\":[" +
                                                            bline(supplies, 500) + "]}");
    ASSERT_EQ(r.status, 201u);
    int64_t draft = std::stoll(co.scalar("SELECT MAX(id) FROM bills"));
    int64_t voided = posted(bline(supplies, 500));
    ASSERT_EQ(call_checked("POST", path(voided, "/void")).status, 200u);
    std::string acct = ",\"account_id\":" + id(bank);
    const char* bank_type = "bank account must be an asset or liability account";
    const char* bad_date = "date must be a calendar date from 19000101 to 29991231";
    // The row order shows which check wins when several fail. A missing or zero account beats a
    // bad amount. The account type is checked before "fully paid", which is checked before amount
    // and date. A bad amount beats the bad date 1.
    struct Case {
        int64_t bill;
        std::string members;
        unsigned status;
        const char* message;
    } cases[] = {
        {999, acct, 404, "not found"},
        {draft, acct, 409, "only a posted bill can take a payment"},
        {voided, acct, 409, "only a posted bill can take a payment"},
        {open, ",\"amount_cents\":0", 400, "account_id (bank account) required"},
        {open, ",\"account_id\":0", 400, "account_id (bank account) required"},
        // Bills hold no payments for a deposit.
        {open, ",\"hold\":true", 400, "account_id (bank account) required"},
        {open, ",\"account_id\":" + id(supplies), 400, bank_type},
        {open, ",\"account_id\":" + id(undeposited_id()), 400, bank_type},
        {open, ",\"account_id\":" + id(uncat_expense_id()), 400, bank_type},
        {open, ",\"account_id\":987654", 400, bank_type},
        {paid, ",\"account_id\":" + id(supplies), 400, bank_type},
        {paid, acct + ",\"amount_cents\":0,\"date\":1", 400, "bill is already fully paid"},
        {open, acct + ",\"amount_cents\":0", 400, "amount_cents must be positive"},
        {open, acct + ",\"amount_cents\":-5", 400, "amount_cents must be positive"},
        {open, acct + ",\"amount_cents\":null", 400, "amount_cents must be positive"},
        {open, acct + ",\"amount_cents\":-5,\"date\":1", 400, "amount_cents must be positive"},
        {open, acct + ",\"date\":20260230", 400, bad_date},
        {open, acct + ",\"date\":18991231", 400, bad_date},
        {open, acct + ",\"date\":30000101", 400, bad_date},
    };
    // Every body starts with a dummy member, so each row's members string can begin with a comma.
    for (const Case& c : cases)
        expect_refused("POST", path(c.bill, "/pay"), "{\"x\":0" + c.members + "}", c.status, c.message);
}

TEST_F(BillPayments, UnpayRefusesInOrderAndChangesNothing) {
    int64_t none = posted(bline(supplies, 1000));
    int64_t b = posted(bline(supplies, 1000));
    pay(b, ",\"amount_cents\":400");
    std::string first = payment_of(b);
    expect_refused("POST", path(999, "/unpay"), "{}", 404, "not found");
    // With no payments, even a valid payment id from another bill gets 409. The empty check comes
    // before the payment id is looked up.
    expect_refused("POST", path(none, "/unpay"), "{}", 409, "bill has no payments to undo");
    expect_refused("POST", path(none, "/unpay"), "{\"payment_id\":" + first + "}", 409, "bill has no payments to undo");
    // Another bill's payment is not this bill's to remove.
    pay(none, ",\"amount_cents\":100");
    // Once this bill has a payment of its own, naming another bill's payment, or an unknown
    // payment, is a 404.
    expect_refused("POST", path(none, "/unpay"), "{\"payment_id\":" + first + "}", 404, "not found");
    expect_refused("POST", path(none, "/unpay"), "{\"payment_id\":987654}", 404, "not found");
    // A recorded payment whose transaction is reconciled stays.
    pay(b, ",\"amount_cents\":300");
    // Only the staging split of the second payment is stamped. Removing the newest payment, or
    // naming that payment, is refused, while the first, unstamped payment can still be removed.
    stamp(staging_split(last_tx(b)));
    expect_refused("POST", path(b, "/unpay"), "{}", 409, kReconciled);
    expect_refused("POST", path(b, "/unpay"), "{\"payment_id\":" + payment_of(b, 1) + "}", 409, kReconciled);
    EXPECT_EQ(call_checked("POST", path(b, "/unpay"), "{\"payment_id\":" + first + "}").status, 200u);
}

TEST_F(BillPayments, ApplyRefusesInOrderAndChangesNothing) {
    int64_t b = posted(bline(supplies, 1000));
    int64_t good = withdrawal(bank, 500);
    // A transaction with one split: account, amount.
    auto tx = [&](const char* type, int64_t account, const std::string& cents, const char* review = "") {
        // An empty review argument stores NULL as the review status, not an empty string.
        co.exec(std::string("INSERT INTO transactions(date,tx_type,review_status) VALUES(20260110,'") + type + "'," +
                (*review ? std::string("'") + review + "'" : "NULL") + ")");
        int64_t t = co.last_id();
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(t) + "," + id(account) + "," + cents +
                ")");
        return t;
    };
    int64_t deleted = tx("expense", bank, "-100");
    co.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + id(deleted));
    int64_t excluded = tx("expense", bank, "-100", "excluded");
    int64_t income = tx("income", bank, "100"), transfer = tx("transfer", bank, "-100");
    int64_t payment = tx("payment", bank, "-100");
    int64_t incoming = tx("expense", bank, "100"), zero = tx("expense", bank, "0");
    int64_t on_expense = tx("expense", supplies, "-100"), on_role = tx("expense", undeposited_id(), "-100");
    int64_t on_card = tx("expense", card, "-100");
    co.exec("INSERT INTO transactions(date,tx_type) VALUES(20260110,'expense')");
    int64_t no_splits = co.last_id();
    // This is the smallest int64, written as an expression so that SQLite stores an exact integer.
    // Written as a literal, SQLite would read the too-large positive value as a real.
    int64_t smallest = tx("expense", bank, "(-9223372036854775807-1)");
    // A withdrawal that receivables already use (only reachable by writing it in).
    int64_t receivable = tx("expense", bank, "-100");
    // Links the withdrawal to an invoice payment directly, a state the routes never create.
    co.exec("INSERT INTO invoices(number,name_id,issue_date,status) VALUES('1'," + id(acme) + ",20260101,'sent')");
    co.exec("INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) VALUES(" + id(co.last_id()) + "," +
            id(receivable) + ",100)");
    // An income deposit applied to invoices: its type is refused first.
    int64_t inv = issue(cents_line(services, 1000));
    int64_t dep = deposit(bank, 1000);
    ASSERT_EQ(call_checked("POST", "/api/invoices/apply",
                           "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(inv) +
                               ",\"amount_cents\":1000}]}")
                  .status,
              200u);
    // as_deposit is the deposit transaction itself, and deposited is a withdrawal listed inside
    // it. receivable is also placed in the deposit, to show that the receivables message is
    // checked first.
    int64_t deposited = tx("expense", bank, "-100"), as_deposit = tx("bill_payment", bank, "-100");
    co.exec("INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(" + id(as_deposit) + "," +
            id(deposited) + ",100)");
    // Used by receivables and in a deposit: receivables is said first.
    co.exec("INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(" + id(as_deposit) + "," +
            id(receivable) + ",100)");

    std::string apps = ",\"applications\":[" + app(b, 100) + "]}";
    const std::string wrong_type = "only an expense transaction can be applied to bills";
    const std::string no_staging = "transaction does not have an outgoing balance-sheet staging split";
    const std::string in_deposit = "part of a deposit — remove the deposit from Payments to deposit first";
    // Rows are ordered as the checks run. A missing or non-positive tx_id comes first, deleted and
    // excluded transactions are treated as not found, then the type, the staging split, the range,
    // receivables use, deposits, and finally the applications. The last row drops every invalid
    // entry (zero bill, zero or negative amount, unknown bill) instead of refusing them one by
    // one.
    struct Case {
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"{" + apps.substr(1), 400, "tx_id required"},
        {"{\"tx_id\":0" + apps, 400, "tx_id required"},
        {"{\"tx_id\":-4" + apps, 400, "tx_id required"},
        {"{\"tx_id\":99999" + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(deleted) + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(excluded) + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(income) + apps, 409, wrong_type},
        {"{\"tx_id\":" + id(transfer) + apps, 409, wrong_type},
        {"{\"tx_id\":" + id(payment) + apps, 409, wrong_type},
        {"{\"tx_id\":" + id(dep) + apps, 409, wrong_type},
        {"{\"tx_id\":" + id(incoming) + apps, 409, no_staging},
        {"{\"tx_id\":" + id(zero) + apps, 409, no_staging},
        {"{\"tx_id\":" + id(on_expense) + apps, 409, no_staging},
        {"{\"tx_id\":" + id(on_role) + apps, 409, no_staging},
        {"{\"tx_id\":" + id(no_splits) + apps, 409, no_staging},
        {"{\"tx_id\":" + id(smallest) + apps, 400, "withdrawal amount is outside the supported range"},
        {"{\"tx_id\":" + id(receivable) + apps, 409, "transaction is already used by accounts receivable"},
        {"{\"tx_id\":" + id(deposited) + apps, 409, in_deposit},
        {"{\"tx_id\":" + id(as_deposit) + apps, 409, in_deposit},
        {"{\"tx_id\":" + id(good) + "}", 400, "applications array required"},
        {"{\"tx_id\":" + id(good) + ",\"applications\":5}", 400, "applications array required"},
        {"{\"tx_id\":" + id(good) + ",\"applications\":[]}", 400, "no applicable bills"},
        {apply_body(good, "{\"bill_id\":0,\"amount_cents\":5}," + app(b, 0) + "," + app(b, -5) + "," + app(424242, 5)),
         400, "no applicable bills"},
    };
    for (const Case& c : cases) expect_refused("POST", "/api/bills/apply", c.body, c.status, c.message);
    // A draft, void or fully paid bill takes nothing either.
    test::Reply r = call_checked("POST", "/api/bills", "{\"name_id\":" + id(acme) + ",\"bill_date\":20260105,\"lines\":[" +
                                                            bline(supplies, 500) + "]}");
    ASSERT_EQ(r.status, 201u);
    int64_t draft = std::stoll(co.scalar("SELECT MAX(id) FROM bills"));
    int64_t voided = posted(bline(supplies, 500));
    ASSERT_EQ(call_checked("POST", path(voided, "/void")).status, 200u);
    // After b is fully paid, the draft, the void bill and b itself are all dropped, which leaves
    // nothing applicable.
    pay(b, "");
    expect_refused("POST", "/api/bills/apply", apply_body(good, app(draft, 5) + "," + app(voided, 5) + "," + app(b, 5)),
                   400, "no applicable bills");
    // A card charge is money out of a liability account: it applies.
    int64_t other = posted(bline(supplies, 500));
    // A charge out of a liability account has an outgoing balance-sheet split, so it is accepted.
    apply(on_card, app(other, 100));
}

// --- accrual books -----------------------------------------------------------------------------

TEST_F(BillPayments, AccrualPayMovesMoneyOutOfPayables) {
    // Accrual books send bills through payables. Posting credits payables and debits each line's
    // account.
    set_bookkeeping(true);
    int64_t ap = payables_id();
    // A bill without a ref: posted as "Bill", paid as "Bill payment".
    int64_t b = posted(bline(supplies, 8000));
    int64_t post = std::stoll(co.scalar("SELECT post_tx_id FROM bills WHERE id=" + id(b)));
    EXPECT_EQ(split_list(post), leg(ap, -8000) + " " + leg(supplies, 8000));
    EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=" + id(post)), "Bill");
    test::Reply r = pay(b, ",\"amount_cents\":5000,\"date\":20260201");
    int64_t tx = last_tx(b);
    // The payment reverses that posting: the bank is credited and payables is debited by the
    // amount paid.
    EXPECT_EQ(split_list(tx), leg(bank, -5000) + " " + leg(ap, 5000));
    // The fields expected here are: the request date, the memo "Bill payment", the bill_payment
    // type, an empty reference, acme as the name, name reviewed, reviewed by "bill" with a
    // timestamp, no review status, and a live transaction.
    EXPECT_EQ(tx_row(tx), "20260201|Bill payment|bill_payment||" + id(acme) + "|1|bill|1||1");
    EXPECT_EQ(co.scalar("SELECT group_concat(COALESCE(name_id,''),',') FROM splits WHERE tx_id=" + id(tx)),
              id(acme) + "," + id(acme));
    std::string line_id = co.scalar("SELECT id FROM bill_lines WHERE bill_id=" + id(b));
    // 8000 total less 5000 paid leaves 3000 remaining, so the bill is partially_paid.
    EXPECT_EQ(r.body, "{\"id\":" + id(b) + R"(,"ref":"","name_id":)" + id(acme) +
                          R"(,"vendor_name":"Acme","status":"posted","pay_status":"partially_paid","bill_date":20260105,)"
                          R"("due_date":0,"terms":"","memo":"","post_tx_id":)" + id(post) +
                          R"(,"total_cents":8000,"paid_cents":5000,"remaining_cents":3000,"lines":[{"id":)" + line_id +
                          R"(,"sort_order":0,"description":"","quantity_e4":10000,"unit_price_e4":800000,)"
                          R"("amount_cents":8000,"account_id":)" + id(supplies) +
                          R"(,"account_name":"Supplies"}],"payments":[{"id":)" + payment_of(b) + R"(,"tx_id":)" +
                          id(tx) + R"(,"amount_cents":5000,"date":20260201,"memo":"Bill payment"}]})");
    // The pay reply must be byte-for-byte what GET returns for the bill.
    EXPECT_EQ(r.body, call("GET", path(b, "")).body);

    // More than is owed pays what is owed: no extra, no credit. The date defaults to the bill's.
    r = pay(b, ",\"amount_cents\":10000", card);
    tx = last_tx(b);
    // Asking for 10000 when 3000 is owed moves only 3000 out of the card. The date then falls back
    // to the bill date 20260105, and no customer credit is created.
    EXPECT_EQ(split_list(tx), leg(card, -3000) + " " + leg(ap, 3000));
    EXPECT_EQ(co.scalar("SELECT date FROM transactions WHERE id=" + id(tx)), "20260105");
    EXPECT_NE(r.body.find(R"("pay_status":"paid",)"), std::string::npos) << r.body;
    // The payments array starts with the oldest payment by id.
    EXPECT_NE(r.body.find(R"(,"payments":[{"id":)" + payment_of(b) + ","), std::string::npos) << r.body;
    EXPECT_EQ(co.count("customer_credits"), 0);
    // A fully paid bill refuses another payment, even one without an amount.
    expect_refused("POST", path(b, "/pay"), "{\"account_id\":" + id(bank) + "}", 400, "bill is already fully paid");

    // With a ref, and paid in full without an amount.
    int64_t refd = posted(bline(travel, 2500), R"(,"ref":"B-7")");
    EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=(SELECT post_tx_id FROM bills WHERE id=" + id(refd) + ")"),
              "Bill B-7");
    pay(refd, "");
    // With a ref, the memos become "Bill B-7" and "Payment - Bill B-7", and the ref is also stored
    // as the transaction's reference. Payables then sum to zero: the 8000 and 2500 postings are
    // offset by payments of 5000, 3000 and 2500.
    EXPECT_EQ(tx_row(last_tx(refd)), "20260105|Payment - Bill B-7|bill_payment|B-7|" + id(acme) + "|1|bill|1||1");
    EXPECT_EQ(split_list(last_tx(refd)), leg(bank, -2500) + " " + leg(ap, 2500));
    // Payables hold what is still owed: nothing.
    EXPECT_EQ(co.scalar("SELECT SUM(amount_cents) FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE "
                        "t.deleted_at IS NULL AND s.account_id=" + id(ap)),
              "0");
}

TEST_F(BillPayments, AccrualApplyPaysInOrderReplacesAndFallsBackToReview) {
    set_bookkeeping(true);
    int64_t ap = payables_id();
    // Bills of 100.00, 50.00 and 30.00 against one 120.00 withdrawal.
    int64_t x = posted(bline(supplies, 10000), R"(,"ref":"X")"), y = posted(bline(travel, 5000), R"(,"ref":"Y")"),
            z = posted(bline(supplies, 3000), R"(,"ref":"Z")");
    int64_t w = withdrawal(bank, 12000);
    // Starts the withdrawal as pending with no payee, to show that apply names it and accepts it.
    co.exec("UPDATE transactions SET review_status='pending',name_id=NULL WHERE id=" + id(w));
    // Requests total 180.00, but applications are taken in the order given. X gets 10000, Y gets
    // only the 2000 left, and Z gets nothing.
    apply(w, app(x, 10000) + "," + app(y, 5000) + "," + app(z, 3000));
    EXPECT_EQ(co.scalar("SELECT group_concat(bill_id||':'||amount_cents,' ') FROM bill_payments"),
              id(x) + ":10000 " + id(y) + ":2000");
    EXPECT_EQ(split_list(w), leg(bank, -12000) + " " + leg(ap, 12000));
    // Paying bills from a single vendor names acme, marks the name reviewed and sets the review
    // status to accepted.
    EXPECT_EQ(tx_row(w), "20260110|Withdrawal|expense||" + id(acme) + "|1|bill|1|accepted|1");
    // avail_cents is the amount applied plus what the bill still owes. For Y that is 2000 + 3000 =
    // 5000, and for X it is 10000 + 0.
    EXPECT_EQ(call("GET", "/api/bills/tx-applications", "", ("tx_id=" + id(w)).c_str()).body,
              "[{\"bill_id\":" + id(x) +
                  R"(,"ref":"X","vendor_name":"Acme","amount_cents":10000,"total_cents":10000,"remaining_cents":0,)"
                  R"("avail_cents":10000},{"bill_id":)" + id(y) +
                  R"(,"ref":"Y","vendor_name":"Acme","amount_cents":2000,"total_cents":5000,"remaining_cents":3000,)"
                  R"("avail_cents":5000}])");
    // A zero or missing tx_id lists nothing rather than failing.
    EXPECT_EQ(call("GET", "/api/bills/tx-applications", "", "tx_id=0").body, "[]");
    EXPECT_EQ(call("GET", "/api/bills/tx-applications").body, "[]");
    EXPECT_NE(call("GET", path(y, "")).body.find(R"("pay_status":"partially_paid",)"), std::string::npos);

    // Re-applying replaces; a bill named twice is one payment; money left over waits for review.
    apply(w, app(y, 1000) + "," + app(y, 1500));
    // Applying again replaces the earlier applications. Y, named twice, becomes a single payment
    // of 1000 + 1500 = 2500.
    EXPECT_EQ(co.scalar("SELECT group_concat(bill_id||':'||amount_cents,' ') FROM bill_payments"), id(y) + ":2500");
    // The 12000 - 2500 = 9500 left over goes to uncategorized expense, and reviewed_at is cleared
    // so the withdrawal needs review again.
    EXPECT_EQ(split_list(w), leg(bank, -12000) + " " + leg(ap, 2500) + " " + leg(uncat_expense_id(), 9500));
    EXPECT_EQ(co.scalar("SELECT reviewed_at IS NULL FROM transactions WHERE id=" + id(w)), "1");

    // Each application object is read whole, however long.
    apply(w, "{\"bill_id\":" + id(x) + ",\"note\":\"" + std::string(300, 'n') + "\",\"amount_cents\":4321}");
    // The 300-character note comes before amount_cents, and the amount is still read.
    EXPECT_EQ(co.scalar("SELECT group_concat(bill_id||':'||amount_cents,' ') FROM bill_payments"), id(x) + ":4321");

    // Removing its only application leaves the withdrawal in the register, uncategorized and for review.
    ASSERT_EQ(call_checked("POST", path(x, "/unpay"), "{}").status, 200u);
    // Removing the withdrawal's only application keeps it live, but puts the whole amount back in
    // uncategorized expense and leaves it unreviewed.
    EXPECT_EQ(split_list(w), leg(bank, -12000) + " " + leg(uncat_expense_id(), 12000));
    EXPECT_EQ(co.scalar("SELECT (deleted_at IS NULL)||'|'||(reviewed_at IS NULL) FROM transactions WHERE id=" + id(w)),
              "1|1");
    EXPECT_EQ(co.count("bill_payments"), 0);
}

TEST_F(BillPayments, ApplyNamesThePayeeOnlyForOneVendor) {
    int64_t a = posted(bline(supplies, 1000)), other = posted(bline(supplies, 1000), "", birch);
    // The name is filled in only when it is NULL or already acme, and in those cases it is marked
    // reviewed. A different payee, such as Birch, keeps both its name and its review flag. When
    // two vendors are paid, a NULL name stays NULL.
    struct Case {
        std::string name;  // the withdrawal's name_id column
        int reviewed;
        bool both;
        std::string want;
    } cases[] = {
        {"NULL", 1, false, id(acme) + "|1"},
        {id(acme), 0, false, id(acme) + "|1"},
        {id(birch), 0, false, id(birch) + "|0"},
        {id(birch), 1, false, id(birch) + "|1"},
        {"NULL", 1, true, "|1"},
    };
    for (const Case& c : cases) {
        int64_t w = withdrawal(bank, 500);
        co.exec("UPDATE transactions SET name_id=" + c.name + ",name_reviewed=" + id(c.reviewed) + " WHERE id=" + id(w));
        apply(w, app(a, 100) + (c.both ? "," + app(other, 100) : std::string()));
        EXPECT_EQ(co.scalar("SELECT COALESCE(name_id,'')||'|'||name_reviewed FROM transactions WHERE id=" + id(w)),
                  c.want)
            << c.name << " " << c.both;
    }
}

// A recorded payment goes with its last application; one that still pays
// another bill is re-formed and stays.
TEST_F(BillPayments, UnpayRemovesARecordedPaymentOnlyWhenItPaysNothingElse) {
    for (bool accrual : {true, false}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t a = posted(bline(supplies, 1000)), b = posted(bline(travel, 600));
        pay(a, ",\"amount_cents\":300");
        pay(a, ",\"amount_cents\":200");
        // The first payment's transaction is deleted when that payment is removed by id. The
        // second payment remains.
        int64_t first = std::stoll(co.scalar("SELECT tx_id FROM bill_payments WHERE id=" + payment_of(a)));
        int64_t second = last_tx(a);
        // With no other bill involved, removing the payment deletes its transaction.
        ASSERT_EQ(call_checked("POST", path(a, "/unpay"), "{\"payment_id\":" + payment_of(a) + "}").status, 200u);
        EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(first)), "1");
        EXPECT_EQ(co.count("bill_payments WHERE bill_id=" + id(a)), 1);
        // The recorded payment now pays both bills.
        apply(second, app(a, 100) + "," + app(b, 100));
        // The second payment is re-applied to a and b for 100 each. Removing the newest payment of
        // a keeps the transaction, because it still pays b.
        ASSERT_EQ(call_checked("POST", path(a, "/unpay"), "{}").status, 200u);
        EXPECT_EQ(co.scalar("SELECT deleted_at IS NULL FROM transactions WHERE id=" + id(second)), "1");
        // The re-formed legs are bank -200, b's 100 (payables on accrual books, the travel line on
        // cash books) and 100 uncategorized. Removing b's payment afterwards deletes the
        // transaction.
        std::string rest = accrual ? leg(payables_id(), 100) : leg(travel, 100);
        EXPECT_EQ(split_list(second), leg(bank, -200) + " " + rest + " " + leg(uncat_expense_id(), 100));
        ASSERT_EQ(call_checked("POST", path(b, "/unpay"), "{}").status, 200u);
        EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(second)), "1");
    }
}

// Re-forming rebuilds every split but the staging split: a reconciliation's
// stamp on one of them is never silently taken away, while a stamp on the
// staging split alone does not stop an applied withdrawal being let go.
TEST_F(BillPayments, ReconciledPaymentsAreRefused) {
    for (bool accrual : {true, false}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t a = posted(bline(supplies, 1000)), b = posted(bline(travel, 500));
        // One 15.00 withdrawal pays both bills in full.
        int64_t w = withdrawal(bank, 1500);
        apply(w, app(a, 1000) + "," + app(b, 500));
        // Stamps the last derived leg. Any change that would rebuild the derived legs is then
        // refused.
        stamp(last_split(w));
        expect_refused("POST", path(a, "/unpay"), "{}", 409, kReconciled);
        expect_refused("POST", "/api/bills/apply", apply_body(w, app(a, 10)), 409, kReconciled);
        // On cash books, a bill's payments are spread together. Unpaying b, or applying another
        // withdrawal to b, would re-spread the stamped transaction, so both are refused.
        if (!accrual) {
            // Another payment on the bill would re-spread the stamped one.
            expect_refused("POST", path(b, "/unpay"), "{}", 409, kReconciled);
            int64_t other = withdrawal(bank, 200);
            expect_refused("POST", "/api/bills/apply", apply_body(other, app(b, 100)), 409, kReconciled);
        }
        // Clears every stamp so the next part starts unreconciled.
        co.exec("UPDATE splits SET reconciliation_id=NULL");

        // Only the money side is stamped: the application may go, the stamp stays.
        stamp(staging_split(w));
        // The staging split is kept when the transaction is re-formed, so the application can go.
        // Its stamp must survive.
        ASSERT_EQ(call_checked("POST", path(a, "/unpay"), "{}").status, 200u);
        EXPECT_EQ(co.scalar("SELECT reconciliation_id IS NOT NULL FROM splits WHERE id=" + id(staging_split(w))), "1");
        co.exec("UPDATE splits SET reconciliation_id=NULL");
    }
}

// --- cash books ------------------------------------------------------------------------------------

TEST_F(BillPayments, CashSpreadMatchesAnIndependentReckoning) {
    // Eight more expense accounts are used by the 128-line bill.
    std::vector<int64_t> expense;
    for (int i = 0; i < 8; i++) expense.push_back(account("Expense " + id(i), "expense"));
    // After each step, every payment transaction's legs are checked against the independent
    // reckoning, not only those of the step's own bill.
    auto step = [&](const char* what, const std::string& p, const std::string& request) {
        test::Reply r = call_checked("POST", p, request);
        ASSERT_EQ(r.status, 200u) << what << " " << r.body;
        expect_spread_matches(what);
    };
    auto payment = [&](int64_t cents) {
        return "{\"account_id\":" + id(bank) + ",\"amount_cents\":" + id(cents) + "}";
    };
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"three 1.00 lines",
         [&] {
             // Three 1.00 lines are paid 1.00, then 2.00. The first split is 34/33/33, with the
             // odd cent going to the first line.
             int64_t b = posted(lines({bline(supplies, 100), bline(travel, 100), bline(fees, 100)}), R"(,"ref":"T")");
             step("first 1.00", path(b, "/pay"), payment(100));
             EXPECT_EQ(split_list(last_tx(b)),
                       leg(bank, -100) + " " + leg(supplies, 34) + " " + leg(travel, 33) + " " + leg(fees, 33));
             EXPECT_EQ(tx_row(last_tx(b)), "20260105|Payment - Bill T|bill_payment|T|" + id(acme) + "|1|bill|1||1");
             // After 3.00 paid in total, each line is settled. The second payment holds 100-34=66,
             // 100-33=67 and 67.
             step("then 2.00", path(b, "/pay"), payment(200));
             EXPECT_EQ(split_list(last_tx(b)),
                       leg(bank, -200) + " " + leg(supplies, 66) + " " + leg(travel, 67) + " " + leg(fees, 67));
         }},
        {"128 lines of mixed signs, a cent, then the rest",
         [&] {
             std::string ls;
             for (int i = 0; i < 128; i++)
                 ls += (i ? "," : "") + bline(expense[i % 8], (i * 7919) % 1000 - (i % 3 == 0 ? 700 : 0) + 1);
             int64_t b = posted(ls);
             step("one cent", path(b, "/pay"), payment(1));
             step("a third", path(b, "/pay"), payment(12345));
             // 99999999 is more than is owed, so only what is left is paid. Each account's legs
             // must then total exactly its lines on the bill.
             step("the rest", path(b, "/pay"), payment(99999999));
             // Every account totals exactly its lines.
             for (int64_t acc : expense)
                 EXPECT_EQ(co.scalar("SELECT SUM(amount_cents) FROM splits WHERE account_id=" + id(acc) +
                                     " AND tx_id IN (SELECT tx_id FROM bill_payments WHERE bill_id=" + id(b) + ")"),
                           co.scalar("SELECT SUM(amount_cents) FROM bill_lines WHERE account_id=" + id(acc) +
                                     " AND bill_id=" + id(b)));
         }},
        {"a middle payment removed, then all, then void",
         [&] {
             int64_t b = posted(lines({bline(supplies, 333), bline(travel, 333), bline(fees, 334)}));
             // Payments of 101, 205 and 307 cents against a bill of 333/333/334. Then the middle
             // one is removed, then all, then the bill is voided, with the spread checked after
             // each step.
             for (int64_t c : {101, 205, 307}) step("pay", path(b, "/pay"), payment(c));
             step("unpay middle", path(b, "/unpay"), "{\"payment_id\":" + payment_of(b, 1) + "}");
             step("unpay all", path(b, "/unpay"), "{}");
             step("void", path(b, "/void"), "");
         }},
        {"a withdrawal over several bills, re-applied smaller, then let go",
         [&] {
             int64_t x = posted(lines({bline(supplies, 333), bline(travel, 333), bline(fees, 334)}));
             int64_t y = posted(lines({bline(fees, 999), bline(travel, 2)}), "", birch);
             step("pay x first", path(x, "/pay"), payment(250));
             int64_t w = withdrawal(bank, 1500);
             // x takes 500 and Birch's y takes 1000 from the 15.00 withdrawal. With all of it
             // applied, the withdrawal is reviewed by "bill".
             step("apply", "/api/bills/apply", apply_body(w, app(x, 500) + "," + app(y, 1000)));
             EXPECT_EQ(co.scalar("SELECT (reviewed_at IS NOT NULL)||reviewed_by FROM transactions WHERE id=" + id(w)),
                       "1bill");
             step("pay x again", path(x, "/pay"), payment(1));
             // The withdrawal's payment becomes x's newest: the cent paid after it moves to another line.
             int64_t later = last_tx(x);
             // Applying again with a smaller amount changes x's cumulative spread. That moves the
             // later one-cent payment's legs, and it puts the withdrawal back to unreviewed
             // because money is left over.
             std::string before = split_list(later);
             step("re-apply smaller", "/api/bills/apply", apply_body(w, app(x, 99)));
             EXPECT_NE(split_list(later), before);
             EXPECT_EQ(co.scalar("SELECT reviewed_at IS NULL FROM transactions WHERE id=" + id(w)), "1");
             // Removes the withdrawal's payment by id. The withdrawal returns to a live,
             // unreviewed, all-uncategorized entry.
             step("let go", path(x, "/unpay"),
                  "{\"payment_id\":" + co.scalar("SELECT id FROM bill_payments WHERE tx_id=" + id(w)) + "}");
             EXPECT_EQ(split_list(w), leg(bank, -1500) + " " + leg(uncat_expense_id(), 1500));
             EXPECT_EQ(co.scalar("SELECT (deleted_at IS NULL)||(reviewed_at IS NULL) FROM transactions WHERE id=" +
                                 id(w)),
                       "11");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// --- conversion to accrual books ------------------------------------------------------------------

// Per account and month, the cash-basis sums: the splits of cash books, the
// cash view of accrual books.
std::string cash_sums(const char* source) {
    // Renders each non-zero account-month total as "account@yyyymm=cents", where date/100 turns
    // 20260110 into 202601. The source is either the raw splits or the cash view.
    std::string out;
    for (const auto& r : rows(std::string("SELECT s.account_id,t.date/100,SUM(s.amount_cents) FROM ") + source +
                              " s JOIN transactions t ON t.id=s.tx_id WHERE t.deleted_at IS NULL GROUP BY "
                              "s.account_id,t.date/100 HAVING SUM(s.amount_cents)<>0 ORDER BY 1,2"))
        out += std::to_string(r[0]) + "@" + std::to_string(r[1]) + "=" + std::to_string(r[2]) + " ";
    return out;
}

TEST_F(BillPayments, ConversionPostsBillsAndPayablesHoldWhatTheyOwe) {
    int64_t full = posted(bline(supplies, 10000) + "," + bline(travel, 2000));
    int64_t part = posted(bline(fees, 8000)), unpaid = posted(bline(supplies, 4500));
    int64_t applied = posted(bline(travel, 6000), "", birch);
    test::Reply r = call_checked("POST", "/api/bills", "{\"name_id\":" + id(acme) + ",\"bill_date\":20260105,\"lines\":[" +
                                                            bline(supplies, 700) + "]}");
    ASSERT_EQ(r.status, 201u);
    int64_t draft = std::stoll(co.scalar("SELECT MAX(id) FROM bills"));
    int64_t voided = posted(bline(supplies, 900));
    ASSERT_EQ(call_checked("POST", path(voided, "/void")).status, 200u);
    // full totals 120.00 and is paid 50.00 and then 70.00. part totals 80.00 and is paid 30.00.
    pay(full, ",\"amount_cents\":5000,\"date\":20260110");
    pay(full, ",\"amount_cents\":7000,\"date\":20260215");
    pay(part, ",\"amount_cents\":3000,\"date\":20260301");
    int64_t w = withdrawal(bank, 7500, "expense", 20260320);
    // The 75.00 withdrawal pays Birch's 60.00 bill in full and leaves 15.00 over.
    apply(w, app(applied, 6000));
    // An invoice paid too, so that both families convert side by side.
    int64_t inv = issue(cents_line(services, 2000));
    ASSERT_EQ(call_checked("POST", "/api/invoices/" + id(inv) + "/pay",
                           "{\"account_id\":" + id(bank) + ",\"amount_cents\":500}")
                  .status,
              200u);
    // These sums, taken while the books are still on the cash basis, are what the cash view must
    // reproduce after conversion.
    std::string cash_before = cash_sums("splits");

    std::string before = dump_rows();
    test::Reply preview = call("GET", "/api/settings/convert");
    // ap_cents is part's 8000 - 3000 plus unpaid's 4500, giving 9500. ar_cents is the invoice's
    // 2000 - 500, giving 1500.
    EXPECT_EQ(preview.body, "{\"allowed\":true,\"invoices\":1,\"bills\":4,\"transactions\":5,\"ar_cents\":1500,"
                            "\"ap_cents\":9500,\"differences\":[],\"cash_unchanged\":true}");
    EXPECT_EQ(dump_rows(), before) << "the preview changed the books";

    expect_undo_round_trip("POST", "/api/settings/convert");
    ASSERT_EQ(call_checked("POST", "/api/settings/convert").status, 200u);
    int64_t ap = payables_id();
    // Posted bills are posted; drafts and void bills are not.
    for (int64_t b : {full, part, unpaid, applied})
        EXPECT_EQ(co.count("transactions WHERE deleted_at IS NULL AND tx_type='bill' AND id=(SELECT post_tx_id FROM "
                           "bills WHERE id=" + id(b) + ")"),
                  1)
            << b;
    // Only the four posted bills gain a posting. Drafts and void bills do not.
    EXPECT_EQ(co.count("bills WHERE post_tx_id IS NOT NULL AND id IN (" + id(draft) + "," + id(voided) + ")"), 0);
    // Every payment now moves money out of payables; the withdrawal keeps its leftover.
    EXPECT_EQ(split_list(std::stoll(co.scalar("SELECT MIN(tx_id) FROM bill_payments WHERE bill_id=" + id(full)))),
              leg(bank, -5000) + " " + leg(ap, 5000));
    // Paying a bill now credits the bank and debits payables, for the same amount as before.
    EXPECT_EQ(split_list(last_tx(part)), leg(bank, -3000) + " " + leg(ap, 3000));
    // 6000 goes to payables and the 1500 left over stays uncategorized.
    EXPECT_EQ(split_list(w), leg(bank, -7500) + " " + leg(ap, 6000) + " " + leg(uncat_expense_id(), 1500));
    // Every payment transaction still balances to zero.
    EXPECT_EQ(co.count("transactions t WHERE id IN (SELECT tx_id FROM bill_payments) AND (SELECT SUM(amount_cents) "
                       "FROM splits WHERE tx_id=t.id)<>0"),
              0);
    // Payables hold exactly what the bills still owe.
    EXPECT_EQ(co.scalar("SELECT SUM(s.amount_cents) FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE "
                        "t.deleted_at IS NULL AND s.account_id=" + id(ap)),
              "-9500");
    // The conversion's audit records one post_tx_id change for each of the four posted bills.
    EXPECT_EQ(co.scalar("SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                        "e.audit_operation_id=(SELECT MAX(id) FROM audit_operations WHERE action='config.convert') AND "
                        "c.entity_type='bill' AND c.field='post_tx_id'"),
              "4");
    // On the cash basis the converted books show what the cash books showed.
    ASSERT_TRUE(cash_view_refresh());
    // The view must be refreshed first. After that, its per-account monthly sums must equal the
    // cash books' sums from before the conversion.
    EXPECT_EQ(cash_sums("cash_view_splits"), cash_before);
}

// --- what each change records, and undo -----------------------------------------------------------------

TEST_F(BillPayments, PayApplyAndUnpayRecordTheirActionsAndUndoExactly) {
    int64_t first = posted(bline(supplies, 1000));
    pay(first, ",\"amount_cents\":100");
    apply(withdrawal(bank, 200), app(first, 200));
    ASSERT_EQ(call_checked("POST", path(first, "/unpay"), "{}").status, 200u);
    // Each action is listed in order with its summary and undo version 1.
    EXPECT_EQ(co.scalar("SELECT group_concat(x,' ') FROM (SELECT action||'|'||summary||'|'||undo_version AS x FROM "
                        "audit_operations ORDER BY id)"),
              "bill.create|Created bill|1 bill.post|Posted bill|1 bill.pay|Recorded bill payment|1 "
              "bill.apply|Applied withdrawal to bills|1 "
              "bill.unpay|Removed bill payment|1");

    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t b = posted(bline(supplies, 1001) + "," + bline(travel, 1002));
        // Pay, apply and both kinds of unpay are each checked for an exact undo on cash books and
        // on accrual books. On cash books, removing the first payment re-spreads every later one.
        expect_undo_round_trip("POST", path(b, "/pay"), "{\"account_id\":" + id(bank) + ",\"amount_cents\":700}");
        for (int64_t c : {300, 400, 500}) pay(b, ",\"amount_cents\":" + id(c));
        // Payments of 3.00, 4.00 and 5.00 are recorded first, so the withdrawal and the removals
        // act on a bill that already has several payments.
        int64_t w = withdrawal(bank, 2000);
        expect_undo_round_trip("POST", "/api/bills/apply", apply_body(w, app(b, 700)));
        apply(w, app(b, 700));
        // Removing the first payment re-spreads every later one on cash books.
        expect_undo_round_trip("POST", path(b, "/unpay"), "{\"payment_id\":" + payment_of(b) + "}");
        expect_undo_round_trip("POST", path(b, "/unpay"), "{}");
    }
}

}  // namespace
}  // namespace kesta
