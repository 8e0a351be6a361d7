// Edits of reconciled transactions, on reconciliations completed through the
// routes: every path that moves, changes or drops a stamped split marks its
// reconciliation amended, unstamps what left the statement (leaving it
// cleared) and records both in its own operation. Then a long random mix of
// entries, ticks, edits, completions, amendments, removals and undos, with the
// books checked after every step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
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

using test::call;
using test::call_checked;

// Formats an integer as decimal text for building SQL and JSON strings.
std::string id(int64_t v) { return std::to_string(v); }

class ReconciledEdits : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        checking_ = account("Checking", "asset");
        savings_ = account("Savings", "asset");
        food_ = account("Food", "expense");
        rent_ = account("Rent", "expense");
        salary_ = account("Salary", "income");
    }
    // Inserts the account and returns its id from last_id, which has to be read before any other
    // insert.
    int64_t account(const std::string& name, const char* type) {
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co_.last_id();
    }
    // std::stoll throws on an empty result, which is why the queries passed here wrap their values
    // in COALESCE.
    int64_t scalar(const std::string& sql) { return std::stoll(co_.scalar(sql)); }
    // extra is pasted inside the JSON object as it is, so it must begin with a comma. The new
    // transaction's id is taken as MAX(id).
    int64_t entry(int64_t date, int64_t amount, int64_t account, int64_t category, const std::string& extra = "") {
        test::Reply r = call_checked("POST", "/api/transactions",
                                     "{\"date\":" + id(date) + ",\"amount_cents\":" + id(amount) +
                                         ",\"account_id\":" + id(account) + ",\"category_account_id\":" +
                                         id(category) + extra + "}");
        EXPECT_EQ(r.status, 201u) << r.body;
        return scalar("SELECT MAX(id) FROM transactions");
    }
    // Returns the lowest split id of the transaction on that account, or 0 when it has none.
    int64_t split_on(int64_t tx, int64_t account) {
        return scalar("SELECT COALESCE(MIN(id),0) FROM splits WHERE tx_id=" + id(tx) + " AND account_id=" + id(account));
    }
    // Clears every split of the account through cleared-bulk and completes a
    // reconciliation of them at the date; returns its id.
    int64_t reconcile(int64_t account, int64_t date) {
        std::string ids = co_.scalar("SELECT group_concat(id) FROM splits WHERE account_id=" + id(account));
        test::Reply r = call_checked("PATCH", "/api/splits/cleared-bulk", "{\"cleared\":1,\"split_ids\":[" + ids + "]}");
        EXPECT_EQ(r.status, 200u) << r.body;
        // The statement balance is the sum of all active splits on the account up to the date.
        // Because every split was just cleared, this is the figure that lets the completion
        // succeed.
        int64_t balance = scalar("SELECT COALESCE(SUM(amount_cents),0) FROM splits s JOIN transactions t ON "
                                 "t.id=s.tx_id WHERE t.deleted_at IS NULL AND s.account_id=" + id(account) +
                                 " AND t.date<=" + id(date));
        r = call_checked("POST", "/api/reconciliations",
                         "{\"account_id\":" + id(account) + ",\"statement_date\":" + id(date) +
                             ",\"statement_balance_cents\":" + id(balance) + "}");
        EXPECT_EQ(r.status, 201u) << r.body;
        return scalar("SELECT MAX(id) FROM reconciliations");
    }
    test::Company co_;
    int64_t checking_ = 0, savings_ = 0, food_ = 0, rent_ = 0, salary_ = 0;
};

// What a case expects of the stamped split it acted on.
enum class After { Intact, Amended, Unstamped, Gone };

// Which split of the transaction is reconciled: most paths move the bank
// side; the categorizing paths can only move a category split, so those cases
// reconcile the category account (an odd thing to do, but allowed).
enum class Side { Bank, Category };

// One row of the guard table. setup_sql may hold several statements separated by semicolons, and
// fill also replaces {partner} in it.
struct GuardCase {
    const char* name;
    Side side;
    After after;
    // Books changed before the reconciliation is completed.
    const char* setup_sql;
    // The request, with {tx}, {split}, {savings}, {rent}, {payee} replaced.
    const char* method;
    const char* path;
    const char* body;
};

// The statement date is 20260131, so moving the date to 20260125 keeps the split on the statement
// and only amends it. Moving it to 20260205 takes the split off the statement and unstamps it. A
// memo change leaves the reconciliation intact. In the "linked" rows, setup moves the category
// split to Uncategorized Expense so the transaction can be linked with the partner.
const GuardCase kGuardCases[] = {
    {"amount", Side::Bank, After::Amended, "", "PATCH", "/api/transactions/{tx}", R"({"amount_cents":-1100})"},
    {"date_within_the_period", Side::Bank, After::Amended, "", "PATCH", "/api/transactions/{tx}", R"({"date":20260125})"},
    {"date_past_the_statement", Side::Bank, After::Unstamped, "", "PATCH", "/api/transactions/{tx}",
     R"({"date":20260205})"},
    {"memo_only", Side::Bank, After::Intact, "", "PATCH", "/api/transactions/{tx}", R"({"memo":"Groceries"})"},
    {"split_account", Side::Bank, After::Unstamped, "", "PATCH", "/api/splits/{split}", R"({"account_id":{savings}})"},
    {"split_removed", Side::Bank, After::Gone, "", "PUT", "/api/transactions/{tx}/splits",
     R"({"replace_all":true,"splits":[{"account_id":{savings},"amount_cents":-1000},{"account_id":{rent},"amount_cents":1000}]})"},
    {"deleted", Side::Bank, After::Unstamped, "", "DELETE", "/api/transactions/{tx}", ""},
    {"deleted_in_bulk", Side::Bank, After::Unstamped, "", "POST", "/api/transactions/bulk-delete", R"({"ids":[{tx}]})"},
    {"cleared_toggle", Side::Bank, After::Unstamped, "", "PATCH", "/api/splits/{split}/cleared", ""},
    {"linked", Side::Bank, After::Intact,
     "UPDATE splits SET account_id=(SELECT id FROM accounts WHERE name='Uncategorized Expense') WHERE tx_id={tx} "
     "AND amount_cents>0",
     "POST", "/api/transfers", R"({"tx_id_a":{tx},"tx_id_b":{partner}})"},
    {"linked_dropping_a_stamped_category_split", Side::Category, After::Gone,
     "UPDATE splits SET account_id=(SELECT id FROM accounts WHERE name='Uncategorized Expense') WHERE tx_id={tx} "
     "AND amount_cents>0",
     "POST", "/api/transfers", R"({"tx_id_a":{tx},"tx_id_b":{partner}})"},
    {"transfer_removed", Side::Category, After::Unstamped,
     "UPDATE splits SET account_id={savings}, is_transfer_split=1 WHERE tx_id={tx} AND amount_cents>0; "
     "UPDATE transactions SET tx_type='transfer' WHERE id={tx}",
     "POST", "/api/transactions/{tx}/remove-transfer", ""},
    {"bulk_categorize", Side::Category, After::Unstamped, "", "POST", "/api/transactions/bulk-categorize",
     R"({"ids":[{tx}],"account_id":{rent}})"},
    {"bulk_uncategorize", Side::Category, After::Unstamped, "", "POST", "/api/transactions/bulk-categorize",
     R"({"ids":[{tx}],"uncategorize":true})"},
    {"bulk_review", Side::Category, After::Intact, "", "POST", "/api/transactions/bulk-review", R"({"ids":[{tx}]})"},
    {"bulk_name", Side::Category, After::Unstamped, "", "POST", "/api/transactions/bulk-name",
     R"({"ids":[{tx}],"name_id":{payee}})"},
    {"bulk_approve_names", Side::Category, After::Unstamped,
     "UPDATE transactions SET name_id={payee}, name_reviewed=0 WHERE id={tx}", "POST",
     "/api/transactions/bulk-approve-names", R"({"ids":[{tx}]})"},
    {"review_name", Side::Category, After::Unstamped,
     "UPDATE transactions SET name_id={payee}, name_reviewed=0 WHERE id={tx}", "PUT",
     "/api/transactions/{tx}/review-name", ""},
    {"bulk_clear_suggestions", Side::Category, After::Unstamped,
     "UPDATE transactions SET reviewed_by='rule:1' WHERE id={tx}", "POST", "/api/transactions/bulk-clear-suggestions",
     R"({"ids":[{tx}]})"},
    {"rule_run", Side::Category, After::Unstamped,
     "UPDATE splits SET account_id=(SELECT id FROM accounts WHERE name='Uncategorized Expense') WHERE tx_id={tx} "
     "AND amount_cents>0",
     "POST", "/api/rules",
     R"({"action_type":"category","account_id":{rent},"conditions":[{"field":"description","operator":"contains","value":"market"}]})"},
};

// Lets gtest print a failing case by its name.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTable : public ReconciledEdits, public ::testing::WithParamInterface<GuardCase> {
protected:
    // Replaces every occurrence of each placeholder by searching from the start each time. This
    // ends because the digits written in never contain a brace. For example,
    // "/api/transactions/{tx}" with tx 1 becomes "/api/transactions/1".
    std::string fill(std::string text, int64_t tx, int64_t split, int64_t partner, int64_t payee) {
        const std::pair<const char*, int64_t> keys[] = {{"{tx}", tx},         {"{split}", split}, {"{savings}", savings_},
                                                        {"{rent}", rent_},     {"{payee}", payee}, {"{partner}", partner}};
        for (auto [key, value] : keys)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, strlen(key), id(value));
        return text;
    }
};

TEST_P(GuardTable, MarksAmendedUnstampsAndRecordsInTheSameOperation) {
    const GuardCase& c = GetParam();
    // The memo holds "market", which the rule_run case's condition matches. The -1000 on checking
    // leaves a +1000 category split, which the Category cases reconcile.
    int64_t tx = entry(20260105, -1000, checking_, food_, R"(,"memo":"Farmers market")");
    entry(20260110, 2000, checking_, salary_);
    // The partner is the opposite +1000 into savings, dated within the statement, used by the
    // cases that link two transactions.
    int64_t partner = entry(20260106, 1000, savings_, uncat_income_id());
    // The Landlord payee, with Rent as its default, is what the naming cases apply.
    test::Reply made = call_checked("POST", "/api/names",
                                    R"({"name":"Landlord","type":"vendor","default_expense_account_id":)" + id(rent_) + "}");
    ASSERT_EQ(made.status, 201u) << made.body;
    int64_t payee = scalar("SELECT MAX(id) FROM names");
    // setup_sql runs before the split is known, so {split} is filled with 0 here.
    if (c.setup_sql[0]) co_.exec(fill(c.setup_sql, tx, 0, partner, payee));
    // For Category cases the reconciled account is whichever account holds the positive split
    // after setup, such as Food, Uncategorized Expense or Savings.
    int64_t reconciled = c.side == Side::Bank ? checking_ : scalar("SELECT account_id FROM splits WHERE tx_id=" +
                                                                    id(tx) + " AND amount_cents>0");
    int64_t split = split_on(tx, reconciled);
    int64_t rec = reconcile(reconciled, 20260131);
    // Confirms the split really was stamped before the edit, so the later checks test a change and
    // not the starting state.
    ASSERT_EQ(scalar("SELECT COALESCE(reconciliation_id,0) FROM splits WHERE id=" + id(split)), rec);
    // Baseline for counting the audit operations the request creates.
    int64_t last_op = scalar("SELECT COALESCE(MAX(id),0) FROM audit_operations");

    test::Reply r = call_checked(c.method, fill(c.path, tx, split, partner, payee), fill(c.body, tx, split, partner, payee));
    ASSERT_LT(r.status, 300u) << r.body;

    // Exactly one new operation is allowed, so the amended mark and the unstamp must be recorded
    // inside the request's own operation.
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM audit_operations WHERE id>" + id(last_op)), 1) << "one operation";
    int64_t op = scalar("SELECT MAX(id) FROM audit_operations");
    // Counts the changes recorded under that operation that match the given condition.
    auto recorded = [&](const std::string& where) {
        return scalar("SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                      "e.audit_operation_id=" + id(op) + " AND " + where);
    };
    std::string list = call("GET", "/api/accounts/" + id(reconciled) + "/reconciliations").body;
    // The listing must show amended_at beginning with 1 exactly when the case expects anything
    // other than Intact.
    EXPECT_EQ(list.find("\"amended_at\":1") != std::string::npos, c.after != After::Intact) << list;
    EXPECT_EQ(recorded("c.entity_type='reconciliation' AND c.field='amended_at' AND c.entity_id=" + id(rec)),
              c.after != After::Intact ? 1 : 0);
    // When the split was dropped, only its absence is checked.
    if (c.after == After::Gone) {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM splits WHERE id=" + id(split)), 0);
        return;
    }
    EXPECT_EQ(scalar("SELECT COALESCE(reconciliation_id,0) FROM splits WHERE id=" + id(split)),
              c.after == After::Unstamped ? 0 : rec);
    // Every case that keeps the split requires it to stay cleared, whether or not it was
    // unstamped.
    EXPECT_EQ(scalar("SELECT cleared FROM splits WHERE id=" + id(split)), 1) << "an unstamped split stays cleared";
    EXPECT_EQ(recorded("c.entity_type='split' AND c.field='reconciliation_id' AND c.entity_id=" + id(split)),
              c.after == After::Unstamped ? 1 : 0);
}

// Names each instance after its case, so a failure reads as "Paths/GuardTable.../amount" and
// similar.
INSTANTIATE_TEST_SUITE_P(Paths, GuardTable, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// Checks that hold after any sequence of requests: an intact reconciliation is
// its opening plus its stamped splits, and a stamped split is cleared, on its
// reconciliation's account, in an active transaction dated within the
// statement. Returns a description of the first breach, "" when none.
std::string reconciliation_breach(test::Company& co) {
    // For each reconciliation that is not amended, the statement balance must equal the previous
    // reconciliation's balance on the same account plus its stamped splits. Previous means ordered
    // by date, then by id, and the opening is 0 when there is none. For example, an opening of
    // 5000 with stamped splits of -1000 and 2000 must show 6000.
    std::string unbalanced = co.scalar(
        "SELECT group_concat(r.id) FROM reconciliations r WHERE r.amended_at IS NULL AND r.statement_balance_cents <> "
        "COALESCE((SELECT p.statement_balance_cents FROM reconciliations p WHERE p.account_id=r.account_id AND "
        "(p.statement_date<r.statement_date OR (p.statement_date=r.statement_date AND p.id<r.id)) "
        "ORDER BY p.statement_date DESC, p.id DESC LIMIT 1),0) + "
        "COALESCE((SELECT SUM(s.amount_cents) FROM splits s WHERE s.reconciliation_id=r.id),0)");
    if (!unbalanced.empty()) return "intact reconciliations that do not add up: " + unbalanced;
    // Lists stamped splits that are not cleared, are on another account, are in a deleted
    // transaction or are dated after the statement.
    std::string stray = co.scalar(
        "SELECT group_concat(s.id) FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id "
        "JOIN transactions t ON t.id=s.tx_id WHERE s.cleared<>1 OR s.account_id<>r.account_id OR "
        "t.deleted_at IS NOT NULL OR t.date>r.statement_date");
    if (!stray.empty()) return "stamped splits out of place: " + stray;
    return "";
}

TEST_F(ReconciledEdits, RandomEditsCompletionsAndUndosKeepReconciliationsWhole) {
    // The fixed seed makes a failing sequence repeat exactly.
    std::mt19937 rng(20261216);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    // Builds a 2026 date with day 1 to 28 so every month is valid; picks of 3 and 15 give
    // 20260315.
    auto random_date = [&] { return 20260000 + pick(1, 12) * 100 + pick(1, 28); };
    // Splits group_concat's comma list and returns one id at random. For example, "4,9" yields 4
    // or 9. The loop ends once at passes the text's end.
    auto one_of = [&](const std::string& sql) {  // a random id from the query, 0 when none
        std::string ids = co_.scalar("SELECT group_concat(id) FROM (" + sql + ")");
        if (ids.empty()) return int64_t{0};
        std::vector<int64_t> v;
        for (size_t at = 0; at <= ids.size();) {
            size_t comma = ids.find(',', at);
            if (comma == std::string::npos) comma = ids.size();
            v.push_back(std::stoll(ids.substr(at, comma - at)));
            at = comma + 1;
        }
        return v[pick(0, static_cast<int64_t>(v.size()) - 1)];
    };
    const std::string acct = id(checking_);
    const std::string active_tx = "SELECT t.id FROM transactions t WHERE t.deleted_at IS NULL AND EXISTS (SELECT 1 FROM "
                                  "splits s WHERE s.tx_id=t.id AND s.account_id=" + acct + ")";
    // Asks the reconcile summary for the date, for an existing reconciliation when rec is nonzero,
    // and returns opening_balance_cents plus session_cleared. member skips the two quotes and the
    // colon after the key, and counts a missing key as 0.
    auto balance_for = [&](int64_t rec, int64_t date) {  // what completing at date must be given
        std::string q = "to=" + id(date) + "&summary=1" + (rec ? "&reconciliation_id=" + id(rec) : "");
        test::Reply r = call("GET", "/api/accounts/" + acct + "/reconcile", "", q.c_str());
        auto member = [&](const char* name) {
            size_t at = r.body.find(std::string("\"") + name + "\":");
            return at == std::string::npos ? int64_t{0} : std::stoll(r.body.substr(at + strlen(name) + 3));
        };
        return member("opening_balance_cents") + member("session_cleared");
    };
    // One counter per action kind; only the first nine are checked at the end.
    int counts[10] = {};
    for (int step = 0; step < 400; step++) {
        // Ranges of the pick choose each action: 0–19 entry, 20–37 tick, 38–47 amount, 48–57 date,
        // 58–62 delete, 63–72 complete, 73–79 amend, 80–84 remove and 85–99 undo.
        int action = static_cast<int>(pick(0, 99));
        std::string what;
        test::Reply r;
        if (action < 20) {
            what = "entry";
            int64_t amount = pick(-5000, 5000);
            // A zero amount is posted as 1. A negative amount is categorized to Food, anything
            // else to Salary.
            entry(random_date(), amount ? amount : 1, checking_, amount < 0 ? food_ : salary_);
            counts[0]++;
        } else if (action < 38) {
            int64_t split = one_of("SELECT s.id FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE "
                                   "t.deleted_at IS NULL AND s.account_id=" + acct);
            // A step that finds nothing to act on is skipped entirely, including the breach check.
            if (!split) continue;
            what = "tick " + id(split);
            r = call_checked("PATCH", "/api/splits/" + id(split) + "/cleared");
            counts[1]++;
        } else if (action < 48) {
            int64_t tx = one_of(active_tx);
            if (!tx) continue;
            what = "amount of " + id(tx);
            r = call_checked("PATCH", "/api/transactions/" + id(tx), "{\"amount_cents\":" + id(pick(-5000, -1)) + "}");
            counts[2]++;
        } else if (action < 58) {
            int64_t tx = one_of(active_tx);
            if (!tx) continue;
            what = "date of " + id(tx);
            r = call_checked("PATCH", "/api/transactions/" + id(tx), "{\"date\":" + id(random_date()) + "}");
            counts[3]++;
        } else if (action < 63) {
            int64_t tx = one_of(active_tx);
            if (!tx) continue;
            what = "delete " + id(tx);
            r = pick(0, 1) ? call_checked("DELETE", "/api/transactions/" + id(tx))
                           : call_checked("POST", "/api/transactions/bulk-delete", "{\"ids\":[" + id(tx) + "]}");
            counts[4]++;
        } else if (action < 73) {
            // The new statement date is never before the latest existing one, and 20260101 is used
            // when there is none.
            int64_t latest = scalar("SELECT COALESCE(MAX(statement_date),20260101) FROM reconciliations");
            int64_t date = std::max(latest, random_date());
            what = "complete at " + id(date);
            r = call_checked("POST", "/api/reconciliations",
                             "{\"account_id\":" + acct + ",\"statement_date\":" + id(date) +
                                 ",\"statement_balance_cents\":" + id(balance_for(0, date)) + "}");
            EXPECT_EQ(r.status, 201u) << what << ": " << r.body;
            counts[5]++;
        } else if (action < 80) {
            // Only amended reconciliations are amended again, using the balance the summary
            // reports for them.
            int64_t rec = one_of("SELECT id FROM reconciliations WHERE amended_at IS NOT NULL");
            if (!rec) continue;
            int64_t date = scalar("SELECT statement_date FROM reconciliations WHERE id=" + id(rec));
            what = "amend " + id(rec);
            r = call_checked("PATCH", "/api/reconciliations/" + id(rec),
                             "{\"statement_balance_cents\":" + id(balance_for(rec, date)) + "}");
            EXPECT_EQ(r.status, 200u) << what << ": " << r.body;
            counts[6]++;
        } else if (action < 85) {
            // Only the newest reconciliation, by date and then id, is removed.
            int64_t rec = scalar("SELECT COALESCE((SELECT id FROM reconciliations ORDER BY statement_date DESC, id DESC "
                                 "LIMIT 1),0)");
            if (!rec) continue;
            what = "remove " + id(rec);
            r = call_checked("DELETE", "/api/reconciliations/" + id(rec));
            EXPECT_EQ(r.status, 200u) << what << ": " << r.body;
            counts[7]++;
        } else {
            // Picks the latest operation that can be undone: undo_version 1, not itself an undo,
            // and not yet reversed.
            int64_t op = scalar("SELECT COALESCE(MAX(id),0) FROM audit_operations o WHERE undo_version=1 AND "
                                "action<>'undo' AND NOT EXISTS (SELECT 1 FROM audit_operations u WHERE "
                                "u.reverses_operation_id=o.id)");
            if (!op) continue;
            what = "undo " + co_.scalar("SELECT action FROM audit_operations WHERE id=" + id(op));
            // An undo that is refused must leave the audit tables, as dump_rows reports them,
            // exactly as they were.
            std::string before = test::dump_rows(test::audit_tables());
            r = call_checked("POST", "/api/history/" + id(op) + "/undo");
            if (r.status != 200) {
                EXPECT_EQ(test::dump_rows(test::audit_tables()), before) << "a refused " << what;
            }
            counts[8]++;
        }
        // The invariants are checked after every step, and the first breach stops the test with
        // the step, the action and the reply.
        std::string breach = reconciliation_breach(co_);
        ASSERT_EQ(breach, "") << "after step " << step << " (" << what << ", answered " << r.status << " " << r.body
                              << ")";
    }
    // The mix really exercised what it is about.
    for (int i = 0; i < 9; i++) EXPECT_GT(counts[i], 3) << "action " << i;
    // At least one split must still be stamped at the end, so the checks ran against live
    // reconciliations.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM splits WHERE reconciliation_id IS NOT NULL"), 0);
}

}  // namespace
}  // namespace kesta
