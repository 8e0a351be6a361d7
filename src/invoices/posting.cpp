// The posting transaction of an issued document on accrual books: for an
// invoice receivables debited with the total, each line's income account and
// the sales tax credited; for a bill payables credited and each line's expense
// account debited. Cash books post nothing on issue; their income and expense
// come with payments.

#include <cstring>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/fingerprint.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"

namespace kesta {

namespace {

// Builds the posting text from the invoice row. When the invoice has no memo, the transaction memo
// becomes "Invoice " plus the number, so number 1001 gives "Invoice 1001". When the tax rate has
// no name, the tax split's memo is "Sales Tax".
PostingText invoice_text(const InvoiceRow& inv) {
    PostingText t;
    t.date = inv.fields.issue_date;
    t.memo = inv.fields.memo.empty() ? "Invoice " + inv.fields.number : inv.fields.memo;
    t.reference = inv.fields.number;
    t.name_id = inv.fields.name_id;
    t.tax_cents = inv.tax.tax_cents;
    t.tax_memo = inv.tax.tax_rate_name.empty() ? "Sales Tax" : inv.tax.tax_rate_name;
    return t;
}

// Writes one split with its memo and name. Returns true only when the insert runs to completion.
bool add_split(int64_t tx, int64_t account, int64_t amount, const char* memo, int64_t name_id) {
    Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,memo,name_id) VALUES(?,?,?,?,?)");
    st.bind(1, tx).bind(2, account).bind(3, amount).bind(4, memo).bind(5, name_id);
    return st.step() == SQLITE_DONE;
}

bool done(Stmt& st) { return st.step() == SQLITE_DONE; }

}  // namespace

// The family role "ar" selects the receivables account, and any other role selects payables. A
// zero result is treated as a missing account by the callers that check it.
int64_t doc_role_account(const DocFamily& fam) {
    return strcmp(fam.role, "ar") == 0 ? receivables_id() : payables_id();
}

// Returns 0 and posts nothing when the line total plus tax is not positive. Otherwise it posts
// through the generic form, using the family's name as both the transaction type and the reviewer
// label.
int64_t doc_post(const DocFamily& fam, int64_t doc_id, const PostingText& t) {
    if (doc_line_total(fam, doc_id) + t.tax_cents <= 0) return 0;
    return doc_post(PostingForm{fam.lines, fam.key, fam.name, fam.name, doc_role_account(fam), fam.spread.sign}, doc_id,
                    t);
}

// Returns the new transaction id, 0 when the total of the lines plus tax is not positive, or -1 on
// failure. With sign s, lines of 100 and tax of 8 give a role split of -s*108, a line split of
// s*100 and a tax split of s*8. These sum to zero.
int64_t doc_post(const PostingForm& form, int64_t doc_id, const PostingText& t) {
    std::string sum =
        std::string("SELECT COALESCE(SUM(amount_cents),0) FROM ") + form.lines + " WHERE " + form.key + "=?";
    int64_t total = db_scalar_int(sum.c_str(), doc_id, 0) + t.tax_cents;
    if (total <= 0) return 0;
    int64_t role = form.role_account;
    int64_t tax_account = t.tax_cents > 0 ? sales_tax_payable_id() : 0;
    // A missing role account, or a missing tax account when tax is due, fails before anything is
    // inserted.
    if (!role || (t.tax_cents > 0 && !tax_account)) return -1;
    // The posting is stored as already reviewed, both by name and by time, and is labelled with
    // the form's reviewer.
    Stmt st(db_conn(),
            "INSERT INTO transactions(date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by) "
            "VALUES(?1,?2,?3,?4,?5,1,strftime('%s','now'),?6) RETURNING id");
    st.bind(1, t.date).bind(2, t.memo).bind(3, form.tx_type).bind(4, t.reference).bind(5, t.name_id);
    st.bind(6, form.reviewed_by);
    if (!st.row()) return -1;
    int64_t tx = st.col_int(0);
    // Steps the RETURNING statement until it has no more rows, so it is finished before the splits
    // go in.
    while (st.row()) {
    }
    // Receivables take the total and income the lines; payables (and a
    // credit memo's customer credits) give the total and the lines take it.
    int64_t sign = form.sign;
    if (!add_split(tx, role, -sign * total, "", t.name_id)) return -1;
    // Lines are posted in their display order, each line's description becoming its split's memo.
    std::string sql = std::string("SELECT account_id,amount_cents,description FROM ") + form.lines + " WHERE " +
                      form.key + "=? ORDER BY sort_order,id";
    Stmt lines(db_conn(), sql.c_str());
    lines.bind(1, doc_id);
    while (lines.row())
        if (!add_split(tx, lines.col_int(0), sign * lines.col_int(1), lines.col_text(2), t.name_id)) return -1;
    // A tax split is written only for positive tax.
    if (t.tax_cents > 0 && !add_split(tx, tax_account, sign * t.tax_cents, t.tax_memo.c_str(), t.name_id)) return -1;
    return tx;
}

// Refreshes the text of an existing posting and leaves every amount as it is. `ok` accumulates
// across the steps so each step still runs after an earlier failure, and the result is false if
// any step failed.
bool doc_refresh_posting(const DocFamily& fam, int64_t doc_id, int64_t tx_id, const PostingText& t) {
    bool ok = true;
    {
        // Written only where something differs, so an unchanged row stays untouched.
        Stmt st(db_conn(),
                "UPDATE transactions SET date=?2,memo=?3,reference=?4,name_id=?5 WHERE id=?1 AND "
                "(date IS NOT ?2 OR memo IS NOT ?3 OR reference IS NOT ?4 OR name_id IS NOT ?5)");
        st.bind(1, tx_id).bind(2, t.date).bind(3, t.memo).bind(4, t.reference).bind(5, t.name_id);
        ok = done(st);
    }
    {
        // Every split of the posting follows the document's name.
        Stmt st(db_conn(), "UPDATE splits SET name_id=?2 WHERE tx_id=?1 AND name_id IS NOT ?2");
        st.bind(1, tx_id).bind(2, t.name_id);
        ok = done(st) && ok;
    }
    // When the family has no tax, the tax account is 0, so the NOT IN below excludes only the role
    // account.
    int64_t role = role_account_id(fam.role), tax_account = fam.tax_sql ? role_account_id("sales_tax_payable") : 0;
    // Line splits and lines side by side in the same order of account and
    // amount (a split carries the line's amount times the family's sign).
    std::vector<std::pair<int64_t, std::string>> splits;
    {
        // Multiplying by the sign restores each line's amount before sorting. With sign -1, lines
        // of 50 and 200 on one account become splits of -50 and -200, and the product sorts them
        // as 50 then 200, just as the lines sort.
        Stmt st(db_conn(),
                "SELECT id,memo FROM splits WHERE tx_id=? AND account_id NOT IN (?,?) "
                "ORDER BY account_id,amount_cents*?,id");
        st.bind(1, tx_id).bind(2, role).bind(3, tax_account).bind(4, static_cast<int64_t>(fam.spread.sign));
        while (st.row()) splits.emplace_back(st.col_int(0), st.col_text(1));
    }
    {
        std::string sql = std::string("SELECT description FROM ") + fam.lines + " WHERE " + fam.key +
                          "=? ORDER BY account_id,amount_cents,sort_order,id";
        Stmt st(db_conn(), sql.c_str());
        st.bind(1, doc_id);
        // Walks both lists in step and stops at the shorter one. A memo is rewritten only when it
        // differs from the line's description.
        for (size_t i = 0; i < splits.size() && st.row(); i++) {
            if (splits[i].second == st.col_text(0)) continue;
            Stmt up(db_conn(), "UPDATE splits SET memo=? WHERE id=?");
            up.bind(1, st.col_text(0)).bind(2, splits[i].first);
            ok = done(up) && ok;
        }
    }
    if (tax_account) {
        Stmt st(db_conn(), "UPDATE splits SET memo=?3 WHERE tx_id=?1 AND account_id=?2 AND memo IS NOT ?3");
        st.bind(1, tx_id).bind(2, tax_account).bind(3, t.tax_memo);
        ok = done(st) && ok;
    }
    return ok;
}

// Fingerprints taken before an edit, to be compared against fingerprints taken after it.
DocEditCheck doc_edit_check_begin(const DocFamily& fam, int64_t doc_id) {
    return {doc_post_fingerprint(fam, doc_id), doc_cash_fingerprint(fam, doc_id)};
}

// Returns a refusal message, or nullptr when the edit may stand. `ok` is both read and written: a
// false value coming in skips every step.
const char* doc_edit_keep_posting(const DocFamily& fam, const DocPoster& poster, int64_t doc_id,
                                  const DocEditCheck& before, const DocEditState& state, bool& ok) {
    constexpr const char* kReconciled = "its transaction is reconciled — remove it from the reconciliation first";
    if (ok && state.posted) {
        // Matching fingerprints mean the posting keeps its id. A reconciled posting is then
        // refused only when the date moved.
        if (doc_post_fingerprint(fam, doc_id) == before.post_print) {
            // Same amounts on the same accounts: the posting keeps its id.
            if (state.post_tx_id && state.date_changed && tx_reconciled(state.post_tx_id)) return kReconciled;
            if (state.post_tx_id) ok = poster.refresh(doc_id, state.post_tx_id);
        } else {
            if (tx_reconciled(state.post_tx_id)) return kReconciled;
            int64_t tx = poster.post(doc_id);
            Stmt st(db_conn(), (std::string("UPDATE ") + fam.documents + " SET post_tx_id=NULLIF(?,0) WHERE id=?").c_str());
            st.bind(1, tx).bind(2, doc_id);
            ok = tx >= 0 && done(st) && invoice_remove_posting(state.post_tx_id);
        }
    }
    // Cash books spread each payment over the lines in their order, so lines
    // that carry payments keep their accounts, amounts and order.
    if (ok && !books_accrual() && state.paid > 0 && doc_cash_fingerprint(fam, doc_id) != before.cash_print)
        return state.cash_lock;
    return nullptr;
}

int64_t invoice_post(int64_t invoice_id) {
    InvoiceRow inv;
    if (!invoice_find(invoice_id, inv)) return -1;
    return doc_post(kInvoiceFamily, invoice_id, invoice_text(inv));
}

bool invoice_refresh_posting(int64_t invoice_id, int64_t tx_id) {
    InvoiceRow inv;
    if (!invoice_find(invoice_id, inv)) return false;
    return doc_refresh_posting(kInvoiceFamily, invoice_id, tx_id, invoice_text(inv));
}

// Soft-deletes the transaction by stamping deleted_at. An id of 0, or a transaction that is
// already deleted, still returns true.
bool invoice_remove_posting(int64_t tx_id) {
    if (!tx_id) return true;
    Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? AND deleted_at IS NULL");
    st.bind(1, tx_id);
    return done(st);
}

// A transaction counts as reconciled when any of its splits carries a reconciliation. An id of 0
// is never reconciled.
bool tx_reconciled(int64_t tx_id) {
    return tx_id &&
           db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=? AND reconciliation_id IS NOT NULL)", tx_id,
                         0) != 0;
}

int invoice_post_all_issued(InvoiceConversion& out) { return doc_post_all_issued(kInvoiceFamily, invoice_post, out); }

// Posts, in date order, every issued document that is neither posted nor deleted, then re-forms
// all of the family's payments. Returns 0 on success or -1 at the first failure, with `out`
// counting only what was done before that point.
int doc_post_all_issued(const DocFamily& fam, int64_t (*post)(int64_t), DocConversion& out) {
    out = DocConversion();
    std::vector<int64_t> ids;
    {
        std::string sql = std::string("SELECT id FROM ") + fam.documents + " WHERE status='" + fam.issued_status +
                          "' AND post_tx_id IS NULL AND deleted_at IS NULL ORDER BY " + fam.date_column + ",id";
        Stmt st(db_conn(), sql.c_str());
        while (st.row()) ids.push_back(st.col_int(0));
    }
    std::string set = std::string("UPDATE ") + fam.documents + " SET post_tx_id=? WHERE id=?";
    for (int64_t id : ids) {
        int64_t tx = post(id);
        if (tx < 0) return -1;
        // A document with nothing to post is skipped, and it is not counted.
        if (tx == 0) continue;
        Stmt st(db_conn(), set.c_str());
        st.bind(1, tx).bind(2, id);
        if (!done(st)) return -1;
        out.posted++;
    }
    // Payments then move their money out of receivables or payables instead
    // of booking the documents' income or expense.
    int reformed = doc_reform_all_payments(fam);
    if (reformed < 0) return -1;
    out.reformed = reformed;
    return 0;
}

}  // namespace kesta
