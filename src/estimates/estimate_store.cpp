// Estimates as stored: reading a live estimate, what has been invoiced of it,
// the next number, and the audit snapshot its changing routes take, kept in
// memory and scoped to the one estimate and the rows created since.

#include <string>

#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "estimates/estimates.h"
#include "invoices/numbering.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

struct Scope {
    const char* entity;
    const char* table;
    const char* condition;  // the rows in question before the change; ?1 the estimate
    const char* scope;      // the same, and the rows created since (?2, the largest id before)
};

// In the order of the EstimateAuditKind bits. Invoices made from an estimate
// are new rows: none is in question before.
const Scope kScopes[kEstAuditKinds] = {
    {"estimate", "estimates", "id=?1", "id=?1 OR id>?2"},
    {"estimate_line", "estimate_lines", "estimate_id=?1", "estimate_id=?1 OR id>?2"},
    {"invoice", "invoices", "0", "id>?2"},
    {"invoice_line", "invoice_lines", "0", "id>?2"},
};

}  // namespace

bool estimate_find(int64_t id, EstimateRow& out) {
    Stmt st(db_conn(),
            "SELECT number,name_id,status,issue_date,COALESCE(expiry_date,0),memo,bill_to,COALESCE(tax_rate_id,0),"
            "tax_rate_name,tax_rate_e4,tax_cents FROM estimates WHERE id=? AND deleted_at IS NULL");
    st.bind(1, id);
    if (!st || !st.row()) return false;
    out.id = id;
    out.number = st.col_text(0);
    out.name_id = st.col_int(1);
    out.status = st.col_text(2);
    out.issue_date = st.col_int(3);
    out.expiry_date = st.col_int(4);
    out.memo = st.col_text(5);
    out.bill_to = st.col_text(6);
    out.tax.tax_rate_id = st.col_int(7);
    out.tax.tax_rate_name = st.col_text(8);
    out.tax.tax_rate_e4 = st.col_int(9);
    out.tax.tax_cents = st.col_int(10);
    return true;
}

std::string estimate_next_number() {
    std::string last;
    settings_get_copy("last_estimate_number", last);
    return next_document_number(last, "EST-1000");
}

int64_t estimate_invoiced_cents(int64_t id) {
    return db_scalar_int(
        "SELECT COALESCE(SUM(l.amount_cents),0) FROM invoices i JOIN invoice_lines l ON l.invoice_id=i.id "
        "WHERE i.estimate_id=? AND i.deleted_at IS NULL AND i.status<>'void'",
        id, 0);
}

bool estimate_date_valid(int64_t date) { return tx_date_valid(date); }

EstimateAudit estimate_audit_begin(int64_t estimate_id, unsigned kinds) {
    EstimateAudit a;
    a.kinds = kinds;
    a.estimate_id = estimate_id;
    for (size_t i = 0; i < kEstAuditKinds; i++) {
        if (!(kinds & (1u << i))) continue;
        a.max[i] = db_scalar_int((std::string("SELECT COALESCE(MAX(id),0) FROM ") + kScopes[i].table).c_str(), 0);
        a.before[i] = capture_rows(kScopes[i].entity, kScopes[i].condition, {estimate_id});
    }
    return a;
}

bool estimate_record_and_commit(const EstimateAudit& audit, int64_t op, const char* action, bool ok) {
    if (ok) {
        for (size_t i = 0; i < kEstAuditKinds; i++)
            if (audit.kinds & (1u << i))
                record_rows_diff(op, action, audit.before[i], kScopes[i].scope, {audit.estimate_id, audit.max[i]});
        if (!discard_empty_operation(op)) set_undo_version(op, 1);
        ok = api_txn_commit();
    }
    if (!ok) api_txn_rollback();
    return ok;
}

}  // namespace kesta
