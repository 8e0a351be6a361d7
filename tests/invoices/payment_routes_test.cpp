// Invoice payments: recording, removing and applying deposits on both kinds of
// books, every refusal (which must change nothing), what each change records
// and undoes, and on cash books the derived splits of every payment checked
// against an independent reckoning of the cumulative spread.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "invoice_books.h"
#include "invoices/payments.h"
#include "reference_legs.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::expect_undo_round_trip;
using test::rows;
using test::Rows;

// What the derived splits of a cash-book payment transaction should be: money
// not applied is the customer's credit when one is kept, else uncategorized
// income.
std::vector<std::string> reference_legs(int64_t tx) {
    // The callback names the account that takes money not applied to any invoice. Its argument is
    // ignored: the choice rests only on whether this transaction posts a live overpayment credit.
    return test::reference_legs(test::kInvoiceLegs, tx, [tx](int64_t) {
        // Only a credit of kind 'overpayment' that is not soft-deleted and is posted by this very
        // transaction counts. A deleted credit or a memo credit leaves the money as uncategorized
        // income.
        bool credit = !rows("SELECT 1 FROM customer_credits WHERE kind='overpayment' AND deleted_at IS NULL AND "
                            "post_tx_id=" + std::to_string(tx))
                           .empty();
        // Taking row 0 of the result assumes the system account for the role exists. An empty
        // result would index past the end.
        return rows(std::string("SELECT id FROM accounts WHERE system_role='") +
                    (credit ? "customer_credits" : "uncat_income") + "'")[0][0];
    });
}

// Fixture for the payment routes. On top of the invoice books, it adds an asset account that every
// helper payment is deposited to and a second customer name for the payee tests.
class Payments : public test::InvoiceBooks {
protected:
    void SetUp() override {
        // The base setup must run first, because the account and name inserts below use its
        // connection.
        InvoiceBooks::SetUp();
        // This asset account is the only deposit account the pay helper ever sends.
        bank = account("Checking", "asset");
        co.exec("INSERT INTO names(name) VALUES('Birch')");
        // A second name lets tests tell a one-customer application from a mixed one.
        birch = co.last_id();
    }
    // Builds "/api/invoices/<id><rest>". An empty rest addresses the invoice itself, as the GET at
    // the end of the accrual overpayment test does.
    static std::string path(int64_t inv, const char* rest) { return "/api/invoices/" + id(inv) + rest; }
    // Always sends this fixture's bank as account_id. The members text is spliced in after it and
    // must start with a comma. An empty string sends no amount, and the tests rely on that paying
    // the invoice in full, as "paid" below shows.
    test::Reply pay(int64_t inv, const std::string& members) {
        test::Reply r = call_checked("POST", path(inv, "/pay"), "{\"account_id\":" + id(bank) + members + "}");
        EXPECT_EQ(r.status, 200u) << r.body;
        return r;
    }
    // The transaction of the invoice's newest payment.
    int64_t last_tx(int64_t inv) {
        // Ordering by id descending picks the most recently inserted payment row. std::stoll
        // throws if the invoice has no payment, because the scalar is then empty.
        return std::stoll(
            co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(inv) + " ORDER BY id DESC LIMIT 1"));
    }
    int64_t role(const char* r) { return role_account_id(r); }
    // Formats a split as "account:cents", the same form split_list joins with spaces, so whole
    // split lists can be compared as strings.
    std::string leg(int64_t account, int64_t cents) { return id(account) + ":" + id(cents); }
    // Every live payment transaction's derived splits equal the reference legs.
    void expect_spread_matches(const std::string& when) {
        // DISTINCT is needed because one deposit applied to several invoices is a single
        // transaction with several payment rows. Payments removed by unpay have no row, so they
        // drop out of the check.
        for (const auto& t : rows("SELECT DISTINCT p.tx_id FROM invoice_payments p ORDER BY 1")) {
            std::vector<std::string> have;
            Rows splits = rows("SELECT account_id,amount_cents FROM splits WHERE tx_id=" + id(t[0]) + " ORDER BY id");
            // Index 0, the lowest split id, is skipped: that is the staging split. Only the
            // derived legs after it are compared.
            for (size_t i = 1; i < splits.size(); i++) have.push_back(leg(splits[i][0], splits[i][1]));
            EXPECT_EQ(have, reference_legs(t[0])) << when << ": transaction " << t[0];
        }
    }
    // Zero until SetUp fills them.
    int64_t bank = 0, birch = 0;
};

// --- refusals ------------------------------------------------------------------------------

TEST_F(Payments, PayRefusesInOrderAndChangesNothing) {
    // Three invoices, each meeting a different check: an open one with a 100.00 balance, a draft
    // that was never issued, and one paid in full just below.
    int64_t open = issue(cents_line(services, 10000));
    int64_t draft = create(body(cents_line(services, 500)));
    int64_t paid = issue(cents_line(services, 300));
    pay(paid, "");
    // Shared fragment that supplies a valid deposit account, so later cases can get past the
    // account checks.
    std::string acct = ",\"account_id\":" + id(bank);
    // The cases are ordered so that each one passes every earlier check and fails exactly the
    // next. The table therefore pins down the order in which the route tests its input.
    struct Case {
        int64_t inv;
        std::string members;
        unsigned status;
        const char* message;
    } cases[] = {
        {999, acct, 404, "not found"},
        {draft, "", 409, "only an issued invoice can take a payment"},
        {open, ",\"amount_cents\":0", 400, "account_id (deposit account) required"},
        {open, ",\"account_id\":" + id(services), 400, "deposit account must be an asset or liability account"},
        {open, ",\"account_id\":" + id(undeposited_id()), 400, "deposit account must be an asset or liability account"},
        {open, ",\"account_id\":987654", 400, "deposit account must be an asset or liability account"},
        {paid, ",\"account_id\":" + id(services), 400, "deposit account must be an asset or liability account"},
        {paid, acct + ",\"amount_cents\":0", 400, "invoice is already fully paid"},
        {open, acct + ",\"amount_cents\":0", 400, "amount_cents must be positive"},
        {open, acct + ",\"amount_cents\":-5", 400, "amount_cents must be positive"},
        {open, acct + ",\"amount_cents\":null", 400, "amount_cents must be positive"},
        {open, acct + ",\"date\":20260230", 400, "invalid date"},
        {open, ",\"hold\":true,\"account_id\":1,\"date\":18991231", 400, "invalid date"},
    };
    // Every body opens with an unrelated "x" member so that each case's members can begin with a
    // comma. An unknown key is evidently ignored, since it does not change which refusal comes
    // back.
    for (const Case& c : cases)
        expect_refused("POST", path(c.inv, "/pay"), "{\"x\":0" + c.members + "}", c.status, c.message);
}

TEST_F(Payments, UnpayRefusesInOrderAndChangesNothing) {
    // "none" never takes a payment until the foreign-id checks are done. "inv" takes a 4.00
    // partial payment.
    int64_t none = issue(cents_line(services, 1000));
    int64_t inv = issue(cents_line(services, 1000));
    pay(inv, ",\"amount_cents\":400");
    int64_t first = last_tx(inv);
    // The payment row id, which unpay accepts as payment_id.
    std::string first_payment = co.scalar("SELECT id FROM invoice_payments WHERE tx_id=" + id(first));
    expect_refused("POST", path(999, "/unpay"), "{}", 404, "not found");
    // With no payment_id given and no payments, the route answers 409 rather than 404: the invoice
    // exists but has nothing to remove.
    expect_refused("POST", path(none, "/unpay"), "{}", 409, "invoice has no payments to undo");
    // Another invoice's payment is not this invoice's to remove.
    expect_refused("POST", path(none, "/unpay"), "{\"payment_id\":" + first_payment + "}", 409,
                   "invoice has no payments to undo");
    // Once "none" has a payment of its own, the foreign id is looked up among that invoice's
    // payments and is not found. The answer turns from 409 to 404.
    pay(none, ",\"amount_cents\":100");
    expect_refused("POST", path(none, "/unpay"), "{\"payment_id\":" + first_payment + "}", 404, "not found");

    // Reconciled before in a deposit before a used credit.
    pay(inv, ",\"amount_cents\":900,\"credit_extra\":true");
    int64_t second = last_tx(inv);
    // A reconciliation stamp on the lowest split of the first payment's transaction makes that
    // payment reconciled.
    co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(bank) +
            ",20261231,0)");
    co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) +
            " WHERE id=(SELECT MIN(id) FROM splits WHERE tx_id=" + id(first) + ")");
    // A hand-made deposit that holds the second payment's transaction as an item.
    co.exec("INSERT INTO transactions(date,tx_type) VALUES(20260120,'deposit')");
    int64_t dep = co.last_id();
    co.exec("INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(" + id(dep) + "," + id(second) +
            ",900)");
    // Spends 1.00 of the credit the second payment left, so that payment also has a used credit.
    co.exec("INSERT INTO transactions(date,tx_type) VALUES(20260121,'credit_apply')");
    int64_t use = co.last_id();
    co.exec(
        "INSERT INTO credit_applications(credit_id,tx_id,amount_cents) VALUES((SELECT id FROM customer_credits "
        "WHERE post_tx_id=" +
        id(second) + ")," + id(use) + ",100)");
    const std::string msg_rec = "its transaction is reconciled — remove it from the reconciliation first";
    const std::string msg_dep = "the payment is in a deposit — remove the deposit from Payments to deposit first";
    const std::string msg_used = "the credit left from this payment has been used — remove where it was applied first";
    std::string second_payment = co.scalar("SELECT id FROM invoice_payments WHERE tx_id=" + id(second));
    // Without payment_id every payment is in scope. The first payment's reconciliation is met
    // before anything else.
    expect_refused("POST", path(inv, "/unpay"), "{}", 409, msg_rec);
    expect_refused("POST", path(inv, "/unpay"), "{\"payment_id\":" + first_payment + "}", 409, msg_rec);
    // The second payment is both in a deposit and has a used credit. The deposit is reported
    // first.
    expect_refused("POST", path(inv, "/unpay"), "{\"payment_id\":" + second_payment + "}", 409, msg_dep);
    // Each blocker is cleared in turn, so the next one in order surfaces.
    co.exec("DELETE FROM deposit_items");
    expect_refused("POST", path(inv, "/unpay"), "{\"payment_id\":" + second_payment + "}", 409, msg_used);
    co.exec("DELETE FROM credit_applications");
    // With the deposit item and the credit use gone, the same request succeeds. This shows nothing
    // else was blocking it.
    EXPECT_EQ(call_checked("POST", path(inv, "/unpay"), "{\"payment_id\":" + second_payment + "}").status, 200u);
}

TEST_F(Payments, ApplyRefusesInOrderAndChangesNothing) {
    int64_t inv = issue(cents_line(services, 1000));
    // A valid income deposit for the cases that get past the transaction checks.
    int64_t good = deposit(bank, 500);
    // Inserts a transaction dated 2026-01-10 with a single split. A non-empty extra adds the
    // review_status column and its value to the same insert.
    auto tx = [&](const char* type, int64_t account, int64_t cents, const char* extra = "") {
        co.exec(std::string("INSERT INTO transactions(date,tx_type") + (*extra ? ",review_status" : "") +
                ") VALUES(20260110,'" + type + "'" + (*extra ? std::string(",'") + extra + "'" : "") + ")");
        int64_t t = co.last_id();
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(t) + "," + id(account) + "," +
                id(cents) + ")");
        return t;
    };
    int64_t deleted = tx("income", bank, 100);
    // deleted_at is set on the row itself, so only the soft-delete hides it.
    co.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + id(deleted));
    int64_t excluded = tx("income", bank, 100, "excluded");
    // The expense and transfer types fail the type check before any split is examined.
    int64_t expense = tx("expense", bank, 100), transfer = tx("transfer", bank, 100);
    // Each has an income type but fails the staging-split check. One has money going out of the
    // bank; the other has its only split on an income account.
    int64_t outgoing = tx("income", bank, -100), on_income = tx("income", services, 100);
    // A 'payment' transaction passes the type check, but its one split on the undeposited-funds
    // account is not accepted as a staging split.
    int64_t held = tx("payment", undeposited_id(), 100);
    int64_t billed = tx("income", bank, 100);
    // A bill payment that uses the transaction ties it to payables.
    co.exec("INSERT INTO bills(name_id,bill_date) VALUES(" + id(acme) + ",20260101)");
    co.exec("INSERT INTO bill_payments(bill_id,tx_id,amount_cents) VALUES(" + id(co.last_id()) + "," + id(billed) +
            ",100)");
    // "deposited" is an item inside a deposit, while "as_deposit" is the deposit itself. Both are
    // refused with the same message.
    int64_t deposited = tx("income", bank, 100), as_deposit = tx("income", bank, 100);
    co.exec("INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(" + id(as_deposit) + "," +
            id(deposited) + ",100)");
    // Used by payables and in a deposit: payables is said first.
    co.exec("INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(" + id(as_deposit) + "," +
            id(billed) + ",100)");
    // An overpayment credit posted by this transaction, half of it (0.50) already spent by a
    // credit_apply transaction.
    int64_t credited = tx("income", bank, 100);
    co.exec("INSERT INTO customer_credits(kind,name_id,status,issue_date,post_tx_id) VALUES('overpayment'," + id(acme) +
            ",'issued',20260110," + id(credited) + ")");
    int64_t credit = co.last_id(), use = tx("credit_apply", bank, -50);
    co.exec("INSERT INTO credit_applications(credit_id,tx_id,amount_cents) VALUES(" + id(credit) + "," + id(use) +
            ",50)");

    // The applications member with its closing brace, ready to follow a tx_id. substr(1) drops the
    // leading comma when no tx_id precedes it.
    std::string apps = ",\"applications\":[{\"invoice_id\":" + id(inv) + ",\"amount_cents\":100}]}";
    const std::string msg_staging = "transaction does not have an incoming balance-sheet staging split";
    struct Case {
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"{" + apps.substr(1), 400, "tx_id required"},
        {"{\"tx_id\":0" + apps, 400, "tx_id required"},
        {"{\"tx_id\":99999" + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(deleted) + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(excluded) + apps, 404, "transaction not found"},
        {"{\"tx_id\":" + id(expense) + apps, 409, "only an income transaction can be applied to invoices"},
        {"{\"tx_id\":" + id(transfer) + apps, 409, "only an income transaction can be applied to invoices"},
        {"{\"tx_id\":" + id(outgoing) + apps, 409, msg_staging},
        {"{\"tx_id\":" + id(on_income) + apps, 409, msg_staging},
        {"{\"tx_id\":" + id(held) + apps, 409, msg_staging},
        {"{\"tx_id\":" + id(billed) + apps, 409, "transaction is already used by accounts payable"},
        {"{\"tx_id\":" + id(deposited) + apps, 409,
         "part of a deposit — remove the deposit from Payments to deposit first"},
        {"{\"tx_id\":" + id(as_deposit) + apps, 409,
         "part of a deposit — remove the deposit from Payments to deposit first"},
        {"{\"tx_id\":" + id(credited) + apps, 409,
         "the credit left from this payment has been used — remove where it was applied first"},
        {"{\"tx_id\":" + id(good) + "}", 400, "applications array required"},
        {"{\"tx_id\":" + id(good) + ",\"applications\":5}", 400, "applications array required"},
        {"{\"tx_id\":" + id(good) + ",\"applications\":[]}", 400, "no applicable invoices"},
        {"{\"tx_id\":" + id(good) + ",\"applications\":[{\"invoice_id\":0,\"amount_cents\":5},{\"invoice_id\":" +
             id(inv) + ",\"amount_cents\":0},{\"invoice_id\":424242,\"amount_cents\":5}]}",
         400, "no applicable invoices"},
    };
    // All of these go through the one apply route.
    for (const Case& c : cases) expect_refused("POST", "/api/invoices/apply", c.body, c.status, c.message);
    // A draft or fully paid invoice takes nothing either.
    int64_t draft = create(body(cents_line(services, 500)));
    // Paying the open invoice in full makes it the fully paid half of the last case.
    pay(inv, "");
    expect_refused("POST", "/api/invoices/apply",
                   "{\"tx_id\":" + id(good) + ",\"applications\":[{\"invoice_id\":" + id(draft) +
                       ",\"amount_cents\":5},{\"invoice_id\":" + id(inv) + ",\"amount_cents\":5}]}",
                   400, "no applicable invoices");
}

// Re-forming rebuilds every split but the staging split: a reconciliation's
// stamp on one of them is never silently taken away.
TEST_F(Payments, ReformingNeverTakesAReconciliationStamp) {
    const std::string msg = "its transaction is reconciled — remove it from the reconciliation first";
    // Each stamp gets a fresh reconciliation on the bank account, marking one split as reconciled.
    auto stamp = [&](int64_t split) {
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(bank) +
                ",20261231,0)");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + " WHERE id=" + id(split));
    };
    // Both kinds of books are checked in one test. Invoices and deposits from the first pass stay
    // in the store during the second.
    for (bool accrual : {true, false}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t a = issue(cents_line(services, 1000)), b = issue(cents_line(goods, 500));
        // 15.00 covers both invoices exactly, so the deposit carries two payments and no
        // remainder.
        int64_t dep = deposit(bank, 1500);
        ASSERT_EQ(call_checked("POST", "/api/invoices/apply",
                               "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(a) +
                                   ",\"amount_cents\":1000},{\"invoice_id\":" + id(b) + ",\"amount_cents\":500}]}")
                      .status,
                  200u);
        // The newest split of the deposit is one of the rebuilt legs, not the staging split. It is
        // the kind of split re-forming would replace.
        stamp(std::stoll(co.scalar("SELECT MAX(id) FROM splits WHERE tx_id=" + id(dep))));
        std::string pa = co.scalar("SELECT id FROM invoice_payments WHERE invoice_id=" + id(a));
        // Removing one of the deposit's payments would rebuild the stamped transaction, so it is
        // refused.
        expect_refused("POST", path(a, "/unpay"), "{\"payment_id\":" + pa + "}", 409, msg);
        // Re-applying the same deposit differently is refused for the same reason.
        expect_refused("POST", "/api/invoices/apply",
                       "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(a) +
                           ",\"amount_cents\":10}]}",
                       409, msg);
        // Only on cash books does a payment's spread depend on the invoice's other payments. On
        // accrual books a new payment leaves the stamped deposit's legs as they are.
        if (!accrual) {
            // Another deposit applied to the invoice would re-spread the stamped one.
            int64_t other = deposit(bank, 200);
            expect_refused("POST", "/api/invoices/apply",
                           "{\"tx_id\":" + id(other) + ",\"applications\":[{\"invoice_id\":" + id(b) +
                               ",\"amount_cents\":100}]}",
                           409, msg);
        }
        // Clearing every stamp lets the next bookkeeping mode start with nothing reconciled.
        co.exec("UPDATE splits SET reconciliation_id=NULL");
    }
}

// Rebuilding a payment whose legs already match writes nothing.
TEST_F(Payments, MatchingLegsAreLeftAlone) {
    // Two lines of 1.00 and 2.00, so a 1.00 payment spreads over both.
    int64_t inv = issue(cents_line(services, 100) + "," + cents_line(goods, 200));
    pay(inv, ",\"amount_cents\":100");
    int64_t first = last_tx(inv);
    // A marker value. Any rewrite that re-reviewed the transaction would replace it.
    co.exec("UPDATE transactions SET reviewed_at=12345 WHERE id=" + id(first));
    // Split ids and global ids together. Deleting and reinserting identical legs would still
    // change this string.
    std::string before = co.scalar("SELECT group_concat(id||':'||global_id,' ') FROM splits WHERE tx_id=" + id(first));
    pay(inv, ",\"amount_cents\":50");
    std::string second = co.scalar("SELECT MAX(id) FROM invoice_payments");
    // Removing the later payment triggers a rebuild of the invoice's other payments. The first
    // one's cumulative share is unchanged, so its rows must stay exactly as they were.
    ASSERT_EQ(call_checked("POST", path(inv, "/unpay"), "{\"payment_id\":" + second + "}").status, 200u);
    EXPECT_EQ(co.scalar("SELECT group_concat(id||':'||global_id,' ') FROM splits WHERE tx_id=" + id(first)), before);
    EXPECT_EQ(co.scalar("SELECT reviewed_at FROM transactions WHERE id=" + id(first)), "12345");
}

TEST_F(Payments, PathsAndMethods) {
    int64_t inv = issue(cents_line(services, 100));
    // Each route is sent a method it does not serve. tx-applications answers only GET, as the
    // accrual apply test shows.
    for (auto [method, p] : {std::pair<const char*, std::string>{"GET", path(inv, "/pay")},
                             {"PUT", path(inv, "/unpay")},
                             {"GET", "/api/invoices/apply"},
                             {"POST", "/api/invoices/tx-applications"}})
        expect_refused(method, p, "{}", 405, "method not allowed");
}

// --- accrual books -----------------------------------------------------------------------------

TEST_F(Payments, AccrualOverpaymentIsKeptAsCreditOnlyWhenAsked) {
    set_bookkeeping(true);
    // Two identical 100.00 invoices. One is overpaid without credit_extra, the other with it.
    int64_t plain = issue(cents_line(services, 10000)), extra = issue(cents_line(services, 10000));
    pay(plain, ",\"amount_cents\":15000,\"date\":20260201");
    int64_t tx = last_tx(plain);
    // Without credit_extra the payment row is capped at the invoice's 100.00 and the bank leg is
    // 100.00 too, not the 150.00 asked for.
    EXPECT_EQ(co.scalar("SELECT amount_cents FROM invoice_payments WHERE invoice_id=" + id(plain)), "10000");
    EXPECT_EQ(split_list(tx), leg(bank, 10000) + " " + leg(role("ar"), -10000));
    // The payment transaction is named after the invoice's customer and number, and is marked as
    // already reviewed by the invoice.
    EXPECT_EQ(co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||reference||'|'||name_id||'|'||name_reviewed||'|'||"
                        "reviewed_by||'|'||(reviewed_at IS NOT NULL) FROM transactions WHERE id=" +
                        id(tx)),
              "20260201|Payment - Invoice 1000|payment|1000|" + id(acme) + "|1|invoice|1");

    test::Reply r = pay(extra, ",\"amount_cents\":15000,\"credit_extra\":true");
    tx = last_tx(extra);
    // With credit_extra the bank takes the whole 150.00. Receivables take 100.00 and customer
    // credits the other 50.00.
    EXPECT_EQ(split_list(tx),
              leg(bank, 15000) + " " + leg(role("ar"), -10000) + " " + leg(role("customer_credits"), -5000));
    // The credit's issue date, 20260105, is the same date the payment took when none was sent.
    EXPECT_EQ(
        co.scalar("SELECT kind||'|'||status||'|'||name_id||'|'||issue_date||'|'||post_tx_id FROM customer_credits"),
        "overpayment|issued|" + id(acme) + "|20260105|" + id(tx));
    EXPECT_EQ(co.scalar("SELECT reviewed_at IS NOT NULL FROM transactions WHERE id=" + id(tx)), "1");
    std::string payment = co.scalar("SELECT id FROM invoice_payments WHERE tx_id=" + id(tx));
    // The answer is the full invoice with the new payment listed.
    EXPECT_NE(r.body.find(",\"paid_cents\":10000,\"remaining_cents\":0,"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(",\"payments\":[{\"id\":" + payment + ",\"tx_id\":" + id(tx) +
                          ",\"amount_cents\":10000,\"date\":20260105,\"memo\":\"Payment - Invoice 1001\"}]}"),
              std::string::npos)
        << r.body;
    // The pay reply is byte for byte what a GET of the invoice returns.
    EXPECT_EQ(r.body, call("GET", path(extra, "")).body);

    // Removing the payment removes its transaction and lets the credit go.
    call_checked("POST", path(extra, "/unpay"), "{}");
    // The transaction is soft-deleted, not removed: its splits remain, unchanged, under the
    // deleted row.
    EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(tx)), "1");
    EXPECT_EQ(split_list(tx),
              leg(bank, 15000) + " " + leg(role("ar"), -10000) + " " + leg(role("customer_credits"), -5000));
    // The credit is soft-deleted and unlinked from the deleted posting.
    EXPECT_EQ(co.scalar("SELECT (deleted_at IS NOT NULL)||'|'||COALESCE(post_tx_id,'null') FROM customer_credits"),
              "1|null");
    EXPECT_EQ(co.count("invoice_payments WHERE invoice_id=" + id(extra)), 0);
}

TEST_F(Payments, HeldPaymentGoesToPaymentsToDepositWhateverTheAccount) {
    // The same hold request is checked on cash and accrual books.
    for (bool accrual : {false, true}) {
        set_bookkeeping(accrual);
        int64_t inv = issue(cents_line(services, 2500));
        // The account given is an income account, which the refusal cases show is never accepted
        // as a deposit account. With hold set it is ignored.
        test::Reply r = call_checked("POST", path(inv, "/pay"),
                                     "{\"hold\":true,\"account_id\":" + id(services) + ",\"date\":20260301}");
        ASSERT_EQ(r.status, 200u) << r.body;
        // Only the first split is compared, since the legs after it differ between cash and
        // accrual books.
        EXPECT_EQ(split_list(last_tx(inv)).substr(0, leg(undeposited_id(), 2500).size()), leg(undeposited_id(), 2500));
    }
}

TEST_F(Payments, AccrualApplyPaysInOrderReplacesAndFallsBackToReview) {
    set_bookkeeping(true);
    // 100.00 + 250.00 + 50.00 = 400.00 owed against a 300.00 deposit.
    int64_t a = issue(cents_line(services, 10000)), b = issue(cents_line(goods, 25000)),
            c = issue(cents_line(services, 5000));
    int64_t dep = deposit(bank, 30000);
    // The deposit starts pending and unnamed, so the test can see apply review and name it.
    co.exec("UPDATE transactions SET review_status='pending',name_id=NULL WHERE id=" + id(dep));
    std::string apps = "[{\"invoice_id\":" + id(a) + ",\"amount_cents\":10000},{\"invoice_id\":" + id(b) +
                       ",\"amount_cents\":25000},{\"invoice_id\":" + id(c) + ",\"amount_cents\":5000}]";
    test::Reply r =
        call_checked("POST", "/api/invoices/apply", "{\"tx_id\":" + id(dep) + ",\"applications\":" + apps + "}");
    // Applications are honoured in the order given: a takes 100.00, b takes the remaining 200.00
    // of its 250.00, and c gets nothing.
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(split_list(dep), leg(bank, 30000) + " " + leg(role("ar"), -30000));
    EXPECT_EQ(co.scalar("SELECT review_status||'|'||name_id||'|'||name_reviewed||'|'||(reviewed_at IS NOT NULL) FROM "
                        "transactions WHERE id=" +
                        id(dep)),
              "accepted|" + id(acme) + "|1|1");
    // avail_cents is remaining plus what this deposit applied. For b that is 50.00 + 200.00 =
    // 250.00. c, which got nothing, is not listed.
    EXPECT_EQ(call("GET", "/api/invoices/tx-applications", "", ("tx_id=" + id(dep)).c_str()).body,
              "[{\"invoice_id\":" + id(a) +
                  ",\"number\":\"1000\",\"customer_name\":\"Acme\",\"amount_cents\":10000,\"total_cents\":10000,"
                  "\"remaining_cents\":0,\"avail_cents\":10000},{\"invoice_id\":" +
                  id(b) +
                  ",\"number\":\"1001\",\"customer_name\":\"Acme\",\"amount_cents\":20000,\"total_cents\":25000,"
                  "\"remaining_cents\":5000,\"avail_cents\":25000}]");
    // A zero or missing tx_id yields an empty list, not an error.
    EXPECT_EQ(call("GET", "/api/invoices/tx-applications", "", "tx_id=0").body, "[]");
    EXPECT_EQ(call("GET", "/api/invoices/tx-applications").body, "[]");

    // Re-applying a smaller amount replaces, and a remainder kept as credit is reviewed.
    EXPECT_EQ(call_checked("POST", "/api/invoices/apply",
                           "{\"tx_id\":" + id(dep) + ",\"credit_remainder\":true,\"applications\":[{\"invoice_id\":" +
                               id(b) + ",\"amount_cents\":7000}]}")
                  .status,
              200u);
    // The new application replaces both earlier payment rows rather than adding to them.
    EXPECT_EQ(co.scalar("SELECT group_concat(invoice_id||':'||amount_cents) FROM invoice_payments"), id(b) + ":7000");
    // 300.00 - 70.00 = 230.00 is kept as the customer's credit because credit_remainder was sent.
    EXPECT_EQ(split_list(dep),
              leg(bank, 30000) + " " + leg(role("ar"), -7000) + " " + leg(role("customer_credits"), -23000));
    EXPECT_EQ(co.count("customer_credits WHERE deleted_at IS NULL AND post_tx_id=" + id(dep)), 1);

    // Removing its only application leaves the deposit in the register for review.
    EXPECT_EQ(call_checked("POST", path(b, "/unpay"), "{}").status, 200u);
    // With no application left, the whole deposit falls to uncategorized income. The transaction
    // stays live and its review stamp is cleared.
    EXPECT_EQ(split_list(dep), leg(bank, 30000) + " " + leg(uncat_income_id(), -30000));
    EXPECT_EQ(
        co.scalar("SELECT (deleted_at IS NULL)||'|'||(reviewed_at IS NULL) FROM transactions WHERE id=" + id(dep)),
        "1|1");
    // The remainder credit goes along with the last application.
    EXPECT_EQ(co.count("customer_credits WHERE deleted_at IS NULL"), 0);
}

TEST_F(Payments, ApplyNamesThePayeeOnlyForOneCustomer) {
    // a belongs to the fixture's customer. "other" is issued to Birch through the send route.
    int64_t a = issue(cents_line(services, 1000));
    int64_t other = create("{\"lines\":[" + cents_line(services, 1000) + "],\"name_id\":" + id(birch) +
                           ",\"issue_date\":20260105}");
    call_checked("POST", path(other, "/send"));
    struct Case {
        std::string name;  // the deposit's name_id column
        int reviewed;
        bool both;
        std::string want;
    } cases[] = {
        {"NULL", 1, false, id(acme) + "|1"},
        {id(acme), 0, false, id(acme) + "|1"},
        {id(birch), 0, false, id(birch) + "|0"},
        {"NULL", 1, true, "|1"},
    };
    for (const Case& c : cases) {
        int64_t dep = deposit(bank, 500);
        // c.name is spliced in raw, so "NULL" reaches the SQL as a literal null.
        co.exec("UPDATE transactions SET name_id=" + c.name + ",name_reviewed=" + id(c.reviewed) +
                " WHERE id=" + id(dep));
        std::string apps = "[{\"invoice_id\":" + id(a) + ",\"amount_cents\":100}" +
                           (c.both ? ",{\"invoice_id\":" + id(other) + ",\"amount_cents\":100}" : std::string()) + "]";
        EXPECT_EQ(
            call_checked("POST", "/api/invoices/apply", "{\"tx_id\":" + id(dep) + ",\"applications\":" + apps + "}")
                .status,
            200u);
        EXPECT_EQ(co.scalar("SELECT COALESCE(name_id,'')||'|'||name_reviewed FROM transactions WHERE id=" + id(dep)),
                  c.want)
            << c.name << " " << c.both;
    }
}

TEST_F(Payments, ReformAllPaymentsForTheConversion) {
    // The payments below are made before the switch to accrual books.
    int64_t a = issue(cents_line(services, 1000)), b = issue(cents_line(goods, 2000));
    pay(a, ",\"amount_cents\":400");
    // 25.00 against a 20.00 invoice, with the 5.00 excess kept as credit.
    pay(b, ",\"amount_cents\":2500,\"credit_extra\":true");
    int64_t dep = deposit(bank, 900);
    // a takes 6.00 of its remaining 6.00. b is already fully paid, so its 9.00 is not applied.
    call_checked("POST", "/api/invoices/apply",
                 "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(a) +
                     ",\"amount_cents\":600},{\"invoice_id\":" + id(b) + ",\"amount_cents\":900}]}");
    set_bookkeeping(true);
    // The count is of payment transactions rebuilt: the two direct payments and the deposit.
    EXPECT_EQ(invoice_reform_all_payments(), 3);
    // The 3.00 not applied goes to uncategorized income because no credit_remainder was sent.
    EXPECT_EQ(split_list(dep), leg(bank, 900) + " " + leg(role("ar"), -600) + " " + leg(uncat_income_id(), -300));
    EXPECT_EQ(split_list(last_tx(b)),
              leg(bank, 2500) + " " + leg(role("ar"), -2000) + " " + leg(role("customer_credits"), -500));
}

TEST_F(Payments, RemovingACreditsUseOpensTheCreditAgain) {
    // A credit memo's use on an invoice, as the credit routes write it.
    int64_t inv = issue(cents_line(services, 1000));
    // The memo's posting moves 10.00 into customer credits against the services account.
    co.exec("INSERT INTO transactions(date,memo,tx_type,name_id) VALUES(20260101,'Credit memo','credit_memo'," +
            id(acme) + ")");
    int64_t posting = co.last_id();
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(posting) + "," +
            id(customer_credits_id()) + ",-1000),(" + id(posting) + "," + id(services) + ",1000)");
    co.exec("INSERT INTO customer_credits(kind,number,name_id,status,issue_date,post_tx_id) VALUES('memo','CM-1000'," +
            id(acme) + ",'issued',20260101," + id(posting) + ")");
    int64_t credit = co.last_id();
    // The use transaction is recorded both as an invoice payment and as the credit's application,
    // for 4.00.
    co.exec("INSERT INTO transactions(date,memo,tx_type,name_id) VALUES(20260111,'Credit','credit_apply'," + id(acme) +
            ")");
    int64_t use = co.last_id();
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(use) + "," + id(customer_credits_id()) +
            ",400)");
    co.exec("INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) VALUES(" + id(inv) + "," + id(use) + ",400)");
    co.exec("INSERT INTO credit_applications(credit_id,tx_id,amount_cents) VALUES(" + id(credit) + "," + id(use) +
            ",400)");
    // The round trip shows the unpay and its undo restore the store exactly. Only then is it done
    // for good.
    expect_undo_round_trip("POST", path(inv, "/unpay"), "{}");
    ASSERT_EQ(call_checked("POST", path(inv, "/unpay"), "{}").status, 200u);
    EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(use)), "1");
    // With the application row gone, the memo's full 10.00 is open again.
    EXPECT_EQ(co.count("credit_applications"), 0);
}

// --- cash books ------------------------------------------------------------------------------------

TEST_F(Payments, CashSpreadMatchesAnIndependentReckoning) {
    int64_t fees = account("Fees", "income");
    std::vector<int64_t> income;
    // Eight income accounts that the 128-line case cycles through.
    for (int i = 0; i < 8; i++) income.push_back(account("Income " + id(i), "income"));
    auto lines = [](std::initializer_list<std::string> ls) {
        std::string s;
        for (const std::string& l : ls) s += (s.empty() ? "" : ",") + l;
        return s;
    };
    // After every successful call, every payment transaction in the store is re-checked, including
    // those left from earlier cases.
    auto step = [&](const char* what, const std::string& p, const std::string& request) {
        test::Reply r = call_checked("POST", p, request);
        ASSERT_EQ(r.status, 200u) << what << " " << r.body;
        expect_spread_matches(what);
    };
    // The invoice argument is ignored. Only the deposit account and amount go into the body.
    auto payment = [&](int64_t, int64_t cents, const std::string& extra = "") {
        return "{\"account_id\":" + id(bank) + ",\"amount_cents\":" + id(cents) + extra + "}";
    };
    // The tax rate used by the tax-line case.
    int64_t rate = tax_rate("State", 82500);
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"three 1.00 lines",
         [&] {
             // Three lines of 1.00 each make the rounding visible.
             int64_t inv = issue(lines({cents_line(services, 100), cents_line(goods, 100), cents_line(fees, 100)}));
             step("first 1.00", path(inv, "/pay"), payment(inv, 100));
             // 1.00 over three equal lines gives 0.34, 0.33 and 0.33, with the odd cent on the
             // first line.
             EXPECT_EQ(split_list(last_tx(inv)),
                       leg(bank, 100) + " " + leg(services, -34) + " " + leg(goods, -33) + " " + leg(fees, -33));
             step("then 2.00", path(inv, "/pay"), payment(inv, 200));
             // The spread is cumulative. After 3.00 in all, each line has 1.00, so the second
             // payment gives 0.66, 0.67 and 0.67, making up what the first one rounded.
             EXPECT_EQ(split_list(last_tx(inv)),
                       leg(bank, 200) + " " + leg(services, -66) + " " + leg(goods, -67) + " " + leg(fees, -67));
         }},
        {"128 lines of mixed signs, a cent, then the rest",
         [&] {
             std::string ls;
             for (int i = 0; i < 128; i++)
                 ls += (i ? "," : "") + cents_line(income[i % 8], (i * 7919) % 1000 - (i % 3 == 0 ? 700 : 0) + 1);
             int64_t inv = issue(ls);
             step("one cent", path(inv, "/pay"), payment(inv, 1));
             step("a third", path(inv, "/pay"), payment(inv, 12345));
             // The oversized amount pays whatever is left and leaves money not applied to any
             // line.
             step("the rest", path(inv, "/pay"), payment(inv, 99999999));
         }},
        {"a tax line, partial payments to the total",
         [&] {
             // Only the services line is taxable.
             int64_t inv = issue(lines({cents_line(services, 7001, true), cents_line(goods, 2999)}),
                                 ",\"tax_rate_id\":" + id(rate));
             step("part", path(inv, "/pay"), payment(inv, 3333));
             step("part", path(inv, "/pay"), payment(inv, 3333));
             step("rest", path(inv, "/pay"), payment(inv, 100000));
             // Every line totals exactly its amount, tax included.
             std::string txs = "(SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(inv) + ")";
             // However the three payments are cut, the per-account sums come out to the exact line
             // amounts and the exact tax.
             EXPECT_EQ(co.scalar("SELECT SUM(amount_cents) FROM splits WHERE account_id=" + id(services) +
                                 " AND tx_id IN " + txs),
                       "-7001");
             EXPECT_EQ(co.scalar("SELECT SUM(amount_cents) FROM splits WHERE account_id=" + id(goods) +
                                 " AND tx_id IN " + txs),
                       "-2999");
             EXPECT_EQ(co.scalar("SELECT SUM(amount_cents) FROM splits WHERE account_id=" + id(sales_tax_payable_id()) +
                                 " AND tx_id IN " + txs),
                       "-578");
         }},
        {"a middle payment removed, then all, then void",
         [&] {
             int64_t inv = issue(lines({cents_line(services, 333), cents_line(goods, 333), cents_line(fees, 334)}));
             // 1.01, 2.05 and 3.07 make 6.13 of 10.00, leaving the invoice part paid.
             for (int64_t c : {101, 205, 307}) step("pay", path(inv, "/pay"), payment(inv, c));
             std::string middle = co.scalar("SELECT id FROM invoice_payments WHERE invoice_id=" + id(inv) +
                                            " ORDER BY id LIMIT 1 OFFSET 1");
             // Removing the middle payment changes what precedes the last one, so that payment
             // must be re-spread.
             step("unpay middle", path(inv, "/unpay"), "{\"payment_id\":" + middle + "}");
             step("unpay all", path(inv, "/unpay"), "{}");
             // By now no payments remain, so the spread check after voiding covers only other
             // cases' payments.
             step("void", path(inv, "/void"), "");
         }},
        {"an overpayment kept as credit",
         [&] {
             int64_t inv = issue(lines({cents_line(services, 1000), cents_line(goods, 500)}));
             // 20.00 on a 15.00 invoice, with the 5.00 kept as credit.
             step("overpay", path(inv, "/pay"), payment(inv, 2000, ",\"credit_extra\":true"));
             EXPECT_EQ(co.scalar("SELECT reviewed_at IS NOT NULL FROM transactions WHERE id=" + id(last_tx(inv))), "1");
         }},
        {"a deposit over several invoices, re-applied smaller",
         [&] {
             int64_t x = issue(lines({cents_line(services, 333), cents_line(goods, 333), cents_line(fees, 334)}));
             // x is 10.00 and y is 10.01.
             int64_t y = issue(lines({cents_line(fees, 999), cents_line(goods, 2)}));
             step("pay x first", path(x, "/pay"), payment(x, 250));
             int64_t dep = deposit(bank, 1500);
             std::string both = "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(x) +
                                ",\"amount_cents\":500},{\"invoice_id\":" + id(y) + ",\"amount_cents\":1000}]}";
             // One deposit spreads over both invoices, after x's earlier 2.50.
             step("apply", "/api/invoices/apply", both);
             step("pay x again", path(x, "/pay"), payment(x, 1));
             // The deposit's payment becomes x's newest: the cent paid after it moves to another line.
             int64_t later = last_tx(x);
             // The split list as it stood before the re-apply.
             std::string before = split_list(later);
             step("re-apply smaller", "/api/invoices/apply",
                  "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(x) + ",\"amount_cents\":99}]}");
             EXPECT_NE(split_list(later), before);
             // The smaller re-apply leaves 14.01 unapplied with no credit_remainder. The deposit
             // comes back unreviewed.
             EXPECT_EQ(co.scalar("SELECT reviewed_at IS NULL FROM transactions WHERE id=" + id(dep)), "1");
         }},
        {"a held payment",
         [&] {
             int64_t inv = issue(lines({cents_line(services, 100), cents_line(goods, 200)}));
             // A held payment needs no account_id at all.
             step("hold", path(inv, "/pay"), "{\"hold\":true,\"amount_cents\":150}");
             step("rest", path(inv, "/pay"), payment(inv, 150));
         }},
    };
    // The cases share the store and run in order. Each later spread check still covers every
    // earlier case's payments.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// --- undo -------------------------------------------------------------------------------------------

TEST_F(Payments, PayApplyAndUnpayUndoExactly) {
    // Each undo check runs on both kinds of books. The accrual pass builds on invoices left by the
    // cash pass.
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        // An invoice of 20.03, split over two lines.
        int64_t inv = issue(cents_line(services, 1001) + "," + cents_line(goods, 1002));
        // Overpaying 50.00 with credit_extra touches the payment, the transaction and a new
        // credit. The undo must restore all of them.
        expect_undo_round_trip("POST", path(inv, "/pay"),
                               "{\"account_id\":" + id(bank) + ",\"amount_cents\":5000,\"credit_extra\":true}");
        // Three kept payments make 12.00, so later removals have others to re-spread on cash
        // books.
        for (int64_t c : {300, 400, 500}) pay(inv, ",\"amount_cents\":" + id(c));
        int64_t dep = deposit(bank, 2000);
        expect_undo_round_trip("POST", "/api/invoices/apply",
                               "{\"tx_id\":" + id(dep) +
                                   ",\"credit_remainder\":true,\"applications\":[{\"invoice_id\":" + id(inv) +
                                   ",\"amount_cents\":700}]}");
        // The same apply done for real, without credit_remainder, so the unpay round trips below
        // include the deposit's payment.
        ASSERT_EQ(call_checked("POST", "/api/invoices/apply",
                               "{\"tx_id\":" + id(dep) + ",\"applications\":[{\"invoice_id\":" + id(inv) +
                                   ",\"amount_cents\":700}]}")
                      .status,
                  200u);
        // Removing the first payment re-spreads every later one on cash books.
        std::string first = co.scalar("SELECT MIN(id) FROM invoice_payments WHERE invoice_id=" + id(inv));
        expect_undo_round_trip("POST", path(inv, "/unpay"), "{\"payment_id\":" + first + "}");
        // With no payment_id, every remaining payment of the invoice is removed and then undone.
        expect_undo_round_trip("POST", path(inv, "/unpay"), "{}");
    }
}

}  // namespace
}  // namespace kesta
