// The /api/rules routes through the router on a real company file: creating,
// listing, deleting and applying rules, every refusal, what each change
// records, and that each undoes exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/rule_books.h"
#include "rules/rules.h"
#include "support/route.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

// Fixture over the rule books that adds route helpers: creating a rule and reading back its id,
// building a one-condition category body, asserting that a refusal leaves every row untouched, and
// flattening the audit changes of one action into a single comparable string.
class RuleRoutesTest : public test::RuleBooks {
protected:
    // Takes the largest rule id as the new rule's id, so it assumes the create inserted the
    // highest id. With no rules, COALESCE gives 0, so a failed create also fails the body check
    // against {"id":0}.
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/rules", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        int64_t id = std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM rules"));
        EXPECT_EQ(r.body, "{\"id\":" + std::to_string(id) + "}");
        return id;
    }
    // The text in `extra` is spliced right after the account id, so it must begin with a comma,
    // e.g. `,"priority":9`. The word is inserted without JSON escaping.
    std::string category_rule(int64_t account, const std::string& word, const std::string& extra = "") {
        return R"({"action_type":"category","account_id":)" + std::to_string(account) + extra +
               R"(,"conditions":[{"field":"description","operator":"contains","value":")" + word + R"("}]})";
    }
    // Snapshots every row before the call and compares afterwards. A refusal must return the exact
    // status and error body and also leave the file byte-for-byte as it was.
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& message) {
        std::string before = dump_rows();
        test::Reply r = call(method, path, body);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body;
        EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}") << method << " " << path << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " " << body << " changed the file";
    }
    // Each change becomes entity_type#id.field:old>new, with missing values shown as NULL. Changes
    // are ordered by event and then ordinal, and joined with spaces, e.g.
    // "transaction#5.name_id:NULL>3". The action is spliced into the SQL unquoted, so it must be a
    // plain literal.
    std::string changes_of(const std::string& action) {
        return co.scalar("SELECT group_concat(x, ' ') FROM (SELECT c.entity_type||'#'||c.entity_id||'.'||c.field||':'||"
                         "COALESCE(c.old_value,'NULL')||'>'||COALESCE(c.new_value,'NULL') AS x FROM audit_changes c "
                         "JOIN audit_events e ON e.id=c.event_id WHERE e.action='" + action +
                         "' ORDER BY e.id, c.ordinal)");
    }
};

// The coffee charge of -650 is expected to pass all four conditions, including amount between 100
// and 1000 and the negated payee check on a transaction with no payee. Tea fails the description
// condition.
TEST_F(RuleRoutesTest, CreatingARuleStoresItAndRunsTheRules) {
    int64_t coffee = tx("BLUE BOTTLE COFFEE", -650);
    int64_t tea = tx("TEA HOUSE", -300);
    int64_t id = create(R"({"action_type":"category","account_id":)" + std::to_string(food) +
                        R"(,"sign":"negative","priority":3,"conditions":[)"
                        R"({"field":"description","operator":"contains","value":"coffee"},)"
                        R"({"field":"amount","operator":"between","value":100,"value2":"1000","negate":false},)"
                        R"({"field":"account","operator":"equals","value":)" + std::to_string(bank) +
                        R"(,"negate":0},{"field":"payee","operator":"equals","value":7,"negate":true}]})");
    const std::string r = std::to_string(id);
    // A category rule keeps name_id NULL, and enabled defaults to 1 without being sent.
    EXPECT_EQ(co.scalar("SELECT action_type||'|'||account_id||'|'||COALESCE(name_id,'NULL')||'|'||sign||'|'||priority||"
                        "'|'||enabled FROM rules WHERE id=" + r),
              "category|" + std::to_string(food) + "|NULL|negative|3|1");
    // Conditions are stored in sent order and values are stored as text. The number 100 becomes
    // "100", an absent value2 becomes "0", and negate given as false, 0 or true becomes 0, 0 or 1.
    EXPECT_EQ(co.scalar("SELECT group_concat(field||','||operator||','||negate||','||value||','||value2, ' ') FROM "
                        "(SELECT * FROM rule_conditions WHERE rule_id=" + r + " ORDER BY id)"),
              "description,contains,0,coffee,0 amount,between,0,100,1000 account,equals,0," + std::to_string(bank) +
                  ",0 payee,equals,1,7,0");
    // Only the matching transaction is recategorized and stamped with the rule's marker; the other
    // keeps its uncategorized split.
    EXPECT_EQ(category_of(coffee), food);
    EXPECT_EQ(marker(coffee), rule_marker(id));
    EXPECT_EQ(category_of(tea), uncat_exp);

    // One operation: the rule and its conditions created, then the effect of the run.
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "rule.create|Created rule|1");
    // The rule row's fields are recorded in a fixed order, with exists at ordinal 0 and the seven
    // columns at ordinals 1 to 7.
    EXPECT_EQ(co.scalar("SELECT group_concat(field||'@'||ordinal, ' ') FROM (SELECT c.* FROM audit_changes c JOIN "
                        "audit_events e ON e.id=c.event_id WHERE e.action='rule.create' AND c.entity_type='rule' "
                        "ORDER BY c.ordinal)"),
              "exists@0 action_type@1 account_id@2 name_id@3 sign@4 priority@5 enabled@6 created_at@7");
    // Each of the four conditions is recorded once, as an exists change at ordinal 20.
    EXPECT_EQ(co.count("audit_changes WHERE entity_type='rule_condition' AND field='exists' AND ordinal=20"), 4);
    const std::string t = std::to_string(coffee);
    // The category split is inserted second, so the highest split id of the transaction is the one
    // the run rewrites.
    const std::string split = co.scalar("SELECT MAX(id) FROM splits WHERE tx_id=" + t);
    // The old reviewed_by shows as empty rather than NULL, so it was stored as empty text. The
    // marker change is recorded before the split's account change.
    EXPECT_EQ(changes_of("rule.create.effect"), "transaction#" + t + ".reviewed_by:>" + rule_marker(id) + " split#" +
                                                    split + ".account_id:" + std::to_string(uncat_exp) + ">" +
                                                    std::to_string(food));
    // The effect event names the changed transaction as its root entity.
    EXPECT_EQ(co.count("audit_event_entities x JOIN audit_events e ON e.id=x.event_id WHERE e.action="
                       "'rule.create.effect' AND x.entity_type='transaction' AND x.entity_id=" + t +
                       " AND x.relationship='root'"),
              1);
}

// A payee rule drops the account and sign it was sent: both are stored as NULL and 'any'. Its
// equals condition "acme 22" is expected to match the memo "ACME 22".
TEST_F(RuleRoutesTest, APayeeRuleKeepsOnlyItsPayee) {
    int64_t acme = payee("Acme");
    int64_t t = tx("ACME 22", -500);
    int64_t id = create(R"({"action_type":"payee","name_id":)" + std::to_string(acme) + R"(,"account_id":)" +
                        std::to_string(food) +
                        R"(,"sign":"negative","conditions":[{"field":"description","operator":"equals","value":"acme 22"}]})");
    EXPECT_EQ(co.scalar("SELECT COALESCE(account_id,'NULL')||'|'||name_id||'|'||sign FROM rules WHERE id=" +
                        std::to_string(id)),
              "NULL|" + std::to_string(acme) + "|any");
    // The run sets the payee and records only that change, from NULL to the payee id.
    EXPECT_EQ(payee_of(t), std::to_string(acme));
    EXPECT_EQ(changes_of("rule.create.effect"), "transaction#" + std::to_string(t) + ".name_id:NULL>" +
                                                    std::to_string(acme));
}

// The priority 5 rule is listed first, then the two priority 0 rules in creation order. A payee
// rule lists account_id 0 with an empty account_name, category rules list name_id 0 with an empty
// name, and value2 shows "0" when it was not sent.
TEST_F(RuleRoutesTest, ListingShowsRulesByPriorityWithTheirConditions) {
    int64_t acme = payee("Acme");
    int64_t low = create(category_rule(food, "coffee"));
    int64_t high = create(R"({"action_type":"payee","name_id":)" + std::to_string(acme) +
                          R"(,"priority":5,"conditions":[{"field":"amount","operator":"gt","value":"25"}]})");
    int64_t tie = create(category_rule(travel, "taxi", R"(,"sign":"positive")"));
    // Each rule here has exactly one condition, so the scalar is that condition's id.
    auto cond_id = [&](int64_t rule) { return co.scalar("SELECT id FROM rule_conditions WHERE rule_id=" + std::to_string(rule)); };
    test::Reply r = call("GET", "/api/rules");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body,
              "[{\"id\":" + std::to_string(high) + R"(,"action_type":"payee","account_id":0,"account_name":"","name_id":)" +
                  std::to_string(acme) + R"(,"name":"Acme","sign":"any","priority":5,"enabled":1,"conditions":[{"id":)" +
                  cond_id(high) + R"(,"field":"amount","operator":"gt","negate":0,"value":"25","value2":"0"}]},)" +
                  "{\"id\":" + std::to_string(low) + R"(,"action_type":"category","account_id":)" + std::to_string(food) +
                  R"(,"account_name":"Food","name_id":0,"name":"","sign":"any","priority":0,"enabled":1,"conditions":[{"id":)" +
                  cond_id(low) + R"(,"field":"description","operator":"contains","negate":0,"value":"coffee","value2":"0"}]},)" +
                  "{\"id\":" + std::to_string(tie) + R"(,"action_type":"category","account_id":)" + std::to_string(travel) +
                  R"(,"account_name":"Travel","name_id":0,"name":"","sign":"positive","priority":0,"enabled":1,"conditions":[{"id":)" +
                  cond_id(tie) + R"(,"field":"description","operator":"contains","negate":0,"value":"taxi","value2":"0"}]}])");
    // Removing the rules directly still lists as an empty array rather than an error.
    co.exec("DELETE FROM rules");
    EXPECT_EQ(call("GET", "/api/rules").body, "[]");
}

// Twelve conditions are the most a rule may have: thirteen are refused and twelve are accepted at
// the end.
TEST_F(RuleRoutesTest, CreateRefusals) {
    const std::string food_id = std::to_string(food);
    const std::string desc = R"({"field":"description","operator":"contains","value":"x"})";
    std::string thirteen, twelve;
    // Joins copies of the valid condition with commas, e.g. three copies give desc,desc,desc.
    for (int i = 0; i < 13; i++) thirteen += (i ? "," : "") + desc;
    for (int i = 0; i < 12; i++) twelve += (i ? "," : "") + desc;
    auto with = [&](const std::string& conditions) {
        return R"({"action_type":"category","account_id":)" + food_id + R"(,"conditions":[)" + conditions + "]}";
    };
    // Each case pairs a body with its exact error text. These include a negative account id
    // counting as missing, conditions given as a string, a description of only spaces, and a bad
    // operator after an otherwise valid condition.
    struct {
        std::string body;
        const char* message;
    } cases[] = {
        {"{}", "action_type must be category or payee"},
        {R"({"action_type":"transfer","account_id":1})", "action_type must be category or payee"},
        {R"({"action_type":"categoryyyyyyyyyy","account_id":1})", "action_type must be category or payee"},
        {R"({"action_type":"payee","account_id":)" + food_id + "}", "name_id required"},
        {R"({"action_type":"category","name_id":3})", "account_id required"},
        {R"({"action_type":"category","account_id":-4})", "account_id required"},
        {R"({"action_type":"category","account_id":)" + food_id + R"(,"sign":"both"})",
         "sign must be any, positive, or negative"},
        {R"({"action_type":"category","account_id":)" + food_id + R"(,"sign":"negativeeeeee"})",
         "sign must be any, positive, or negative"},
        {R"({"action_type":"category","account_id":)" + food_id + "}", "at least one condition required"},
        {with(""), "at least one condition required"},
        {R"({"action_type":"category","account_id":)" + food_id + R"(,"conditions":"coffee"})",
         "at least one condition required"},
        {with(thirteen), "too many conditions"},
        {with(R"({"field":"description","operator":"contains","value":"   "})"), "description value required"},
        {with(R"({"field":"description","operator":"equals","value":""})"), "description value required"},
        {with(R"({"field":"description","operator":"equals"})"), "description value required"},
        {with(desc + R"(,{"field":"description","operator":"lt","value":"5"})"), "invalid condition field/operator"},
        {with(R"({"field":"payee","operator":"contains","value":"5"})"), "invalid condition field/operator"},
        {with(R"({"field":"account","operator":"gt","value":"5"})"), "invalid condition field/operator"},
        {with(R"({"field":"amount","operator":"contains","value":"5"})"), "invalid condition field/operator"},
        {with(R"({"field":"memo","operator":"equals","value":"5"})"), "invalid condition field/operator"},
        {with(R"({"field":"amount","operator":"betweeeeeeeeen","value":"5"})"), "invalid condition field/operator"},
    };
    // Every case must answer 400 with its message and leave every row unchanged.
    for (auto& c : cases) expect_refused("POST", "/api/rules", c.body, 400, c.message);
    // Ids are not looked up: a missing account fails the insert, which changes nothing.
    expect_refused("POST", "/api/rules", category_rule(99999, "x"), 500, "db error");
    // Twelve conditions are fine.
    create(with(twelve));
}

// Both rules match "COFFEE" at priority 0, and the earlier food rule wins. Deleting it must hand
// the transaction to the remaining travel rule.
TEST_F(RuleRoutesTest, DeletingARuleWithdrawsItsSuggestions) {
    int64_t coffee = tx("COFFEE", -500);
    int64_t id = create(category_rule(food, "coffee"));
    int64_t other = create(category_rule(travel, "coff"));
    EXPECT_EQ(category_of(coffee), food);
    // An unknown id is refused with 404 before anything is written.
    expect_refused("DELETE", "/api/rules/99999", "", 404, "not found");
    test::Reply r = call_checked("DELETE", "/api/rules/" + std::to_string(id));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co.count("rules WHERE id=" + std::to_string(id)), 0);
    EXPECT_EQ(co.count("rule_conditions WHERE rule_id=" + std::to_string(id)), 0);
    // The run after the delete recategorizes the transaction and moves its marker to the other
    // rule.
    EXPECT_EQ(category_of(coffee), travel);
    EXPECT_EQ(marker(coffee), rule_marker(other));
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "rule.delete|Deleted rule|1");
    // Two exists changes from 1 to 0 are recorded: the rule and its single condition.
    EXPECT_EQ(co.count("audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE e.action='rule.delete' AND "
                       "c.field='exists' AND c.old_value='1' AND c.new_value='0'"),
              2);
    // The effect moves the marker from the deleted rule to the surviving one and moves the split
    // from food to travel.
    EXPECT_EQ(changes_of("rule.delete.effect"),
              "transaction#" + std::to_string(coffee) + ".reviewed_by:" + rule_marker(id) + ">" + rule_marker(other) +
                  " split#" + co.scalar("SELECT MAX(id) FROM splits") + ".account_id:" + std::to_string(food) + ">" +
                  std::to_string(travel));
}

// The request body is ignored. With no rules and no transactions, the apply answers ok but records
// no operation.
TEST_F(RuleRoutesTest, ApplyingRecordsOnlyWhenSomethingChanged) {
    test::Reply r = call_checked("POST", "/api/rules/apply", "ignored");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co.count("audit_operations"), 0);  // "Applied rules" leaves no entry when nothing changed

    int64_t t = tx("COFFEE", -500);
    // The rule is written straight to the table without marking anything stale, yet the apply that
    // follows still categorizes the transaction.
    rule(food, {{"description", "contains", "coffee"}});
    EXPECT_EQ(call_checked("POST", "/api/rules/apply").body, R"({"ok":true})");
    EXPECT_EQ(category_of(t), food);
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "rule.apply|Applied rules|1");
    // The single apply operation carries two effect events.
    EXPECT_EQ(co.count("audit_events WHERE action='rule.apply.effect'"), 2);
    // The temporary snapshot tables taken during the run are gone afterwards.
    EXPECT_EQ(co.count("temp.sqlite_master WHERE name LIKE 'audit_rule_%'"), 0);  // snapshots are dropped

    // A second apply changes nothing, so no second operation is added.
    call_checked("POST", "/api/rules/apply");
    EXPECT_EQ(co.count("audit_operations"), 1);
}

// Wrong methods on known paths answer 405. Unknown paths, a non-numeric id and id 0 answer 404,
// all with the file unchanged.
TEST_F(RuleRoutesTest, MethodsAndPaths) {
    int64_t id = create(category_rule(food, "coffee"));
    const std::string one = "/api/rules/" + std::to_string(id);
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* message;
    } cases[] = {
        {"PUT", "/api/rules", 405, "method not allowed"},
        {"DELETE", "/api/rules", 405, "method not allowed"},
        {"GET", "/api/rules/apply", 405, "method not allowed"},
        {"DELETE", "/api/rules/apply", 405, "method not allowed"},
        {"GET", one, 405, "method not allowed"},
        {"PATCH", one, 405, "method not allowed"},
        {"DELETE", one + "/conditions", 404, "not found"},
        {"DELETE", "/api/rules/abc", 404, "not found"},
        {"DELETE", "/api/rules/0", 404, "not found"},
        {"GET", "/api/rulesets", 404, "not found"},
    };
    for (auto& c : cases) expect_refused(c.method, c.path, "", c.status, c.message);
}

// The books mix states a run must handle: a manually reviewed transaction, a refund, and an
// earlier transaction already marked and categorized by the taxi rule as if a run had done it.
// Each route must then undo back to exactly this state.
TEST_F(RuleRoutesTest, EveryChangeUndoesExactly) {
    int64_t acme = payee("Acme Store");
    tx("ACME STORE 12", -500);
    tx("COFFEE", -650);
    int64_t earlier = tx("COFFEE AND TAXI", -900);
    tx("REFUND TAXI", 900);
    int64_t reviewed = tx("COFFEE", -300, food);
    co.exec("UPDATE transactions SET reviewed_at=1700000000, reviewed_by='manual' WHERE id=" + std::to_string(reviewed));
    int64_t taxi = rule(travel, {{"description", "contains", "taxi"}});
    co.exec("UPDATE transactions SET reviewed_by='" + rule_marker(taxi) + "' WHERE id=" + std::to_string(earlier));
    co.exec("UPDATE splits SET account_id=" + std::to_string(travel) + " WHERE tx_id=" + std::to_string(earlier) +
            " AND account_id=" + std::to_string(uncat_exp));

    // Round-trips a high-priority coffee rule that competes with the existing suggestions.
    expect_undo_round_trip("POST", "/api/rules", category_rule(food, "coffee", R"(,"priority":9)"));
    expect_undo_round_trip("POST", "/api/rules",
                           R"({"action_type":"payee","name_id":)" + std::to_string(acme) +
                               R"(,"conditions":[{"field":"description","operator":"contains","value":"acme"}]})");
    // Deleting the taxi rule must withdraw its earlier suggestion and then restore it on undo.
    expect_undo_round_trip("DELETE", "/api/rules/" + std::to_string(taxi));
    // Marks the rule cache stale before the apply round trip, since the taxi rule above was
    // written directly.
    rules_mark_stale();
    expect_undo_round_trip("POST", "/api/rules/apply");
}

// The snacks rule outranks the food rule at priority 5 and has already claimed the transaction.
TEST_F(RuleRoutesTest, DeletingAnAccountReappliesTheRules) {
    int64_t snacks = account("Snacks", "expense");
    int64_t coffee = tx("COFFEE", -500, snacks);
    int64_t gone = rule(snacks, {{"description", "contains", "coffee"}}, "any", 5);
    int64_t kept = rule(food, {{"description", "contains", "coffee"}});
    co.exec("UPDATE transactions SET reviewed_by='" + rule_marker(gone) + "' WHERE id=" + std::to_string(coffee));
    rules_mark_stale();
    // Round-trips the account delete first; the delete that follows runs on the restored file.
    expect_undo_round_trip("DELETE", "/api/accounts/" + std::to_string(snacks));

    // Deleting the account must drop its rule's claim, so the lower-priority food rule takes over.
    EXPECT_EQ(call_checked("DELETE", "/api/accounts/" + std::to_string(snacks)).body, R"({"ok":true})");
    EXPECT_EQ(category_of(coffee), food);
    EXPECT_EQ(marker(coffee), rule_marker(kept));
    // The reapplication is recorded as two effect events inside the account delete operation
    // itself.
    EXPECT_EQ(co.count("audit_events WHERE action='account.delete.effect' AND audit_operation_id=(SELECT MAX(id) FROM "
                       "audit_operations)"),
              2);
    // The account delete, including its rule effects, is recorded with undo_version 1.
    EXPECT_EQ(co.scalar("SELECT undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"), "1");
}

// A deleted transaction that matches the rule sits beside a live one that also matches. The run
// and its undo must leave the deleted one's payee unset, shown as 0.
TEST_F(RuleRoutesTest, ARunOverADeletedTransactionCanBeUndone) {
    payee("Shell");
    int64_t t = tx("SHELL OIL", -500);
    co.exec("UPDATE transactions SET deleted_at=1700000000 WHERE id=" + std::to_string(t));
    rule(food, {{"description", "contains", "oil"}});
    rules_mark_stale();
    tx("OIL CHANGE", -900);
    expect_undo_round_trip("POST", "/api/rules/apply");
    EXPECT_EQ(payee_of(t), "0");
}

}  // namespace
}  // namespace kesta
