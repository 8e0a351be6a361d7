// The four statements through the router: whole answers on a small chart with
// sub-accounts, report sections, a transfer to an expense, a deleted and a
// pending transaction; the basis rule; refusals; and the kept sums following
// changes, rollbacks and other connections.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <tuple>

#include "db/company_seed.h"
#include "db/connection.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::call;
using test::dump_rows;

// Sends the request with an empty body and fails the test unless the status is 200, naming path,
// query and body in the message. The body is returned either way, so the caller's own checks still
// run and show what came back.
std::string get(const std::string& path, const std::string& query = "") {
    test::Reply r = call("GET", path, "", query.c_str());
    EXPECT_EQ(r.status, 200u) << path << "?" << query << " " << r.body;
    return r.body;
}

// Checking 1, Card 2, Owner 3, Other income 5 (section other_income) with
// Interest 6, Operations 7 (cogs) with Materials 8, Odd 9 (income, section
// other_income) with the expense Refunds 10, Rent 11 (tax 50), Sales 4.
class Statements : public ::testing::Test {
protected:
    // Replaces the seeded chart with these eleven accounts and posts nine transactions.
    // Transaction 8 is soft-deleted and 9 is left pending, so their 99900 and 77700 into Checking
    // must stay out of every report below. Transaction 6 is the one transfer, into Rent.
    void SetUp() override {
        co.exec(
            "DELETE FROM accounts;"
            "INSERT INTO accounts(id,name,type,parent_id,report_section,tax_pct) VALUES"
            "(1,'Checking','asset',NULL,NULL,NULL),(2,'Card','liability',NULL,NULL,NULL),"
            "(3,'Owner','equity',NULL,NULL,NULL),(4,'Sales','income',NULL,NULL,NULL),"
            "(5,'Other income','income',NULL,'other_income',NULL),(6,'Interest','income',5,NULL,NULL),"
            "(7,'Operations','expense',NULL,'cogs',NULL),(8,'Materials','expense',7,NULL,NULL),"
            "(9,'Odd','income',NULL,'other_income',NULL),(10,'Refunds','expense',9,NULL,NULL),"
            "(11,'Rent','expense',NULL,NULL,50);");
        // The two December 2023 entries fall in the year before 20240615, so the balance sheet
        // counts the 20000 sale as prior earnings, not net income.
        tx(1, 20231215, {{1, 100000}, {3, -100000}});
        tx(2, 20231220, {{1, 20000}, {4, -20000}});
        tx(3, 20240110, {{1, -30000}, {11, 30000}});
        tx(4, 20240201, {{1, 5000}, {6, -5000}});
        tx(5, 20240301, {{2, -8000}, {8, 8000}});
        tx(6, 20240315, {{1, -2500}, {11, 2500}}, true);
        tx(7, 20240320, {{1, -1000}, {10, 1000}});
        tx(8, 20240101, {{1, 99900}, {4, -99900}});
        tx(9, 20240102, {{1, 77700}, {4, -77700}});
        // Both are marked after posting, so their splits stay in place and the reports must leave
        // them out by the transaction's state alone.
        co.exec("UPDATE transactions SET deleted_at=1700000000 WHERE id=8;"
                "UPDATE transactions SET review_status='pending' WHERE id=9;");
    }
    // The transfer flag goes on every split of the transaction, both sides. Amounts are cents:
    // positive lands in the debit column of the trial balance and negative in the credit column.
    void tx(int64_t id, int64_t date, std::initializer_list<std::pair<int64_t, int64_t>> splits,
            bool transfer = false) {
        // Ids are given explicitly so the tests can name transactions by number; every memo is
        // 't'.
        co.exec("INSERT INTO transactions(id,date,memo) VALUES(" + std::to_string(id) + "," + std::to_string(date) +
                ",'t')");
        for (auto [account, cents] : splits)
            co.exec("INSERT INTO splits(tx_id,account_id,amount_cents,is_transfer_split) VALUES(" +
                    std::to_string(id) + "," + std::to_string(account) + "," + std::to_string(cents) + "," +
                    (transfer ? "1" : "0") + ")");
    }
    test::Company co;
};

// Builds one account object of the balances report in the exact key order the router writes it. A
// parent of 0 is how a top-level account appears, and description and system_role are empty for
// every account seeded here.
std::string row(int id, const char* name, const char* type, int parent, long long cents) {
    return "{\"account_id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"type\":\"" + type +
           "\",\"description\":\"\",\"parent_id\":" + std::to_string(parent) +
           ",\"balance_cents\":" + std::to_string(cents) + ",\"system_role\":\"\"}";
}

// Checking is 100000+20000-30000+5000-2500-1000 = 91500, so the asset counts the 2500 transfer
// while Rent shows only 30000. Rows sort by type, then name, and accounts with no activity, such
// as Operations, still appear with 0.
TEST_F(Statements, BalancesLeaveTransfersOutOnlyOffTheBalanceSheetAccounts) {
    // Rent holds 300.00 and a 25.00 transfer; only the asset side counts it.
    std::string expected = "[" + row(1, "Checking", "asset", 0, 91500) + "," + row(3, "Owner", "equity", 0, -100000) +
                           "," + row(8, "Materials", "expense", 7, 8000) + "," +
                           row(7, "Operations", "expense", 0, 0) + "," + row(10, "Refunds", "expense", 9, 1000) +
                           "," + row(11, "Rent", "expense", 0, 30000) + "," + row(6, "Interest", "income", 5, -5000) +
                           "," + row(9, "Odd", "income", 0, 0) + "," + row(5, "Other income", "income", 0, 0) + "," +
                           row(4, "Sales", "income", 0, -20000) + "," + row(2, "Card", "liability", 0, -8000) + "]";
    EXPECT_EQ(get("/api/reports/balances"), expected);
    // Before the year's first expense.
    std::string early = get("/api/reports/balances", "as_of=20231231");
    // At 20231231 only transactions 1 and 2 are in, so Checking is 100000+20000 = 120000 and Rent
    // has nothing yet.
    EXPECT_NE(early.find(row(1, "Checking", "asset", 0, 120000)), std::string::npos) << early;
    EXPECT_NE(early.find(row(11, "Rent", "expense", 0, 0)), std::string::npos) << early;
}

// Net income is 5000 interest less 30000+2500+8000+1000 of expenses = -36500, so unlike the P&L it
// includes Rent's transfer. Equity is 100000+20000-36500 = 83500, and with liabilities of 8000 it
// matches assets of 91500. Only asset, equity and liability accounts are listed.
TEST_F(Statements, BalanceSheetSplitsEarningsAtTheYearOfItsDate) {
    std::string expected =
        "{\"as_of\":20240615,\"basis\":\"cash\",\"year_start\":20240101,\"accounts\":[" +
        row(1, "Checking", "asset", 0, 91500) + "," + row(3, "Owner", "equity", 0, -100000) + "," +
        row(2, "Card", "liability", 0, -8000) +
        "],\"net_income_cents\":-36500,\"prior_earnings_cents\":20000,\"asset_cents\":91500,"
        "\"liability_cents\":8000,\"equity_cents\":83500,\"liabilities_and_equity_cents\":91500}";
    EXPECT_EQ(get("/api/reports/balance-sheet", "as_of=20240615"), expected);
    // Without a date every earning is prior: the year is 9999.
    std::string all = get("/api/reports/balance-sheet");
    // No date gives as_of 99999999, and so year_start 99990101. Every entry is then prior:
    // 20000-36500 = -16500 of prior earnings and 0 of net income.
    EXPECT_NE(all.find("\"as_of\":99999999,\"basis\":\"cash\",\"year_start\":99990101"), std::string::npos) << all;
    EXPECT_NE(all.find("\"net_income_cents\":0,\"prior_earnings_cents\":-16500"), std::string::npos) << all;
    // A date inside the first year: only the prior year's sale is earnings.
    std::string first = get("/api/reports/balance-sheet", "as_of=20231231");
    // At 20231231 the year starts 20230101, so the 20000 sale is this year's net income and
    // nothing is prior.
    EXPECT_NE(first.find("\"net_income_cents\":20000,\"prior_earnings_cents\":0,\"asset_cents\":120000"),
              std::string::npos)
        << first;
}

// Positive balances go to debit and negative ones to credit as their absolute value. Children are
// named "Parent : Child" and sorted by that path within the type. Operations, Odd and Other income
// are absent because they are 0. Rent's 32500 includes the transfer, so both columns total 133000.
TEST_F(Statements, TrialBalanceNamesAccountsByPathAndOmitsZeroBalances) {
    auto line = [](int id, const char* name, const char* type, long long debit, long long credit) {
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"type\":\"" + type +
               "\",\"debit_cents\":" + std::to_string(debit) + ",\"credit_cents\":" + std::to_string(credit) + "}";
    };
    std::string expected = "{\"accounts\":[" + line(1, "Checking", "asset", 91500, 0) + "," +
                           line(3, "Owner", "equity", 0, 100000) + "," +
                           line(10, "Odd : Refunds", "expense", 1000, 0) + "," +
                           line(8, "Operations : Materials", "expense", 8000, 0) + "," +
                           line(11, "Rent", "expense", 32500, 0) + "," +
                           line(6, "Other income : Interest", "income", 0, 5000) + "," +
                           line(4, "Sales", "income", 0, 20000) + "," + line(2, "Card", "liability", 0, 8000) +
                           "],\"total_debit_cents\":133000,\"total_credit_cents\":133000,\"as_of\":20240615,"
                           "\"basis\":\"cash\"}";
    // The whole answer is compared, so key order, the as_of echo and the basis all matter.
    EXPECT_EQ(get("/api/reports/trial-balance", "as_of=20240615"), expected);
}

// Materials takes cogs from Operations, and Interest takes other_income from Other income.
// Refunds' ancestor Odd has other_income, a section for income, so the expense falls back to plain
// expense. Gross profit is 0 income less 8000 cogs = -8000. Operating income is -8000 less 31000
// of expense (Rent 30000 plus Refunds 1000) = -39000.
TEST_F(Statements, ProfitAndLossSectionsComeFromTheTopAncestorWhenTheyFit) {
    auto line = [](int id, const char* name, const char* type, int parent, long long cents, const char* section,
                   const char* tax) {
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"type\":\"" + type +
               "\",\"parent_id\":" + std::to_string(parent) + ",\"balance_cents\":" + std::to_string(cents) +
               ",\"report_section\":\"" + section + "\",\"tax_pct\":" + tax + "}";
    };
    // Refunds is an expense under a parent whose section fits only income;
    // Rent's transfer stays out.
    std::string expected =
        "{\"income_cents\":5000,\"expense_cents\":39000,\"net_cents\":-34000,\"basis\":\"cash\",\"accounts\":[" +
        line(8, "Materials", "expense", 7, 8000, "cogs", "null") + "," +
        line(7, "Operations", "expense", 0, 0, "cogs", "null") + "," +
        line(10, "Refunds", "expense", 9, 1000, "expense", "null") + "," +
        line(11, "Rent", "expense", 0, 30000, "", "50") + "," +
        line(6, "Interest", "income", 5, -5000, "other_income", "null") + "," +
        line(9, "Odd", "income", 0, 0, "other_income", "null") + "," +
        line(5, "Other income", "income", 0, 0, "other_income", "null") + "," +
        line(4, "Sales", "income", 0, 0, "", "null") +
        "],\"sections\":{\"income\":0,\"cogs\":8000,\"expense\":31000,\"other_income\":5000,\"other_expense\":0},"
        "\"gross_profit_cents\":-8000,\"operating_income_cents\":-39000}";
    // Sales shows 0 because its only active sale is dated 2023. income_cents 5000 is Interest's
    // -5000 with the sign turned.
    EXPECT_EQ(get("/api/reports/pl", "start_date=20240101&end_date=20241231"), expected);
    // Without dates: the prior year's sale is in, and nothing else changes.
    std::string all = get("/api/reports/pl");
    // Without dates Sales' 20000 is added, giving income 25000 and net 25000-39000 = -14000. The
    // expenses stay 39000 because every expense is dated 2024.
    EXPECT_NE(all.find("{\"income_cents\":25000,\"expense_cents\":39000,\"net_cents\":-14000,"), std::string::npos)
        << all;
}

// Each of the four reports refuses every non-GET method, even with a JSON body. The bare prefix, a
// trailing slash, an unknown name, an extra segment and a prefix without its slash are all 404.
TEST_F(Statements, OnlyGetIsServedAndOtherPathsAreNotFound) {
    std::string before = dump_rows();
    for (const char* path : {"/api/reports/balances", "/api/reports/balance-sheet", "/api/reports/trial-balance",
                             "/api/reports/pl"}) {
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
            test::Reply r = call(method, path, "{}");
            EXPECT_EQ(r.status, 405u) << method << " " << path;
            EXPECT_EQ(r.body, "{\"error\":\"method not allowed\"}");
        }
    }
    for (const char* path : {"/api/reports", "/api/reports/", "/api/reports/nothing", "/api/reports/pl/1",
                             "/api/reportsx"}) {
        test::Reply r = call("GET", path);
        EXPECT_EQ(r.status, 404u) << path;
        EXPECT_EQ(r.body, "{\"error\":\"not found\"}");
    }
    // The whole file is compared, so none of the refused requests may have written anything.
    EXPECT_EQ(dump_rows(), before);
}

// A report whose reads fail answers 500 with the database's message instead
// of the rows it managed to read.
TEST_F(Statements, AFailingReadAnswers500WithTheDatabaseMessage) {
    const char* paths[] = {"/api/reports/balances", "/api/reports/balance-sheet", "/api/reports/trial-balance",
                           "/api/reports/pl"};
    // Every report reads the accounts table, so all four answer with SQLite's message text
    // unchanged.
    co.exec("ALTER TABLE accounts RENAME TO accounts_gone");
    for (const char* path : paths) {
        test::Reply r = call("GET", path);
        EXPECT_EQ(r.status, 500u) << path;
        EXPECT_EQ(r.body, "{\"error\":\"no such table: accounts\"}") << path;
    }
    // The table is put back before the view is dropped, so the second failure can only come from
    // active_transactions, which every report also reads.
    co.exec("ALTER TABLE accounts_gone RENAME TO accounts; DROP VIEW active_transactions;");
    for (const char* path : paths) {
        test::Reply r = call("GET", path);
        EXPECT_EQ(r.status, 500u) << path;
        EXPECT_EQ(r.body, "{\"error\":\"no such table: active_transactions\"}") << path;
    }
}

// A figure that does not fit in 64 bits answers 500, never a wrapped number;
// amounts whose sums do fit, or lie outside what a report shows, are fine.
TEST_F(Statements, OnlyFiguresBeyondSixtyFourBitsAreRefused) {
    // Checking holds 915.00: it reaches the largest amount less 5 cents, then 5 past it.
    tx(20, 20300101, {{1, INT64_MAX - 91500 - 5}, {4, -1}});
    // Transaction 20 leaves Checking at INT64_MAX-5, and these ten cents push it 5 past the limit.
    // Both entries are dated 2030, so a report dated 20241231 never adds them and answers 200.
    tx(21, 20300102, {{1, 10}, {4, -1}});
    for (const char* path : {"/api/reports/balances", "/api/reports/balance-sheet", "/api/reports/trial-balance"}) {
        test::Reply r = call("GET", path);
        EXPECT_EQ(r.status, 500u) << path << " " << r.body;
        EXPECT_EQ(r.body, "{\"error\":\"integer overflow\"}") << path;
        EXPECT_EQ(call("GET", path, "", "as_of=20241231").status, 200u) << path;
    }
    // The P&L is checked only with an end date before 2030, which leaves both new entries out.
    EXPECT_EQ(call("GET", "/api/reports/pl", "", "end_date=20241231").status, 200u);
    // A transfer brings the account back within range: only its total counts.
    tx(22, 20300103, {{1, -10}, {3, 10}}, true);
    // The transfer takes 10 back off Checking, an asset, so its total returns to INT64_MAX-5. The
    // balances report and the balance sheet must then answer 200, since only the final total is
    // held to the limit.
    std::string body = get("/api/reports/balances");
    EXPECT_NE(body.find(row(1, "Checking", "asset", 0, INT64_MAX - 5)), std::string::npos) << body;
    EXPECT_EQ(call("GET", "/api/reports/balance-sheet").status, 200u);
}

// On these books an explicit basis=cash needs invoice_payments; with it renamed, all four reports
// answer 500 with the message naming main.invoice_payments.
TEST(ReportBasis, ACashViewThatCannotBeBuiltAnswersItsDatabaseMessage) {
    test::Company co;
    set_bookkeeping(true);
    co.exec("ALTER TABLE invoice_payments RENAME TO invoice_payments_gone");
    for (const char* path : {"/api/reports/balances", "/api/reports/balance-sheet", "/api/reports/trial-balance",
                             "/api/reports/pl"}) {
        test::Reply r = call("GET", path, "", "basis=cash");
        EXPECT_EQ(r.status, 500u) << path;
        EXPECT_EQ(r.body, "{\"error\":\"no such table: main.invoice_payments\"}") << path;
    }
}

// Balances by account computed straight from the file, as the report must show.
std::string fresh_balances(const test::Company& co, int64_t as_of) {
    // Applies the same rules the report must keep: only active transactions up to as_of count, and
    // transfer splits count only on asset and liability accounts. Accounts are ordered like the
    // report, by type, then case-folded name, so the two strings compare directly, e.g. "1:91500
    // 3:-100000".
    return co.scalar(
        "SELECT group_concat(a.id||':'||(SELECT COALESCE(SUM(s.amount_cents),0) FROM splits s JOIN "
        "active_transactions t ON t.id=s.tx_id WHERE s.account_id=a.id AND t.date<=" +
        std::to_string(as_of) +
        " AND (a.type IN ('asset','liability') OR s.is_transfer_split=0)),' ') FROM (SELECT id,type FROM accounts "
        "ORDER BY type,lower(name),name,id) a");
}

std::string reported_balances(int64_t as_of) {
    std::string body = get("/api/reports/balances", "as_of=" + std::to_string(as_of));
    std::string out;
    // Each row has exactly one account_id, and at++ moves past the current match so the next find
    // reaches the next row.
    for (size_t at = 0; (at = body.find("\"account_id\":", at)) != std::string::npos; at++) {
        size_t id_end = body.find(',', at);
        // 16 is the length of "\"balance_cents\":", and 13 below is that of "\"account_id\":".
        // Each substring therefore starts at the first digit or sign and ends at the next comma.
        size_t cents = body.find("\"balance_cents\":", at) + 16;
        if (!out.empty()) out += ' ';
        out += body.substr(at + 13, id_end - at - 13) + ":" + body.substr(cents, body.find(',', cents) - cents);
    }
    return out;
}

TEST_F(Statements, KeptSumsFollowEveryKindOfChange) {
    // These are before 2024, the date of transaction 3, the transfer's date, and no limit. They
    // straddle the year boundary and the entries the changes move.
    const int64_t dates[] = {20231231, 20240110, 20240315, 99999999};
    auto expect_fresh = [&](const char* after) {
        for (int64_t d : dates) EXPECT_EQ(reported_balances(d), fresh_balances(co, d)) << after << " as of " << d;
    };
    expect_fresh("the first report");
    // The changes build on one another with no reset. For example, flagging transaction 3 as a
    // transfer drops Rent's side from the balances while Checking keeps its -30000.
    const char* changes[][2] = {
        {"a date moved across the year", "UPDATE transactions SET date=20231201 WHERE id=3"},
        {"an amount changed", "UPDATE splits SET amount_cents=amount_cents*2 WHERE tx_id=4"},
        {"a split moved to another account", "UPDATE splits SET account_id=11 WHERE tx_id=7 AND account_id=10"},
        {"a split moved to another transaction", "UPDATE splits SET tx_id=2 WHERE tx_id=5"},
        {"a transfer flag set", "UPDATE splits SET is_transfer_split=1 WHERE tx_id=3"},
        {"a deletion", "UPDATE transactions SET deleted_at=1 WHERE id=1"},
        {"a restore", "UPDATE transactions SET deleted_at=NULL WHERE id=8"},
        {"a review accepted", "UPDATE transactions SET review_status='accepted' WHERE id=9"},
        {"a transaction removed", "DELETE FROM splits WHERE tx_id=6; DELETE FROM transactions WHERE id=6"},
        {"a new transaction",
         "INSERT INTO transactions(id,date,memo) VALUES(30,20240310,'n');"
         "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(30,1,123),(30,4,-123)"},
        {"a new transaction on a new date",
         "INSERT INTO transactions(id,date,memo) VALUES(31,20250101,'n');"
         "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(31,2,-7),(31,11,7)"},
    };
    for (auto& [what, sql] : changes) {
        // Each statement runs straight on the file, so any sum the reports keep must notice the
        // change itself.
        co.exec(sql);
        expect_fresh(what);
    }
}

// A rollback reports no row changes: what a report read inside the
// transaction is summed again once the rollback shows, also inside the next
// transaction and after a rollback to a savepoint.
TEST_F(Statements, ARolledBackChangeSeenInsideItsTransactionIsForgotten) {
    // Moves 500 of transaction 3 from Checking to Rent, which changes assets and net income on a
    // sheet dated 20241231.
    const char* change = "UPDATE splits SET amount_cents=amount_cents+500 WHERE tx_id=3 AND account_id=11;"
                         "UPDATE splits SET amount_cents=amount_cents-500 WHERE tx_id=3 AND account_id=1;";
    auto sheet = [] { return get("/api/reports/balance-sheet", "as_of=20241231"); };
    std::string before = sheet();
    // A plain rollback, a rollback followed by a new transaction still open while the report runs,
    // and a rollback to a savepoint inside an outer transaction.
    const char* endings[][2] = {
        {"BEGIN;", "ROLLBACK;"},
        {"BEGIN;", "ROLLBACK; BEGIN;"},
        {"BEGIN; SAVEPOINT s;", "ROLLBACK TO s; RELEASE s;"},
    };
    for (auto& [begin, rollback] : endings) {
        co.exec(std::string(begin) + change);
        EXPECT_NE(sheet(), before) << begin;
        co.exec(rollback);
        EXPECT_EQ(sheet(), before) << rollback;
        // sqlite3_get_autocommit returns 0 while a transaction is open, which is so after the
        // second and third endings. Committing it lets the next round's BEGIN succeed and makes
        // the last check run outside any transaction.
        if (!sqlite3_get_autocommit(db_conn())) co.exec("COMMIT");
        EXPECT_EQ(sheet(), before) << rollback << " then outside";
    }
}

// The same when the first report ever was made inside the rolled back transaction.
TEST_F(Statements, AFirstReportInsideARolledBackTransactionIsForgotten) {
    // Tripling transaction 1 makes Checking and Owner 200000 further from zero, and this first
    // trial balance is built from those figures.
    co.exec("BEGIN; UPDATE splits SET amount_cents=amount_cents*3 WHERE tx_id=1;");
    std::string inside = get("/api/reports/trial-balance");
    co.exec("ROLLBACK; BEGIN;");
    std::string next = get("/api/reports/trial-balance");
    co.exec("COMMIT");
    // The report after the rollback must not reuse what was read from the tripled rows, and must
    // match one made outside any transaction.
    EXPECT_NE(next, inside);
    EXPECT_EQ(next, get("/api/reports/trial-balance"));
}

TEST(ReportSums, AnotherConnectionsCommitIsSeen) {
    test::TempDir dir;
    std::string path = dir.file("books.kesta");
    // A file on disk, so a second connection can open the same books.
    test::Company co(path);
    co.exec("INSERT INTO accounts(id,name,type) VALUES(901,'Till','asset'),(902,'Tips','income');"
            "INSERT INTO transactions(id,date,memo) VALUES(1,20240101,'a');"
            "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(1,901,100),(1,902,-100)");
    EXPECT_NE(get("/api/reports/trial-balance").find("\"debit_cents\":100,"), std::string::npos);
    // This connection's commit bypasses the router's connection, yet the next report must show
    // Till at 150 rather than 100.
    test::ScopedDb other(path);
    other.exec("INSERT INTO transactions(id,date,memo) VALUES(2,20240102,'b');"
               "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(2,901,50),(2,902,-50)");
    std::string body = get("/api/reports/trial-balance");
    EXPECT_NE(body.find("\"debit_cents\":150,"), std::string::npos) << body;
}

// The basis rule: cash books report cash; accrual books follow `basis`, else
// the company default, except the balances report, which takes the cash
// view only when asked. An unpaid invoice tells the bases apart: its income
// and receivable are on the accrual basis only.
TEST(ReportBasis, TheRequestTheBooksAndTheDefaultPickTheTable) {
    struct Case {
        bool accrual;
        const char* report_basis;
        const char* query;
        const char* basis;  // what the statements answer
        bool cash_view;     // the statements read the cash view
        bool balances_cash_view;
    };
    // Cash books always report cash. Accrual books take basis=cash or basis=accrual as asked, and
    // any other value falls back to the stored default; the match is exact, so "Cash" and
    // "cash1234567890" fall back too. The balances report reads the cash view only for cash books
    // or an explicit basis=cash, never by default.
    const Case cases[] = {
        {false, "cash", "", "cash", true, true},
        {false, "cash", "basis=accrual", "cash", true, true},
        {true, "accrual", "basis=cash", "cash", true, true},
        {true, "accrual", "basis=accrual", "accrual", false, false},
        {true, "accrual", "basis=weekly", "accrual", false, false},
        {true, "accrual", "", "accrual", false, false},
        {true, "cash", "basis=cash", "cash", true, true},
        {true, "cash", "basis=accrual", "accrual", false, false},
        {true, "cash", "basis=Cash", "cash", true, false},
        {true, "cash", "", "cash", true, false},
        {true, "cash", "basis=cash1234567890", "cash", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.accrual ? "accrual" : "cash") + " books, default " + c.report_basis + ", " +
                     c.query);
        test::Company co;
        set_bookkeeping(c.accrual);
        co.exec("INSERT INTO accounts(name,type) VALUES('Fees','income')");
        std::string fees = std::to_string(co.last_id());
        co.exec("INSERT INTO names(name) VALUES('Acme')");
        std::string acme = std::to_string(co.last_id());
        // The invoice line comes to 10000 cents of Fees. Once sent and still unpaid, only the
        // accrual view shows the income and the 10000 receivable.
        test::Reply made = call("POST", "/api/invoices",
                                "{\"name_id\":" + acme + ",\"issue_date\":20240105,\"lines\":[{\"account_id\":" +
                                    fees + ",\"quantity_e4\":10000,\"unit_price_e4\":1000000}]}");
        ASSERT_EQ(made.status, 201u) << made.body;
        std::string inv = co.scalar("SELECT MAX(id) FROM invoices");
        ASSERT_EQ(call("POST", "/api/invoices/" + inv + "/send").status, 200u);
        co.exec(std::string("UPDATE settings SET value='") + c.report_basis + "' WHERE key='report_basis'");
        // Taken before any report, so the final comparison covers building the cash view.
        std::string before = dump_rows();
        std::string pl = get("/api/reports/pl", c.query);
        // Only the totals and basis before the account list are compared: 0 on the cash view,
        // 10000 on accrual.
        EXPECT_EQ(pl.substr(0, pl.find(",\"accounts\"")),
                  std::string("{\"income_cents\":") + (c.cash_view ? "0" : "10000") + ",\"expense_cents\":0," +
                      "\"net_cents\":" + (c.cash_view ? "0" : "10000") + ",\"basis\":\"" + c.basis + "\"");
        std::string sheet = get("/api/reports/balance-sheet", c.query);
        EXPECT_NE(sheet.find(std::string("\"basis\":\"") + c.basis + "\""), std::string::npos) << sheet;
        EXPECT_NE(sheet.find(std::string("\"asset_cents\":") + (c.cash_view ? "0" : "10000") + ","), std::string::npos)
            << sheet;
        std::string trial = get("/api/reports/trial-balance", c.query);
        EXPECT_NE(trial.find(std::string("\"basis\":\"") + c.basis + "\"}"), std::string::npos) << trial;
        std::string balances = get("/api/reports/balances", c.query);
        std::string fees_row = "\"name\":\"Fees\",\"type\":\"income\",\"description\":\"\",\"parent_id\":0,"
                               "\"balance_cents\":" +
                               std::string(c.balances_cash_view ? "0" : "-10000");
        EXPECT_NE(balances.find(fees_row), std::string::npos) << balances;
        // The cash view lives in temporary tables: the file is untouched.
        EXPECT_EQ(dump_rows(), before);
    }
}

}  // namespace
}  // namespace kesta
