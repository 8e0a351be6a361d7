// Converting cash books that hold paid, part-paid and overpaid invoices and an
// applied deposit: the preview promises unchanged cash-basis figures, the
// payments take their accrual form, and the cash basis of the converted books
// shows what the cash books showed.

#include <gtest/gtest.h>

#include <string>

#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "invoice_books.h"
#include "reports/cash_view.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;

// The fixture adds a Checking asset account to pay from and an 8.25% tax rate; 82500 read as
// ten-thousandths of a percent is 8.25.
class Conversion : public test::InvoiceBooks {
protected:
    void SetUp() override {
        InvoiceBooks::SetUp();
        checking = account("Checking", "asset");
        rate = tax_rate("State", 82500);
    }
    std::string path(int64_t inv, const std::string& rest = "") { return "/api/invoices/" + id(inv) + rest; }
    // Issued: 120.00 taxable Services and 30.00 Goods at 8.25%, 159.90 in all.
    int64_t issued(const std::string& number) {
        // Quantities and prices are in ten-thousandths: 1 × 120.00 taxable Services and 2 × 15.00
        // Goods. The tax is 8.25% of 12000, which is 990, so the invoice totals 12000 + 3000 + 990
        // = 15990.
        int64_t inv = create(body(line(services, 10000, 1200000, true) + "," + line(goods, 20000, 150000),
                                  ",\"number\":\"" + number + "\",\"tax_rate_id\":" + id(rate)));
        // Sending makes the invoice open, so the payments and applications below are accepted.
        EXPECT_EQ(call_checked("POST", path(inv, "/send")).status, 200u);
        return inv;
    }
    // With credit_extra, the part of a payment past what is owed becomes a customer credit. The
    // overpaid case expects 20000 - 15990 = 4010 on Customer credits.
    void pay(int64_t inv, int64_t cents, bool credit_extra = false, int64_t date = 20260110) {
        test::Reply r = call_checked("POST", path(inv, "/pay"),
                                     "{\"account_id\":" + id(checking) + ",\"date\":" + id(date) +
                                         ",\"amount_cents\":" + id(cents) +
                                         (credit_extra ? ",\"credit_extra\":true" : "") + "}");
        EXPECT_EQ(r.status, 200u) << r.body;
    }
    // Per account and month, the cash-basis sums: the splits of cash books, the
    // cash view of accrual books.
    std::string cash_sums(const char* source) {
        // date/100 turns YYYYMMDD into YYYYMM, so the sums are per account and month. Zero sums
        // are dropped, which makes the string independent of how many splits made up a total and
        // of accounts that net to nothing. source is pasted in as the table, so the same query
        // reads splits or cash_view_splits.
        return co.scalar(std::string("SELECT group_concat(x,' ') FROM (SELECT s.account_id||'@'||(t.date/100)||'='||"
                                     "SUM(s.amount_cents) AS x FROM ") +
                         source +
                         " s JOIN transactions t ON t.id=s.tx_id WHERE t.deleted_at IS NULL GROUP BY s.account_id,"
                         "t.date/100 HAVING SUM(s.amount_cents)<>0 ORDER BY s.account_id,t.date/100)");
    }
    // Splits are listed in insertion order as account:cents, so the expected strings below fix the
    // order of the legs as well as their amounts.
    std::string splits_of(int64_t tx) {
        return co.scalar("SELECT group_concat(x,' | ') FROM (SELECT account_id||':'||amount_cents AS x FROM splits "
                         "WHERE tx_id=" + id(tx) + " ORDER BY id)");
    }
    int64_t checking = 0, rate = 0;
};

TEST_F(Conversion, PaymentsTakeTheirAccrualFormAndCashFiguresStay) {
    // Each invoice is 15990. A-4 is never paid, and A-5 is paid only by the deposit below.
    int64_t full = issued("A-1"), part = issued("A-2"), over = issued("A-3"), unpaid = issued("A-4"),
            applied = issued("A-5");
    // 5000 in January and 10990 in February pay A-1 in full, in two different months of the cash
    // sums.
    pay(full, 5000, false, 20260110);
    pay(full, 10990, false, 20260215);
    pay(part, 7001);
    // 20000 against 15990 leaves 4010 kept as a customer credit.
    pay(over, 20000, true, 20260301);
    // A deposit already in the register, applied to an invoice with the rest kept as credit.
    co.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20260320,'Deposit','income')");
    int64_t deposit = co.last_id();
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(deposit) + "," + id(checking) +
            ",20000),(" + id(deposit) + "," + id(uncat_income_id()) + ",-20000)");
    // The deposit's 20000 pays A-5's 15990, and credit_remainder keeps the 4010 over as credit.
    ASSERT_EQ(call_checked("POST", "/api/invoices/apply",
                           "{\"tx_id\":" + id(deposit) + ",\"applications\":[{\"invoice_id\":" + id(applied) +
                               ",\"amount_cents\":15990}],\"credit_remainder\":true}")
                  .status,
              200u);
    (void)unpaid;
    // These figures are taken before conversion and become the yardstick after it.
    std::string cash_before = cash_sums("splits");
    int64_t services_cash = std::stoll(co.scalar("SELECT SUM(amount_cents) FROM splits WHERE account_id=" + id(services)));
    // Five payment transactions: A-1's two, A-2, A-3 and the deposit.
    int64_t payment_txs = std::stoll(co.scalar("SELECT COUNT(DISTINCT tx_id) FROM invoice_payments"));
    ASSERT_EQ(payment_txs, 5);

    std::string before = dump_rows();
    test::Reply preview = call("GET", "/api/settings/convert");
    // Receivables left open are 5 × 15990 = 79950 less 54971 paid, which is 24979: all of A-4 plus
    // 8989 still owed on A-2.
    EXPECT_EQ(preview.body, "{\"allowed\":true,\"invoices\":5,\"bills\":0,\"transactions\":5,\"ar_cents\":" +
                                id(5 * 15990 - 5000 - 10990 - 7001 - 15990 - 15990) +
                                ",\"ap_cents\":0,\"differences\":[],\"cash_unchanged\":true}");
    // The preview must be read-only; dump_rows compares every row before and after.
    EXPECT_EQ(dump_rows(), before) << "the preview changed the books";

    // The round trip runs before the real conversion, so the splits inspected below come from the
    // POST that follows.
    test::expect_undo_round_trip("POST", "/api/settings/convert");
    ASSERT_EQ(call_checked("POST", "/api/settings/convert").status, 200u);
    // Every payment now moves money out of receivables; the extra stays a credit.
    std::string ar = id(receivables_id()), credits = id(customer_credits_id());
    std::string c = id(checking);
    struct {
        const char* what;
        int64_t tx;
        std::string splits;
    } expected[] = {
        {"first of two", std::stoll(co.scalar("SELECT MIN(tx_id) FROM invoice_payments WHERE invoice_id=" + id(full))),
         c + ":5000 | " + ar + ":-5000"},
        {"part", std::stoll(co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(part))),
         c + ":7001 | " + ar + ":-7001"},
        {"overpaid", std::stoll(co.scalar("SELECT tx_id FROM invoice_payments WHERE invoice_id=" + id(over))),
         c + ":20000 | " + ar + ":-15990 | " + credits + ":-4010"},
        {"applied deposit", deposit, c + ":20000 | " + ar + ":-15990 | " + credits + ":-4010"},
    };
    for (const auto& e : expected) EXPECT_EQ(splits_of(e.tx), e.splits) << e.what;
    // No payment transaction may be left unbalanced by the rebuild.
    EXPECT_EQ(co.count("transactions t WHERE id IN (SELECT tx_id FROM invoice_payments) AND (SELECT SUM(amount_cents) "
                       "FROM splits WHERE tx_id=t.id)<>0"),
              0);

    // On the cash basis the converted books show what the cash books showed.
    ASSERT_EQ(call("GET", "/api/transactions", "", "account_id=1&basis=cash&limit=1").status, 200u);
    // The accrual books seen on the cash basis must give the same per-account, per-month sums as
    // the cash books gave.
    EXPECT_EQ(cash_sums("cash_view_splits"), cash_before);
    // So does the register, whose rows are the postings: a sale at the end of
    // the year carries the whole cash-basis total of the account.
    co.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20261231,'Cash sale','income')");
    int64_t sale = co.last_id();
    // The sale credits Services 100 at 20261231, later than every other posting.
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(sale) + "," + id(checking) + ",100),(" +
            id(sale) + "," + id(services) + ",-100)");
    test::Reply reg = call("GET", "/api/transactions", "",
                           ("account_id=" + id(services) + "&basis=cash&running=1&limit=1000").c_str());
    ASSERT_EQ(reg.status, 200u);
    // Services totals are negative credits, so the sale's running balance must be the
    // pre-conversion Services sum plus -100. rfind matches that text anywhere in the body.
    EXPECT_NE(reg.body.rfind("\"balance_cents\":" + id(services_cash - 100) + ","), std::string::npos) << reg.body;
}

// A reconciliation that counted a split the conversion rebuilds no longer adds
// up as it did: it is marked amended, with the rest of the conversion.
TEST_F(Conversion, AReconciledSpreadSplitAmendsItsReconciliation) {
    int64_t inv = issued("R-1");
    // A full payment on cash books spreads over the invoice lines, so the payment has a Services
    // split.
    pay(inv, 15990);
    int64_t tx = std::stoll(co.scalar("SELECT tx_id FROM invoice_payments"));
    // The statement balance -12000 matches the 120.00 taxable Services line, credited.
    co.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(" + id(services) +
            ",20261231,-12000)");
    std::string rec = id(co.last_id());
    // The Services split of the payment is marked cleared in this reconciliation. Conversion
    // replaces that split with a receivables leg.
    co.exec("UPDATE splits SET cleared=1,reconciliation_id=" + rec + " WHERE tx_id=" + id(tx) + " AND account_id=" +
            id(services));
    ASSERT_EQ(call_checked("POST", "/api/settings/convert").status, 200u);
    EXPECT_EQ(co.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + rec), "1");
    // The rebuilt payment has no split left in the reconciliation, which is why it is marked
    // amended.
    EXPECT_EQ(co.count("splits WHERE reconciliation_id=" + rec), 0);
    // The newest audit operation is the conversion. Undoing it clears amended_at and puts the
    // reconciled split back.
    test::Reply undo = call("POST", "/api/history/" + co.scalar("SELECT MAX(id) FROM audit_operations") + "/undo");
    ASSERT_EQ(undo.status, 200u) << undo.body;
    EXPECT_EQ(co.scalar("SELECT amended_at IS NULL FROM reconciliations WHERE id=" + rec), "1");
    EXPECT_EQ(co.count("splits WHERE reconciliation_id=" + rec), 1);
}

// The same payments, removals and applications on cash books and on accrual
// books: per payment transaction (in order of creation) and account, the
// splits of the cash books equal the cash view of the accrual books.
std::vector<std::string> cash_basis_after_the_same_work(bool accrual) {
    // A fresh company lets the cash run and the accrual run start from identical empty books, so
    // ids and dates line up.
    test::Company co;
    // The basis is set before any invoice exists, so every posting below takes that basis's form.
    set_bookkeeping(accrual);
    auto account = [&](const char* name, const char* type) {
        co.exec(std::string("INSERT INTO accounts(name,type) VALUES('") + name + "','" + type + "')");
        return std::to_string(co.last_id());
    };
    std::string services = account("Services", "income"), goods = account("Goods", "income"),
                fees = account("Fees", "income"), checking = account("Checking", "asset");
    co.exec("INSERT INTO names(name) VALUES('Acme')");
    std::string acme = std::to_string(co.last_id());
    co.exec("INSERT INTO tax_rates(name,rate_e4) VALUES('State',82500)");
    std::string rate = std::to_string(co.last_id());
    // One unit at cents × 100 ten-thousandths, so the line amount is cents.
    auto line = [](const std::string& account, int64_t cents, bool taxable = false) {
        return "{\"account_id\":" + account + ",\"quantity_e4\":10000,\"unit_price_e4\":" + std::to_string(cents * 100) +
               ",\"taxable\":" + (taxable ? "true" : "false") + "}";
    };
    auto issue = [&](const std::string& lines, bool taxed = false) {
        test::Reply r = call_checked("POST", "/api/invoices",
                                     "{\"name_id\":" + acme + ",\"issue_date\":20260105,\"lines\":[" + lines + "]" +
                                         (taxed ? ",\"tax_rate_id\":" + rate : "") + "}");
        // The newest invoice id is taken as the one just created.
        std::string inv = co.scalar("SELECT MAX(id) FROM invoices");
        EXPECT_EQ(call_checked("POST", "/api/invoices/" + inv + "/send").status, 200u) << r.body;
        return inv;
    };
    auto ok = [](const test::Reply& r) { EXPECT_EQ(r.status, 200u) << r.body; };
    auto pay = [&](const std::string& inv, const std::string& members) {
        ok(call_checked("POST", "/api/invoices/" + inv + "/pay", "{\"account_id\":" + checking + members + "}"));
    };
    // Invoice a is 100.00 taxable, plus 33.33, less 10.00, taxed at 8.25%. The tax is 825, so a
    // totals 13158, and one line is negative.
    std::string a = issue(line(services, 10000, true) + "," + line(goods, 3333) + "," + line(fees, -1000), true);
    // Invoice b is three 1.00 lines, 300 in all. Paying 450 with credit_extra leaves 150 as
    // credit.
    std::string b = issue(line(services, 100) + "," + line(goods, 100) + "," + line(fees, 100));
    std::string c = issue(line(goods, 25000));
    std::string e = issue(line(services, 7000) + "," + line(fees, 4999));
    pay(a, ",\"amount_cents\":3333,\"date\":20260110");
    // The 1000 payment is later removed, so it sits between the 3333 and the 1 cent.
    pay(a, ",\"amount_cents\":1000,\"hold\":true,\"date\":20260115");
    pay(a, ",\"amount_cents\":1,\"date\":20260116");
    pay(b, ",\"amount_cents\":450,\"credit_extra\":true,\"date\":20260120");
    co.exec("INSERT INTO transactions(date,memo,tx_type) VALUES(20260125,'Deposit','income')");
    std::string dep = std::to_string(co.last_id());
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + dep + "," + checking + ",30000),(" + dep +
            ",(SELECT id FROM accounts WHERE system_role='uncat_income'),-30000)");
    // The deposit holds 30000, yet the first applications ask 25000 + 9999 = 34999. Both books
    // must treat that alike.
    std::string apply = "{\"tx_id\":" + dep + ",\"applications\":[{\"invoice_id\":" + c +
                        ",\"amount_cents\":25000},{\"invoice_id\":" + e + ",\"amount_cents\":9999}]}";
    ok(call_checked("POST", "/api/invoices/apply", apply));
    // The second application asks for more on e than the first left open, and credit_remainder
    // keeps whatever the deposit still holds as credit.
    ok(call_checked("POST", "/api/invoices/apply",
                    "{\"tx_id\":" + dep + ",\"applications\":[{\"invoice_id\":" + e + ",\"amount_cents\":5000},"
                    "{\"invoice_id\":" + a + ",\"amount_cents\":2000}],\"credit_remainder\":true}"));
    // OFFSET 1 selects a's second payment, the 1000, so removing it re-spreads the payment made
    // after it.
    std::string middle = co.scalar("SELECT id FROM invoice_payments WHERE invoice_id=" + a + " ORDER BY id LIMIT 1 OFFSET 1");
    ok(call_checked("POST", "/api/invoices/" + a + "/unpay", "{\"payment_id\":" + middle + "}"));
    pay(e, ",\"date\":20260201");
    pay(c, ",\"amount_cents\":12345,\"date\":20260202");
    // The unpay body has no payment_id.
    ok(call_checked("POST", "/api/invoices/" + c + "/unpay", "{}"));
    pay(c, ",\"amount_cents\":99999,\"date\":20260203");

    if (accrual) {
        // On accrual books the cash view is read from cash_view_splits, which is rebuilt here
        // before reading.
        EXPECT_TRUE(cash_view_refresh());
    }
    std::string source = accrual ? "cash_view_splits" : "splits";
    std::vector<std::string> out;
    int64_t ordinal = 0, last = 0;
    // Only payment and income transactions are compared, per account name, with zero sums dropped.
    Stmt st(db_conn(), ("SELECT t.id,a.name,SUM(s.amount_cents) FROM " + source +
                        " s JOIN transactions t ON t.id=s.tx_id JOIN accounts a ON a.id=s.account_id WHERE "
                        "t.deleted_at IS NULL AND t.tx_type IN ('payment','income') GROUP BY t.id,a.name "
                        "HAVING SUM(s.amount_cents)<>0 ORDER BY t.id,a.name")
                           .c_str());
    while (st.row()) {
        // Transaction ids are replaced by their order of appearance, so the comparison does not
        // depend on id values.
        if (st.col_int(0) != last) ordinal++, last = st.col_int(0);
        out.push_back(std::to_string(ordinal) + " " + st.col_text(1) + " " + std::to_string(st.col_int(2)));
    }
    return out;
}

TEST(CashBasis, AccrualViewEqualsCashBooksAfterTheSameWork) {
    std::vector<std::string> cash = cash_basis_after_the_same_work(false);
    std::vector<std::string> accrual = cash_basis_after_the_same_work(true);
    // More than 20 rows shows the work produced postings; two empty lists would otherwise compare
    // equal.
    EXPECT_GT(cash.size(), 20u);
    EXPECT_EQ(accrual, cash);
}

}  // namespace
}  // namespace kesta
