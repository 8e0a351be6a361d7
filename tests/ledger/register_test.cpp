// The register query: filters, paging and the running balance.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using nlohmann::json;
using test::call;

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        card_ = account("Card", "liability");
        food_ = account("Food", "expense");
        salary_ = account("Salary", "income");
    }
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    // Inserts a transaction with memo "t" plus its date and two splits: -cents on from and +cents
    // on to. The extra columns and values must each begin with a comma. For example, tx(20260105,
    // checking, food, 1500) gives memo t20260105, checking -1500 and food +1500.
    int64_t tx(int date, int64_t from, int64_t to, int64_t cents, const std::string& extra_cols = "",
               const std::string& extra_vals = "") {
        co_.exec("INSERT INTO transactions(date,memo" + extra_cols + ") VALUES(" + std::to_string(date) + ",'t" +
                 std::to_string(date) + "'" + extra_vals + ")");
        int64_t id = co_.last_id();
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(id) + "," +
                 std::to_string(from) + "," + std::to_string(-cents) + "),(" + std::to_string(id) + "," +
                 std::to_string(to) + "," + std::to_string(cents) + ")");
        return id;
    }
    // Parses the reply, which is an array for plain queries and an object when the query asks for
    // include_count or from_end.
    json get(const std::string& query) {
        test::Reply r = call("GET", "/api/transactions", "", query.c_str());
        EXPECT_EQ(r.status, 200u) << query << " " << r.body;
        return json::parse(r.body);
    }
    // Collects the id of each row, in order.
    std::vector<int64_t> ids(const json& rows) {
        std::vector<int64_t> out;
        for (const json& r : rows) out.push_back(r["id"].get<int64_t>());
        return out;
    }
    std::string acct(int64_t id) { return "account_id=" + std::to_string(id); }

    test::Company co_;
    int64_t checking_ = 0, card_ = 0, food_ = 0, salary_ = 0;
};

TEST_F(RegisterTest, RunningBalanceAndPagingMatchAnIndependentSum) {
    std::mt19937 rng(42);
    struct Tx {
        int64_t id;
        int date;
        int64_t on_checking;
        bool deleted;
        bool touches_checking;
    };
    std::vector<Tx> all;
    // The 3000 inserts run inside one database transaction.
    co_.exec("BEGIN");
    for (int i = 0; i < 3000; i++) {
        // Month 1–12 comes from adding 100 times 0–11, and day 1–28 from adding 0–27; picks of 5
        // and 3 give 20240406.
        int date = 20240101 + static_cast<int>(rng() % 28) + 100 * static_cast<int>(rng() % 12);
        // Amounts fall between -100000 and 99999 cents.
        int64_t cents = static_cast<int64_t>(rng() % 200000) - 100000;
        int kind = static_cast<int>(rng() % 4);
        int64_t id;
        int64_t on = 0;
        // Kind 0 goes between card and food; kinds 1–3 take from checking, so checking moves by
        // -cents.
        if (kind == 0) {
            id = tx(date, card_, food_, cents);  // never touches checking
        } else if (kind == 1) {
            id = tx(date, checking_, card_, cents);
            on = -cents;
        } else {
            id = tx(date, checking_, kind == 2 ? food_ : salary_, cents);
            on = -cents;
        }
        // About one transaction in twenty is marked deleted and left out of every expected list.
        bool deleted = rng() % 20 == 0;
        if (deleted) co_.exec("UPDATE transactions SET deleted_at=1 WHERE id=" + std::to_string(id));
        all.push_back({id, date, on, deleted, kind != 0});
    }
    co_.exec("COMMIT");
    std::vector<Tx> live;
    for (const Tx& t : all)
        if (!t.deleted) live.push_back(t);
    // Date, then id, is the order the register is expected to list and sum in.
    std::sort(live.begin(), live.end(), [](const Tx& a, const Tx& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; });
    // The balance after each transaction of the checking account, summed here.
    std::map<int64_t, int64_t> balance;
    std::vector<int64_t> checking_rows;
    int64_t running = 0;
    // Transactions that do not touch checking add 0, so the running balance only changes on
    // checking rows.
    for (const Tx& t : live) {
        running += t.on_checking;
        balance[t.id] = running;
        if (t.touches_checking) checking_rows.push_back(t.id);
    }

    size_t expected_total = checking_rows.size();
    // The last offset is 50 before the end, so that page holds only 50 rows, and want is clipped
    // to the total.
    for (int offset : {0, 100, 777, static_cast<int>(expected_total) - 50}) {
        json page = get(acct(checking_) + "&running=1&limit=100&offset=" + std::to_string(offset));
        ASSERT_TRUE(page.is_array());
        std::vector<int64_t> want(checking_rows.begin() + offset,
                                  checking_rows.begin() + std::min<size_t>(expected_total, offset + 100));
        EXPECT_EQ(ids(page), want) << "offset " << offset;
        // Each row's balance must equal the sum computed here independently.
        for (const json& row : page)
            ASSERT_EQ(row["balance_cents"].get<int64_t>(), balance[row["id"].get<int64_t>()]) << row["id"];
    }
    // The last page, found from the end.
    json last = get(acct(checking_) + "&running=1&limit=50&from_end=1");
    EXPECT_EQ(last["total"].get<size_t>(), expected_total);
    EXPECT_EQ(last["offset"].get<size_t>(), expected_total - 50);
    ASSERT_EQ(last["transactions"].size(), 50u);
    EXPECT_EQ(last["transactions"].back()["balance_cents"].get<int64_t>(), balance[checking_rows.back()]);

    // Offsets agree with the order.
    std::string some = std::to_string(checking_rows[1234]);
    EXPECT_EQ(call("GET", "/api/transactions/" + some + "/offset", "", acct(checking_).c_str()).body,
              "{\"offset\":1234}");
    // The id list runs newest first, so its first entry is the last checking row in date order.
    json id_list = json::parse(call("GET", "/api/transactions/ids", "", acct(checking_).c_str()).body);
    EXPECT_EQ(id_list.size(), expected_total);
    EXPECT_EQ(id_list.front().get<int64_t>(), checking_rows.back());
}

TEST_F(RegisterTest, FilterTable) {
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Grocer'),(2,'Boss')");
    // coffee has payee 1 with its payee reviewed.
    int64_t coffee = tx(20260105, checking_, food_, 1500, ",name_id,name_reviewed", ",1,1");
    // pay has payee 2 unreviewed and type income; the -300000 puts +300000 on checking.
    int64_t pay = tx(20260110, checking_, salary_, -300000, ",name_id,name_reviewed,tx_type", ",2,0,'income'");
    // suggested sits on Uncategorized Expense with a rule suggestion.
    int64_t suggested = tx(20260111, checking_, uncat_expense_id(), 700, ",reviewed_by", ",'rule:3'");
    // moved is a transfer to the card, and both of its splits are cleared below.
    int64_t moved = tx(20260112, checking_, card_, 5000, ",tx_type", ",'transfer'");
    // pending appears in no expected list: a transaction whose review_status is pending is left
    // out of the register.
    int64_t pending = tx(20260113, checking_, food_, 100, ",review_status", ",'pending'");
    // journal touches neither checking nor the card.
    int64_t journal = tx(20260114, food_, salary_, 50, ",tx_type", ",'journal'");
    co_.exec("UPDATE splits SET cleared=1 WHERE tx_id=" + std::to_string(moved));
    (void)pending;
    // The search is case-insensitive: "T2026011" matches the memos t20260110–t20260114 except the
    // pending one. amt_min=1000 keeps 1500, 300000 and 5000 and leaves out 700 and 50. limit=0
    // returns every row. limit=2&offset=1 counts from the oldest row.
    struct {
        std::string query;
        std::vector<int64_t> want;
    } cases[] = {
        {"", {coffee, pay, suggested, moved, journal}},
        {acct(card_), {moved}},
        {"name=2", {pay}},
        {"category=" + std::to_string(food_), {coffee, journal}},
        {"search=T2026011", {pay, suggested, moved, journal}},
        {"from=20260110&to=20260111", {pay, suggested}},
        {"uncategorized=1", {suggested}},
        {"unreviewed=1", {pay}},
        {"suggested=only", {pay, suggested}},
        {"suggested=no", {coffee, moved, journal}},
        {"cleared=yes", {moved}},
        {"cleared=no", {coffee, pay, suggested, journal}},
        {"amt_min=4000&amt_max=6000", {moved}},
        {"amt_min=1000", {coffee, pay, moved}},
        {"expenses=1", {coffee, suggested}},
        {"incomes=1", {pay}},
        {"transfers=1", {moved}},
        {"journals=1&incomes=1", {pay, journal}},
        {"reconciliation_id=1", {coffee, pay, suggested, moved, journal}},  // needs account_id
        {"limit=0", {coffee, pay, suggested, moved, journal}},
        {"limit=2&offset=1", {pay, suggested}},
    };
    for (auto& c : cases) EXPECT_EQ(ids(get(c.query)), c.want) << c.query;

    // include_count turns the reply into an object whose totals ignore the limit of 2.
    json counted = get("include_count=1&limit=2");
    EXPECT_EQ(counted["total"], 5);
    EXPECT_EQ(counted["uncategorized"], 1);
    // Only pay is unreviewed, and it is not uncategorized; the count route answers only GET.
    EXPECT_EQ(call("GET", "/api/transactions/count", "", "unreviewed=1").body, R"({"total":1,"uncategorized":0})");
    EXPECT_EQ(call("POST", "/api/transactions/count").status, 405u);
}

TEST_F(RegisterTest, TheRowHasItsMembersInOrder) {
    int64_t id = tx(20260105, checking_, food_, 1500);
    std::string row = call("GET", "/api/transactions/" + std::to_string(id)).body;
    json j = json::parse(row);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // nlohmann sorts keys; check the text order instead.
    const char* order[] = {"\"id\"", "\"date\"", "\"memo\"", "\"tx_type\"", "\"name_id\"", "\"name\"",
                           "\"name_reviewed\"", "\"reference\"", "\"transfer_id\"", "\"reviewed_at\"",
                           "\"reviewed_by\"", "\"applied_invoices\"", "\"applied_bills\"", "\"source_name\"",
                           "\"source_file\"", "\"deleted_at\"", "\"deposit_payments\"", "\"deposit_name\"",
                           "\"posted_document_id\"", "\"splits\""};
    // Each key is searched from where the previous one was found, so the keys must appear in this
    // order in the text.
    size_t pos = 0;
    for (const char* k : order) {
        size_t at = row.find(k, pos);
        ASSERT_NE(at, std::string::npos) << k << " in " << row;
        pos = at;
    }
    // dump() writes keys sorted, so this compares the split's values, not its member order.
    EXPECT_EQ(j["splits"][0].dump(),
              R"({"account_id":)" + std::to_string(checking_) +
                  R"(,"account_name":"Checking","amount_cents":-1500,"cleared":0,"id":)" +
                  j["splits"][0]["id"].dump() +
                  R"(,"is_transfer_split":0,"memo":"","name_id":0,"peer_account_id":0,"reconciliation_id":0,"transfer_peer_split_id":0})");
}

}  // namespace
}  // namespace kesta

namespace kesta {
namespace {

// The register is answered from an index kept in memory; after every kind of
// change it must still agree with the books.
TEST_F(RegisterTest, TheRegisterFollowsEveryChange) {
    std::mt19937 rng(9);
    // 150 January 2025 transactions on checking, with amounts 100+i.
    for (int i = 0; i < 150; i++) tx(20250101 + static_cast<int>(rng() % 28), checking_, food_, 100 + i);
    // Sums the checking amount per (date, id) of active, non-pending transactions. The map orders
    // them by date and then id, and yields each id with its running balance. += covers a
    // transaction that touches checking twice.
    auto expected = [&]() {
        // (date, id, amount on checking) of active transactions, summed here.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_conn(),
                           ("SELECT t.date,t.id,s.amount_cents FROM transactions t JOIN splits s ON s.tx_id=t.id "
                            "WHERE t.deleted_at IS NULL AND (t.review_status IS NULL OR t.review_status='accepted') "
                            "AND s.account_id=" + std::to_string(checking_))
                               .c_str(),
                           -1, &st, nullptr);
        std::map<std::pair<int64_t, int64_t>, int64_t> by_order;
        while (sqlite3_step(st) == SQLITE_ROW)
            by_order[{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)}] += sqlite3_column_int64(st, 2);
        sqlite3_finalize(st);
        std::vector<std::pair<int64_t, int64_t>> out;  // id, balance
        int64_t balance = 0;
        for (auto& [key, amount] : by_order) out.emplace_back(key.second, balance += amount);
        return out;
    };
    // Reads up to 1000 rows with running balances, oldest first.
    auto actual = [&]() {
        json page = get(acct(checking_) + "&running=1&limit=1000");
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const json& r : page) out.emplace_back(r["id"].get<int64_t>(), r["balance_cents"].get<int64_t>());
        return out;
    };
    ASSERT_EQ(actual(), expected());
    for (int step = 0; step < 120; step++) {
        std::string some = co_.scalar("SELECT id FROM active_transactions ORDER BY random() LIMIT 1");
        // The six kinds are: new entry, amount change, date change, delete, undo and marking a
        // transaction pending.
        switch (rng() % 6) {
            case 0:
                test::call_checked("POST", "/api/transactions",
                                   R"({"date":2025010)" + std::to_string(1 + rng() % 9) + R"(,"amount_cents":-)" +
                                       std::to_string(rng() % 5000) + R"(,"account_id":)" + std::to_string(checking_) +
                                       "}");
                break;
            case 1:
                test::call_checked("PATCH", "/api/transactions/" + some,
                                   R"({"amount_cents":)" + std::to_string(static_cast<int>(rng() % 9000) - 4500) + "}");
                break;
            case 2:
                // The new date falls between 20250110 and 20250127.
                test::call_checked("PATCH", "/api/transactions/" + some,
                                   R"({"date":202501)" + std::to_string(10 + rng() % 18) + "}");
                break;
            case 3:
                test::call_checked("DELETE", "/api/transactions/" + some);
                break;
            case 4: {
                std::string op = co_.scalar("SELECT MAX(id) FROM audit_operations WHERE undo_version=1 AND id NOT IN "
                                            "(SELECT reverses_operation_id FROM audit_operations WHERE "
                                            "reverses_operation_id IS NOT NULL)");
                // The undo is not checked, since a refusal is allowed; the comparison afterwards
                // still has to hold.
                if (!op.empty()) test::call("POST", "/api/history/" + op + "/undo");
                break;
            }
            default:
                // Set by direct SQL outside the routes, yet the register must drop the row,
                // because expected leaves pending transactions out.
                co_.exec("UPDATE transactions SET review_status='pending' WHERE id=" + some);
                break;
        }
        ASSERT_EQ(actual(), expected()) << "after step " << step;
    }
}

}  // namespace
}  // namespace kesta

namespace kesta {
namespace {

// An account's count, ids, pages and offsets come from its in-memory index
// when the other filters are ones the index knows; they must say exactly what
// the filters' definitions say, read here straight from the books, also
// after the books change under the index.
TEST_F(RegisterTest, AccountFiltersFromTheIndexMatchTheirDefinitions) {
    std::mt19937 rng(7);
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Grocer'),(2,'Boss')");
    int64_t uncat = uncat_expense_id();
    const int64_t others[] = {card_, food_, salary_, uncat};
    auto split = [&](int64_t tx, int64_t account, int64_t cents, int cleared) {
        co_.exec("INSERT INTO splits(tx_id,account_id,amount_cents,cleared) VALUES(" + std::to_string(tx) + "," +
                 std::to_string(account) + "," + std::to_string(cents) + "," + std::to_string(cleared) + ")");
    };
    co_.exec("BEGIN");
    for (int i = 0; i < 400; i++) {
        int date = 20250101 + static_cast<int>(rng() % 28) + 100 * static_cast<int>(rng() % 6);
        // SQLite's LIKE ignores ASCII case, so 'RULE:4' also counts as a rule suggestion in the
        // definitions below.
        const char* reviewed_by[] = {"''", "'rule:3'", "'RULE:4'", "'name:1'", "'map:2'", "'manual'"};
        // About two thirds of the rows get payee 1 or 2, one in fifteen is deleted, and one in
        // twelve gets a review_status, either pending or accepted.
        co_.exec("INSERT INTO transactions(date,memo,name_id,name_reviewed,reviewed_by,reviewed_at,deleted_at,"
                 "review_status) VALUES(" +
                 std::to_string(date) + ",'m'," + (rng() % 3 ? std::to_string(1 + rng() % 2) : "NULL") + "," +
                 std::to_string(rng() % 2) + "," + reviewed_by[rng() % 6] + "," + (rng() % 2 ? "NULL" : "5") + "," +
                 (rng() % 15 ? "NULL" : "9") + "," + (rng() % 12 ? "NULL" : rng() % 2 ? "'pending'" : "'accepted'") +
                 ")");
        int64_t id = co_.last_id();
        // Two to four splits; checking may be touched once, twice or not at
        // all, and any of them may be the cleared one.
        int n = 2 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; k++) {
            // Each split lands on checking one time in three, so a transaction may touch checking
            // several times or not at all.
            int64_t account = rng() % 3 == 0 ? checking_ : others[rng() % 4];
            split(id, account, static_cast<int64_t>(rng() % 20000) - 10000, rng() % 4 == 0 ? 1 : 0);
        }
    }
    co_.exec("COMMIT");

    std::string both = "(" + std::to_string(checking_) + "," + std::to_string(card_) + ")";
    std::string uncats = "(" + std::to_string(uncat_expense_id()) + "," + std::to_string(uncat_income_id()) + ")";
    const std::string rule_suggestion =
        "(t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
        "t.reviewed_by LIKE 'map:%'))";
    const std::string suggestion = "(" + rule_suggestion + " OR (t.name_id IS NOT NULL AND t.name_reviewed=0))";
    const std::string cleared = "EXISTS (SELECT 1 FROM splits c WHERE c.tx_id=t.id AND c.cleared=1)";
    // Uncategorized means a split on either uncategorized account, or a rule suggestion that has
    // not been reviewed.
    const std::string uncategorized =
        "(EXISTS (SELECT 1 FROM splits u WHERE u.tx_id=t.id AND u.account_id IN " + uncats + ") OR " +
        rule_suggestion + ")";
    struct Case {
        std::string query, condition;
    };
    // "cleared=nope" must act like "no". The date 20250431 is compared only as a number. When from
    // is after to, nothing matches.
    const Case cases[] = {
        {"", "1"},
        {"&cleared=all", "1"},
        {"&cleared=yes", cleared},
        {"&cleared=no", "NOT " + cleared},
        {"&cleared=nope", "NOT " + cleared},
        {"&from=20250301&to=20250431", "t.date BETWEEN 20250301 AND 20250431"},
        {"&from=20250415", "t.date>=20250415"},
        {"&to=20250415&cleared=yes", "t.date<=20250415 AND " + cleared},
        {"&from=20250501&to=20250301", "0"},
        {"&uncategorized=1", uncategorized},
        {"&uncategorized=1&cleared=no", uncategorized + " AND NOT " + cleared},
        {"&unreviewed=1", "t.name_reviewed=0"},
        {"&suggested=only", suggestion},
        {"&suggested=no&cleared=yes", "NOT " + suggestion + " AND " + cleared},
        {"&suggested=all&unreviewed=1&from=20250201", "t.name_reviewed=0 AND t.date>=20250201"},
    };
    // For checking alone and for checking with the card, it builds each case's newest-first ids
    // from the SQL definition and compares them with the ids, count, last-page and offset routes.
    auto check = [&](const std::string& stage) {
        for (const std::string& accounts : {std::string("(") + std::to_string(checking_) + ")", both}) {
            std::string account_query = accounts == both ? acct(checking_) + "&" + acct(card_) : acct(checking_);
            for (const Case& c : cases) {
                std::string where = " FROM active_transactions t WHERE EXISTS (SELECT 1 FROM splits a WHERE "
                                    "a.tx_id=t.id AND a.account_id IN " + accounts + ") AND " + c.condition;
                std::string listed =
                    co_.scalar("SELECT '['||COALESCE(group_concat(id),'')||']' FROM (SELECT t.id" + where +
                               " ORDER BY t.date DESC,t.id DESC)");
                std::vector<int64_t> want = json::parse(listed).get<std::vector<int64_t>>();
                std::string q = account_query + c.query;
                std::string label = stage + " " + q;
                json got_ids = json::parse(call("GET", "/api/transactions/ids", "", q.c_str()).body);
                ASSERT_EQ(got_ids.get<std::vector<int64_t>>(), want) << label;
                std::string uncat_count = co_.scalar("SELECT COUNT(*)" + where + " AND " + uncategorized);
                EXPECT_EQ(call("GET", "/api/transactions/count", "", q.c_str()).body,
                          "{\"total\":" + std::to_string(want.size()) + ",\"uncategorized\":" + uncat_count + "}")
                    << label;
                // The list counts from the oldest; a page from the end holds the newest.
                json page = get(q + "&include_count=1&from_end=1&limit=7");
                // The ids run newest first, while a page lists its rows oldest first, so the page
                // from the end is the first seven ids reversed.
                std::vector<int64_t> newest(want.begin(), want.begin() + std::min<size_t>(7, want.size()));
                std::reverse(newest.begin(), newest.end());
                EXPECT_EQ(ids(page["transactions"]), newest) << label;
                EXPECT_EQ(page["total"], want.size()) << label;
                // The offset counts from the oldest row; in a list of 100, the newest (k 0) is
                // offset 99.
                for (size_t k = 0; k < want.size(); k += 23) {
                    std::string path = "/api/transactions/" + std::to_string(want[k]) + "/offset";
                    EXPECT_EQ(call("GET", path, "", q.c_str()).body,
                              "{\"offset\":" + std::to_string(want.size() - 1 - k) + "}")
                        << label << " id " << want[k];
                }
            }
        }
    };
    check("built");
    // A fatal mismatch in the first pass makes the second pass pointless.
    if (HasFatalFailure()) return;
    // Changes the index must follow: a cleared flag on another account's
    // split, a deletion, a payee reviewed, checking touched a second time.
    std::string some = "SELECT t.id FROM active_transactions t JOIN splits s ON s.tx_id=t.id WHERE s.account_id=" +
                       std::to_string(checking_);
    // Clears another account's split in up to three checking transactions that had no cleared
    // split, so the cleared filter changes without any checking split changing.
    co_.exec("UPDATE splits SET cleared=1 WHERE account_id<>" + std::to_string(checking_) + " AND tx_id IN (" + some +
             " AND NOT EXISTS (SELECT 1 FROM splits c WHERE c.tx_id=t.id AND c.cleared=1) LIMIT 3)");
    co_.exec("UPDATE splits SET cleared=0 WHERE tx_id IN (" + some + " AND s.cleared=1 LIMIT 3)");
    co_.exec("UPDATE transactions SET deleted_at=1 WHERE id IN (" + some + " LIMIT 2 OFFSET 10)");
    // Flips name_reviewed on five transactions, changing the unreviewed and suggestion filters.
    co_.exec("UPDATE transactions SET name_reviewed=1-name_reviewed WHERE id IN (" + some + " LIMIT 5 OFFSET 20)");
    // Turns five transactions into pending map suggestions, which count as suggested and
    // uncategorized.
    co_.exec("UPDATE transactions SET reviewed_at=NULL,reviewed_by='map:9' WHERE id IN (" + some +
             " LIMIT 5 OFFSET 30)");
    // Adds a cleared 77-cent checking split to a transaction that already touches checking.
    split(std::stoll(co_.scalar(some + " LIMIT 1 OFFSET 40")), checking_, 77, 1);
    check("changed");
}

}  // namespace
}  // namespace kesta
