// Names: the payees of transactions and the customers and vendors of
// documents (/api/names). A name's default expense and income categories are
// payee default rules, read and written here as two extra members.

#include "ledger/names.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// One optional text member: its JSON name, the character limit passed to the bounded reader, and
// the label used in the length error.
struct TextField {
    const char* member;
    size_t max_chars;
    const char* label;
};

// After `name`, the text columns in table order.
const TextField kTextFields[] = {
    {"address1", 500, "Address line 1"}, {"address2", 500, "Address line 2"}, {"city", 200, "City"},
    {"state", 100, "State"},             {"zip", 32, "ZIP"},                   {"phone", 64, "Phone"},
    {"email", 320, "Email"},             {"contact_name", 200, "Contact name"}, {"ssn", 64, "Tax ID"},
};
// Nine entries. NameInput::texts and read_name index by this order, and bind_columns places entry
// i at parameter 3 + i.
constexpr size_t kTextCount = sizeof kTextFields / sizeof kTextFields[0];

// The parsed request body. The has_ flags record whether a member was present at all, so an
// omitted value can be told apart from an explicit 0 or false.
struct NameInput {
    std::string name, type;
    std::string texts[kTextCount];
    bool eligible_1099 = false;
    bool tax_exempt = false;
    bool has_tax_exempt = false;
    int64_t default_tax_rate_id = 0;
    bool has_tax_rate = false;
    bool has_expense_default = false, has_income_default = false;
    int64_t expense_default = 0, income_default = 0;
};

// True for the empty string and for strings of only spaces. Tabs and other whitespace count as
// content.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Reads and checks the members. stored_rate: the name's current rate on update (-1 on create).
bool read_name(const char* body, NameInput& in, int64_t stored_rate, ApiResponse& resp) {
    // Sized for 200 characters at up to four bytes each plus a terminator. The buffer is resized
    // for each text field below.
    std::vector<char> buf(200 * 4 + 1);
    int r = json_read_bounded_string(body, "name", buf.data(), buf.size(), 200);
    if (r < 0) {
        api_set_error(resp, 400, "Payee name must be 200 characters or fewer");
        return false;
    }
    // A result of 0 leaves the name empty without reading the buffer.
    in.name = r > 0 ? buf.data() : "";
    char type[16];
    bool cut = false;
    // An omitted type defaults to other, and an explicit empty string is kept empty. A truncated
    // or unknown value is rejected.
    if (json_read_string(body, "type", type, sizeof type, &cut)) {
        in.type = type;
        if (cut || (!in.type.empty() && in.type != "customer" && in.type != "vendor" && in.type != "employee" &&
                    in.type != "other")) {
            api_set_error(resp, 400, "invalid payee type");
            return false;
        }
    } else {
        in.type = "other";
    }
    for (size_t i = 0; i < kTextCount; i++) {
        const TextField& f = kTextFields[i];
        // Cleared and resized per field, so a shorter field never sees bytes left over from a
        // longer earlier one.
        buf.assign(f.max_chars * 4 + 1, '\0');
        r = json_read_bounded_string(body, f.member, buf.data(), buf.size(), f.max_chars);
        if (r < 0) {
            char msg[96];
            snprintf(msg, sizeof msg, "%s must be %d characters or fewer", f.label, static_cast<int>(f.max_chars));
            api_set_error(resp, 400, msg);
            return false;
        }
        in.texts[i] = r > 0 ? buf.data() : "";
    }
    // Only a read result of exactly 1 counts as true. Anything else, including an absent member,
    // is false.
    in.eligible_1099 = json_read_bool(body, "eligible_1099", 0) == 1;
    in.has_tax_exempt = json_has_member(body, "tax_exempt");
    in.tax_exempt = json_read_bool(body, "tax_exempt", 0) == 1;
    in.has_tax_rate = json_has_member(body, "default_tax_rate_id");
    in.default_tax_rate_id = json_read_int(body, "default_tax_rate_id", 0);
    in.has_expense_default = json_has_member(body, "default_expense_account_id");
    in.expense_default = json_read_int(body, "default_expense_account_id", 0);
    in.has_income_default = json_has_member(body, "default_income_account_id");
    in.income_default = json_read_int(body, "default_income_account_id", 0);
    // update_name passes the stored rate, which is 0 when the row has none. So 0 or more means
    // update and -1 means create.
    bool update = stored_rate >= 0;
    // On update a blank name is rejected before the tax rate lookup; on create the same check runs
    // after it. So the error reported first differs between the two.
    if (update && blank(in.name)) {
        api_set_error(resp, 400, "name required");
        return false;
    }
    // An explicit 0 clears the rate and skips the lookup. Otherwise the id must be positive and
    // either equal the name's current rate, which lets an archived rate be kept, or name an
    // unarchived rate. For example, stored 7 (archived) sent as 7 passes, while an archived 8
    // fails.
    if (in.has_tax_rate && in.default_tax_rate_id != 0) {
        bool ok = in.default_tax_rate_id > 0 &&
                  ((update && in.default_tax_rate_id == stored_rate) ||
                   db_scalar_int("SELECT COUNT(*) FROM tax_rates WHERE id=? AND archived_at IS NULL",
                                 in.default_tax_rate_id, 0) > 0);
        if (!ok) {
            api_set_error(resp, 400, "default tax rate not found");
            return false;
        }
    }
    if (!update && blank(in.name)) {
        api_set_error(resp, 400, "name required");
        return false;
    }
    return true;
}

// Column names in the order of load_row's SELECT and NameRow's arrays. They serve as the field
// names in update audit entries.
const char* const kColumns[] = {"name",  "type",  "address1", "address2",     "city", "state", "zip",
                                "phone", "email", "contact_name", "ssn", "eligible_1099", "tax_exempt",
                                "default_tax_rate_id"};

// The row's values as text in column order (NULL as nullopt-like empty flag).
struct NameRow {
    // Stays false when no row matched the id; values and nulls are then left empty.
    bool exists = false;
    std::string values[14];
    bool nulls[14] = {};
};

// Integer columns are cast to text, so the before and after rows compare as plain strings.
NameRow load_row(int64_t id) {
    NameRow row;
    Stmt st(db_conn(),
            "SELECT name,type,address1,address2,city,state,zip,phone,email,contact_name,ssn,"
            "CAST(eligible_1099 AS TEXT),CAST(tax_exempt AS TEXT),CAST(default_tax_rate_id AS TEXT) FROM names "
            "WHERE id=?");
    st.bind(1, id);
    if (!st.row()) return row;
    row.exists = true;
    for (int i = 0; i < 14; i++) {
        row.nulls[i] = st.col_null(i);
        row.values[i] = st.col_text(i);
    }
    return row;
}

}  // namespace

// Writes one name as a JSON object, or {} when the id has no row. Text columns become strings,
// eligible_1099 becomes 0 or 1, and tax_exempt a boolean. A rate of 0 or NULL is written as null,
// and the two default categories are read from the payee default rules.
void append_name(ApiResponse& resp, int64_t id) {
    Stmt st(db_conn(),
            "SELECT id,name,COALESCE(type,'other'),address1,address2,city,state,zip,phone,email,contact_name,ssn,"
            "eligible_1099,tax_exempt,COALESCE(default_tax_rate_id,0) FROM names WHERE id=?");
    st.bind(1, id);
    if (!st.row()) {
        api_append_raw(resp, "{}");
        return;
    }
    api_appendf(resp, "{\"id\":%lld", static_cast<long long>(st.col_int(0)));
    const char* members[] = {"name", "type", "address1", "address2", "city", "state",
                             "zip",  "phone", "email",   "contact_name", "ssn"};
    for (int i = 0; i < 11; i++) {
        api_appendf(resp, ",\"%s\":", members[i]);
        api_append_json_string(resp, st.col_text(1 + i));
    }
    int64_t rate = st.col_int(14);
    api_appendf(resp, ",\"eligible_1099\":%d,\"tax_exempt\":%s,\"default_tax_rate_id\":", st.col_int(12) ? 1 : 0,
                st.col_int(13) ? "true" : "false");
    if (rate > 0)
        api_append_int(resp, rate);
    else
        api_append_raw(resp, "null");
    api_appendf(resp, ",\"default_expense_account_id\":%lld,\"default_income_account_id\":%lld}",
                static_cast<long long>(payee_default_account(id, "negative")),
                static_cast<long long>(payee_default_account(id, "positive")));
}

namespace {

// The ids are gathered in a scope that ends before append_name runs its own queries per id. Order
// is case-insensitive by name, with exact name and then id as tie-breakers.
void list_names(ApiResponse& resp) {
    std::vector<int64_t> ids;
    {
        Stmt st(db_conn(), "SELECT id FROM names ORDER BY lower(name), name, id");
        while (st.row()) ids.push_back(st.col_int(0));
    }
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (size_t i = 0; i < ids.size(); i++) {
        if (i) api_append_raw(resp, ",");
        append_name(resp, ids[i]);
    }
    api_append_raw(resp, "]");
}

// Binds the fourteen column values of the input to st from index 1.
void bind_columns(Stmt& st, const NameInput& in, bool tax_exempt, int64_t rate) {
    st.bind(1, in.name.c_str()).bind(2, in.type.c_str());
    for (size_t i = 0; i < kTextCount; i++) st.bind(static_cast<int>(3 + i), in.texts[i].c_str());
    st.bind(12, in.eligible_1099 ? 1 : 0).bind(13, tax_exempt ? 1 : 0);
    if (rate > 0) st.bind(14, rate); else st.bind_null(14);
}

// Applies the given default categories; true when one changed.
bool apply_defaults(int64_t op, int64_t id, const NameInput& in) {
    bool changed = false;
    if (in.has_expense_default) changed |= set_payee_default(op, id, in.expense_default, "negative") != 0;
    if (in.has_income_default) changed |= set_payee_default(op, id, in.income_default, "positive") != 0;
    return changed;
}

// The insert and its audit run in one transaction. An id of 0 after the block means the statement
// failed to prepare or step, and everything is rolled back.
void create_name(const ApiRequest& req, ApiResponse& resp) {
    NameInput in;
    if (!read_name(api_body_text(req), in, -1, resp)) return;
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t id = 0;
    {
        Stmt st(db_conn(),
                "INSERT INTO names(name,type,address1,address2,city,state,zip,phone,email,contact_name,ssn,"
                "eligible_1099,tax_exempt,default_tax_rate_id) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (st) {
            bind_columns(st, in, in.tax_exempt, in.default_tax_rate_id);
            if (st.step() == SQLITE_DONE) id = sqlite3_last_insert_rowid(db_conn());
        }
    }
    if (!id) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    int64_t event = open_operation_with_event("name.create", "Created payee", "name", id);
    record_row_state(event, "name", id, false);
    // The defaults and the undo version attach to the operation that owns the event, so the
    // operation is looked up from the event id.
    int64_t op = db_scalar_int("SELECT audit_operation_id FROM audit_events WHERE id=?", event, 0);
    apply_defaults(op, id, in);
    set_undo_version(op, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 201);
    append_name(resp, id);
}

// Text columns and eligible_1099 are always written from the request, so omitted text members
// become empty and an omitted type becomes other. Only tax_exempt and the tax rate keep their
// stored values when omitted.
void update_name(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    NameRow before = load_row(id);
    // A missing row or a NULL rate gives 0, so read_name treats the request as an update either
    // way.
    int64_t stored_rate = before.exists && !before.nulls[13] ? std::stoll(before.values[13]) : 0;
    NameInput in;
    if (!read_name(api_body_text(req), in, stored_rate, resp)) return;
    bool tax_exempt = in.has_tax_exempt ? in.tax_exempt : (before.exists && before.values[12] == "1");
    int64_t rate = in.has_tax_rate ? in.default_tax_rate_id : stored_rate;
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    {
        Stmt st(db_conn(),
                "UPDATE names SET name=?,type=?,address1=?,address2=?,city=?,state=?,zip=?,phone=?,email=?,"
                "contact_name=?,ssn=?,eligible_1099=?,tax_exempt=?,default_tax_rate_id=? WHERE id=?");
        if (!st) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
        bind_columns(st, in, tax_exempt, rate);
        st.bind(15, id);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
    }
    // The audit is built by diffing the row before and after the write. The event and its
    // operation open only at the first changed column, so an update that changes nothing records
    // nothing.
    if (before.exists) {
        NameRow after = load_row(id);
        // Computed before apply_defaults runs, comparing only the categories present in the
        // request with the current ones.
        bool defaults_differ =
            (in.has_expense_default && payee_default_account(id, "negative") != in.expense_default) ||
            (in.has_income_default && payee_default_account(id, "positive") != in.income_default);
        int64_t op = 0, event = 0;
        int ordinal = 0;
        for (int i = 0; i < 14; i++) {
            if (before.nulls[i] == after.nulls[i] && before.values[i] == after.values[i]) continue;
            if (!event) {
                event = open_operation_with_event("name.update", "Updated payee", "name", id);
                op = db_scalar_int("SELECT audit_operation_id FROM audit_events WHERE id=?", event, 0);
            }
            record_change(event, "name", id, kColumns[i], before.nulls[i] ? nullptr : before.values[i].c_str(),
                          after.nulls[i] ? nullptr : after.values[i].c_str(), ordinal++);
        }
        // When only the default categories differ, an operation is opened without a column event,
        // so the rule changes still have an owning operation.
        if (!op && defaults_differ) op = open_operation("name.update", "Updated payee");
        if (op) {
            apply_defaults(op, id, in);
            // Rules are applied again under the same operation; a negative result aborts the whole
            // update.
            if (apply_rules_recorded(op, "name.update.effect") < 0) {
                api_txn_rollback();
                return api_set_error(resp, 500, "db error");
            }
            set_undo_version(op, 1);
        }
    }
    api_txn_commit_ok(resp);
}

// Answers 404 for an unknown id, and 409 while any invoice, bill, estimate or customer credit
// refers to the name. Otherwise every reference is first recorded in the audit under one
// operation, then cleared, and only then is the name row deleted.
void delete_name(int64_t id, ApiResponse& resp) {
    if (!db_scalar_int("SELECT COUNT(*) FROM names WHERE id=?", id, 0)) return api_set_error(resp, 404, "not found");
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM invoices WHERE name_id=?1) OR EXISTS(SELECT 1 FROM bills WHERE "
                      "name_id=?1) OR EXISTS(SELECT 1 FROM estimates WHERE name_id=?1) OR EXISTS(SELECT 1 FROM "
                      "customer_credits WHERE name_id=?1)",
                      id, 0))
        return api_set_error(resp, 409, "This payee is on invoices or bills, so it can't be deleted.");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t event = open_operation_with_event("name.delete", "Deleted payee", "name", id);
    int64_t op = db_scalar_int("SELECT audit_operation_id FROM audit_events WHERE id=?", event, 0);
    record_row_state(event, "name", id, true);
    // The old name_id value as text, recorded for each cleared reference.
    std::string name_text = std::to_string(id);
    {
        Stmt st(db_conn(), "SELECT id,name_reviewed FROM transactions WHERE name_id=? ORDER BY id");
        st.bind(1, id);
        while (st.row()) {
            int64_t tx = st.col_int(0);
            int64_t ev = add_event(op, "name.delete.transaction", "transaction", tx);
            record_change(ev, "transaction", tx, "name_id", name_text.c_str(), nullptr, 0);
            // name_reviewed is recorded as going to 0 only where it was 1. The UPDATE below resets
            // it on every linked transaction.
            if (st.col_int(1) == 1) record_change(ev, "transaction", tx, "name_reviewed", "1", "0", 1);
        }
    }
    {
        Stmt st(db_conn(), "SELECT id,tx_id FROM splits WHERE name_id=? ORDER BY id");
        st.bind(1, id);
        while (st.row()) {
            int64_t ev = add_event(op, "name.delete.split", "split", st.col_int(0));
            link_entity(ev, "transaction", st.col_int(1), "root");
            record_change(ev, "split", st.col_int(0), "name_id", name_text.c_str(), nullptr, 0);
        }
    }
    std::vector<int64_t> rules;
    {
        // Selects rules that assign this payee, or whose payee condition compares against this id
        // as text. They are removed below along with all their conditions.
        Stmt st(db_conn(),
                "SELECT id FROM rules WHERE (action_type='payee' AND name_id=?1) OR id IN (SELECT rule_id FROM "
                "rule_conditions WHERE field='payee' AND value=CAST(?1 AS TEXT)) ORDER BY id");
        st.bind(1, id);
        while (st.row()) rules.push_back(st.col_int(0));
    }
    for (int64_t rule : rules) {
        int64_t ev = add_event(op, "name.delete.rule", "rule", rule);
        // record_row_state returns the next ordinal, which carries through the condition snapshots
        // so the rule and its conditions share one ordered event.
        int ordinal = record_row_state(ev, "rule", rule, true);
        Stmt st(db_conn(), "SELECT id FROM rule_conditions WHERE rule_id=? ORDER BY id");
        st.bind(1, rule);
        std::vector<int64_t> conditions;
        while (st.row()) conditions.push_back(st.col_int(0));
        for (int64_t c : conditions) ordinal = record_row_state(ev, "rule_condition", c, true, ordinal);
    }
    {
        Stmt a(db_conn(), "UPDATE transactions SET name_id=NULL, name_reviewed=0 WHERE name_id=?");
        a.bind(1, id);
        a.step();
        Stmt b(db_conn(), "UPDATE splits SET name_id=NULL WHERE name_id=?");
        b.bind(1, id);
        b.step();
        for (int64_t rule : rules) {
            Stmt c(db_conn(), "DELETE FROM rule_conditions WHERE rule_id=?");
            c.bind(1, rule);
            c.step();
            Stmt d(db_conn(), "DELETE FROM rules WHERE id=?");
            d.bind(1, rule);
            d.step();
        }
        rules_mark_stale();
    }
    Stmt del(db_conn(), "DELETE FROM names WHERE id=?");
    del.bind(1, id);
    // A failing delete rolls back the cleared references and rule deletions as well, and answers
    // 409.
    if (del.step() != SQLITE_DONE) {
        api_txn_rollback();
        return api_set_error(resp, 409, "payee could not be deleted");
    }
    if (apply_rules_recorded(op, "name.delete.effect") < 0) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

// Suggests the longest common prefix of the memos of up to the 100 newest active transactions for
// this name, each capped at 255, with trailing spaces trimmed. For example, ACME 1234 and ACME
// 5678 share ACME plus a space, which trims to ACME. No transactions give an empty pattern.
void suggest_pattern(int64_t id, ApiResponse& resp) {
    Stmt st(db_conn(), "SELECT substr(memo,1,255) FROM active_transactions WHERE name_id=? ORDER BY id DESC LIMIT 100");
    st.bind(1, id);
    std::string prefix;
    bool first = true;
    while (st.row()) {
        std::string memo = st.col_text(0);
        if (memo.size() > 255) memo.resize(255);
        if (first) {
            prefix = memo;
            first = false;
            continue;
        }
        size_t n = 0;
        while (n < prefix.size() && n < memo.size() && prefix[n] == memo[n]) n++;
        // The prefix only ever shrinks, so once it is empty every later memo leaves it empty.
        prefix.resize(n);
    }
    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    api_reset(resp, 200);
    api_append_raw(resp, "{\"pattern\":");
    api_append_json_string(resp, prefix.c_str());
    api_append_raw(resp, "}");
}

}  // namespace

// Routes /api/names (GET list, POST create), /api/names/{id} (PUT update, DELETE) and
// /api/names/{id}/suggest-pattern (GET). A path id of 0 is answered as not found.
void names_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/names";
    if (strcmp(req.path, prefix) == 0) {
        if (api_is_get(req)) return list_names(resp);
        if (api_is_post(req)) return create_name(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, prefix);
    if (!id) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(req.path, prefix);
    if (!rest[0]) {
        if (api_is_put(req)) return update_name(id, req, resp);
        if (api_is_delete(req)) return delete_name(id, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/suggest-pattern") == 0) {
        if (api_is_get(req)) return suggest_pattern(id, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
