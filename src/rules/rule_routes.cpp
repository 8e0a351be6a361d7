// /api/rules: listing rules with their conditions, creating and deleting a
// rule, and applying every rule to the books. Each change runs the rules at
// once and records what they changed in the same operation, so that undoing
// the change also takes back its effect.

#include "rules/rule_routes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "rules/rule_cache.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// Width of the action_type buffer. Both "category" and "payee" fit; a longer text is cut and then
// emptied by read_fixed, which makes it fail the check.
constexpr size_t kActionTypeMax = 15;
// Each condition element is truncated to this many bytes before its members are read, and value
// strings are read into a buffer of this size plus one.
constexpr size_t kConditionElementMax = 511;

// field and op use the cache's own widths, so a text the cache could not hold is refused here
// rather than cut later.
struct ConditionInput {
    char field[kRuleFieldMax + 1] = "";
    char op[kRuleOperatorMax + 1] = "";
    int negate = 0;
    std::string value, value2;
};

// payee selects which of account_id and name_id is the target; sign starts as "any".
struct RuleInput {
    bool payee = false;
    int64_t account_id = 0, name_id = 0, priority = 0;
    char sign[kRuleSignMax + 1] = "any";
    std::vector<ConditionInput> conditions;
};

// True for an empty or all-space string. Only the space character counts as blank, not tabs.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A text member cut to its width; a value that did not fit is left empty, so
// that it is refused like any other unknown text.
void read_fixed(const char* text, const char* name, char* buf, size_t size) {
    bool cut = false;
    json_read_string(text, name, buf, size, &cut);
    if (cut) buf[0] = '\0';
}

// value and value2: the string member when present and non-empty, else the
// integer member in decimal ("0" when absent).
std::string read_value(const char* elem, const char* name) {
    char buf[kConditionElementMax + 1];
    if (json_read_string(elem, name, buf, sizeof buf) && buf[0]) return buf;
    return std::to_string(json_read_int(elem, name, 0));
}

// negate: a boolean or a number (non-zero is true); false when absent.
int read_negate(const char* elem) {
    char buf[32];
    if (!json_read_string(elem, "negate", buf, sizeof buf) || !buf[0]) return 0;
    if (strcmp(buf, "true") == 0) return 1;
    if (strcmp(buf, "false") == 0) return 0;
    return strtoll(buf, nullptr, 10) != 0 ? 1 : 0;
}

// Null when the condition fits the condition table, else the refusal.
const char* check_condition(const ConditionInput& c) {
    const std::string f = c.field, op = c.op;
    if (f == "description" && (op == "contains" || op == "equals"))
        return blank(c.value) ? "description value required" : nullptr;
    if ((f == "payee" || f == "account") && op == "equals") return nullptr;
    if (f == "amount")
        for (const char* o : {"lt", "gt", "lte", "gte", "equals", "between"})
            if (op == o) return nullptr;
    return "invalid condition field/operator";
}

// False when resp holds the refusal.
bool read_rule_input(const char* body, RuleInput& in, ApiResponse& resp) {
    char action[kActionTypeMax + 1];
    read_fixed(body, "action_type", action, sizeof action);
    if (strcmp(action, "category") != 0 && strcmp(action, "payee") != 0) {
        api_set_error(resp, 400, "action_type must be category or payee");
        return false;
    }
    in.payee = strcmp(action, "payee") == 0;
    in.name_id = json_read_int(body, "name_id", 0);
    in.account_id = json_read_int(body, "account_id", 0);
    if (in.payee && in.name_id <= 0) {
        api_set_error(resp, 400, "name_id required");
        return false;
    }
    if (!in.payee && in.account_id <= 0) {
        api_set_error(resp, 400, "account_id required");
        return false;
    }
    bool cut = false;
    // An absent or empty sign becomes "any". A sign cut to width keeps the cut flag and is refused
    // on the next line even if its prefix reads as valid.
    if (!json_read_string(body, "sign", in.sign, sizeof in.sign, &cut) || (!in.sign[0] && !cut)) strcpy(in.sign, "any");
    if (cut || (strcmp(in.sign, "any") != 0 && strcmp(in.sign, "positive") != 0 && strcmp(in.sign, "negative") != 0)) {
        api_set_error(resp, 400, "sign must be any, positive, or negative");
        return false;
    }
    // Any integer is accepted as priority.
    in.priority = json_read_int(body, "priority", 0);

    JsonObjectArray it;
    // Opened with a limit one above the maximum, so that an extra element can still reach the
    // count check below and be refused.
    json_array_open(it, body, "conditions", kRuleMaxConditions + 1);
    std::string elem;
    while (json_array_next(it, elem)) {
        if (in.conditions.size() == kRuleMaxConditions) {
            api_set_error(resp, 400, "too many conditions");
            return false;
        }
        // Only the first kConditionElementMax bytes of an element are searched for its members.
        if (elem.size() > kConditionElementMax) elem.resize(kConditionElementMax);
        ConditionInput c;
        read_fixed(elem.c_str(), "field", c.field, sizeof c.field);
        read_fixed(elem.c_str(), "operator", c.op, sizeof c.op);
        c.negate = read_negate(elem.c_str());
        // A description is text: an empty one stays empty (and is refused) rather
        // than becoming the number 0.
        if (strcmp(c.field, "description") == 0) {
            char buf[kConditionElementMax + 1];
            json_read_string(elem.c_str(), "value", buf, sizeof buf);
            c.value = buf;
        } else {
            c.value = read_value(elem.c_str(), "value");
        }
        c.value2 = read_value(elem.c_str(), "value2");
        if (const char* refusal = check_condition(c)) {
            api_set_error(resp, 400, refusal);
            return false;
        }
        in.conditions.push_back(std::move(c));
    }
    // An absent or empty conditions array is refused, so every stored rule has at least one
    // condition.
    if (in.conditions.empty()) {
        api_set_error(resp, 400, "at least one condition required");
        return false;
    }
    return true;
}

// Inserts the rule and its conditions; the new id, or 0 when an insert failed.
int64_t insert_rule(const RuleInput& in) {
    int64_t id = 0;
    {
        Stmt st(db_conn(), "INSERT INTO rules(action_type, account_id, name_id, sign, priority) VALUES(?,?,?,?,?)");
        if (!st) return 0;
        st.bind(1, in.payee ? "payee" : "category");
        if (in.payee) st.bind_null(2).bind(3, in.name_id); else st.bind(2, in.account_id).bind_null(3);
        st.bind(4, in.payee ? "any" : in.sign).bind(5, in.priority);
        if (st.step() != SQLITE_DONE) return 0;
        id = sqlite3_last_insert_rowid(db_conn());
    }
    Stmt cond(db_conn(),
              "INSERT INTO rule_conditions(rule_id, field, operator, negate, value, value2) VALUES(?,?,?,?,?,?)");
    if (!cond) return 0;
    for (const ConditionInput& c : in.conditions) {
        // Reset before each rebind, so one prepared statement inserts every condition in input
        // order.
        sqlite3_reset(cond.get());
        cond.bind(1, id).bind(2, c.field).bind(3, c.op).bind(4, c.negate);
        cond.bind(5, std::string_view(c.value)).bind(6, std::string_view(c.value2));
        if (cond.step() != SQLITE_DONE) return 0;
    }
    return id;
}

// Rolls back, and makes sure no cache built from the rolled-back rows survives.
void fail(ApiResponse& resp) {
    api_txn_rollback();
    rules_mark_stale();
    api_set_error(resp, 500, "db error");
}

// A failed commit turns into fail's 500. Otherwise the body is reset with the given status, and
// callers append to it only if that status survived.
void finish(ApiResponse& resp, uint32_t status) {
    if (!api_txn_commit()) return fail(resp);
    api_reset(resp, status);
}

// Rules are ordered by priority descending, then id. A null target shows as 0 with an empty name.
// One condition statement is reset and rebound for each rule.
void list_rules(ApiResponse& resp) {
    Stmt st(db_conn(),
            "SELECT r.id, r.action_type, COALESCE(r.account_id,0), COALESCE(a.name,''), COALESCE(r.name_id,0), "
            "COALESCE(n.name,''), COALESCE(r.sign,'any'), r.priority, r.enabled FROM rules r "
            "LEFT JOIN accounts a ON a.id=r.account_id LEFT JOIN names n ON n.id=r.name_id "
            "ORDER BY r.priority DESC, r.id ASC");
    Stmt conds(db_conn(),
               "SELECT id, COALESCE(field,''), COALESCE(operator,''), negate, COALESCE(value,''), "
               "COALESCE(value2,'') FROM rule_conditions WHERE rule_id=? ORDER BY id");
    // Both statements are checked before any output, so a failure gives an error instead of
    // partial JSON.
    if (!st || !conds) return api_set_error(resp, 500, "db error");
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    bool first = true;
    while (st.row()) {
        api_appendf(resp, "%s{\"id\":%lld,\"action_type\":", first ? "" : ",", static_cast<long long>(st.col_int(0)));
        first = false;
        api_append_json_string(resp, st.col_text(1));
        api_appendf(resp, ",\"account_id\":%lld,\"account_name\":", static_cast<long long>(st.col_int(2)));
        api_append_json_string(resp, st.col_text(3));
        api_appendf(resp, ",\"name_id\":%lld,\"name\":", static_cast<long long>(st.col_int(4)));
        api_append_json_string(resp, st.col_text(5));
        api_append_raw(resp, ",\"sign\":");
        api_append_json_string(resp, st.col_text(6));
        api_appendf(resp, ",\"priority\":%lld,\"enabled\":%lld,\"conditions\":[", static_cast<long long>(st.col_int(7)),
                    static_cast<long long>(st.col_int(8)));
        sqlite3_reset(conds.get());
        conds.bind(1, st.col_int(0));
        bool first_condition = true;
        while (conds.row()) {
            api_appendf(resp, "%s{\"id\":%lld,\"field\":", first_condition ? "" : ",",
                        static_cast<long long>(conds.col_int(0)));
            first_condition = false;
            api_append_json_string(resp, conds.col_text(1));
            api_append_raw(resp, ",\"operator\":");
            api_append_json_string(resp, conds.col_text(2));
            api_appendf(resp, ",\"negate\":%lld,\"value\":", static_cast<long long>(conds.col_int(3)));
            api_append_json_string(resp, conds.col_text(4));
            api_append_raw(resp, ",\"value2\":");
            api_append_json_string(resp, conds.col_text(5));
            api_append_raw(resp, "}");
        }
        api_append_raw(resp, "]}");
    }
    api_append_raw(resp, "]");
}

// The input is validated before any transaction opens. The rule is inserted, recorded and marked
// stale, and then the rules run on the same operation, so undoing the creation also takes back its
// effects.
void create_rule(const ApiRequest& req, ApiResponse& resp) {
    RuleInput in;
    if (!read_rule_input(api_body_text(req), in, resp)) return;
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t id = insert_rule(in);
    if (!id) return fail(resp);
    int64_t op = open_operation("rule.create", "Created rule");
    record_rule(op, id, true);
    rules_mark_stale();
    if (apply_rules_recorded(op, "rule.create.effect") < 0) return fail(resp);
    set_undo_version(op, 1);
    finish(resp, 201);
    // The id is appended only when finish kept 201; after a failed commit the status is 500.
    if (resp.status == 201) api_appendf(resp, "{\"id\":%lld}", static_cast<long long>(id));
}

void delete_rule(int64_t id, ApiResponse& resp) {
    // Checked before the transaction opens, so an unknown id gets a 404 without an operation being
    // created.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM rules WHERE id=?)", id, 0))
        return api_set_error(resp, 404, "not found");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = open_operation("rule.delete", "Deleted rule");
    // Recorded while the rows exist; the conditions go with the rule.
    record_rule(op, id, false);
    {
        Stmt st(db_conn(), "DELETE FROM rules WHERE id=?");
        if (!st) return fail(resp);
        st.bind(1, id);
        if (st.step() != SQLITE_DONE) return fail(resp);
    }
    rules_mark_stale();
    // The run happens after the delete, so suggestions this rule made are judged again without it.
    if (apply_rules_recorded(op, "rule.delete.effect") < 0) return fail(resp);
    set_undo_version(op, 1);
    finish(resp, 200);
    if (resp.status == 200) api_append_ok(resp);
}

void apply_all(ApiResponse& resp) {
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = open_operation("rule.apply", "Applied rules");
    // The value is the count of recorded field changes; a negative value means the run failed.
    int changes = apply_rules_recorded(op, "rule.apply.effect");
    if (changes < 0) return fail(resp);
    // A run that changed nothing leaves no entry in History.
    if (changes > 0)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    finish(resp, 200);
    if (resp.status == 200) api_append_ok(resp);
}

}  // namespace

// The exact paths are matched first, so "/api/rules/apply" is never read as an id. Any other path
// must be "/api/rules/<id>" with nothing after it, and only DELETE is accepted there.
void rules_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/rules";
    if (strcmp(req.path, prefix) == 0) {
        if (api_is_get(req)) return list_rules(resp);
        if (api_is_post(req)) return create_rule(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(req.path, "/api/rules/apply") == 0) {
        if (api_is_post(req)) return apply_all(resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, prefix);
    // For example, "/api/rules/7" gives id 7, while "/api/rules/7/x" or an id of 0 gives a 404.
    if (!id || path_rest(req.path, prefix)[0]) return api_set_error(resp, 404, "not found");
    if (api_is_delete(req)) return delete_rule(id, resp);
    api_set_error(resp, 405, "method not allowed");
}

}  // namespace kesta
