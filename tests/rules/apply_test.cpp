// Running rules over the books: what a condition matches, which rule wins,
// which splits a rule may move, how earlier suggestions are withdrawn, payee
// suggestions, the compiled cache, and the one-transaction re-run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "rules/rules.h"
#include "rules/rule_books.h"
#include "support/route.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::Cond;

// Uses the shared rule-books fixture. run() is the one way the tests apply rules after writing
// them.
class ApplyTest : public test::RuleBooks {
protected:
    // Rules written with SQL reach the run only through a fresh cache.
    void run() {
        // Without marking the cache stale, apply_rules keeps the rules it compiled earlier, as the
        // cache test below shows.
        rules_mark_stale();
        ASSERT_EQ(apply_rules(), 0);
    }
};

TEST_F(ApplyTest, ConditionsMatchAsTheTableSays) {
    int64_t acme = payee("Acme Supplies");
    int64_t other = payee("Other Co");
    const std::string A = std::to_string(acme), B = std::to_string(bank), C = std::to_string(card);
    // Each case is one rule with its conditions on one fresh transaction. In a Cond, the fourth
    // element is the negation flag and the fifth is the upper bound for between, as the cases use
    // them. Amounts compare as absolute cents, so -500 tests as 500, "-500" never equals it, and
    // "5.99" reads as 5.
    struct Case {
        const char* what;
        std::vector<Cond> conds;
        std::string memo;
        // Cents, signed. A positive amount is money in, and it picks Sales as the rule target and
        // uncategorized income as the fallback.
        int64_t amount;
        int64_t payee;  // 0: none
        // Whether the rule is expected to act: move the category split to its target and stamp its
        // marker.
        bool matches;
        int64_t from = 0;  // staging account, bank when 0
    } cases[] = {
        {"contains ignores ASCII case", {{"description", "contains", "coffee"}}, "Blue Bottle COFFEE #12", -500, 0, true},
        {"contains is a plain substring", {{"description", "contains", "coffee"}}, "COFFEESHOP 12", -500, 0, true},
        {"contains across a word boundary", {{"description", "contains", "e sh"}}, "COFFEE SHOP", -500, 0, true},
        {"contains: absent text", {{"description", "contains", "coffee"}}, "Tea house", -500, 0, false},
        {"contains: empty value always holds", {{"description", "contains", ""}}, "anything", -500, 0, true},
        {"contains: empty memo never contains", {{"description", "contains", "coffee"}}, "", -500, 0, false},
        {"negated contains holds on an empty memo", {{"description", "contains", "coffee", 1}}, "", -500, 0, true},
        {"negated contains fails when present", {{"description", "contains", "coffee", 1}}, "coffee", -500, 0, false},
        {"equals ignores ASCII case", {{"description", "equals", "blue bottle"}}, "BLUE BOTTLE", -500, 0, true},
        {"equals needs the whole memo", {{"description", "equals", "blue bottle"}}, "BLUE BOTTLE 2", -500, 0, false},
        {"equals folds ASCII only", {{"description", "equals", "\xC3\xA9" "cole"}}, "\xC3\x89" "COLE", -500, 0, false},
        {"payee equals its id", {{"payee", "equals", A}}, "x", -500, acme, true},
        {"payee equals: another payee", {{"payee", "equals", A}}, "x", -500, other, false},
        {"payee equals 0 needs a payee", {{"payee", "equals", "0"}}, "x", -500, 0, false},
        {"negated payee holds without a payee", {{"payee", "equals", A, 1}}, "x", -500, 0, true},
        {"account of the first split", {{"account", "equals", B}}, "x", -500, 0, true},
        {"account: another account", {{"account", "equals", C}}, "x", -500, 0, false},
        {"account: the card is first", {{"account", "equals", C}}, "x", -500, 0, true, card},
        {"amount lt compares the absolute value", {{"amount", "lt", "1000"}}, "x", -500, 0, true},
        {"amount lt is strict", {{"amount", "lt", "500"}}, "x", -500, 0, false},
        {"amount lte", {{"amount", "lte", "500"}}, "x", -500, 0, true},
        {"amount gt", {{"amount", "gt", "499"}}, "x", -500, 0, true},
        {"amount gte", {{"amount", "gte", "501"}}, "x", -500, 0, false},
        {"amount equals", {{"amount", "equals", "500"}}, "x", -500, 0, true},
        {"amount equals is unsigned", {{"amount", "equals", "-500"}}, "x", -500, 0, false},
        {"amount between, inclusive", {{"amount", "between", "500", 0, "500"}}, "x", -500, 0, true},
        {"amount between: below", {{"amount", "between", "600", 0, "700"}}, "x", -500, 0, false},
        {"amount of money in", {{"amount", "between", "100", 0, "700"}}, "x", 500, 0, true},
        {"decimals stop at the point", {{"amount", "equals", "5.99"}}, "x", -5, 0, true},
        {"a non-number is 0", {{"amount", "gt", "abc"}}, "x", -1, 0, true},
        {"every condition must hold",
         {{"description", "contains", "coffee"}, {"amount", "lt", "1000"}}, "coffee", -1500, 0, false},
        {"all conditions hold",
         {{"description", "contains", "coffee"}, {"amount", "lt", "1000"}, {"account", "equals", B}}, "coffee", -900, 0,
         true},
        {"an unknown field never holds", {{"memo", "contains", "coffee"}}, "coffee", -500, 0, false},
        {"an operator the field lacks never holds", {{"description", "lt", "5"}}, "coffee", -500, 0, false},
    };
    for (const Case& c : cases) {
        // Clearing rules before each case leaves only that case's rule in the run.
        co.exec("DELETE FROM rules");
        int64_t t = tx(c.memo, c.amount, 0, c.from);
        // name_reviewed=1 confirms the payee, so the run keeps it and the payee condition sees it.
        if (c.payee) co.exec("UPDATE transactions SET name_id=" + std::to_string(c.payee) + ", name_reviewed=1 WHERE id=" +
                             std::to_string(t));
        int64_t r = rule(c.amount > 0 ? sales : food, c.conds);
        run();
        int64_t uncat = c.amount > 0 ? uncat_inc : uncat_exp;
        // A case that does not match must leave the category on the uncategorized account of its
        // side.
        EXPECT_EQ(category_of(t), c.matches ? (c.amount > 0 ? sales : food) : uncat) << c.what;
        EXPECT_EQ(marker(t), c.matches ? rule_marker(r) : "") << c.what;
        // Deleting the transaction keeps it from being matched by later cases.
        co.exec("DELETE FROM transactions WHERE id=" + std::to_string(t));
    }
}

// Every rule in a case matches the same transaction. The winner is picked first by more
// conditions, then by higher priority, then by the older rule.
TEST_F(ApplyTest, TheRuleWithMoreConditionsThenHigherPriorityThenOlderWins) {
    const Cond coffee{"description", "contains", "coffee"};
    const Cond small{"amount", "lt", "100000"};
    struct Rule {
        int conditions;
        int priority;
    };
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        size_t winner;  // index into rules
    } cases[] = {
        {"more conditions beat higher priority", {{1, 10}, {2, 0}}, 1},
        {"higher priority beats the older rule", {{1, 1}, {1, 5}}, 1},
        {"a tie goes to the older rule", {{1, 3}, {1, 3}}, 0},
        {"negative priorities order too", {{1, -2}, {1, -1}, {1, -3}}, 1},
    };
    // Rule i targets targets[i], so the category the transaction ends on shows which rule won.
    // There are at most three rules per case.
    const int64_t targets[] = {food, travel, fuel};
    for (const Case& c : cases) {
        co.exec("DELETE FROM rules");
        // The memo COFFEE and an amount of 700 satisfy both conditions, since 700 < 100000. Only
        // the ordering can decide.
        int64_t t = tx("COFFEE", -700);
        for (size_t i = 0; i < c.rules.size(); i++) {
            std::vector<Cond> conds = {coffee};
            if (c.rules[i].conditions == 2) conds.push_back(small);
            // Rules are created in index order, so a lower index is the older rule.
            rule(targets[i], conds, "any", c.rules[i].priority);
        }
        run();
        EXPECT_EQ(category_of(t), targets[c.winner]) << c.what;
        co.exec("DELETE FROM transactions WHERE id=" + std::to_string(t));
    }
}

// A rule's sign limits which uncategorized split it may move. positive acts only on money in,
// negative only on money out, and any on both.
TEST_F(ApplyTest, TheSignDecidesWhichUncategorizedSplitARuleMayMove) {
    const std::vector<Cond> any_memo = {{"description", "contains", "x"}};
    struct Case {
        const char* sign;
        int64_t amount;
        bool acts;
    } cases[] = {
        {"positive", -500, false},  // never moves a split off uncategorized expense
        {"positive", 500, true},  {"negative", -500, true}, {"negative", 500, false},
        {"any", -500, true},      {"any", 500, true},
    };
    for (const Case& c : cases) {
        co.exec("DELETE FROM rules");
        int64_t t = tx("x", c.amount);
        int64_t uncat = c.amount > 0 ? uncat_inc : uncat_exp;
        rule(travel, any_memo, c.sign);
        run();
        EXPECT_EQ(category_of(t), c.acts ? travel : uncat) << c.sign << " " << c.amount;
        co.exec("DELETE FROM transactions WHERE id=" + std::to_string(t));
    }

    // A matching rule that cannot act does not stop the walk: the next one takes it.
    co.exec("DELETE FROM rules");
    int64_t t = tx("x", -500);
    // This rule has the higher priority and matches, but as a positive rule it cannot act on -500.
    // The run moves on to the any rule.
    rule(sales, any_memo, "positive", 9);
    int64_t second = rule(food, any_memo, "any", 1);
    run();
    EXPECT_EQ(category_of(t), food);
    EXPECT_EQ(marker(t), rule_marker(second));
}

TEST_F(ApplyTest, EarlierSuggestionsAreWithdrawnWhenTheirRuleNoLongerMatches) {
    int64_t coffee = rule(food, {{"description", "contains", "coffee"}});
    int64_t other = rule(travel, {{"description", "contains", "airport"}});
    int64_t a = tx("COFFEE", -500);
    int64_t b = tx("AIRPORT COFFEE", -800);
    int64_t income = tx("COFFEE REFUND", 300);
    run();
    EXPECT_EQ(category_of(a), food);
    EXPECT_EQ(category_of(b), food);  // both match; the older rule wins
    // The coffee rule acts on the income row too, moving it from uncategorized income to Food.
    EXPECT_EQ(category_of(income), food);

    // Deleting the rule: its transactions go back to the uncategorized account of
    // their side, or to another rule that matches, with that rule's marker.
    co.exec("DELETE FROM rules WHERE id=" + std::to_string(coffee));
    run();
    // a matches no remaining rule, so it returns to uncategorized expense and its marker is
    // cleared.
    EXPECT_EQ(category_of(a), uncat_exp);
    EXPECT_EQ(marker(a), "");
    EXPECT_EQ(category_of(b), travel);
    EXPECT_EQ(marker(b), rule_marker(other));
    EXPECT_EQ(category_of(income), uncat_inc);

    // An edited memo is judged again too; a signed rule only takes its own side.
    co.exec("UPDATE transactions SET memo='TAXI' WHERE id=" + std::to_string(b));
    int64_t taxi = rule(fuel, {{"description", "contains", "taxi"}}, "positive");
    run();
    // TAXI no longer matches the airport rule. The taxi rule matches but is positive and b is
    // money out, so b falls back to uncategorized with no marker.
    EXPECT_EQ(category_of(b), uncat_exp);
    EXPECT_EQ(marker(b), "");
    (void)taxi;
}

TEST_F(ApplyTest, AWithdrawnSuggestionIsJudgedAsANewOneInTheSameRun) {
    // The category split comes first here, so moving it back changes what the
    // account condition sees.
    int64_t on_uncat = rule(travel, {{"account", "equals", std::to_string(uncat_exp)}});
    // Row 900 carries the marker of rule 777, which this test never creates. Its first split is
    // the Food category, so before the run the account condition does not hold.
    co.exec("INSERT INTO transactions(id,date,memo,name_reviewed,reviewed_by) VALUES(900,20260115,'x',0,'rule:777')");
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(900," + std::to_string(food) + ",-500)");
    co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(900," + std::to_string(bank) + ",500)");
    run();
    // Withdrawing rule 777's suggestion puts the first split back on uncategorized expense. In the
    // same run the account rule then matches it and moves it to Travel.
    EXPECT_EQ(co.scalar("SELECT account_id FROM splits WHERE tx_id=900 ORDER BY id LIMIT 1"), std::to_string(travel));
    EXPECT_EQ(marker(900), rule_marker(on_uncat));
}

TEST_F(ApplyTest, ReviewedExcludedAndDeletedTransactionsAreNeverChanged) {
    rule(food, {{"description", "contains", "coffee"}});
    int64_t reviewed = tx("COFFEE", -500);
    int64_t reviewed_by_rule = tx("COFFEE", -500);
    int64_t excluded = tx("COFFEE", -500);
    int64_t deleted = tx("COFFEE", -500);
    int64_t split_up = tx("COFFEE", -500, travel);  // already categorized by hand
    co.exec("UPDATE transactions SET reviewed_at=1700000000, reviewed_by='manual' WHERE id=" + std::to_string(reviewed));
    co.exec("UPDATE transactions SET reviewed_at=1700000000, reviewed_by='rule:999' WHERE id=" +
            std::to_string(reviewed_by_rule));
    co.exec("UPDATE transactions SET review_status='excluded' WHERE id=" + std::to_string(excluded));
    co.exec("UPDATE transactions SET deleted_at=1700000000 WHERE id=" + std::to_string(deleted));
    // Snapshot of all rows. Nothing may change for rows reviewed by hand, reviewed with a rule
    // marker, excluded, deleted, or already off uncategorized.
    std::string before = test::dump_rows();
    run();
    EXPECT_EQ(test::dump_rows(), before);
    (void)split_up;
}

TEST_F(ApplyTest, PayeeRulesSuggestAPayeeOnlyWhereNoneIsConfirmed) {
    int64_t acme = payee("Acme Co");  // not a whole word of the memos: only the rule suggests it
    int64_t confirmed_payee = payee("Kept Co");
    // A payee rule has no target account: it names payee acme instead. Its condition "acm" matches
    // all three ACME memos.
    int64_t by_rule = rule(0, {{"description", "contains", "acm"}}, "any", 0, "payee", acme);
    int64_t fresh = tx("ACME*STORE 22", -500);
    int64_t confirmed = tx("ACME*STORE 22", -500);
    int64_t feed = tx("ACME*STORE 22", -500);
    int64_t stale = tx("nothing here", -500);
    co.exec("UPDATE transactions SET name_id=" + std::to_string(confirmed_payee) + ", name_reviewed=1 WHERE id=" +
            std::to_string(confirmed));
    // A row with an external_id is expected to get no payee suggestion even though its memo
    // matches.
    co.exec("UPDATE transactions SET external_id='feed-1' WHERE id=" + std::to_string(feed));
    // An unconfirmed payee that no rule or name supports any more is withdrawn.
    co.exec("UPDATE transactions SET name_id=" + std::to_string(acme) + " WHERE id=" + std::to_string(stale));
    run();
    EXPECT_EQ(payee_of(fresh), std::to_string(acme));
    EXPECT_EQ(payee_of(confirmed), std::to_string(confirmed_payee));
    EXPECT_EQ(payee_of(feed), "0");
    EXPECT_EQ(payee_of(stale), "0");
    // A suggested payee is left unconfirmed, so a later run may still withdraw it.
    EXPECT_EQ(co.scalar("SELECT name_reviewed FROM transactions WHERE id=" + std::to_string(fresh)), "0");
    // A payee rule never categorizes.
    EXPECT_EQ(category_of(fresh), uncat_exp);
    EXPECT_EQ(marker(fresh), "");
    (void)by_rule;
}

// With no rule, a payee is suggested when its whole name appears in the memo or merchant as words,
// the name has at least four letters, and only ASCII case is ignored. The longest name wins, and
// the older payee wins a tie.
TEST_F(ApplyTest, PayeesAreSuggestedByWholeWordsOfAtLeastFourLetters) {
    int64_t shell = payee("Shell");
    int64_t shell_oil = payee("Shell Oil");
    payee("Bob");
    int64_t cafe = payee("Cafe");
    int64_t deli = payee("#1 Deli");
    int64_t rouge = payee("Caf\xC3\xA9 Rouge");
    // Acme is created before Zeta, so it is the older of the two equally long names.
    int64_t acme = payee("Acme");
    payee("Zeta");
    struct Case {
        const char* memo;
        const char* merchant;
        int64_t payee;
    } cases[] = {
        {"SHELL 123", "", shell},
        {"SHELL OIL 123", "", shell_oil},  // the longest name wins
        {"Shellfish Bar", "", 0},
        {"BOB STORE", "", 0},  // three letters are never enough
        {"POS 1234", "Shell", shell},
        {"CAFE-12", "", cafe},
        {"POS #1 DELI", "", deli},
        {"POS2#1 DELI", "", 0},
        {"caf\xC3\xA9 rouge 12", "", rouge},
        {"CAF\xC3\x89 ROUGE 12", "", 0},  // only ASCII case is ignored
        {"ZETA ACME", "", acme},          // equally long: the older payee
    };
    for (const Case& c : cases) {
        int64_t t = tx(c.memo, -500);
        // test::q writes the merchant as an SQL literal.
        co.exec(std::string("UPDATE transactions SET merchant_name=") + test::q(c.merchant) + " WHERE id=" +
                std::to_string(t));
        run();
        EXPECT_EQ(payee_of(t), std::to_string(c.payee)) << c.memo;
        co.exec("DELETE FROM transactions WHERE id=" + std::to_string(t));
    }
}

TEST_F(ApplyTest, APayeeSuggestionFeedsThePayeesDefaultCategory) {
    int64_t shell = payee("Shell");
    // The default is stored as a rule, and a return of 1 means something changed.
    ASSERT_EQ(set_payee_default(0, shell, fuel, "negative"), 1);
    // The default rule is the newest one, so its id is the largest.
    int64_t rule_id = std::stoll(co.scalar("SELECT MAX(id) FROM rules"));
    int64_t out = tx("SHELL OIL 123", -4000);
    int64_t in = tx("SHELL REFUND", 4000);
    ASSERT_EQ(apply_rules(), 0);  // set_payee_default left the cache stale
    EXPECT_EQ(payee_of(out), std::to_string(shell));
    // The payee found in the memo unlocks the default in the same run. The row moves to Fuel with
    // the default rule's marker.
    EXPECT_EQ(category_of(out), fuel);
    EXPECT_EQ(marker(out), rule_marker(rule_id));
    EXPECT_EQ(category_of(in), uncat_inc);  // the expense default is not an income default
}

TEST_F(ApplyTest, PayeeDefaultsAreOneConditionRulesPerSign) {
    int64_t p = payee("Acme");
    // A payee with no default and no matching rule gives 0.
    EXPECT_EQ(payee_default_account(p, "negative"), 0);
    EXPECT_EQ(set_payee_default(0, p, food, "negative"), 1);
    EXPECT_EQ(set_payee_default(0, p, food, "negative"), 0);  // unchanged
    EXPECT_EQ(payee_default_account(p, "negative"), food);
    EXPECT_EQ(payee_default_account(p, "positive"), 0);
    rule(sales, {{"payee", "equals", std::to_string(p)}}, "any");
    EXPECT_EQ(payee_default_account(p, "positive"), sales);  // falls back to a rule of sign any
    EXPECT_EQ(set_payee_default(0, p, travel, "negative"), 1);  // retargets the same rule
    // Retargeting keeps one negative rule for the payee rather than adding a second.
    EXPECT_EQ(co.count("rules WHERE sign='negative'"), 1);
    EXPECT_EQ(payee_default_account(p, "negative"), travel);
    // A target of 0 deletes the default rule, and the lookup falls back to the any rule.
    EXPECT_EQ(set_payee_default(0, p, 0, "negative"), 1);  // clears it
    EXPECT_EQ(co.count("rules WHERE sign='negative'"), 0);
    EXPECT_EQ(payee_default_account(p, "negative"), sales);
}

TEST_F(ApplyTest, TheCacheIsKeptUntilRulesChangeAndBelongsToOneFile) {
    int64_t t = tx("COFFEE", -500);
    run();  // builds the cache with no rules
    rule(food, {{"description", "contains", "coffee"}});
    // Without marking the cache stale, the run still uses the empty cache built above.
    ASSERT_EQ(apply_rules(), 0);
    EXPECT_EQ(category_of(t), uncat_exp);  // the cache has not seen the rule
    rules_mark_stale();
    ASSERT_EQ(apply_rules(), 0);
    EXPECT_EQ(category_of(t), food);

    // Another company file is run with its own rules (none), not the cached ones.
    test::TempDir dir;
    test::Company other(dir.file("other.kesta"));
    // The other file holds one uncategorized COFFEE expense. It must come out with no rule marker,
    // so the coffee rule from the first file's cache never acts on it.
    other.exec("INSERT INTO accounts(id,name,type) VALUES(500,'Bank','asset');"
               "INSERT INTO transactions(id,date,memo,name_reviewed) VALUES(1,20260101,'COFFEE',0);"
               "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(1,500,-500);"
               "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(1," + std::to_string(uncat_expense_id()) +
               ",500)");
    ASSERT_EQ(apply_rules(), 0);
    EXPECT_EQ(other.scalar("SELECT reviewed_by FROM transactions WHERE id=1"), "");
}

TEST_F(ApplyTest, TheCacheHoldsAtMost1024RulesOfTwelveConditions) {
    // The thirteenth condition (by id) is not looked at.
    std::vector<Cond> thirteen(12, Cond{"description", "contains", "coffee"});
    thirteen.push_back({"description", "contains", "never"});
    int64_t t = tx("COFFEE", -500);
    int64_t kept = rule(food, thirteen);
    run();
    EXPECT_EQ(category_of(t), food);
    EXPECT_EQ(marker(t), rule_marker(kept));

    // 1024 rules that cannot match come first; the 1025th, which would, is never read.
    co.exec("DELETE FROM rules");
    // Resets the transaction: it clears the marker and moves the Food split back to uncategorized,
    // so the next run judges it fresh.
    co.exec("UPDATE transactions SET reviewed_by='' WHERE id=" + std::to_string(t));
    co.exec("UPDATE splits SET account_id=" + std::to_string(uncat_exp) + " WHERE account_id=" + std::to_string(food));
    // 1024 Travel rules at priority 1, each given a "zzz" condition on the next line, so none can
    // match COFFEE.
    co.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1024) "
            "INSERT INTO rules(action_type,account_id,priority) SELECT 'category'," + std::to_string(travel) +
            ",1 FROM n");
    co.exec("INSERT INTO rule_conditions(rule_id,field,operator,value) SELECT id,'description','contains','zzz' "
            "FROM rules");
    // This is the newest rule, and its lower priority also places it after the 1024.
    int64_t last = rule(food, {{"description", "contains", "coffee"}}, "any", 0);
    run();
    EXPECT_EQ(category_of(t), uncat_exp);
    // Disabling one rule leaves 1024 enabled, so the coffee rule now fits in the cache.
    co.exec("UPDATE rules SET enabled=0 WHERE id=(SELECT MIN(id) FROM rules)");
    run();  // a disabled rule makes room
    EXPECT_EQ(marker(t), rule_marker(last));
}

TEST_F(ApplyTest, RulesWhoseTargetIsGoneNeverAct) {
    // Foreign keys are turned off so rules can point at account 99999 and payee 99999, which do
    // not exist. They match at priority 5, above the real rule, but never act.
    co.exec("PRAGMA foreign_keys=OFF");
    int64_t ghost = rule(99999, {{"description", "contains", "coffee"}}, "any", 5);
    int64_t ghost_payee = rule(0, {{"description", "contains", "coffee"}}, "any", 5, "payee", 99999);
    co.exec("PRAGMA foreign_keys=ON");
    int64_t real = rule(food, {{"description", "contains", "coffee"}});
    int64_t t = tx("COFFEE", -500);
    run();
    EXPECT_EQ(category_of(t), food);
    EXPECT_EQ(marker(t), rule_marker(real));
    // The ghost payee rule does not set a payee, so the payee stays 0.
    EXPECT_EQ(payee_of(t), "0");
    (void)ghost;
    (void)ghost_payee;
}

TEST_F(ApplyTest, CategorizingOneTransactionStartsFromUncategorized) {
    int64_t r = rule(travel, {{"description", "contains", "taxi"}});
    // The rule was written directly, so the cache is marked stale before categorize_transaction
    // reads it.
    rules_mark_stale();
    // categorize_transaction first puts the category split back on uncategorized, then applies
    // rules. It returns the account the row ends on. Here the hand-picked Food is replaced by
    // Travel.
    int64_t by_hand = tx("TAXI 12", -900, food);
    EXPECT_EQ(categorize_transaction(by_hand), travel);
    EXPECT_EQ(category_of(by_hand), travel);
    EXPECT_EQ(marker(by_hand), rule_marker(r));

    int64_t none = tx("LUNCH", -900, food);
    co.exec("UPDATE transactions SET reviewed_by='name:4' WHERE id=" + std::to_string(none));
    // A name marker with no matching rule still resets the row to uncategorized and clears the
    // marker.
    EXPECT_EQ(categorize_transaction(none), uncat_exp);
    EXPECT_EQ(category_of(none), uncat_exp);
    EXPECT_EQ(marker(none), "");

    int64_t income = tx("REFUND", 900, sales);
    EXPECT_EQ(categorize_transaction(income), uncat_inc);
    EXPECT_EQ(category_of(income), uncat_inc);

    int64_t reviewed = tx("TAXI 12", -900, food);
    co.exec("UPDATE transactions SET reviewed_at=1700000000, reviewed_by='manual' WHERE id=" + std::to_string(reviewed));
    std::string before = test::dump_rows();
    // A reviewed row is left exactly as it was, and the call returns its current category.
    EXPECT_EQ(categorize_transaction(reviewed), food);
    EXPECT_EQ(test::dump_rows(), before);

    // Excluded from review: back to uncategorized, but no rule suggests.
    int64_t excluded = tx("TAXI 12", -900, food);
    co.exec("UPDATE transactions SET review_status='excluded' WHERE id=" + std::to_string(excluded));
    EXPECT_EQ(categorize_transaction(excluded), uncat_exp);
    EXPECT_EQ(marker(excluded), "");

    // One transaction is judged on the first 8000 bytes of its memo.
    int64_t long_memo = tx(std::string(8000, 'x') + " TAXI", -900, food);
    EXPECT_EQ(categorize_transaction(long_memo), uncat_exp);

    // An unknown transaction id returns 0.
    EXPECT_EQ(categorize_transaction(99999), 0);
}

}  // namespace
}  // namespace kesta
