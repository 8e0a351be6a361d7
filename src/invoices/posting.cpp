// The posting transaction of an issued invoice on accrual books: receivables
// debited with the total, each line's income account and the sales tax
// credited. Cash books post nothing on issue; their income comes with payments.

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"

namespace kesta {

namespace {

std::string posting_memo(const InvoiceRow& inv) {
    return inv.fields.memo.empty() ? "Invoice " + inv.fields.number : inv.fields.memo;
}

const char* tax_memo(const InvoiceRow& inv) {
    return inv.tax.tax_rate_name.empty() ? "Sales Tax" : inv.tax.tax_rate_name.c_str();
}

bool add_split(int64_t tx, int64_t account, int64_t amount, const char* memo, int64_t name_id) {
    Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id) VALUES(?,?,?,?,?)");
    st.bind(1, tx).bind(2, account).bind(3, amount).bind(4, memo).bind(5, name_id);
    return st.step() == SQLITE_DONE;
}

bool done(Stmt& st) { return st.step() == SQLITE_DONE; }

}  // namespace

int64_t invoice_post(int64_t invoice_id) {
    InvoiceRow inv;
    if (!invoice_find(invoice_id, inv)) return -1;
    int64_t total = invoice_line_total(invoice_id) + inv.tax.tax_cents;
    if (total <= 0) return 0;
    int64_t ar = receivables_id();
    int64_t tax_account = inv.tax.tax_cents > 0 ? sales_tax_payable_id() : 0;
    if (!ar || (inv.tax.tax_cents > 0 && !tax_account)) return -1;
    Stmt st(db_conn(),
            "INSERT INTO transactions(date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by) "
            "VALUES(?,?,'invoice',?,?,1,strftime('%s','now'),'invoice') RETURNING id");
    st.bind(1, inv.fields.issue_date).bind(2, posting_memo(inv)).bind(3, inv.fields.number).bind(4, inv.fields.name_id);
    if (!st.row()) return -1;
    int64_t tx = st.col_int(0);
    while (st.row()) {
    }
    int64_t customer = inv.fields.name_id;
    if (!add_split(tx, ar, total, "", customer)) return -1;
    Stmt lines(db_conn(),
               "SELECT account_id,amount_cents,description FROM invoice_lines WHERE invoice_id=? ORDER BY sort_order,id");
    lines.bind(1, invoice_id);
    while (lines.row())
        if (!add_split(tx, lines.col_int(0), -lines.col_int(1), lines.col_text(2), customer)) return -1;
    if (inv.tax.tax_cents > 0 && !add_split(tx, tax_account, -inv.tax.tax_cents, tax_memo(inv), customer)) return -1;
    return tx;
}

bool invoice_refresh_posting(int64_t invoice_id, int64_t tx_id) {
    InvoiceRow inv;
    if (!invoice_find(invoice_id, inv)) return false;
    bool ok = true;
    {
        // Written only where something differs, so an unchanged row stays untouched.
        Stmt st(db_conn(),
                "UPDATE transactions SET date=?2,memo=?3,reference=?4,name_id=?5 WHERE id=?1 AND "
                "(date IS NOT ?2 OR memo IS NOT ?3 OR reference IS NOT ?4 OR name_id IS NOT ?5)");
        st.bind(1, tx_id).bind(2, inv.fields.issue_date).bind(3, posting_memo(inv)).bind(4, inv.fields.number);
        st.bind(5, inv.fields.name_id);
        ok = done(st);
    }
    {
        Stmt st(db_conn(), "UPDATE splits SET name_id=?2 WHERE tx_id=?1 AND name_id IS NOT ?2");
        st.bind(1, tx_id).bind(2, inv.fields.name_id);
        ok = done(st) && ok;
    }
    int64_t ar = role_account_id("ar"), tax_account = role_account_id("sales_tax_payable");
    // Line splits and lines side by side in the same order of account and amount
    // (a split carries the line's amount negated, hence descending).
    std::vector<std::pair<int64_t, std::string>> splits;
    {
        Stmt st(db_conn(),
                "SELECT id,memo FROM splits WHERE tx_id=? AND account_id NOT IN (?,?) "
                "ORDER BY account_id,amount_cents DESC,id");
        st.bind(1, tx_id).bind(2, ar).bind(3, tax_account);
        while (st.row()) splits.emplace_back(st.col_int(0), st.col_text(1));
    }
    {
        Stmt st(db_conn(),
                "SELECT description FROM invoice_lines WHERE invoice_id=? ORDER BY account_id,amount_cents,sort_order,id");
        st.bind(1, invoice_id);
        for (size_t i = 0; i < splits.size() && st.row(); i++) {
            if (splits[i].second == st.col_text(0)) continue;
            Stmt up(db_conn(), "UPDATE splits SET memo=? WHERE id=?");
            up.bind(1, st.col_text(0)).bind(2, splits[i].first);
            ok = done(up) && ok;
        }
    }
    if (tax_account) {
        Stmt st(db_conn(), "UPDATE splits SET memo=?3 WHERE tx_id=?1 AND account_id=?2 AND memo IS NOT ?3");
        st.bind(1, tx_id).bind(2, tax_account).bind(3, tax_memo(inv));
        ok = done(st) && ok;
    }
    return ok;
}

bool invoice_remove_posting(int64_t tx_id) {
    if (!tx_id) return true;
    Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? AND deleted_at IS NULL");
    st.bind(1, tx_id);
    return done(st);
}

bool tx_reconciled(int64_t tx_id) {
    return tx_id &&
           db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=? AND reconciliation_id IS NOT NULL)", tx_id,
                         0) != 0;
}

int invoice_post_all_issued(InvoiceConversion& out) {
    out = InvoiceConversion();
    std::vector<int64_t> ids;
    {
        Stmt st(db_conn(),
                "SELECT id FROM invoices WHERE status='sent' AND post_tx_id IS NULL AND deleted_at IS NULL "
                "ORDER BY issue_date,id");
        while (st.row()) ids.push_back(st.col_int(0));
    }
    for (int64_t id : ids) {
        int64_t tx = invoice_post(id);
        if (tx < 0) return -1;
        if (tx == 0) continue;
        Stmt st(db_conn(), "UPDATE invoices SET post_tx_id=? WHERE id=?");
        st.bind(1, tx).bind(2, id);
        if (!done(st)) return -1;
        out.posted++;
    }
    // Payments then move their money out of receivables instead of booking
    // the invoices' income.
    int reformed = invoice_reform_all_payments();
    if (reformed < 0) return -1;
    out.reformed = reformed;
    return 0;
}

}  // namespace kesta
