// The chart of accounts: /api/accounts. Listing, creating, editing,
// classifying for the tax view and the P&L sections, and deleting an account
// together with what happens to its transactions.

#include "ledger/accounts.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/company_seed.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "import/profiles.h"
#include "ledger/transfers.h"
#include "recon/recon.h"
#include "recon/recon_routes.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// The limits are in characters. The input buffers below hold up to four bytes per character plus a
// terminator: 200*4+1 is 801, and 2000*4+1 is 8001.
constexpr size_t kNameMaxChars = 200;
constexpr size_t kDescriptionMaxChars = 2000;
// Caps how far reaches() climbs the parent chain.
constexpr int kMaxTreeDepth = 128;
// The largest number of accounts one bulk tax request may list.
constexpr size_t kMaxBulkTax = 1000;

const char* const kTypes[] = {"asset", "liability", "equity", "income", "expense"};

// has_role and has_section tell a NULL column apart from empty text.
struct AccountRow {
    int64_t id = 0;
    std::string name, description, type, system_role, report_section;
    int64_t parent_id = 0;
    bool has_role = false, has_section = false;
};

// False when the statement cannot be prepared or the id has no row. A missing parent loads as 0.
bool load_account(int64_t id, AccountRow& row) {
    Stmt st(db_conn(),
            "SELECT id,name,description,type,COALESCE(parent_id,0),system_role,report_section FROM accounts WHERE id=?");
    if (!st) return false;
    st.bind(1, id);
    if (!st.row()) return false;
    row.id = st.col_int(0);
    row.name = st.col_text(1);
    row.description = st.col_text(2);
    row.type = st.col_text(3);
    row.parent_id = st.col_int(4);
    row.has_role = !st.col_null(5);
    row.system_role = st.col_text(5);
    row.has_section = !st.col_null(6);
    row.report_section = st.col_text(6);
    return true;
}

bool valid_type(const char* type) {
    for (const char* t : kTypes)
        if (strcmp(t, type) == 0) return true;
    return false;
}

// A section is valid for a type when empty, or other_income for income, or
// cogs or other_expense for expense.
bool section_fits(const std::string& type, const std::string& section) {
    // For example, an income account may have "other_income", an expense account "cogs", and an
    // asset account only the empty section.
    if (section.empty()) return true;
    if (type == "income") return section == "other_income";
    if (type == "expense") return section == "cogs" || section == "other_expense";
    return false;
}

// A missing account reads as 0, so it is never treated as a system account.
bool is_system_account(int64_t id) {
    return db_scalar_int("SELECT system_role IS NOT NULL FROM accounts WHERE id=?", id, 0) != 0;
}

// Only spaces count as blank. An empty string is blank, while a tab is not.
bool blank(const char* s) {
    for (; *s; s++)
        if (*s != ' ') return false;
    return true;
}

// The fields create and update share. False when resp holds the refusal.
struct AccountInput {
    char name[801];
    char description[8001];
    char type[16];
    bool has_type = false;
    int64_t parent_id = 0;
};

// Checks run in a fixed order: name length, description length, blank name, type, negative parent.
// A missing or empty type falls back to "expense" with has_type false, which lets an update keep
// the stored type instead. A type that was cut short is refused.
bool read_account_input(const char* body, AccountInput& in, ApiResponse& resp) {
    if (json_read_bounded_string(body, "name", in.name, sizeof in.name, kNameMaxChars) < 0) {
        api_set_error(resp, 400, "Account name must be 200 characters or fewer");
        return false;
    }
    if (json_read_bounded_string(body, "description", in.description, sizeof in.description,
                                 kDescriptionMaxChars) < 0) {
        api_set_error(resp, 400, "Account descriptions must be 2000 characters or fewer");
        return false;
    }
    bool cut = false;
    in.has_type = json_read_string(body, "type", in.type, sizeof in.type, &cut) && in.type[0];
    if (!in.has_type) strcpy(in.type, "expense");
    in.parent_id = json_read_int(body, "parent_id", 0);
    if (blank(in.name)) {
        api_set_error(resp, 400, "name required");
        return false;
    }
    if (cut || !valid_type(in.type)) {
        api_set_error(resp, 400, "type must be asset, liability, equity, income or expense");
        return false;
    }
    if (in.parent_id < 0) {
        api_set_error(resp, 400, "parent_id must be an account id");
        return false;
    }
    return true;
}

// Writes JSON null for a NULL column, otherwise the quoted text.
void append_nullable_text(ApiResponse& resp, const Stmt& st, int col) {
    if (st.col_null(col))
        api_append_raw(resp, "null");
    else
        api_append_json_string(resp, st.col_text(col));
}

// Accounts are grouped by type, then sorted by case-insensitive name, exact name and id. A parent
// of 0 means none, and system_role, report_section and tax_pct become null when unset.
void list_accounts(ApiResponse& resp) {
    Stmt st(db_conn(),
            "SELECT id,name,description,type,COALESCE(parent_id,0),system_role,report_section,tax_pct "
            "FROM accounts ORDER BY type, lower(name), name, id");
    if (!st) return api_set_error(resp, 500, "db error");
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    bool first = true;
    while (st.row()) {
        api_appendf(resp, "%s{\"id\":%lld,\"name\":", first ? "" : ",", static_cast<long long>(st.col_int(0)));
        first = false;
        api_append_json_string(resp, st.col_text(1));
        api_append_raw(resp, ",\"description\":");
        api_append_json_string(resp, st.col_text(2));
        api_append_raw(resp, ",\"type\":");
        api_append_json_string(resp, st.col_text(3));
        api_appendf(resp, ",\"parent_id\":%lld,\"system_role\":", static_cast<long long>(st.col_int(4)));
        append_nullable_text(resp, st, 5);
        api_append_raw(resp, ",\"report_section\":");
        append_nullable_text(resp, st, 6);
        api_append_raw(resp, ",\"tax_pct\":");
        if (st.col_null(7))
            api_append_raw(resp, "null");
        else
            api_append_int(resp, st.col_int(7));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]");
}

// The insert, the default tax percent and the audit records share one transaction, and any failed
// step rolls it all back. The response echoes the input along with the new id.
void create_account(const ApiRequest& req, ApiResponse& resp) {
    AccountInput in;
    if (!read_account_input(api_body_text(req), in, resp)) return;
    if (in.parent_id && is_system_account(in.parent_id))
        return api_set_error(resp, 400, "Cannot nest accounts under a system account");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t id = 0;
    {
        Stmt st(db_conn(), "INSERT INTO accounts(name,description,type,parent_id) VALUES(?,?,?,?)");
        if (st) {
            st.bind(1, in.name).bind(2, in.description).bind(3, in.type);
            if (in.parent_id) st.bind(4, in.parent_id); else st.bind_null(4);
            // A failed prepare or step leaves id at 0, and that triggers the rollback below.
            if (st.step() == SQLITE_DONE) id = sqlite3_last_insert_rowid(db_conn());
        }
    }
    if (!id) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    apply_tax_pct_default(id);
    // Records creation as "exists" going from 0 to 1, then each field as set from null, with
    // ordinals 0 through 5.
    int64_t event = open_operation_with_event("account.create", "Created account", "account", id);
    std::string parent = std::to_string(in.parent_id);
    std::string created = std::to_string(db_scalar_int("SELECT created_at FROM accounts WHERE id=?", id, 0));
    record_change(event, "account", id, "exists", "0", "1", 0);
    record_change(event, "account", id, "name", nullptr, in.name, 1);
    record_change(event, "account", id, "description", nullptr, in.description, 2);
    record_change(event, "account", id, "type", nullptr, in.type, 3);
    record_change(event, "account", id, "parent_id", nullptr, in.parent_id ? parent.c_str() : nullptr, 4);
    record_change(event, "account", id, "created_at", nullptr, created.c_str(), 5);
    set_undo_version_by_event(event, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 201);
    api_appendf(resp, "{\"id\":%lld,\"name\":", static_cast<long long>(id));
    api_append_json_string(resp, in.name);
    api_append_raw(resp, ",\"description\":");
    api_append_json_string(resp, in.description);
    api_append_raw(resp, ",\"type\":");
    api_append_json_string(resp, in.type);
    api_appendf(resp, ",\"parent_id\":%lld}", static_cast<long long>(in.parent_id));
}

// True when walking up from parent (at most kMaxTreeDepth steps) reaches id.
bool reaches(int64_t parent, int64_t id) {
    for (int step = 0; parent && step < kMaxTreeDepth; step++) {
        if (parent == id) return true;
        parent = db_scalar_int("SELECT COALESCE(parent_id,0) FROM accounts WHERE id=?", parent, 0);
    }
    return false;
}

void update_account(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    AccountInput in;
    if (!read_account_input(api_body_text(req), in, resp)) return;
    if (in.parent_id == id) return api_set_error(resp, 400, "account cannot be its own parent");
    if (in.parent_id && reaches(in.parent_id, id))
        return api_set_error(resp, 400, "An account cannot be placed under one of its own sub-accounts");
    if (in.parent_id && is_system_account(in.parent_id))
        return api_set_error(resp, 400, "Cannot nest accounts under a system account");
    AccountRow old;
    // The account is read before the update so that its old values can be recorded as changes.
    bool existed = load_account(id, old);
    // The stored type is kept when an update does not name one.
    if (existed && !in.has_type) strcpy(in.type, old.type.c_str());
    // An income account used by products must remain an income account.
    if (existed && old.type == "income" && strcmp(in.type, "income") != 0 &&
        db_scalar_int("SELECT EXISTS(SELECT 1 FROM products WHERE income_account_id=?)", id, 0))
        return api_set_error(resp, 409, "Products & Services use this account, so it must remain an income account.");
    // A stored section that no longer fits the new type is cleared. For example, an expense
    // account in "cogs" that turns into income loses its section.
    bool clear_section = existed && old.has_section && !section_fits(in.type, old.report_section);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    {
        Stmt st(db_conn(),
                "UPDATE accounts SET name=?, description=?, type=?, parent_id=?, "
                "report_section=CASE WHEN ? THEN NULL ELSE report_section END WHERE id=?");
        if (!st) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
        st.bind(1, in.name).bind(2, in.description).bind(3, in.type);
        if (in.parent_id) st.bind(4, in.parent_id); else st.bind_null(4);
        st.bind(5, clear_section ? 1 : 0).bind(6, id);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
    }
    if (existed) {
        std::string old_parent = std::to_string(old.parent_id), new_parent = std::to_string(in.parent_id);
        struct Change {
            const char* field;
            const char* before;
            const char* after;
        } changes[] = {
            {"name", old.name.c_str(), in.name},
            {"description", old.description.c_str(), in.description},
            {"type", old.type.c_str(), in.type},
            {"parent_id", old.parent_id ? old_parent.c_str() : nullptr, in.parent_id ? new_parent.c_str() : nullptr},
            {"report_section", clear_section ? old.report_section.c_str() : nullptr, nullptr},
        };
        int64_t event = 0;
        int ordinal = 0;
        // Only fields that differ are recorded, and the operation opens at the first difference.
        // An update that changes nothing records no operation.
        for (const Change& c : changes) {
            bool differs = (c.before == nullptr) != (c.after == nullptr) ||
                           (c.before && c.after && strcmp(c.before, c.after) != 0);
            if (!differs) continue;
            if (!event) event = open_operation_with_event("account.update", "Updated account", "account", id);
            record_change(event, "account", id, c.field, c.before, c.after, ordinal++);
        }
        set_undo_version_by_event(event, 1);
    }
    api_txn_commit_ok(resp);
}

// A value too long for the buffer becomes "?", which never fits a type, so it gets the type's
// refusal.
void set_report_section(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    char section[24];
    bool cut = false;
    json_read_string(api_body_text(req), "report_section", section, sizeof section, &cut);
    AccountRow row;
    if (!load_account(id, row)) return api_set_error(resp, 404, "account not found");
    std::string wanted = cut ? std::string("?") : std::string(section);
    if (!wanted.empty() && !section_fits(row.type, wanted)) {
        if (row.type == "income") return api_set_error(resp, 400, "An income account goes under Income or Other Income.");
        if (row.type == "expense")
            return api_set_error(resp, 400,
                                 "An expense account goes under Expenses, Cost of Goods Sold or Other Expenses.");
        return api_set_error(resp, 400, "Only income and expense accounts have a P&L section.");
    }
    // Writes only on a change. An empty value clears a section that was set before.
    if (wanted != row.report_section || (wanted.empty() && row.has_section)) {
        if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
        Stmt st(db_conn(), "UPDATE accounts SET report_section=? WHERE id=?");
        if (wanted.empty()) st.bind_null(1); else st.bind(1, wanted.c_str());
        st.bind(2, id);
        bool ok = st.step() == SQLITE_DONE;
        // The operation is recorded even when the update step failed. The check below then rolls
        // both back.
        int64_t event =
            open_operation_with_event("account.section.update", "Moved account on the P&L", "account", id);
        record_change(event, "account", id, "report_section", row.has_section ? row.report_section.c_str() : nullptr,
                      wanted.empty() ? nullptr : wanted.c_str(), 0);
        set_undo_version_by_event(event, 1);
        if (!ok || !api_txn_commit()) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
    }
    api_reset(resp, 200);
    api_append_ok(resp);
}

// The stored percent as text, or null for NULL; false when the account is missing.
bool stored_tax_pct(int64_t id, std::string& text, bool& is_null) {
    Stmt st(db_conn(), "SELECT tax_pct FROM accounts WHERE id=?");
    st.bind(1, id);
    if (!st.row()) return false;
    is_null = st.col_null(0);
    text = is_null ? "" : std::to_string(st.col_int(0));
    return true;
}

// Writes the percent (negative: NULL) and records it on a shared operation
// opened at the first change. True when the stored value changed.
bool write_tax_pct(int64_t id, int64_t pct, int64_t& op) {
    std::string old_text;
    bool old_null = true;
    if (!stored_tax_pct(id, old_text, old_null)) return false;
    bool new_null = pct < 0;
    std::string new_text = new_null ? "" : std::to_string(pct);
    // An unchanged value returns false and opens no operation.
    if (old_null == new_null && old_text == new_text) return false;
    Stmt st(db_conn(), "UPDATE accounts SET tax_pct=? WHERE id=?");
    if (new_null) st.bind_null(1); else st.bind(1, pct);
    st.bind(2, id);
    if (st.step() != SQLITE_DONE) return false;
    // Opens the operation at the first real change, and later calls reuse it through `op`. Three
    // bulk accounts with two changes give one operation holding two events.
    if (!op) op = open_operation("account.tax.update", "Updated account tax classification");
    int64_t event = add_event(op, "account.tax.update", "account", id);
    record_change(event, "account", id, "tax_pct", old_null ? nullptr : old_text.c_str(),
                  new_null ? nullptr : new_text.c_str(), 0);
    return true;
}

void set_tax_pct(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    // A missing key reads as -1, and any negative value clears the percent to NULL.
    int64_t pct = json_read_int(api_body_text(req), "tax_pct", -1);
    if (pct > 100) return api_set_error(resp, 400, "tax_pct must be 0..100");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = 0;
    write_tax_pct(id, pct, op);
    set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

void set_tax_pct_bulk(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    std::vector<int64_t> ids(kMaxBulkTax), pcts(kMaxBulkTax);
    size_t n_ids = json_read_int_array(body, "ids", ids.data(), kMaxBulkTax);
    size_t n_pcts = json_read_int_array(body, "pcts", pcts.data(), kMaxBulkTax);
    // Every entry is validated before the transaction opens, so a refusal writes nothing.
    if (n_ids == 0 || n_ids != n_pcts) return api_set_error(resp, 400, "ids and pcts must be lists of the same length");
    std::set<int64_t> seen;
    for (size_t i = 0; i < n_ids; i++) {
        if (pcts[i] > 100) return api_set_error(resp, 400, "tax_pct must be 0..100");
        Stmt st(db_conn(), "SELECT type FROM accounts WHERE id=?");
        st.bind(1, ids[i]);
        std::string type = st.row() ? st.col_text(0) : "";
        if (type != "income" && type != "expense")
            return api_set_error(resp, 400, "only income and expense accounts have a tax percent");
        // An account listed twice is refused, because its second write would compare against the
        // first write.
        if (!seen.insert(ids[i]).second) return api_set_error(resp, 400, "an account is listed twice");
    }
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = 0;
    int updated = 0;
    // Counts only the accounts whose stored percent actually changed.
    for (size_t i = 0; i < n_ids; i++) updated += write_tax_pct(ids[i], pcts[i], op) ? 1 : 0;
    set_undo_version(op, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 200);
    api_appendf(resp, "{\"ok\":true,\"updated\":%d}", updated);
}

}  // namespace

void accounts_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/accounts";
    if (strcmp(req.path, prefix) == 0) {
        if (api_is_get(req)) return list_accounts(resp);
        if (api_is_post(req)) return create_account(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    // This fixed path is matched before the id is parsed from the path.
    if (strcmp(req.path, "/api/accounts/tax_pct") == 0) {
        if (api_is_put(req)) return set_tax_pct_bulk(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, prefix);
    // A path whose id reads as 0 gets a 404.
    if (!id) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(req.path, prefix);
    if (!rest[0]) {
        if (api_is_put(req)) return update_account(id, req, resp);
        if (api_is_delete(req)) return delete_account(id, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/report_section") == 0) {
        if (api_is_put(req)) return set_report_section(id, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/tax_pct") == 0) {
        if (api_is_put(req)) return set_tax_pct(id, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/profile_pref") == 0) return profile_pref_route(id, req, resp);
    if (strcmp(rest, "/reconcile") == 0) return account_reconcile_route(id, req, resp);
    if (strcmp(rest, "/reconciliations") == 0) return account_reconciliations_route(id, req, resp);
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
