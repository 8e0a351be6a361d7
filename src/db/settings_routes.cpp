// Company routes: automation switches, company name, invoice presentation,
// the system summary the web client reads at start, wiping the books, and the
// two routes that ask the host to create a company.

#include "db/settings_routes.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/host_hooks.h"
#include "api/json_read.h"
#include "api/request_txn.h"
#include "api/router.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// Bounds the name for both the rename route and the creation routes. read_limited enforces it in
// bytes, not characters.
constexpr size_t kCompanyNameMaxBytes = 511;

// The routes index this array 0..2 directly, and the PATCH handler's wanted[] array follows the
// same order.
const char* const kAutomationKeys[] = {"auto_create_payees", "auto_create_accounts", "auto_save_payee_rules"};

// A failed begin answers 500 and returns false. Callers must return without writing anything.
bool begin_or_fail(ApiResponse& resp) {
    if (api_txn_begin() == SQLITE_OK) return true;
    api_set_error(resp, 500, "db error");
    return false;
}

// Commits, or rolls back and answers 500 with message.
bool commit_or_fail(ApiResponse& resp, const char* message = "db error") {
    // A failed commit is rolled back here, so the caller's operation and audit rows are not left
    // pending.
    if (api_txn_commit()) return true;
    api_txn_rollback();
    api_set_error(resp, 500, message);
    return false;
}

void append_bool(ApiResponse& resp, bool v) { api_append_raw(resp, v ? "true" : "false"); }

// Reads a text member of at most max_bytes; 0 absent, 1 found, -1 too long.
int read_limited(const char* body, const char* name, std::string& out, size_t max_bytes) {
    // Two spare bytes let one byte beyond the limit fit uncut. With max 511, the 513-byte buffer
    // holds up to 512 bytes plus the terminator, so a 512-byte name fails the size check and
    // anything longer sets cut. Copying through buf.data() stops at the first NUL.
    std::vector<char> buf(max_bytes + 2);
    bool cut = false;
    if (!json_read_string(body, name, buf.data(), buf.size(), &cut)) return 0;
    out = buf.data();
    return cut || out.size() > max_bytes ? -1 : 1;
}

// An empty string also counts as blank, because find_first_not_of returns npos.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

void method_not_allowed(ApiResponse& resp) { api_set_error(resp, 405, "method not allowed"); }

}  // namespace

// books_accrual is read before api_reset starts the body. The automation flags are written as 0/1
// integers, while bookkeeping_locked is written as a JSON boolean.
void append_settings_body(ApiResponse& resp) {
    bool accrual = books_accrual();
    api_reset(resp, 200);
    for (size_t i = 0; i < 3; i++) {
        api_appendf(resp, "%s\"%s\":%d", i ? "," : "{", kAutomationKeys[i], settings_flag(kAutomationKeys[i]) ? 1 : 0);
    }
    api_appendf(resp, ",\"bookkeeping\":\"%s\",\"report_basis\":\"%s\",\"bookkeeping_locked\":",
                accrual ? "accrual" : "cash", reports_on_accrual() ? "accrual" : "cash");
    append_bool(resp, bookkeeping_locked());
    api_append_raw(resp, "}");
}

void settings_route(const ApiRequest& req, ApiResponse& resp) {
    if (api_is_get(req)) {
        append_settings_body(resp);
        return;
    }
    if (!api_is_patch(req)) return method_not_allowed(resp);
    const char* body = api_body_text(req);
    int wanted[3];
    // All three members are read before the transaction begins. A member that is missing or not a
    // boolean reads as -1 and is skipped below.
    for (size_t i = 0; i < 3; i++) wanted[i] = json_read_bool(body, kAutomationKeys[i], -1);
    if (!begin_or_fail(resp)) return;
    // The operation opens first so every recorded setting attaches to it. When nothing changed, it
    // is discarded so no empty history entry remains.
    int64_t op = open_operation("config.settings", "Changed automation settings");
    bool changed = false;
    for (size_t i = 0; i < 3; i++) {
        if (wanted[i] < 0) continue;
        // Because |= does not short-circuit, every requested key is written even after an earlier
        // one reports a change.
        changed |= settings_set_recorded(op, "config.settings", kAutomationKeys[i], wanted[i] ? "1" : "0");
    }
    if (changed)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    // After commit, the answer is rebuilt from the stored values, so it shows all three switches,
    // not just the ones sent.
    if (!commit_or_fail(resp)) return;
    append_settings_body(resp);
}

void company_route(const ApiRequest& req, ApiResponse& resp) {
    if (api_is_get(req)) {
        std::string name;
        // A missing company name is returned as "".
        settings_get_copy("company_name", name);
        api_reset(resp, 200);
        api_append_raw(resp, "{\"name\":");
        api_append_json_string(resp, name.c_str());
        api_append_raw(resp, "}");
        return;
    }
    if (!api_is_post(req)) return method_not_allowed(resp);
    std::string name;
    // 0 means the member is absent or not a string. -1 means it exceeded kCompanyNameMaxBytes. An
    // empty name is accepted here, unlike in the creation routes.
    int found = read_limited(api_body_text(req), "name", name, kCompanyNameMaxBytes);
    if (found == 0) return api_set_error(resp, 400, "bad request");
    if (found < 0) return api_set_error(resp, 400, "Company names must be 511 bytes or fewer");
    if (!begin_or_fail(resp)) return;
    int64_t op = open_operation("config.company", "Changed company name");
    // An unchanged name discards the operation. Either way, the transaction is committed before
    // the window title is refreshed.
    if (settings_set_recorded(op, "config.company", "company_name", name.c_str()))
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    if (!commit_or_fail(resp)) return;
    // The host hook is optional, so the route works without a title to refresh.
    if (host_hooks().refresh_title) host_hooks().refresh_title();
    api_reset(resp, 200);
    api_append_ok(resp);
}

namespace {

// member is the JSON name, key the settings key, max_chars the limit passed to the bounded reader,
// and too_long the 400 message for exceeding it.
struct InvoiceField {
    const char* member;
    const char* key;
    size_t max_chars;
    const char* too_long;
};

// The POST handler indexes this table 0..4 in parallel with its values[] and given[] arrays.
const InvoiceField kInvoiceFields[] = {
    {"display_name", "invoice_display_name", 120, "business names must be 120 characters or fewer"},
    {"addr", "invoice_addr", 400, "addresses must be 400 characters or fewer"},
    {"phone", "invoice_phone", 40, "phone numbers must be 40 characters or fewer"},
    {"email", "invoice_email", 120, "email addresses must be 120 characters or fewer"},
    {"website", "invoice_website", 120, "websites must be 120 characters or fewer"},
};

// The logo is an image as text; its history records only its length.
bool set_logo_recorded(int64_t op, const std::string& logo) {
    // Works like settings_set_recorded, but the history stores sizes instead of text: replacing a
    // 2048-byte logo with an empty one records "2048" -> "0". A new key records no old size.
    std::string old;
    bool existed = settings_get_copy("invoice_logo", old);
    if (existed && old == logo) return false;
    if (settings_set("invoice_logo", logo.c_str()) != SQLITE_OK) return false;
    int64_t row = settings_rowid("invoice_logo");
    int64_t event = add_event(op, "config.invoice", "setting", row);
    int ordinal = 0;
    if (!existed) {
        record_change(event, "setting", row, "exists", "0", "1", ordinal++);
        record_change(event, "setting", row, "key", nullptr, "invoice_logo", ordinal++);
    }
    std::string old_len = std::to_string(old.size()), new_len = std::to_string(logo.size());
    record_change(event, "setting", row, "content_bytes", existed ? old_len.c_str() : nullptr, new_len.c_str(),
                  ordinal);
    return true;
}

}  // namespace

void invoice_settings_route(const ApiRequest& req, ApiResponse& resp) {
    if (api_is_get(req)) {
        api_reset(resp, 200);
        api_append_raw(resp, "{");
        // Every field is followed by a comma because the logo member always comes last.
        for (const InvoiceField& f : kInvoiceFields) {
            std::string value;
            settings_get_copy(f.key, value);
            api_appendf(resp, "\"%s\":", f.member);
            api_append_json_string(resp, value.c_str());
            api_append_raw(resp, ",");
        }
        std::string logo;
        settings_get_copy("invoice_logo", logo);
        api_append_raw(resp, "\"logo\":");
        api_append_json_string(resp, logo.c_str());
        api_append_raw(resp, "}");
        return;
    }
    if (!api_is_post(req)) return method_not_allowed(resp);
    const char* body = api_body_text(req);
    std::string values[5];
    bool given[5] = {};
    // The shared 1601-byte buffer holds the longest field value. Fields are checked for length
    // before any write, so one over-long field rejects the whole request with nothing stored.
    char buf[1601];
    for (size_t i = 0; i < 5; i++) {
        int r = json_read_bounded_string(body, kInvoiceFields[i].member, buf, sizeof buf, kInvoiceFields[i].max_chars);
        if (r < 0) return api_set_error(resp, 400, kInvoiceFields[i].too_long);
        if (r > 0) {
            given[i] = true;
            values[i] = buf;
        }
    }
    std::string logo;
    bool logo_given = false;
    if (json_has_member(body, "logo")) {
        // The buffer is one byte larger than the whole body, so any string taken from the body
        // fits without being cut.
        std::vector<char> logo_buf(req.body_len + 1);
        if (json_read_string(body, "logo", logo_buf.data(), logo_buf.size())) {
            logo_given = true;
            logo = logo_buf.data();
        }
    }
    if (!begin_or_fail(resp)) return;
    int64_t op = open_operation("config.invoice", "Changed invoice presentation");
    bool changed = false;
    for (size_t i = 0; i < 5; i++)
        if (given[i]) changed |= settings_set_recorded(op, "config.invoice", kInvoiceFields[i].key, values[i].c_str());
    // set_logo_recorded only runs when a logo was sent, because the && short-circuits.
    bool logo_changed = logo_given && set_logo_recorded(op, logo);
    // When the logo changed, no undo version is set even if text fields changed too. The operation
    // is still kept, so its history is preserved.
    if (logo_changed || changed) {
        // A logo's history keeps only its length, so that change cannot be undone.
        if (!logo_changed) set_undo_version(op, 1);
    } else {
        discard_empty_operation(op);
    }
    if (!commit_or_fail(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

namespace {

// The newest date of a bank-feed transaction, "" unless the file came from a
// shared company and none is open now.
std::string last_bank_tx_date() {
    std::string downloaded;
    settings_get_copy("cloud_downloaded_from", downloaded);
    // Answers "" for a file not downloaded from a shared company, or while a shared company is
    // open.
    if (downloaded.empty() || api_shared_company_id()[0]) return "";
    int64_t d = db_scalar_int(
        "SELECT COALESCE(MAX(date),0) FROM transactions WHERE deleted_at IS NULL AND external_id IS NOT NULL "
        "AND external_id<>''",
        0);
    // The stored integer date is split by decimal digits: the year is d / 10000, the month is the
    // hundreds pair and the day is the last two digits. With no matching rows, MAX gives 0, which
    // yields year 0.
    int y = static_cast<int>(d / 10000), m = static_cast<int>(d / 100 % 100), day = static_cast<int>(d % 100);
    // The range check rejects the zero result and any value outside these limits, returning ""
    // instead of a malformed date.
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || day < 1 || day > 31) return "";
    char text[16];
    snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, day);
    return text;
}

void append_string_member(ApiResponse& resp, const char* name, const std::string& value) {
    api_appendf(resp, ",\"%s\":", name);
    api_append_json_string(resp, value.c_str());
}

}  // namespace

void system_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_get(req)) return method_not_allowed(resp);
    std::string name, recovery, moved, downloaded, recovery_path;
    settings_get_copy("company_name", name);
    settings_get_copy("recovery_source_company_id", recovery);
    settings_get_copy("cloud_moved_to", moved);
    settings_get_copy("cloud_downloaded_from", downloaded);
    // Only the system's own accounts exist until the user adds one.
    bool first_run = db_scalar_int("SELECT COUNT(*) FROM accounts WHERE system_role IS NULL", 0) == 0;
    const char* shared = api_shared_company_id();
    api_reset(resp, 200);
    api_appendf(resp, "{\"uncategorized_expense_id\":%lld,\"uncategorized_income_id\":%lld,\"first_run\":%s",
                static_cast<long long>(uncat_expense_id()), static_cast<long long>(uncat_income_id()),
                first_run ? "true" : "false");
    append_string_member(resp, "company_name", name);
    // An in-memory database reports is_memory. company_mode depends only on whether a shared
    // company id is present.
    api_appendf(resp, ",\"is_sample\":%s,\"is_memory\":%s,\"company_mode\":\"%s\"",
                settings_flag("is_sample") ? "true" : "false", strcmp(db_path(), ":memory:") == 0 ? "true" : "false",
                shared[0] ? "shared" : "local");
    append_string_member(resp, "shared_company_id", shared);
    append_string_member(resp, "db_path", db_path());
    // recovery_copy is true when a source company id is stored, and only then is
    // recovery_shared_path added.
    api_appendf(resp, ",\"recovery_copy\":%s", recovery.empty() ? "false" : "true");
    append_string_member(resp, "moved_to_cloud", moved);
    append_string_member(resp, "downloaded_from", downloaded);
    append_string_member(resp, "last_bank_tx_date", last_bank_tx_date());
    if (!recovery.empty()) {
        settings_get_copy("recovery_shared_path", recovery_path);
        append_string_member(resp, "recovery_shared_path", recovery_path);
    }
    // The three arrays come from the same list in the same order, so index i in each describes one
    // company. Without the host hook, all three are empty.
    std::vector<RecentCompany> recents;
    if (host_hooks().recent_companies) host_hooks().recent_companies(recents);
    const char* arrays[] = {"recents", "recent_names", "recent_roles"};
    for (int a = 0; a < 3; a++) {
        api_appendf(resp, ",\"%s\":[", arrays[a]);
        for (size_t i = 0; i < recents.size(); i++) {
            if (i) api_append_raw(resp, ",");
            const RecentCompany& r = recents[i];
            api_append_json_string(resp, (a == 0 ? r.path : a == 1 ? r.name : r.role).c_str());
        }
        api_append_raw(resp, "]");
    }
    api_append_raw(resp, "}");
}

void reset_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return method_not_allowed(resp);
    // Child tables come before their parents. The settings table is not listed, so stored settings
    // such as the company name and file id survive the reset.
    static const char* const kTables[] = {
        "audit_changes", "audit_event_entities", "audit_events", "audit_operations", "action_log",
        "credit_applications", "credit_lines", "customer_credits", "deposit_items", "invoice_payments",
        "invoice_lines", "invoices", "bill_payments", "bill_lines", "bills", "estimate_lines", "estimates",
        "products", "tax_rates", "splits", "reconciliations", "transactions", "imports", "account_profile_pref",
        "import_profiles", "bank_accounts", "bank_connections", "plaid_category_map", "plaid_merchant_map",
        "rule_conditions", "rules", "names", "accounts", "collab_outbox", "collab_replica_state",
        "collab_applied_commits", "collab_conflicts",
    };
    sqlite3* db = db_conn();
    db_exec(db, "PRAGMA foreign_keys=OFF;");
    if (api_txn_begin() != SQLITE_OK) {
        db_exec(db, "PRAGMA foreign_keys=ON;");
        return api_set_error(resp, 500, "reset failed");
    }
    for (const char* table : kTables) {
        std::string sql = std::string("DELETE FROM ") + table + ";";
        if (db_exec(db, sql.c_str()) != SQLITE_OK) {
            api_txn_rollback();
            db_exec(db, "PRAGMA foreign_keys=ON;");
            return api_set_error(resp, 500, "reset failed");
        }
    }
    // Autocommit is checked too, so a commit that leaves a transaction open is treated as a
    // failure and rolled back.
    if (!api_txn_commit() || !sqlite3_get_autocommit(db)) {
        api_txn_rollback();
        db_exec(db, "PRAGMA foreign_keys=ON;");
        return api_set_error(resp, 500, "reset commit failed");
    }
    db_exec(db, "PRAGMA foreign_keys=ON;");
    // The system-account cache and the rules are refreshed because their tables were emptied.
    // ensure_system_accounts then recreates the accounts the rest of the program expects.
    system_accounts_clear_cache();
    rules_mark_stale();
    ensure_system_accounts();
    api_reset(resp, 200);
    api_append_ok(resp);
}

namespace {

// The fields both creation routes share. False when the response holds a refusal.
bool read_creation(const char* body, std::string& name, std::string& template_word, HostBasis& basis,
                   ApiResponse& resp) {
    // An over-long name gets its own message. An absent name or one made only of spaces is
    // reported as missing.
    int found = read_limited(body, "name", name, kCompanyNameMaxBytes);
    if (found < 0) {
        api_set_error(resp, 400, "Company names must be 511 bytes or fewer");
        return false;
    }
    if (found == 0 || blank(name)) {
        api_set_error(resp, 400, "name required");
        return false;
    }
    char word[32];
    // An absent or empty template becomes "none". A longer value is cut to fit the 32-byte buffer.
    template_word = json_read_string(body, "template", word, sizeof word) && word[0] ? word : "none";
    char method[16];
    basis = HostBasis::NotGiven;
    bool cut = false;
    // An absent bookkeeping member leaves NotGiven. Any other value, or one cut by the 16-byte
    // buffer, is refused with 400.
    if (json_read_string(body, "bookkeeping", method, sizeof method, &cut)) {
        if (!cut && strcmp(method, "cash") == 0) {
            basis = HostBasis::Cash;
        } else if (!cut && strcmp(method, "accrual") == 0) {
            basis = HostBasis::Accrual;
        } else {
            api_set_error(resp, 400, "bookkeeping must be cash or accrual");
            return false;
        }
    }
    return true;
}

}  // namespace

void setup_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return method_not_allowed(resp);
    const char* body = api_body_text(req);
    std::string name, template_word;
    HostBasis basis;
    if (!read_creation(body, name, template_word, basis, resp)) return;
    char mode[32];
    // An absent or empty mode defaults to "empty". A longer value is cut to fit the 32-byte
    // buffer.
    if (!json_read_string(body, "mode", mode, sizeof mode) || !mode[0]) strcpy(mode, "empty");
    // Without the host hook, the route answers 500. Otherwise the hook writes the whole response
    // itself.
    if (!host_hooks().first_run_setup) return api_set_error(resp, 500, "not available");
    host_hooks().first_run_setup(name.c_str(), mode, template_word.c_str(), basis, resp);
}

void new_company_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return method_not_allowed(resp);
    const char* body = api_body_text(req);
    std::string name, template_word;
    HostBasis basis;
    if (!read_creation(body, name, template_word, basis, resp)) return;
    // Each flag is true only when the member is the boolean true. Absent or malformed members
    // count as false.
    bool choose_location = json_read_bool(body, "choose_location", 0) == 1;
    bool no_reload = json_read_bool(body, "no_reload", 0) == 1;
    if (!host_hooks().new_company) return api_set_error(resp, 500, "not available");
    host_hooks().new_company(name.c_str(), choose_location, template_word.c_str(), basis, no_reload, resp);
}

}  // namespace kesta
