// Guards and dispatch of the local API. The family table below is the whole
// map from paths to owners; a family that has no handler yet answers like an
// unknown path.

#include "api/router.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/json_read.h"
#include "audit/coverage.h"
#include "bills/bills.h"
#include "credits/credit_routes.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/settings_routes.h"
#include "db/stmt.h"
#include "deposits/deposit_routes.h"
#include "estimates/estimates.h"
#include "import/commit.h"
#include "import/profiles.h"
#include "invoices/invoice_routes.h"
#include "ledger/accounts.h"
#include "ledger/journal.h"
#include "ledger/split_routes.h"
#include "ledger/transfer_routes.h"
#include "ledger/names.h"
#include "ledger/transactions.h"
#include "products/product_routes.h"
#include "recon/recon_routes.h"
#include "reports/report_routes.h"
#include "review/review.h"
#include "rules/rule_routes.h"
#include "tax_rates/tax_rate_routes.h"
#include "undo/history_routes.h"

namespace kesta {

namespace {

enum class Match { Prefix, Exact };

// A null handler marks a path that belongs to a family but is not served: dispatch stops at it and
// answers 404.
struct RouteFamily {
    Match match;
    const char* path;
    ApiHandler handler;
};

// First match wins: "/api/imports" before "/api/import", "/api/backup/copy"
// before "/api/backup". Prefix means a plain byte comparison, no boundary.
RouteFamily g_families[] = {
    {Match::Prefix, "/api/accounts", accounts_route},
    {Match::Prefix, "/api/banks", nullptr},
    {Match::Prefix, "/api/cloud", nullptr},
    {Match::Prefix, "/api/action-log", action_log_route},
    {Match::Prefix, "/api/history", history_route},
    {Match::Exact, "/api/backup/copy", nullptr},
    {Match::Exact, "/api/backup", nullptr},
    {Match::Exact, "/api/backups", nullptr},
    {Match::Prefix, "/api/export", nullptr},
    {Match::Prefix, "/api/imports", imports_route},
    {Match::Prefix, "/api/import", import_route},
    {Match::Exact, "/api/journal", journal_route},
    {Match::Prefix, "/api/invoices", invoices_route},
    {Match::Prefix, "/api/bills", bills_route},
    {Match::Prefix, "/api/deposits", deposits_route},
    {Match::Prefix, "/api/estimates", estimates_route},
    {Match::Prefix, "/api/credits", credits_route},
    {Match::Prefix, "/api/products", products_route},
    {Match::Prefix, "/api/tax-rates", tax_rates_route},
    {Match::Exact, "/api/load-sample", nullptr},
    {Match::Exact, "/api/reset-sample", nullptr},
    {Match::Exact, "/api/convert-sample", nullptr},
    {Match::Prefix, "/api/names", names_route},
    {Match::Prefix, "/api/profiles", profiles_route},
    {Match::Prefix, "/api/reconciliations", reconciliations_route},
    {Match::Prefix, "/api/reports", reports_route},
    {Match::Prefix, "/api/review", review_route},
    {Match::Exact, "/api/settings", settings_route},
    {Match::Exact, "/api/settings/basis", basis_route},
    {Match::Exact, "/api/settings/convert", convert_route},
    {Match::Exact, "/api/restore", nullptr},
    {Match::Prefix, "/api/rules", rules_route},
    {Match::Prefix, "/api/shell", nullptr},
    {Match::Exact, "/api/company", company_route},
    {Match::Exact, "/api/invoice-settings", invoice_settings_route},
    {Match::Exact, "/api/new-company", new_company_route},
    {Match::Exact, "/api/setup", setup_route},
    {Match::Exact, "/api/system", system_route},
    {Match::Exact, "/api/reset", reset_route},
    {Match::Prefix, "/api/transactions", transactions_route},
    {Match::Prefix, "/api/transfers", transfers_route},
    {Match::Prefix, "/api/splits", splits_route},
};

constexpr size_t kCoverageMessageMax = 2048;

// Non-empty switches on the shared-mode guard. snprintf cuts longer ids to 63 bytes.
char g_shared_company_id[64] = "";
const ApiCoverageHook kAuditCoverage = {audit_coverage_begin, audit_coverage_end};
const ApiCoverageHook* g_coverage = &kAuditCoverage;

// A plain byte comparison, so "/api/shellx" also matches "/api/shell".
bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// OPTIONS counts as a read, so the write guards pass it.
bool is_read_method(const ApiRequest& req) {
    return api_is_get(req) || strcmp(req.method, "OPTIONS") == 0;
}

// Routes a shared cloud company still serves: the host's own and the cloud's.
bool allowed_in_shared_mode(const ApiRequest& req) {
    const char* p = req.path;
    return strcmp(req.method, "OPTIONS") == 0 || strcmp(p, "/api/system") == 0 ||
           strcmp(p, "/api/cloud/download") == 0 || path_prefix_match(p, "/api/shell") ||
           strcmp(p, "/api/export/save") == 0 || path_prefix_match(p, "/api/cloud/shared");
}

bool writable_in_recovery_copy(const char* p) {
    return starts_with(p, "/api/shell") || strcmp(p, "/api/export/save") == 0 ||
           strcmp(p, "/api/backup") == 0 || strcmp(p, "/api/new-company") == 0 ||
           strcmp(p, "/api/load-sample") == 0;
}

bool writable_after_move(const char* p) {
    static const char* const kExact[] = {"/api/export/save", "/api/backup",      "/api/backup/copy",
                                         "/api/new-company", "/api/load-sample", "/api/convert-sample"};
    if (starts_with(p, "/api/cloud") || starts_with(p, "/api/shell")) return true;
    for (const char* e : kExact)
        if (strcmp(p, e) == 0) return true;
    return false;
}

// The first guard that refuses the request writes its answer; false lets it pass.
bool guards_refuse(const ApiRequest& req, ApiResponse& resp) {
    // The guards run in a fixed order and the first refusal wins. A POST to a local route in
    // shared mode gets the 409, even if recovery settings are also set.
    if (g_shared_company_id[0] && !allowed_in_shared_mode(req)) {
        api_set_coded_error(resp, 409, "local_route_in_shared_mode",
                            "This shared company uses Kesta Cloud. Local company routes are disabled.");
        return true;
    }
    char value[256];
    // The setting is read only for writes to routes a recovery copy still accepts. The copy counts
    // as read-only only when the setting exists and its value is non-empty.
    if (!is_read_method(req) && !writable_in_recovery_copy(req.path) &&
        settings_get("recovery_source_company_id", value, sizeof value) && value[0]) {
        api_set_error(resp, 403,
                      "This recovery copy is read-only and disconnected. Open the shared books to make changes.");
        return true;
    }
    // When the company has moved, a record with an empty method or path is refused even when it is
    // a read.
    bool empty = !req.method[0] || !req.path[0];
    if ((empty || (!is_read_method(req) && !writable_after_move(req.path))) &&
        settings_get("cloud_moved_to", value, sizeof value) && value[0]) {
        api_set_coded_error(resp, 409, "company_moved_to_cloud",
                            "This company moved to Kesta Cloud. Open it from Shared companies to make changes; "
                            "this copy is kept read-only.");
        return true;
    }
    return false;
}

void dispatch(const ApiRequest& req, ApiResponse& resp) {
    // OPTIONS gets 204 with an empty body before any family lookup.
    if (strcmp(req.method, "OPTIONS") == 0) {
        api_reset(resp, 204);
        return;
    }
    // The table order decides ties: "/api/imports/5" reaches imports_route because that row comes
    // before "/api/import".
    for (const RouteFamily& f : g_families) {
        bool hit = f.match == Match::Prefix ? starts_with(req.path, f.path) : strcmp(req.path, f.path) == 0;
        if (!hit) continue;
        // The matching row has no handler, so the loop stops instead of trying later rows, and the
        // request falls through to 404.
        if (!f.handler) break;  // owned, but not served by this build
        f.handler(req, resp);
        return;
    }
    api_set_error(resp, 404, "not found");
}

int64_t highest_audit_operation() {
    Stmt st(db_conn(), "SELECT COALESCE(MAX(id),0) FROM audit_operations");
    // When the statement cannot be prepared, or the table is empty, the result is 0.
    return st && st.row() ? st.col_int(0) : 0;
}

void dispatch_with_coverage(const ApiRequest& req, ApiResponse& resp) {
    // Any value other than exactly "1" skips the coverage check.
    const char* flag = getenv("KESTA_AUDIT_COVERAGE_LOG");
    if (!flag || strcmp(flag, "1") != 0) {
        dispatch(req, resp);
        return;
    }
    // The current highest operation id is the baseline, so end reports only on changes this
    // request recorded.
    g_coverage->begin(highest_audit_operation());
    dispatch(req, resp);
    char message[kCoverageMessageMax + 1] = "";
    g_coverage->end(message, sizeof message);
    // Refused or failed requests are not logged, and nothing is logged when the hook reported no
    // gap.
    if (resp.status >= 200 && resp.status <= 399 && message[0])
        fprintf(stderr, "AUDIT COVERAGE %s %s: %s\n", req.method, req.path, message);
}

}  // namespace

void api_route(const ApiRequest& req, ApiResponse& resp) {
    if (guards_refuse(req, resp)) return;
    dispatch_with_coverage(req, resp);
}

// A null id clears shared mode.
void api_set_shared_company_id(const char* id) {
    snprintf(g_shared_company_id, sizeof g_shared_company_id, "%s", id ? id : "");
}

const char* api_shared_company_id() { return g_shared_company_id; }

void api_set_coverage_hook(const ApiCoverageHook* hook) { g_coverage = hook ? hook : &kAuditCoverage; }

// The path is matched exactly against a row's text, not as a prefix. A null result means either no
// row matched or the replaced row had no handler.
ApiHandler api_replace_family_handler(const char* family_path, ApiHandler handler) {
    for (RouteFamily& f : g_families) {
        if (strcmp(f.path, family_path) != 0) continue;
        ApiHandler old = f.handler;
        f.handler = handler;
        return old;
    }
    return nullptr;
}

}  // namespace kesta
