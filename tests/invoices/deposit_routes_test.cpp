// Deposits of held payments: the waiting list, making a deposit, matching a
// bank transaction, removing either kind, every refusal (which must change
// nothing), the exact undo of each change, and the payments a deposit holds
// staying put until it is removed.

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
using test::expect_undo_round_trip;

const std::string kReconciled = "its transaction is reconciled — remove it from the reconciliation first";
const std::string kNotWaiting = "a payment is not waiting in Payments to deposit";
const std::string kPartOfDeposit = "part of a deposit — remove the deposit from Payments to deposit first";

class Deposits : public test::InvoiceBooks {
protected:
    void SetUp() override {
        InvoiceBooks::SetUp();
        bank = account("Checking", "asset");
        card = account("Card", "liability");
    }
    // A payment of cents held on Payments to deposit, for an invoice of its own;
    // returns the payment transaction.
    int64_t held(int64_t cents, int64_t date = 20260110) {
        int64_t inv = issue(cents_line(services, cents));
        test::Reply r = call_checked("POST", "/api/invoices/" + id(inv) + "/pay",
                                     "{\"hold\":true,\"date\":" + id(date) + "}");
        EXPECT_EQ(r.status, 200u) << r.body;
        return std::stoll(co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(inv)));
    }
    static std::string list(const std::vector<int64_t>& ids) {
        std::string s = "[";
        for (int64_t v : ids) s += (s.size() > 1 ? "," : "") + id(v);
        return s + "]";
    }
    std::string make_body(const std::vector<int64_t>& payments, const std::string& extra = "") const {
        return "{\"account_id\":" + id(bank) + ",\"date\":20260115" + extra + ",\"payments\":" + list(payments) + "}";
    }
    static std::string match_body(int64_t tx, const std::vector<int64_t>& payments) {
        return "{\"tx_id\":" + id(tx) + ",\"payments\":" + list(payments) + "}";
    }
    // An imported bank deposit still waiting in the review queue.
    int64_t imported(int64_t cents) {
        int64_t tx = deposit(bank, cents);
        co.exec("UPDATE transactions SET review_status='pending',reviewed_at=NULL WHERE id=" + id(tx));
        return tx;
    }
    int64_t make(const std::vector<int64_t>& payments) {
        test::Reply r = call_checked("POST", "/api/deposits", make_body(payments));
        EXPECT_EQ(r.status, 201u) << r.body;
        return std::stoll(co.scalar("SELECT MAX(deposit_tx_id) FROM deposit_items"));
    }
    void reconcile(const std::string& split_condition) {
        co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(bank) +
                ",20261231,0)");
        co.exec("UPDATE splits SET reconciliation_id=" + id(co.last_id()) + " WHERE " + split_condition);
    }
    std::string waiting() { return call("GET", "/api/deposits/waiting").body; }
    std::string leg(int64_t account, int64_t cents) const { return id(account) + ":" + id(cents); }
    int64_t bank = 0, card = 0;
};

// --- making a deposit -----------------------------------------------------------------------

TEST_F(Deposits, HeldPaymentsWaitAndOneDepositTakesThemToTheBank) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        // The first round's payments are in its deposit, so only these wait.
        int64_t later = held(6000, 20260112);
        int64_t earlier = held(4000, 20260111);
        std::string memo_later = co.scalar("SELECT memo FROM transactions WHERE id=" + id(later));
        std::string memo_earlier = co.scalar("SELECT memo FROM transactions WHERE id=" + id(earlier));
        std::string ref_later = co.scalar("SELECT reference FROM transactions WHERE id=" + id(later));
        std::string ref_earlier = co.scalar("SELECT reference FROM transactions WHERE id=" + id(earlier));
        EXPECT_EQ(waiting(), "[{\"tx_id\":" + id(earlier) + ",\"date\":20260111,\"memo\":\"" + memo_earlier +
                                 "\",\"reference\":\"" + ref_earlier + "\",\"name\":\"Acme\",\"amount_cents\":4000},"
                                 "{\"tx_id\":" + id(later) + ",\"date\":20260112,\"memo\":\"" + memo_later +
                                 "\",\"reference\":\"" + ref_later + "\",\"name\":\"Acme\",\"amount_cents\":6000}]");

        test::Reply r = call_checked("POST", "/api/deposits", make_body({later, earlier}));
        ASSERT_EQ(r.status, 201u) << r.body;
        std::string tx = co.scalar("SELECT MAX(deposit_tx_id) FROM deposit_items");
        EXPECT_EQ(r.body, "{\"tx_id\":" + tx + ",\"amount_cents\":10000}");
        EXPECT_EQ(split_list(std::stoll(tx)), leg(bank, 10000) + " " + leg(undeposited_id(), -10000));
        EXPECT_EQ(co.scalar("SELECT date||'|'||memo||'|'||tx_type||'|'||name_reviewed||'|'||reviewed_by||'|'||"
                            "(reviewed_at IS NOT NULL) FROM transactions WHERE id=" + tx),
                  "20260115|Deposit|deposit|1|deposit|1");
        EXPECT_EQ(co.scalar("SELECT group_concat(payment_tx_id||':'||amount_cents,' ') FROM (SELECT * FROM "
                            "deposit_items WHERE deposit_tx_id=" + tx + " ORDER BY id)"),
                  id(later) + ":6000 " + id(earlier) + ":4000");
        EXPECT_EQ(waiting(), "[]");
        EXPECT_EQ(role_balance("undeposited"), 0);
    }
}

TEST_F(Deposits, MakingTakesTheLimitsOfItsMembers) {
    int64_t a = held(1234), b = held(1);
    // A memo of exactly 2000 characters (two bytes each), the last day the
    // date may carry, and a liability account.
    std::string memo;
    for (int i = 0; i < 2000; i++) memo += "é";
    test::Reply r = call_checked("POST", "/api/deposits",
                                 "{\"account_id\":" + id(card) + ",\"date\":99991231,\"memo\":\"" + memo +
                                     "\",\"payments\":[ " + id(a) + " ,\n" + id(b) + " ]}");
    ASSERT_EQ(r.status, 201u) << r.body;
    std::string tx = co.scalar("SELECT MAX(deposit_tx_id) FROM deposit_items");
    EXPECT_EQ(r.body, "{\"tx_id\":" + tx + ",\"amount_cents\":1235}");
    EXPECT_EQ(co.scalar("SELECT memo FROM transactions WHERE id=" + tx), memo);
    EXPECT_EQ(split_list(std::stoll(tx)), leg(card, 1235) + " " + leg(undeposited_id(), -1235));
}

TEST_F(Deposits, MakingRefusesInOrderAndChangesNothing) {
    int64_t p = held(4000), q = held(6000);
    int64_t gone = held(500);
    co.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + id(gone));
    int64_t taken = held(700);
    make({taken});
    int64_t plain = deposit(bank, 900);
    std::string many, too_many;
    for (int i = 1; i <= 500; i++) many += (i > 1 ? "," : "") + id(900000 + i);
    too_many = many + ",999999";
    std::string acct = "\"account_id\":" + id(bank), date = ",\"date\":20260115", pay = ",\"payments\":[" + id(p) + "]";
    std::string memo;
    for (int i = 0; i < 2001; i++) memo += "m";
    struct Case {
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"{" + date.substr(1) + pay + "}", 400, "account_id (bank account) required"},
        {"{\"account_id\":" + id(services) + date + pay + "}", 400, "account_id (bank account) required"},
        {"{\"account_id\":" + id(undeposited_id()) + date + pay + "}", 400, "account_id (bank account) required"},
        {"{\"account_id\":987654" + date + pay + "}", 400, "account_id (bank account) required"},
        {"{" + acct + pay + "}", 400, "date required"},
        {"{" + acct + ",\"date\":20260230" + pay + "}", 400, "date required"},
        {"{" + acct + ",\"date\":18991231" + pay + "}", 400, "date required"},
        {"{" + acct + ",\"date\":100000101" + pay + "}", 400, "date required"},
        {"{" + acct + date + ",\"memo\":\"" + memo + "\"" + pay + "}", 400,
         "memo is too long (at most 2000 characters)"},
        {"{" + acct + date + "}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":\"[" + id(p) + "]\"}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + id(p) + "," + id(p) + "]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + id(p) + ",0]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[-" + id(p) + "]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + id(p) + ".5]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + id(p) + "e0]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[\"" + id(p) + "\"]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + id(p) + ",null]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[99999999999999999999]}", 400, "payments required"},
        {"{" + acct + date + ",\"payments\":[" + too_many + "]}", 400, "payments required"},
        // 500 is within the limit: the ids are read, and are not waiting.
        {"{" + acct + date + ",\"payments\":[" + many + "]}", 409, kNotWaiting},
        {"{" + acct + date + ",\"payments\":[" + id(p) + ",999999]}", 409, kNotWaiting},
        {"{" + acct + date + ",\"payments\":[" + id(q) + "," + id(gone) + "]}", 409, kNotWaiting},
        {"{" + acct + date + ",\"payments\":[" + id(taken) + "]}", 409, kNotWaiting},
        {"{" + acct + date + ",\"payments\":[" + id(plain) + "]}", 409, kNotWaiting},
    };
    for (const Case& c : cases) expect_refused("POST", "/api/deposits", c.body, c.status, c.message);
}

// --- matching a bank transaction ----------------------------------------------------------------

TEST_F(Deposits, MatchingKeepsTheImportedMoneyAndReplacesTheRest) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t p = held(4000), q = held(6000);
        int64_t short_one = imported(9999);
        expect_refused("POST", "/api/deposits/match", match_body(short_one, {p, q}), 409,
                       "the payments do not add up to the deposit");
        int64_t tx = imported(10000);
        std::string staging = co.scalar("SELECT MIN(id) FROM splits WHERE tx_id=" + id(tx));
        // Only the staging split is reconciled: it stays as it is.
        reconcile("id=" + staging);
        test::Reply r = call_checked("POST", "/api/deposits/match", match_body(tx, {p, q}));
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(r.body, "{\"tx_id\":" + id(tx) + ",\"amount_cents\":10000}");
        EXPECT_EQ(split_list(tx), leg(bank, 10000) + " " + leg(undeposited_id(), -10000));
        EXPECT_EQ(co.scalar("SELECT MIN(id)||':'||(SELECT reconciliation_id IS NOT NULL FROM splits WHERE id=" +
                            staging + ") FROM splits WHERE tx_id=" + id(tx)),
                  staging + ":1");
        EXPECT_EQ(co.scalar("SELECT review_status||'|'||reviewed_by||'|'||(reviewed_at IS NOT NULL)||'|'||tx_type "
                            "FROM transactions WHERE id=" + id(tx)),
                  "accepted|deposit|1|income");
        EXPECT_EQ(co.count("deposit_items WHERE deposit_tx_id=" + id(tx)), 2);
        EXPECT_EQ(waiting(), "[]");
    }
}

TEST_F(Deposits, MatchingRefusesInOrderAndChangesNothing) {
    int64_t p = held(5000);
    int64_t in_review = imported(5000);
    int64_t gone = deposit(bank, 5000);
    co.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + id(gone));
    int64_t excluded = imported(5000);
    co.exec("UPDATE transactions SET review_status='excluded' WHERE id=" + id(excluded));
    int64_t spent = deposit(bank, -5000);
    int64_t into_income = deposit(services, 5000);
    co.exec("INSERT INTO transactions(date,tx_type) VALUES(20260110,'income')");
    int64_t empty = co.last_id();
    int64_t linked = deposit(bank, 5000);
    co.exec("UPDATE transactions SET transfer_id=" + id(spent) + " WHERE id=" + id(linked));
    int64_t inv = issue(cents_line(services, 5000));
    int64_t applied = deposit(bank, 5000);
    ASSERT_EQ(call_checked("POST", "/api/invoices/apply",
                           "{\"tx_id\":" + id(applied) + ",\"applications\":[{\"invoice_id\":" + id(inv) +
                               ",\"amount_cents\":5000}]}")
                  .status,
              200u);
    int64_t other = held(5000);
    int64_t made = make({other});
    int64_t reconciled = deposit(bank, 5000);
    reconcile("id=(SELECT MAX(id) FROM splits WHERE tx_id=" + id(reconciled) + ")");
    int64_t not_held = deposit(bank, 5000);
    struct Case {
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"{\"payments\":[" + id(p) + "]}", 400, "tx_id required"},
        {"{\"tx_id\":0,\"payments\":[" + id(p) + "]}", 400, "tx_id required"},
        {"{\"tx_id\":" + id(in_review) + "}", 400, "payments required"},
        {"{\"tx_id\":" + id(in_review) + ",\"payments\":[" + id(p) + "," + id(p) + "]}", 400, "payments required"},
        {match_body(in_review, {p, in_review}), 400, "a deposit cannot take itself"},
        {match_body(999999, {p}), 404, "transaction not found"},
        {match_body(gone, {p}), 404, "transaction not found"},
        {match_body(excluded, {p}), 404, "transaction not found"},
        {match_body(spent, {p}), 409, "only money coming into a bank account can be a deposit"},
        {match_body(into_income, {p}), 409, "only money coming into a bank account can be a deposit"},
        {match_body(empty, {p}), 409, "only money coming into a bank account can be a deposit"},
        {match_body(other, {p}), 409, "only money coming into a bank account can be a deposit"},
        {match_body(linked, {p}), 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {match_body(applied, {p}), 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {match_body(made, {p}), 409,
         "the transaction already pays invoices or bills, or is a deposit, transfer, or credit"},
        {match_body(reconciled, {p}), 409, kReconciled},
        {match_body(in_review, {other}), 409, kNotWaiting},
        {match_body(in_review, {not_held}), 409, kNotWaiting},
        {match_body(in_review, {p, 999999}), 409, kNotWaiting},
    };
    for (const Case& c : cases) expect_refused("POST", "/api/deposits/match", c.body, c.status, c.message);
}

// --- removing a deposit ---------------------------------------------------------------------------

TEST_F(Deposits, RemovingPutsThePaymentsBackToWaiting) {
    int64_t p = held(4000), q = held(6000);
    std::string before = waiting();
    int64_t made = make({p, q});
    // The deposit lists the payments it took, as they waited.
    EXPECT_EQ(call("GET", "/api/deposits/" + id(made)).body, before);
    test::Reply r = call_checked("POST", "/api/deposits/" + id(made) + "/remove");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(call("GET", "/api/deposits/" + id(made)).body, "{\"error\":\"deposit not found\"}");
    EXPECT_EQ(co.scalar("SELECT deleted_at IS NOT NULL FROM transactions WHERE id=" + id(made)), "1");
    EXPECT_EQ(co.count("deposit_items"), 0);
    EXPECT_EQ(waiting(), before);

    int64_t tx = imported(10000);
    ASSERT_EQ(call_checked("POST", "/api/deposits/match", match_body(tx, {p, q})).status, 200u);
    r = call_checked("POST", "/api/deposits/" + id(tx) + "/remove");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}");
    // The bank money stays in the register, uncategorized and unreviewed.
    EXPECT_EQ(split_list(tx), leg(bank, 10000) + " " + leg(uncat_income_id(), -10000));
    EXPECT_EQ(co.scalar("SELECT (deleted_at IS NULL)||'|'||(reviewed_at IS NULL) FROM transactions WHERE id=" + id(tx)),
              "1|1");
    EXPECT_EQ(waiting(), before);
}

TEST_F(Deposits, RemovingRefusesAndChangesNothing) {
    int64_t p = held(4000), q = held(6000);
    int64_t made = make({p});
    int64_t matched = imported(6000);
    ASSERT_EQ(call_checked("POST", "/api/deposits/match", match_body(matched, {q})).status, 200u);
    int64_t plain = deposit(bank, 100);
    auto path = [](int64_t tx) { return "/api/deposits/" + id(tx) + "/remove"; };
    expect_refused("POST", path(999999), "", 404, "deposit not found");
    expect_refused("POST", path(plain), "", 404, "deposit not found");
    expect_refused("POST", path(p), "", 404, "deposit not found");
    // A made deposit goes whole: any stamped split refuses, its bank side too.
    reconcile("tx_id=" + id(made) + " AND account_id=" + id(bank));
    expect_refused("POST", path(made), "", 409, kReconciled);
    // A matched transaction keeps its staging split, whose stamp may stay.
    reconcile("id=(SELECT MAX(id) FROM splits WHERE tx_id=" + id(matched) + ")");
    expect_refused("POST", path(matched), "", 409, kReconciled);
    co.exec("UPDATE splits SET reconciliation_id=NULL WHERE tx_id=" + id(matched));
    reconcile("id=(SELECT MIN(id) FROM splits WHERE tx_id=" + id(matched) + ")");
    EXPECT_EQ(call_checked("POST", path(matched)).status, 200u);
    EXPECT_EQ(co.scalar("SELECT reconciliation_id IS NOT NULL FROM splits WHERE id=(SELECT MIN(id) FROM splits "
                        "WHERE tx_id=" + id(matched) + ")"),
              "1");
}

TEST_F(Deposits, UnknownPathsAndWrongMethods) {
    int64_t made = make({held(100)});
    struct Case {
        const char* method;
        std::string path;
        unsigned status;
        const char* message;
    } cases[] = {
        {"GET", "/api/deposits", 405, "method not allowed"},
        {"POST", "/api/deposits/waiting", 405, "method not allowed"},
        {"GET", "/api/deposits/match", 405, "method not allowed"},
        {"DELETE", "/api/deposits/" + std::to_string(made) + "/remove", 405, "method not allowed"},
        {"PUT", "/api/deposits/" + std::to_string(made), 405, "method not allowed"},
        {"GET", "/api/deposits/" + std::to_string(made + 1000), 404, "deposit not found"},
        {"POST", "/api/deposits/" + std::to_string(made) + "/undo", 404, "not found"},
        {"POST", "/api/deposits/0/remove", 404, "not found"},
        {"POST", "/api/deposits/other", 404, "not found"},
    };
    for (const Case& c : cases) expect_refused(c.method, c.path, "{}", c.status, c.message);
}

// A write failing late leaves nothing half-done: the request is rolled back
// with its audit operation.
TEST_F(Deposits, AFailedWriteRollsBackWithItsAudit) {
    int64_t p = held(4000), q = held(6000);
    int64_t made = make({q});
    int64_t tx = imported(4000);
    struct Case {
        const char* trigger;
        std::string path, body;
    } cases[] = {
        {"BEFORE INSERT ON deposit_items BEGIN SELECT RAISE(ABORT,'no'); END", "/api/deposits", make_body({p})},
        {"BEFORE INSERT ON deposit_items BEGIN SELECT RAISE(ABORT,'no'); END", "/api/deposits/match",
         match_body(tx, {p})},
        {"BEFORE UPDATE OF deleted_at ON transactions BEGIN SELECT RAISE(ABORT,'no'); END",
         "/api/deposits/" + id(made) + "/remove", ""},
    };
    for (const Case& c : cases) {
        co.exec(std::string("CREATE TRIGGER fail_write ") + c.trigger);
        expect_refused("POST", c.path, c.body, 500, "db error");
        co.exec("DROP TRIGGER fail_write");
    }
}

// --- undo, and what a deposit holds ---------------------------------------------------------------

TEST_F(Deposits, EachChangeUndoesExactly) {
    for (bool accrual : {false, true}) {
        SCOPED_TRACE(accrual ? "accrual" : "cash");
        set_bookkeeping(accrual);
        int64_t p = held(4000), q = held(6000);
        expect_undo_round_trip("POST", "/api/deposits", make_body({p, q}, ",\"memo\":\"Friday\""));
        int64_t tx = imported(10000);
        expect_undo_round_trip("POST", "/api/deposits/match", match_body(tx, {p, q}));
        int64_t made = make({p, q});
        expect_undo_round_trip("POST", "/api/deposits/" + id(made) + "/remove");
        ASSERT_EQ(call_checked("POST", "/api/deposits/" + id(made) + "/remove").status, 200u);
        ASSERT_EQ(call_checked("POST", "/api/deposits/match", match_body(tx, {p, q})).status, 200u);
        expect_undo_round_trip("POST", "/api/deposits/" + id(tx) + "/remove");
        ASSERT_EQ(call_checked("POST", "/api/deposits/" + id(tx) + "/remove").status, 200u);
    }
}

TEST_F(Deposits, DepositedPaymentsStayUntilTheDepositGoes) {
    int64_t inv = issue(cents_line(services, 2500));
    ASSERT_EQ(call_checked("POST", "/api/invoices/" + id(inv) + "/pay", "{\"hold\":true}").status, 200u);
    std::string pay_op = co.scalar("SELECT MAX(id) FROM audit_operations WHERE action='invoice.pay'");
    int64_t p = std::stoll(co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(inv)));
    int64_t made = make({p});
    std::string make_op = co.scalar("SELECT MAX(id) FROM audit_operations WHERE action='deposit.create'");
    expect_refused("POST", "/api/invoices/" + id(inv) + "/unpay", "{}", 409,
                   "the payment is in a deposit — remove the deposit from Payments to deposit first");
    expect_refused("POST", "/api/history/" + pay_op + "/undo", "", 409, kPartOfDeposit);

    // Removed, then deposited anew: undoing the removal would put the payment
    // in two deposits.
    ASSERT_EQ(call_checked("POST", "/api/deposits/" + id(made) + "/remove").status, 200u);
    std::string remove_op = co.scalar("SELECT MAX(id) FROM audit_operations WHERE action='deposit.remove'");
    int64_t again = imported(2500);
    ASSERT_EQ(call_checked("POST", "/api/deposits/match", match_body(again, {p})).status, 200u);
    std::string before = test::dump_rows(test::audit_tables());
    test::Reply r = call("POST", "/api/history/" + remove_op + "/undo");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, "{\"error\":\"" + kPartOfDeposit + "\"}");
    EXPECT_EQ(test::dump_rows(test::audit_tables()), before);
    // The first deposit's undo is no longer possible either: it was removed.
    EXPECT_EQ(call("POST", "/api/history/" + make_op + "/undo").status, 409u);

    ASSERT_EQ(call_checked("POST", "/api/deposits/" + id(again) + "/remove").status, 200u);
    EXPECT_EQ(call_checked("POST", "/api/invoices/" + id(inv) + "/unpay", "{}").status, 200u);
}

}  // namespace
}  // namespace kesta
