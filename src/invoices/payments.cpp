// The form of a transaction that pays invoices or bills. On accrual books the
// money clears receivables or payables; on cash books it books the documents'
// income or expense directly, spread over their lines.

#include "invoices/payments.h"

#include <limits>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/invoices.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

// Accrual books: receivables (or payables) take what the transaction
// applies, and what is left over goes where it belongs.
bool reform_accrual(const DocFamily& fam, int64_t tx_id, const char* label) {
    int64_t staging = 0, received = 0, name_id = 0;
    {
        Stmt st(db_conn(), "SELECT id,amount_cents,name_id FROM splits WHERE tx_id=? ORDER BY id LIMIT 1");
        if (!st) return false;
        st.bind(1, tx_id);
        if (!st.row()) return true;  // nothing to form around
        staging = st.col_int(0);
        received = st.col_int(1);
        name_id = st.col_int(2);  // 0 when none
    }
    // No split can balance a staging amount whose negation does not fit.
    if (received == std::numeric_limits<int64_t>::min()) return true;
    std::string sum = std::string("SELECT COALESCE(SUM(amount_cents),0) FROM ") + fam.payments + " WHERE tx_id=?";
    int64_t applied = db_scalar_int(sum.c_str(), tx_id, 0);
    int64_t sign = fam.spread.sign;
    int64_t leftover = -received - sign * applied;
    bool credit = fam.credits && live_overpayment_credit(tx_id);
    int64_t role = applied != 0 ? doc_role_account(fam) : 0;
    int64_t leftover_account = 0;
    if (leftover != 0) {
        bool out = fam.credits ? received < 0 : received <= 0;
        leftover_account = out              ? uncat_expense_id()
                           : fam.credits    ? income_account_for_receipt(tx_id)
                                            : uncat_income_id();
    }
    if ((applied != 0 && !role) || (leftover != 0 && !leftover_account)) return false;

    std::vector<DerivedSplit> splits;
    if (applied != 0) splits.push_back({role, sign * applied, name_id});
    if (leftover != 0) splits.push_back({leftover_account, leftover, 0});
    if (!replace_derived_splits(tx_id, staging, splits)) return false;
    // A leftover that no credit explains waits in the review queue.
    bool reviewed = leftover == 0 || credit;
    Stmt st(db_conn(), reviewed ? "UPDATE transactions SET reviewed_at=strftime('%s','now'),reviewed_by=? WHERE id=?"
                                : "UPDATE transactions SET reviewed_at=NULL WHERE id=?2 AND reviewed_at IS NOT NULL");
    if (reviewed) st.bind(1, label);
    st.bind(2, tx_id);
    return st && st.step() == SQLITE_DONE;
}

// A customer credit's use on an invoice ('credit_apply') is re-formed like a
// payment but keeps the review label it was made with.
bool credit_use(const DocFamily& fam, int64_t tx_id) {
    return fam.credits && db_scalar_int("SELECT EXISTS(SELECT 1 FROM transactions WHERE id=? AND "
                                        "tx_type='credit_apply')",
                                        tx_id, 0) != 0;
}

const SpreadKind& spread_of(const DocFamily& fam, int64_t tx_id) {
    static const SpreadKind credit_spread = [] {
        SpreadKind k = kInvoiceSpread;
        k.reviewed_by = "credit";
        return k;
    }();
    return credit_use(fam, tx_id) ? credit_spread : fam.spread;
}

}  // namespace

bool doc_reform_payment_tx(const DocFamily& fam, int64_t tx_id) {
    if (!books_accrual()) return spread_payment_tx(spread_of(fam, tx_id), tx_id);
    return reform_accrual(fam, tx_id, credit_use(fam, tx_id) ? "credit" : fam.name);
}

bool doc_respread(const DocFamily& fam, int64_t doc_id) {
    if (books_accrual()) return true;
    if (!fam.credits) return respread_document(fam.spread, doc_id);
    // As respread_document, each transaction with its own label.
    std::vector<int64_t> txs;
    {
        std::string sql =
            std::string("SELECT DISTINCT tx_id FROM ") + fam.payments + " WHERE " + fam.key + "=? ORDER BY tx_id";
        Stmt st(db_conn(), sql.c_str());
        if (!st) return false;
        st.bind(1, doc_id);
        while (st.row()) txs.push_back(st.col_int(0));
    }
    for (int64_t tx : txs)
        if (!spread_payment_tx(spread_of(fam, tx), tx)) return false;
    return true;
}

int doc_reform_all_payments(const DocFamily& fam) {
    std::vector<int64_t> txs;
    {
        std::string sql = std::string("SELECT DISTINCT tx_id FROM ") + fam.payments + " ORDER BY tx_id";
        Stmt st(db_conn(), sql.c_str());
        if (!st) return -1;
        while (st.row()) txs.push_back(st.col_int(0));
    }
    for (int64_t tx : txs)
        if (!doc_reform_payment_tx(fam, tx)) return -1;
    return static_cast<int>(txs.size());
}

bool reform_payment_tx(int64_t tx_id) { return doc_reform_payment_tx(kInvoiceFamily, tx_id); }

bool invoice_respread(int64_t invoice_id) { return doc_respread(kInvoiceFamily, invoice_id); }

int invoice_reform_all_payments() { return doc_reform_all_payments(kInvoiceFamily); }

}  // namespace kesta
