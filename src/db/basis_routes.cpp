// The bookkeeping method: switching between cash and accrual books while no
// document is on the books, and converting cash books to accrual books.

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "bills/bills.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/settings_routes.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/invoices.h"
#include "recon/recon.h"
#include "reports/cash_view.h"

namespace kesta {

namespace {

// Columns compared when created accounts are recorded; the id and global_id that the snapshot also
// selects are not among them.
const std::vector<std::string> kAccountColumns = {"name",   "description", "type",           "parent_id",
                                                  "system_role", "tax_pct", "report_section", "created_at"};

// Records the accounts created since max_id as created rows of the operation.
void record_new_accounts(int64_t op, const char* action, int64_t max_id) {
    // The WHERE 0 makes an empty table with the accounts' columns, so every account in the scope
    // below has no earlier image and is recorded as created.
    snapshot_table("audit_basis_account", "SELECT id,global_id,name,description,type,parent_id,system_role,tax_pct,"
                                          "report_section,created_at FROM accounts WHERE 0");
    // Only accounts whose id is above the largest id read before they were made are in scope; for
    // example, with max_id 40, accounts 41 and 42 are recorded.
    std::string scope = "id>" + std::to_string(max_id);
    record_table_diff(op, action, "account", "accounts", "temp.audit_basis_account", scope.c_str(), kAccountColumns);
    drop_snapshot("audit_basis_account");
}

}  // namespace

// PUT only. Either field may be given alone, but at least one is needed; a switch of method is
// refused while bookkeeping_locked() reports documents on the books.
void basis_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_put(req)) return api_set_error(resp, 405, "method not allowed");
    const char* body = api_body_text(req);
    // The cut flags are set when a value does not fit its 16-byte buffer; a cut value is refused,
    // not matched by its prefix.
    char bookkeeping[16], report_basis[16];
    bool cut_b = false, cut_r = false;
    bool has_b = json_read_string(body, "bookkeeping", bookkeeping, sizeof bookkeeping, &cut_b);
    bool has_r = json_read_string(body, "report_basis", report_basis, sizeof report_basis, &cut_r);
    auto valid = [](const char* v, bool cut) { return !cut && (strcmp(v, "cash") == 0 || strcmp(v, "accrual") == 0); };
    if ((has_b && !valid(bookkeeping, cut_b)) || (has_r && !valid(report_basis, cut_r)))
        return api_set_error(resp, 400, "bookkeeping and report_basis are cash or accrual");
    if (!has_b && !has_r) return api_set_error(resp, 400, "nothing to change");
    bool current = books_accrual();
    // Without a bookkeeping field the target is the current method, so a request carrying only
    // report_basis never switches.
    bool target = has_b ? strcmp(bookkeeping, "accrual") == 0 : current;
    bool switching = target != current;
    if (switching && bookkeeping_locked())
        return api_set_error(resp, 409,
                             "Invoices or bills are already on the books, so the bookkeeping method cannot be "
                             "switched here.");
    // Target false means cash books, which may report only on a cash basis, whether they are kept
    // that way or are being switched to it.
    if (has_r && !target && strcmp(report_basis, "accrual") == 0)
        return api_set_error(resp, 409, "Cash books report on a cash basis.");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "config.basis";
    int64_t op = open_operation(action, "Changed bookkeeping method");
    bool changed = false;
    // Not switching: accrual books take the requested report_basis. Cash books always write
    // "cash", since an accrual request was refused above.
    if (!switching) {
        if (current && has_r) changed |= settings_set_recorded(op, action, "report_basis", report_basis);
        if (!current) changed |= settings_set_recorded(op, action, "report_basis", "cash");
    } else {
        const char* method = target ? "accrual" : "cash";
        changed |= settings_set_recorded(op, action, "bookkeeping", method);
        // A switch without report_basis makes the report basis follow the new method.
        if (!has_r) changed |= settings_set_recorded(op, action, "report_basis", method);
        if (target) {
            // The largest id is read before ensure_system_accounts() so that the accounts it
            // creates fall into record_new_accounts' id>max_id scope.
            int64_t max_id = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM accounts", 0);
            ensure_system_accounts();
            record_new_accounts(op, action, max_id);
            // Written after the method, so the requested report basis is what stays.
            if (has_r) changed |= settings_set_recorded(op, action, "report_basis", report_basis);
        } else {
            changed |= settings_set_recorded(op, action, "report_basis", "cash");
        }
    }
    // Only a change that is not a switch gets an undo version. An operation that changed nothing
    // is discarded rather than kept empty.
    if (changed) {
        // A switch of method is kept for history only; it is not undone.
        if (!switching) set_undo_version(op, 1);
    } else {
        discard_empty_operation(op);
    }
    // Rolls back on a failed commit so that the error answer leaves nothing half written.
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    append_settings_body(resp);
}

namespace {

// Per account and month (YYYYMM), the sums of a split source over live
// transactions.
bool month_sums(const char* table, const char* source) {
    // Months come from YYYYMMDD dates by integer division, for example 20240315/100 = 202403.
    // Deleted transactions are left out.
    std::string sql = std::string("CREATE TEMP TABLE ") + table +
                      " AS SELECT sp.account_id AS account_id, t.date/100 AS month, SUM(sp.amount_cents) AS cents "
                      "FROM " + source + " sp JOIN transactions t ON t.id=sp.tx_id WHERE t.deleted_at IS NULL "
                      "GROUP BY sp.account_id, t.date/100";
    return db_exec(db_conn(), sql.c_str()) == SQLITE_OK;
}

// Posts every issued invoice and posted bill and re-forms their payments
// (invoices first). 0 or -1.
int post_all_documents(DocConversion& invoices, DocConversion& bills) {
    // Stops at -1 when invoices fail, without touching bills; otherwise the result is what the
    // bill step returns.
    if (invoice_post_all_issued(invoices) != 0) return -1;
    return bill_post_all_posted(bills);
}

void append_preview(ApiResponse& resp, const DocConversion& invoices, const DocConversion& bills) {
    api_reset(resp, 200);
    // Counts come from the conversion just run. ap_cents is the payables role balance with its
    // sign flipped.
    api_appendf(resp,
                "{\"allowed\":true,\"invoices\":%d,\"bills\":%d,\"transactions\":%d,\"ar_cents\":%lld,"
                "\"ap_cents\":%lld,\"differences\":[",
                invoices.posted, bills.posted, invoices.reformed + bills.reformed,
                static_cast<long long>(role_balance("ar")),
                static_cast<long long>(-role_balance("ap")));
    // The union of keys from both tables acts as a full outer join, and a side with no row counts
    // as 0. Only pairs that differ are listed, the first 50 by month, then by name without regard
    // to case.
    Stmt st(db_conn(),
            "SELECT a.name, COALESCE(b.month,f.month), COALESCE(b.cents,0), COALESCE(f.cents,0) "
            "FROM (SELECT account_id, month FROM temp.convert_before UNION SELECT account_id, month "
            "FROM temp.convert_after) k "
            "LEFT JOIN temp.convert_before b ON b.account_id=k.account_id AND b.month=k.month "
            "LEFT JOIN temp.convert_after f ON f.account_id=k.account_id AND f.month=k.month "
            "JOIN accounts a ON a.id=k.account_id "
            "WHERE COALESCE(b.cents,0)<>COALESCE(f.cents,0) "
            "ORDER BY k.month, lower(a.name), a.name, a.id LIMIT 50");
    int rows = 0;
    while (st && st.row()) {
        if (rows++) api_append_raw(resp, ",");
        api_append_raw(resp, "{\"account\":");
        api_append_json_string(resp, st.col_text(0));
        api_appendf(resp, ",\"month\":%lld,\"before_cents\":%lld,\"after_cents\":%lld}",
                    static_cast<long long>(st.col_int(1)), static_cast<long long>(st.col_int(2)),
                    static_cast<long long>(st.col_int(3)));
    }
    // cash_unchanged depends only on whether any row differed; the LIMIT caps the list, not this
    // flag.
    api_appendf(resp, "],\"cash_unchanged\":%s}", rows ? "false" : "true");
}

void drop_preview_tables() {
    db_exec(db_conn(), "DROP TABLE IF EXISTS temp.convert_before;DROP TABLE IF EXISTS temp.convert_after");
}

// Runs the real conversion inside a request transaction and then always rolls it back, so the
// preview answers with what conversion would do and writes nothing.
void convert_preview(ApiResponse& resp) {
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    drop_preview_tables();
    bool ok = month_sums("convert_before", "splits");
    // Unrecorded setting, since the rollback below undoes it anyway.
    settings_set("bookkeeping", "accrual");
    ensure_system_accounts();
    DocConversion invoices, bills;
    ok = ok && post_all_documents(invoices, bills) == 0;
    // The converted books seen on the cash basis: what the cash-basis reports
    // will show.
    ok = ok && cash_view_refresh() && month_sums("convert_after", "cash_view_splits");
    if (ok)
        append_preview(resp, invoices, bills);
    else
        api_set_error(resp, 500, "db error");
    api_txn_rollback();
    drop_preview_tables();
    // The rollback may have removed accounts whose ids were cached.
    system_accounts_clear_cache();
}

// Every temp table conversion_snapshot creates, dropped together on both success and failure.
const char* const kConvSnapshots[] = {"audit_conv_account", "audit_conv_paying", "audit_conv_tx", "audit_conv_split",
                                      "audit_conv_invoice", "audit_conv_bill"};

// For example, "id,global_id" followed by each audit column of the entity.
std::string entity_columns(const char* entity) {
    std::string s = "id,global_id";
    for (const std::string& c : audit_entity_columns(entity)) s += "," + c;
    return s;
}

// The books before the conversion: all accounts, invoices and bills, and the
// transactions that pay documents with their splits. 0 or -1.
int conversion_snapshot() {
    // Results are OR-ed, so any failed snapshot makes the whole snapshot fail.
    int rc = snapshot_table("audit_conv_account", "SELECT " + entity_columns("account") + " FROM accounts");
    // The transaction ids that pay invoices or bills, both kinds in one set. The transaction and
    // split snapshots below are limited to these.
    rc |= snapshot_table("audit_conv_paying",
                         "SELECT tx_id AS id FROM invoice_payments UNION SELECT tx_id FROM bill_payments");
    rc |= snapshot_table("audit_conv_tx", "SELECT " + entity_columns("transaction") +
                                              " FROM transactions WHERE id IN (SELECT id FROM temp.audit_conv_paying)");
    rc |= snapshot_table("audit_conv_split", "SELECT " + entity_columns("split") +
                                                 " FROM splits WHERE tx_id IN (SELECT id FROM temp.audit_conv_paying)");
    rc |= snapshot_table("audit_conv_invoice", "SELECT " + entity_columns("invoice") + " FROM invoices");
    rc |= snapshot_table("audit_conv_bill", "SELECT " + entity_columns("bill") + " FROM bills");
    return rc ? -1 : 0;
}

void drop_conversion_snapshot() {
    for (const char* t : kConvSnapshots) drop_snapshot(t);
}

void convert_books(ApiResponse& resp) {
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "config.convert";
    // Largest ids read before any write, so the rows the conversion adds are exactly those above
    // them.
    int64_t max_tx = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM transactions", 0);
    int64_t max_split = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM splits", 0);
    if (conversion_snapshot() != 0) {
        drop_conversion_snapshot();
        api_txn_rollback();
        return api_set_error(resp, 500, "could not prepare conversion snapshot");
    }
    int64_t op = open_operation(action, "Converted the books to accrual");
    settings_set_recorded(op, action, "bookkeeping", "accrual");
    settings_set_recorded(op, action, "report_basis", "cash");
    ensure_system_accounts();
    // Re-forming rebuilds the derived splits of paying transactions: a
    // reconciliation that counted one of them no longer adds up as it did.
    std::vector<int64_t> amended;
    {
        // Reconciliations counting a paying transaction's splits other than its lowest-id split.
        // They are collected before re-forming changes those splits.
        Stmt st(db_conn(),
                "SELECT DISTINCT s.reconciliation_id FROM splits s WHERE s.reconciliation_id IS NOT NULL AND "
                "s.tx_id IN (SELECT id FROM temp.audit_conv_paying) AND "
                "s.id<>(SELECT MIN(id) FROM splits WHERE tx_id=s.tx_id) ORDER BY 1");
        while (st && st.row()) amended.push_back(st.col_int(0));
    }
    DocConversion invoices, bills;
    // A failed posting does not stop the recording below; it makes the commit be refused further
    // down.
    bool posted = post_all_documents(invoices, bills) == 0;
    for (int64_t rec : amended) recon_mark_amended(op, action, rec);
    const std::string paying = "(SELECT id FROM temp.audit_conv_paying)";
    // Per entity, the table, its earlier image and the scope to compare. A scope of "1" compares
    // the whole table; transactions and splits cover the paying set plus anything newer.
    struct {
        const char* entity;
        const char* table;
        const char* before;
        std::string scope;
    } diffs[] = {
        {"account", "accounts", "temp.audit_conv_account", "1"},
        {"transaction", "transactions", "temp.audit_conv_tx", "id IN " + paying + " OR id>" + std::to_string(max_tx)},
        {"split", "splits", "temp.audit_conv_split",
         "tx_id IN " + paying + " OR id>" + std::to_string(max_split)},
        {"invoice", "invoices", "temp.audit_conv_invoice", "1"},
        {"bill", "bills", "temp.audit_conv_bill", "1"},
    };
    for (const auto& d : diffs)
        record_table_diff(op, action, d.entity, d.table, d.before, d.scope.c_str(), audit_entity_columns(d.entity));
    set_undo_version(op, 1);
    // Every transaction the conversion made or re-formed must balance.
    bool unbalanced = true;
    {
        // A transaction whose split amounts do not sum to 0 fails. unbalanced starts true, so a
        // statement that cannot run also blocks the commit.
        Stmt check(db_conn(),
                   "SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id>?1 OR tx_id IN (SELECT id FROM "
                   "temp.audit_conv_paying) GROUP BY tx_id HAVING SUM(amount_cents)<>0)");
        check.bind(1, max_tx);
        unbalanced = !check || !check.row() || check.col_int(0) != 0;
    }
    // Dropped before the commit decision, so the failure path below needs no drop of its own.
    drop_conversion_snapshot();
    bool fk_broken = false;
    {
        Stmt fk(db_conn(), "PRAGMA foreign_key_check");
        fk_broken = fk && fk.row();
    }
    // The rollback may remove system accounts made above, so their cached ids are cleared as well.
    if (!posted || unbalanced || fk_broken || !api_txn_commit()) {
        api_txn_rollback();
        system_accounts_clear_cache();
        return api_set_error(resp, 500, "could not convert books to accrual");
    }
    append_settings_body(resp);
}

}  // namespace

// GET previews and POST converts. Both are refused once the books are already kept on an accrual
// basis.
void convert_route(const ApiRequest& req, ApiResponse& resp) {
    bool get = api_is_get(req);
    if (!get && !api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
    if (books_accrual()) return api_set_error(resp, 409, "These books are already kept on an accrual basis.");
    if (get)
        convert_preview(resp);
    else
        convert_books(resp);
}

}  // namespace kesta
