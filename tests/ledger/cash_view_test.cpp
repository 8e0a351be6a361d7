// The kept cash-basis view of accrual books and the register on the cash
// basis: the view kept between requests equals one built from nothing, its
// rows are the hand-computed spread of the payments, and cash-basis registers
// read it for their category and kind filters and their running balance.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "reports/cash_view.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using nlohmann::json;
using test::call;
using Lines = std::vector<std::pair<int64_t, int64_t>>;  // (account, cents)

// Fixture that builds a small set of books in a test company. Its helpers post invoices, bills and
// their payments in accrual form: the document's posting goes through receivables or payables, and
// the payment moves money against that same account. Other helpers read the cash-basis view back
// as sorted text, so a kept view and a freshly built one can be compared as plain strings.
class CashView : public ::testing::Test {
protected:
    // Bookkeeping is switched on before any account is made. The receivable, payable and sales-tax
    // account ids are read after the user accounts are inserted.
    void SetUp() override {
        set_bookkeeping(true);
        checking = account("Checking", "asset");
        a = account("Design", "income");
        b = account("Build", "income");
        c = account("Support", "income");
        rent = account("Rent", "expense");
        tools = account("Tools", "expense");
        co.exec("INSERT INTO names(name) VALUES('Acme')");
        acme = co.last_id();
        co.exec("INSERT INTO names(name) VALUES('Landlord')");
        landlord = co.last_id();
        ar = receivables_id();
        ap = payables_id();
        tax = sales_tax_payable_id();
    }
    // Converts ids and cents into the decimal text spliced into the SQL strings below.
    static std::string id(int64_t v) { return std::to_string(v); }
    int64_t account(const std::string& name, const char* type) {
        co.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co.last_id();
    }
    // Inserts one transaction plus one split per (account, cents) pair. The memo is written on the
    // transaction and on each split. No check is made that the splits sum to zero; callers build
    // balanced lists themselves.
    int64_t tx(int64_t date, const char* type, const Lines& splits, const std::string& memo = "") {
        co.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(" + id(date) + ",'" + memo + "','" + type + "')");
        int64_t t = co.last_id();
        // Structured bindings take each pair as account id and signed cents.
        for (const auto& [acct, cents] : splits)
            co.exec("INSERT INTO splits(tx_id,account_id,amount_cents,memo) VALUES(" + id(t) + "," + id(acct) + "," +
                    id(cents) + ",'" + memo + "')");
        return t;
    }
    // An issued invoice with its accrual posting.
    int64_t invoice(const Lines& lines, int64_t tax_cents = 0, int64_t date = 20260105) {
        // Every invoice gets status 'sent', the payee Acme, and a number from the shared counter.
        co.exec("INSERT INTO invoices(number,name_id,status,issue_date,tax_cents) VALUES('I" + id(++numbers) + "'," +
                id(acme) + ",'sent'," + id(date) + "," + id(tax_cents) + ")");
        int64_t inv = co.last_id();
        // The receivable leg starts at the tax amount and gains each line's amount. For lines
        // {a,1000} with tax 80 the posting is AR +1080, a -1000, tax -80, which sums to zero.
        Lines post{{ar, tax_cents}};
        // sort_order follows the order of the given lines.
        int order = 0;
        for (const auto& [acct, cents] : lines) {
            co.exec("INSERT INTO invoice_lines(invoice_id,sort_order,amount_cents,account_id) VALUES(" + id(inv) + "," +
                    id(order++) + "," + id(cents) + "," + id(acct) + ")");
            post[0].second += cents;
            post.push_back({acct, -cents});
        }
        // A tax leg is added only when tax is non-zero, so an untaxed invoice posts just AR and
        // its income lines.
        if (tax_cents) post.push_back({tax, -tax_cents});
        // The posting is created and linked through post_tx_id. The cash view is expected to show
        // nothing for that posting transaction.
        co.exec("UPDATE invoices SET post_tx_id=" + id(tx(date, "invoice", post)) + " WHERE id=" + id(inv));
        return inv;
    }
    int64_t bill(const Lines& lines, int64_t date = 20260106) {
        co.exec("INSERT INTO bills(ref,name_id,status,bill_date) VALUES('B" + id(++numbers) + "'," + id(landlord) +
                ",'open'," + id(date) + ")");
        int64_t doc = co.last_id();
        // For a bill, the payable leg goes negative by each line's amount and each expense line is
        // debited. Lines {rent 200, tools 100} give AP -300, rent +100, tools +100.
        Lines post{{ap, 0}};
        for (const auto& [acct, cents] : lines) {
            co.exec("INSERT INTO bill_lines(bill_id,amount_cents,account_id) VALUES(" + id(doc) + "," + id(cents) +
                    "," + id(acct) + ")");
            post[0].second -= cents;
            post.push_back({acct, cents});
        }
        co.exec("UPDATE bills SET post_tx_id=" + id(tx(date, "bill", post)) + " WHERE id=" + id(doc));
        return doc;
    }
    // A payment in its accrual form: the money against the receivable (or
    // payable), in a new transaction or added to `onto`.
    int64_t pay(bool is_bill, int64_t doc, int64_t cents, int64_t date = 20260110, int64_t onto = 0) {
        // Money flows in for an invoice and out for a bill. 150 paid on a bill gives checking -150
        // and AP +150.
        int64_t money = is_bill ? -cents : cents;
        Lines s{{checking, money}, {is_bill ? ap : ar, -money}};
        int64_t t = onto;
        // With no onto, a new payment transaction is created with memo 'paid' on it and on both
        // splits.
        if (!t) {
            t = tx(date, is_bill ? "bill_payment" : "payment", s, "paid");
        } else {
            // With onto, the two splits are appended to the existing transaction without a memo.
            // This is how one payment transaction ends up covering several documents.
            for (const auto& [acct, amount] : s)
                co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(t) + "," + id(acct) + "," +
                        id(amount) + ")");
        }
        // Records the payment against its document in invoice_payments or bill_payments, depending
        // on the kind.
        co.exec(std::string("INSERT INTO ") + (is_bill ? "bill_payments(bill_id" : "invoice_payments(invoice_id") +
                ",tx_id,amount_cents) VALUES(" + id(doc) + "," + id(t) + "," + id(cents) + ")");
        return t;
    }
    // Every row of the view, sorted, one per line.
    std::string rows(const std::string& where = "1") {
        // Derived rows with no split id print '-' for the id, and a missing payee prints '-'. The
        // ORDER BY covers every printed column, so two builds of the same view give the same text.
        // The default where of "1" matches every row, and an empty view gives the empty string.
        return co.scalar("SELECT COALESCE(group_concat(x,char(10)),'') FROM (SELECT COALESCE(id,'-')||' '||tx_id||' '||"
                         "account_id||' '||amount_cents||' '||is_transfer_split||' '||memo||' '||COALESCE(name_id,'-') "
                         "AS x FROM cash_view_splits WHERE " + where +
                         " ORDER BY tx_id,account_id,COALESCE(id,0),amount_cents,COALESCE(name_id,0))");
    }
    // "account:amount" of the view's rows of a transaction, by account.
    std::string legs(int64_t t) {
        // Rows are ordered by account and then amount, so a transaction's expected legs can be
        // written as a fixed string.
        return co.scalar("SELECT COALESCE(group_concat(x,' '),'') FROM (SELECT account_id||':'||amount_cents AS x "
                         "FROM cash_view_splits WHERE tx_id=" + id(t) + " ORDER BY account_id,amount_cents)");
    }
    // Brings the existing view up to date without discarding it. EXPECT_TRUE records a failure but
    // lets the test go on.
    std::string kept() {
        EXPECT_TRUE(cash_view_refresh());
        return rows();
    }
    // Drops the kept view and builds it from nothing. Comparing the result with kept() shows
    // whether incremental updates and a full build agree.
    std::string fresh() {
        cash_view_reset();
        EXPECT_TRUE(cash_view_refresh());
        return rows();
    }
    json get(const std::string& query) {
        test::Reply r = call("GET", "/api/transactions", "", query.c_str());
        EXPECT_EQ(r.status, 200u) << query << " " << r.body;
        // A 200 status is expected. An empty body parses as JSON null, so the helpers that iterate
        // the page see nothing instead of parse failing.
        return json::parse(r.body.empty() ? "null" : r.body);
    }
    // (id, balance_cents) of each row of a register page.
    static std::vector<std::pair<int64_t, int64_t>> balances(const json& page) {
        std::vector<std::pair<int64_t, int64_t>> out;
        // A row without balance_cents is recorded as -1, so a missing balance shows up in the
        // comparison.
        for (const json& r : page) out.push_back({r["id"].get<int64_t>(), r.value("balance_cents", int64_t{-1})});
        return out;
    }
    static std::vector<int64_t> ids(const json& page) {
        std::vector<int64_t> out;
        for (const json& r : page) out.push_back(r["id"].get<int64_t>());
        return out;
    }

    test::Company co;
    // Ids of the accounts, payees and system accounts the tests post to. They are filled in by
    // SetUp, so each test gets its own.
    int64_t checking = 0, a = 0, b = 0, c = 0, rent = 0, tools = 0, acme = 0, landlord = 0, ar = 0, ap = 0, tax = 0;
    // Counter behind the invoice and bill numbers. It is pre-incremented, so the first document is
    // numbered 1, giving 'I1' or 'B1', and the numbers stay unique across both kinds.
    int64_t numbers = 0;
};

TEST_F(CashView, PaymentsSpreadTheirDocumentsLines) {
    // Three lines of 1.00 paid 1.00 then 2.00: 34/33/33, then 66/67/67.
    int64_t inv = invoice({{a, 100}, {b, 100}, {c, 100}});
    int64_t post = std::stoll(co.scalar("SELECT post_tx_id FROM invoices WHERE id=" + id(inv)));
    // Refreshed before any payment. The posting and every line and receivable account must then
    // have no rows at all.
    ASSERT_TRUE(cash_view_refresh());
    EXPECT_EQ(legs(post), "") << "an issued, unpaid invoice shows nothing";
    EXPECT_EQ(rows("account_id IN (" + id(a) + "," + id(b) + "," + id(c) + "," + id(ar) + ")"), "");

    // A 300 invoice paid 100 and then 200. Shares go to the lines by cumulative paid amount: 100
    // of 300 gives 34/33/33, and 300 of 300 gives 100 each, so the second payment gets 66/67/67.
    int64_t p1 = pay(false, inv, 100, 20260110);
    int64_t p2 = pay(false, inv, 200, 20260115);
    // A taxed invoice paid in part: 540 of 1000 + 80 tax gives 500 and 40.
    int64_t taxed = invoice({{a, 1000}}, 80, 20260107);
    // 540 is half of 1080, so the payment is split 1000×540/1080 = 500 to income and 80×540/1080 =
    // 40 to tax.
    int64_t p3 = pay(false, taxed, 540, 20260112);
    // A bill of 200 + 100 paid 150, together with another invoice in one payment.
    int64_t rent_bill = bill({{rent, 200}, {tools, 100}});
    // A 300 bill paid 150 gives rent 100 and tools 50.
    int64_t p4 = pay(true, rent_bill, 150, 20260120);
    int64_t other = invoice({{b, 700}});
    // A second invoice of 700 is paid 70 inside p4. Its leg b:-70 and the money leg checking:70
    // sit beside the bill's legs, so checking appears twice in p4.
    pay(false, other, 70, 20260120, p4);
    ASSERT_TRUE(cash_view_refresh());
    // Account ids as strings, indexed 0 to 6: checking, a, b, c, rent, tools, tax.
    std::string acct[] = {id(checking), id(a), id(b), id(c), id(rent), id(tools), id(tax)};
    struct Case {
        const char* what;
        int64_t tx;
        std::string legs;
    } cases[] = {
        {"first payment", p1, acct[0] + ":100 " + acct[1] + ":-34 " + acct[2] + ":-33 " + acct[3] + ":-33"},
        {"second payment", p2, acct[0] + ":200 " + acct[1] + ":-66 " + acct[2] + ":-67 " + acct[3] + ":-67"},
        {"taxed, in part", p3, acct[0] + ":540 " + acct[1] + ":-500 " + acct[6] + ":-40"},
        {"bill and invoice in one", p4,
         acct[0] + ":-150 " + acct[0] + ":70 " + acct[2] + ":-70 " + acct[4] + ":100 " + acct[5] + ":50"},
        {"posting", post, ""},
    };
    // Each payment must show only money and spread legs; receivable and payable legs do not
    // appear. The posting must show nothing.
    for (const Case& k : cases) EXPECT_EQ(legs(k.tx), k.legs) << k.what;
    // Kept splits keep their ids and memos; legs carry the document's payee.
    EXPECT_EQ(rows("tx_id=" + id(p1) + " AND id IS NOT NULL"),
              co.scalar("SELECT id FROM splits WHERE tx_id=" + id(p1) + " AND account_id=" + id(checking)) + " " +
                  id(p1) + " " + id(checking) + " 100 0 paid -");
    // Derived legs, those with a null id, are expected to carry the invoice's payee, an empty memo
    // and transfer flag 0.
    EXPECT_EQ(co.scalar("SELECT group_concat(DISTINCT COALESCE(name_id,0)||'/'||memo||'/'||is_transfer_split) FROM "
                        "cash_view_splits WHERE id IS NULL AND account_id IN (" + id(a) + "," + id(b) + ")"),
              id(acme) + "//0");
    // The paid share on the payment's date.
    EXPECT_EQ(co.scalar("SELECT SUM(v.amount_cents) FROM cash_view_splits v JOIN transactions t ON t.id=v.tx_id WHERE "
                        "v.account_id=" + id(a) + " AND t.date=20260112"),
              "-500");
    // kept() runs before fresh(), so the incrementally refreshed view is captured before it is
    // reset.
    EXPECT_EQ(kept(), fresh());

    // Removing the first payment moves the second one's shares (200 of 300: 67/67/66).
    co.exec("DELETE FROM transactions WHERE id=" + id(p1));
    ASSERT_TRUE(cash_view_refresh());
    // After p1 is deleted, p2 is the first payment: 200 of 300 gives 66.67 per line, rounded
    // 67/67/66.
    EXPECT_EQ(legs(p2), acct[0] + ":200 " + acct[1] + ":-67 " + acct[2] + ":-67 " + acct[3] + ":-66");
    EXPECT_EQ(kept(), fresh());
}

TEST_F(CashView, KeptViewEqualsAFreshBuildThroughRandomChanges) {
    // A fixed seed keeps the random walk the same on every run.
    std::mt19937 rng(7);
    auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
    // Picks a random row id from a table, where table_where may carry a WHERE clause because it is
    // appended after FROM. An empty selection returns 0, and callers skip the step then.
    auto one_of = [&](const std::string& table_where) -> int64_t {
        int64_t n = co.count(table_where);
        if (!n) return 0;
        return std::stoll(co.scalar("SELECT id FROM " + table_where + " ORDER BY id LIMIT 1 OFFSET " + id(pick(n))));
    };
    int64_t income[] = {a, b, c}, expense[] = {rent, tools};
    auto lines = [&](bool is_bill) {
        Lines l;
        for (int64_t i = 0, n = 1 + pick(3); i < n; i++)
            l.push_back({is_bill ? expense[pick(2)] : income[pick(3)], pick(5) == 0 ? 0 : 1 + pick(50000)});
        return l;
    };
    // Gives day 1 to 28 of month 1 to 6, because adding 100 moves the YYYYMMDD value by one month.
    auto date = [&] { return 20260101 + pick(28) + 100 * pick(6); };
    // Plain transactions the view passes through.
    for (int i = 0; i < 20; i++) tx(date(), "expense", {{checking, -1000 - i}, {rent, 1000 + i}});
    auto step = [&](int op) {
        switch (op) {
            // Two in three invoices are untaxed; the rest get up to 1999 cents of tax.
            case 0: invoice(lines(false), pick(3) ? 0 : pick(2000), date()); break;
            case 1: bill(lines(true), date()); break;
            case 2:
            case 3: {
                bool is_bill = op == 3;
                int64_t doc = one_of(is_bill ? "bills" : "invoices");
                if (!doc) break;
                // Sometimes onto an existing payment transaction (one payment, several documents).
                int64_t onto = pick(4) == 0 ? one_of(is_bill ? "transactions WHERE tx_type='bill_payment'"
                                                             : "transactions WHERE tx_type='payment'")
                                            : 0;
                // Payment amounts are random and can exceed the document's total, so overpayment
                // is part of the walk.
                pay(is_bill, doc, 1 + pick(30000), date(), onto);
                break;
            }
            case 4: {  // a payment removed, its transaction too when nothing else is paid by it
                const char* table = pick(2) ? "invoice_payments" : "bill_payments";
                int64_t p = one_of(table);
                if (!p) break;
                std::string t = co.scalar(std::string("SELECT tx_id FROM ") + table + " WHERE id=" + id(p));
                co.exec(std::string("DELETE FROM ") + table + " WHERE id=" + id(p));
                // Half the time the payment's transaction is also deleted, but only when no other
                // payment row still points at it.
                if (pick(2)) co.exec("DELETE FROM transactions WHERE id=" + t + " AND id NOT IN (SELECT tx_id FROM "
                                     "invoice_payments UNION SELECT tx_id FROM bill_payments)");
                break;
            }
            case 5: {  // a line edited, added or removed
                const char* table = pick(2) ? "invoice_lines" : "bill_lines";
                int64_t l = one_of(table);
                if (!l) break;
                int how = static_cast<int>(pick(3));
                if (how == 0) co.exec(std::string("UPDATE ") + table + " SET amount_cents=" + id(pick(40000)) +
                                      " WHERE id=" + id(l));
                if (how == 1) co.exec(std::string("DELETE FROM ") + table + " WHERE id=" + id(l));
                // The first letter of the table name tells invoice_lines from bill_lines, so a
                // line is moved to an account of its own kind.
                if (how == 2) co.exec(std::string("UPDATE ") + table + " SET account_id=" +
                                      id(table[0] == 'i' ? income[pick(3)] : expense[pick(2)]) + " WHERE id=" + id(l));
                break;
            }
            case 6: {  // an invoice voided (posting removed) or its posting moved
                const char* table = pick(2) ? "invoices" : "bills";
                int64_t inv = one_of(table);
                if (!inv) break;
                // A document without a posting yields 0, and the DELETE below then matches no
                // transaction.
                std::string old = co.scalar(std::string("SELECT COALESCE(post_tx_id,0) FROM ") + table +
                                            " WHERE id=" + id(inv));
                if (pick(2)) {
                    co.exec(std::string("UPDATE ") + table + " SET post_tx_id=NULL,status='void' WHERE id=" + id(inv));
                } else {
                    // The replacement posting is a 5-cent 'invoice' transaction against
                    // receivables, used for bills as well.
                    int64_t moved = tx(date(), "invoice", {{ar, 5}, {a, -5}});
                    co.exec(std::string("UPDATE ") + table + " SET post_tx_id=" + id(moved) + " WHERE id=" + id(inv));
                }
                // The old posting stays an ordinary transaction, or goes.
                if (pick(2)) co.exec("DELETE FROM transactions WHERE id=" + old);
                break;
            }
            case 7: {  // splits edited: memo, amount, account, on any transaction
                int64_t s = one_of("splits");
                if (!s) break;
                int how = static_cast<int>(pick(3));
                if (how == 0) co.exec("UPDATE splits SET memo='m" + id(pick(100)) + "' WHERE id=" + id(s));
                if (how == 1) co.exec("UPDATE splits SET amount_cents=amount_cents+1 WHERE id=" + id(s));
                // Splits on any transaction, plain ones included, are sent to receivables or
                // checking. Such transactions may stop balancing.
                if (how == 2) co.exec("UPDATE splits SET account_id=" + id(pick(2) ? ar : checking) + " WHERE id=" +
                                      id(s));
                break;
            }
            case 8: {  // tax and payee of an invoice
                int64_t inv = one_of("invoices");
                if (!inv) break;
                co.exec("UPDATE invoices SET tax_cents=" + id(pick(3) ? 0 : pick(900)) + ",name_id=" +
                        id(pick(2) ? acme : landlord) + " WHERE id=" + id(inv));
                break;
            }
            case 9: {  // a payment moved to another document or amount
                int64_t p = one_of("invoice_payments");
                int64_t inv = one_of("invoices");
                if (!p || !inv) break;
                // The payment is moved to a possibly different invoice with a new amount. Its
                // transaction and splits stay as they were.
                co.exec("UPDATE invoice_payments SET invoice_id=" + id(inv) + ",amount_cents=" + id(1 + pick(9000)) +
                        " WHERE id=" + id(p));
                break;
            }
            // Op 10 and any other value add a plain income transaction.
            default: tx(date(), "income", {{checking, 500}, {c, -500}}); break;
        }
    };
    int checks = 0;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 8; i++) {
            // pick(11) chooses from ops 0 to 10. The view is refreshed after about half the steps,
            // so some refreshes catch up several changes at once.
            step(static_cast<int>(pick(11)));
            if (pick(2)) {
                ASSERT_TRUE(cash_view_refresh());  // patched step by step, or several at once
            }
        }
        // Rounds 2, 7, 12, … run a block that is rolled back. Variant 0 on rounds 2, 17 and 32
        // uses BEGIN. Variant 1 on rounds 7, 22 and 37 uses a savepoint. Variant 2 on rounds 12
        // and 27 does not refresh inside the block.
        if (round % 5 == 2) {
            // Changes rolled back: a transaction or a savepoint, with the view
            // and the register refreshed inside it or not.
            int variant = (round / 5) % 3;
            co.exec(variant == 1 ? "SAVEPOINT outer" : "BEGIN");
            for (int i = 0; i < 5; i++) step(static_cast<int>(pick(11)));
            if (variant != 2) {
                ASSERT_TRUE(cash_view_refresh());
                get("account_id=" + id(a) + "&basis=cash&running=1&limit=5");
            }
            co.exec(variant == 1 ? "ROLLBACK TO outer; RELEASE outer" : "ROLLBACK");
        }
        // The cash-basis register of an income account: every row's balance is
        // the view's running sum (the rows come from the splits).
        json page = get("account_id=" + id(a) + "&basis=cash&running=1&limit=1000");
        // The kept view is read before the balances are checked, and then compared with a fresh
        // build.
        std::string state = kept();
        for (const auto& [t, balance] : balances(page)) {
            // Expected balance: the sum of the view's amounts for account a over active
            // transactions ordered by date and then id, up to and including this row's
            // transaction.
            std::string sum = co.scalar(
                "SELECT COALESCE(SUM(v.amount_cents),0) FROM cash_view_splits v JOIN active_transactions t ON "
                "t.id=v.tx_id JOIN transactions r ON r.id=" + id(t) + " WHERE v.account_id=" + id(a) +
                " AND (t.date<r.date OR (t.date=r.date AND t.id<=r.id))");
            ASSERT_EQ(id(balance), sum) << "register row " << t;
        }
        // The page must list every active transaction with a split on account a, the same set as
        // the accrual register.
        EXPECT_EQ(ids(page).size(), static_cast<size_t>(co.count(
                                        "active_transactions WHERE id IN (SELECT tx_id FROM splits WHERE account_id=" +
                                        id(a) + ")")));
        ASSERT_EQ(state, fresh());
        checks++;
    }
    // Each of the 40 rounds must reach the end; any ASSERT failure stops the test before the count
    // is complete.
    EXPECT_EQ(checks, 40);
    // The random walk reached the cases that matter.
    EXPECT_GT(co.count("invoice_payments"), 20);
    EXPECT_GT(co.count("bill_payments"), 5);
}

TEST_F(CashView, RollbackOfARefreshedTransactionIsSeen) {
    int64_t inv = invoice({{a, 1000}});
    // Built first inside a transaction that is rolled back: its tables go too.
    co.exec("BEGIN");
    // The view is first built inside a transaction that is then rolled back. The next refresh must
    // still succeed and match a fresh build.
    ASSERT_TRUE(cash_view_refresh());
    co.exec("ROLLBACK");
    ASSERT_TRUE(cash_view_refresh());
    std::string unpaid = rows();
    EXPECT_EQ(unpaid, fresh());
    // A committed payment first caught up inside a transaction that is rolled
    // back: the rollback takes the catching up with it, not the payment.
    pay(false, inv, 400);
    co.exec("BEGIN");
    // The catch-up for a committed payment is rolled back here. The next kept() must redo it
    // rather than treat the payment as already counted.
    ASSERT_TRUE(cash_view_refresh());
    co.exec("ROLLBACK");
    std::string paid = kept();
    EXPECT_NE(paid, unpaid);
    EXPECT_EQ(paid, fresh());
    // And what the rolled-back transaction itself did is gone.
    co.exec("BEGIN");
    // Both this payment and its refresh are rolled back, so the view must return to the state with
    // only the 400 payment.
    pay(false, inv, 300);
    ASSERT_TRUE(cash_view_refresh());
    co.exec("ROLLBACK");
    EXPECT_EQ(kept(), paid);
}

TEST_F(CashView, CashBasisRegisterReadsTheViewForFiltersAndBalances) {
    int64_t inv1 = invoice({{a, 100}, {b, 100}, {c, 100}}, 0, 20260105);
    int64_t post1 = std::stoll(co.scalar("SELECT post_tx_id FROM invoices WHERE id=" + id(inv1)));
    // inv1 has three lines of 100 and is paid 100 on the 10th and 200 on the 15th, so Design gets
    // -34 and then -66 on the cash basis.
    int64_t p1 = pay(false, inv1, 100, 20260110);
    int64_t p2 = pay(false, inv1, 200, 20260115);
    int64_t inv2 = invoice({{a, 500}}, 0, 20260120);
    int64_t post2 = std::stoll(co.scalar("SELECT post_tx_id FROM invoices WHERE id=" + id(inv2)));
    int64_t sale = tx(20260125, "income", {{checking, 900}, {a, -900}});
    // Register of Design with running balances; the basis is added per request.
    std::string design = "account_id=" + id(a) + "&running=1";

    // The rows are the account's own transactions on both bases; the balance
    // is the cash basis: postings count nothing, payments their share.
    EXPECT_EQ(balances(get(design + "&basis=cash")),
              (std::vector<std::pair<int64_t, int64_t>>{{post1, 0}, {post2, -100}, {sale, -1000}}));
    EXPECT_EQ(balances(get(design)),
              (std::vector<std::pair<int64_t, int64_t>>{{post1, -100}, {post2, -600}, {sale, -1500}}));

    // Removing the first payment moves the second one's share of Design to 67.
    co.exec("DELETE FROM transactions WHERE id=" + id(p1));
    EXPECT_EQ(balances(get(design + "&basis=cash")),
              (std::vector<std::pair<int64_t, int64_t>>{{post1, 0}, {post2, -67}, {sale, -967}}));
    // p1 is re-created, so it now has a larger id than p2 while keeping the earlier date.
    p1 = pay(false, inv1, 100, 20260110);

    struct Case {
        std::string query;
        std::vector<int64_t> cash, accrual;
    } cases[] = {
        {"category=" + id(a), {p2, p1, sale}, {post1, post2, sale}},
        {"category=" + id(c), {p2, p1}, {post1}},
        {"category=" + id(ar), {}, {post1, p2, p1, post2}},
        {"incomes=1", {p2, p1, sale}, {post1, post2, sale}},
        {"transfers=1", {post1, post2}, {p2, p1}},
        {"category=" + id(a) + "&incomes=1&from=20260111", {p2, sale}, {post2, sale}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        std::vector<int64_t> cash = k.cash, accrual = k.accrual;
        // The expected lists are put into register order, date first and then id, by reading each
        // date from transactions.
        auto by_date = [&](std::vector<int64_t>& v) {
            std::sort(v.begin(), v.end(), [&](int64_t x, int64_t y) {
                int64_t dx = std::stoll(co.scalar("SELECT date FROM transactions WHERE id=" + id(x)));
                int64_t dy = std::stoll(co.scalar("SELECT date FROM transactions WHERE id=" + id(y)));
                return dx != dy ? dx < dy : x < y;
            });
        };
        by_date(cash);
        by_date(accrual);
        EXPECT_EQ(ids(get(k.query + "&basis=cash")), cash);
        EXPECT_EQ(ids(get(k.query + "&basis=accrual")), accrual);
        test::Reply count = call("GET", "/api/transactions/count", "", (k.query + "&basis=cash").c_str());
        // The count endpoint must agree with the cash list's length, with no uncategorized rows.
        EXPECT_EQ(count.body, "{\"total\":" + id(static_cast<int64_t>(cash.size())) + ",\"uncategorized\":0}");
    }
    // A category register on the cash basis with its running balance over the
    // checking account's own sums.
    json page = get("account_id=" + id(checking) + "&category=" + id(b) + "&basis=cash&running=1");
    EXPECT_EQ(balances(page), (std::vector<std::pair<int64_t, int64_t>>{{p1, 100}, {p2, 300}}));
}

TEST_F(CashView, RegisterIndexForgetsWhatARollbackUndid) {
    int64_t first = tx(20260102, "income", {{checking, 100}, {a, -100}});
    std::string query = "account_id=" + id(checking) + "&running=1";
    ASSERT_EQ(balances(get(query)), (std::vector<std::pair<int64_t, int64_t>>{{first, 100}}));
    co.exec("BEGIN");
    int64_t second = tx(20260103, "income", {{checking, 50}, {a, -50}});
    // Inside the open transaction the register already includes the uncommitted row and its
    // balance of 150.
    EXPECT_EQ(balances(get(query)), (std::vector<std::pair<int64_t, int64_t>>{{first, 100}, {second, 150}}));
    co.exec("ROLLBACK");
    // After rollback, neither basis may still show the second row or its balance.
    EXPECT_EQ(balances(get(query)), (std::vector<std::pair<int64_t, int64_t>>{{first, 100}}));
    EXPECT_EQ(balances(get(query + "&basis=cash")), (std::vector<std::pair<int64_t, int64_t>>{{first, 100}}));
}

}  // namespace
}  // namespace kesta
