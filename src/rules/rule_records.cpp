// Rules as other features touch them: recording a rule's creation or removal,
// removing the rules of a deleted account, and payee default categories.

#include <string>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// Starts true so that the first rule_cache_load builds the cache. Every rule change in this file
// sets it again through rules_mark_stale, and only rules_cache_built clears it.
bool g_stale = true;

// Columns in the order of record_rule's SELECT. Entry i is recorded at ordinal i + 1, after
// "exists" at ordinal 0, so one rule spans ordinals 0 to 7.
const char* const kRuleFields[] = {"action_type", "account_id", "name_id", "sign", "priority", "enabled", "created_at"};
// Names for condition columns 1 to 6 of record_rule's second SELECT. Column 0, the condition id,
// becomes the entity id instead; the fields land at ordinals 21 to 26, after "exists" at 20.
const char* const kConditionFields[] = {"rule_id", "field", "operator", "negate", "value", "value2"};

// The default rule of the payee for exactly this sign, 0 when none.
int64_t default_rule(int64_t payee_id, const char* sign) {
    // Only a category rule whose single condition is a non-negated "payee equals" on the payee id
    // as text counts as a default. The same test plus any other condition is an ordinary rule and
    // is skipped. When several qualify, the lowest id wins.
    Stmt st(db_conn(),
            "SELECT r.id FROM rules r WHERE r.action_type='category' AND r.sign=? "
            "AND (SELECT COUNT(*) FROM rule_conditions c WHERE c.rule_id=r.id)=1 "
            "AND EXISTS(SELECT 1 FROM rule_conditions c WHERE c.rule_id=r.id AND c.field='payee' "
            "AND c.operator='equals' AND c.negate=0 AND c.value=CAST(? AS TEXT)) ORDER BY r.id LIMIT 1");
    // A statement that did not prepare reads as "no default".
    if (!st) return 0;
    st.bind(1, sign).bind(2, payee_id);
    return st.row() ? st.col_int(0) : 0;
}

// Removes the conditions by rule id, then the rule row itself.
void delete_rule_row(int64_t rule_id) {
    Stmt conditions(db_conn(), "DELETE FROM rule_conditions WHERE rule_id=?");
    conditions.bind(1, rule_id);
    conditions.step();
    Stmt rule(db_conn(), "DELETE FROM rules WHERE id=?");
    rule.bind(1, rule_id);
    rule.step();
}

}  // namespace

void rules_mark_stale() { g_stale = true; }
bool rules_cache_stale() { return g_stale; }
void rules_cache_built() { g_stale = false; }

// A creation records each field as new with a null old value; a removal records the reverse. When
// add_event yields 0, nothing at all is recorded.
void record_rule(int64_t operation_id, int64_t rule_id, bool created) {
    int64_t event = add_event(operation_id, created ? "rule.create" : "rule.delete", "rule", rule_id);
    if (!event) return;
    const char* from = created ? "0" : "1";
    const char* to = created ? "1" : "0";
    {
        Stmt st(db_conn(),
                "SELECT action_type,CAST(account_id AS TEXT),CAST(name_id AS TEXT),sign,CAST(priority AS TEXT),"
                "CAST(enabled AS TEXT),CAST(created_at AS TEXT) FROM rules WHERE id=?");
        st.bind(1, rule_id);
        // With no rule row, the event stays without change entries and the conditions are not
        // read.
        if (!st.row()) return;
        record_change(event, "rule", rule_id, "exists", from, to, 0);
        for (int i = 0; i < 7; i++) {
            // NULL columns are passed as null pointers, not text, so a null account_id or name_id
            // stays distinct from "0".
            const char* v = st.col_null(i) ? nullptr : st.col_text(i);
            record_change(event, "rule", rule_id, kRuleFields[i], created ? nullptr : v, created ? v : nullptr, i + 1);
        }
    }
    Stmt st(db_conn(),
            "SELECT id,CAST(rule_id AS TEXT),field,operator,CAST(negate AS TEXT),value,value2 FROM rule_conditions "
            "WHERE rule_id=? ORDER BY id");
    st.bind(1, rule_id);
    while (st.row()) {
        int64_t c = st.col_int(0);
        // Each condition gets its own "exists" flip at ordinal 20 under its own id, then its six
        // columns at 21 to 26.
        record_change(event, "rule_condition", c, "exists", from, to, 20);
        for (int i = 0; i < 6; i++) {
            const char* v = st.col_null(i + 1) ? nullptr : st.col_text(i + 1);
            record_change(event, "rule_condition", c, kConditionFields[i], created ? nullptr : v,
                          created ? v : nullptr, 21 + i);
        }
    }
}

// ?1 serves both tests: category rules targeting the account, and any rule (payee rules too) with
// an account condition whose text value is that id. The ids are collected and the statement closed
// before anything is deleted.
int delete_account_rules(int64_t operation_id, int64_t account_id) {
    std::vector<int64_t> rules;
    {
        Stmt st(db_conn(),
                "SELECT id FROM rules WHERE (action_type='category' AND account_id=?1) OR id IN (SELECT rule_id "
                "FROM rule_conditions WHERE field='account' AND value=CAST(?1 AS TEXT)) ORDER BY id");
        if (!st) return 0;
        st.bind(1, account_id);
        while (st.row()) rules.push_back(st.col_int(0));
    }
    for (int64_t rule : rules) {
        // Recorded while the rows exist: a condition's value is resolved against its row.
        record_rule(operation_id, rule, false);
        delete_rule_row(rule);
    }
    // The cache is marked stale only when at least one rule went.
    if (!rules.empty()) rules_mark_stale();
    return static_cast<int>(rules.size());
}

// The exact sign is tried first, then "any". For example, asking for "negative" with only an "any"
// default returns that rule's account. A default with a null account_id gives 0.
int64_t payee_default_account(int64_t payee_id, const char* sign) {
    int64_t rule = default_rule(payee_id, sign);
    if (!rule) rule = default_rule(payee_id, "any");
    return rule ? db_scalar_int("SELECT COALESCE(account_id,0) FROM rules WHERE id=?", rule, 0) : 0;
}

// Only the default for exactly this sign is touched, never the "any" fallback. Same account
// returns 0 with nothing recorded; account_id <= 0 deletes an existing default and otherwise does
// nothing; a new account retargets or creates.
int set_payee_default(int64_t operation_id, int64_t payee_id, int64_t account_id, const char* sign) {
    int64_t rule = default_rule(payee_id, sign);
    if (rule) {
        int64_t current = db_scalar_int("SELECT COALESCE(account_id,0) FROM rules WHERE id=?", rule, 0);
        if (current == account_id) return 0;
        if (account_id <= 0) {
            // Recorded before the delete, because record_rule reads the rows it records.
            if (operation_id) record_rule(operation_id, rule, false);
            delete_rule_row(rule);
        } else {
            Stmt st(db_conn(), "UPDATE rules SET account_id=? WHERE id=?");
            st.bind(1, account_id).bind(2, rule);
            st.step();
            if (operation_id) {
                // A retarget is one account_id change at ordinal 0, old and new ids in decimal,
                // rather than a full record_rule.
                int64_t event = add_event(operation_id, "payee.default.update", "rule", rule);
                std::string old_text = std::to_string(current), new_text = std::to_string(account_id);
                record_change(event, "rule", rule, "account_id", old_text.c_str(), new_text.c_str(), 0);
            }
        }
        rules_mark_stale();
        return 1;
    }
    if (account_id <= 0) return 0;
    int64_t id = 0;
    {
        // name_id, priority and enabled take the table's column defaults.
        Stmt st(db_conn(), "INSERT INTO rules(action_type, account_id, sign) VALUES('category', ?, ?)");
        st.bind(1, account_id).bind(2, sign);
        if (st.step() != SQLITE_DONE) return 0;
        id = sqlite3_last_insert_rowid(db_conn());
    }
    Stmt cond(db_conn(),
              "INSERT INTO rule_conditions(rule_id, field, operator, negate, value) VALUES(?, 'payee', 'equals', 0, ?)");
    // Stored as decimal text, the same form default_rule compares with CAST(? AS TEXT).
    std::string payee = std::to_string(payee_id);
    cond.bind(1, id).bind(2, payee.c_str());
    // If the condition cannot be inserted, the rule just inserted is removed again, so no rule
    // without its payee condition is left behind.
    if (cond.step() != SQLITE_DONE) {
        delete_rule_row(id);
        return 0;
    }
    if (operation_id) record_rule(operation_id, id, true);
    rules_mark_stale();
    return 1;
}

}  // namespace kesta
