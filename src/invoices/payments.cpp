// The form of a transaction that pays invoices. On accrual books the money
// received clears receivables; on cash books it books the invoices' income
// directly, spread over their lines.

#include "invoices/payments.h"

#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

// Accrual books: receivables minus what the transaction applies, and what is
// left over where it belongs.
bool reform_accrual(int64_t tx_id) {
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
    int64_t applied =
        db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM invoice_payments WHERE tx_id=?", tx_id, 0);
    bool credit = live_overpayment_credit(tx_id);
    int64_t ar = applied != 0 ? receivables_id() : 0;
    int64_t leftover_account = 0;
    if (received != applied)
        leftover_account = received < 0 ? uncat_expense_id() : income_account_for_receipt(tx_id);
    if ((applied != 0 && !ar) || (received != applied && !leftover_account)) return false;

    std::vector<DerivedSplit> splits;
    if (applied != 0) splits.push_back({ar, -applied, name_id});
    if (received != applied) splits.push_back({leftover_account, applied - received, 0});
    if (!replace_derived_splits(tx_id, staging, splits)) return false;
    // A leftover that no credit explains waits in the review queue.
    bool reviewed = received == applied || credit;
    Stmt st(db_conn(), reviewed ? "UPDATE transactions SET reviewed_at=strftime('%s','now'),reviewed_by='invoice' "
                                  "WHERE id=?"
                                : "UPDATE transactions SET reviewed_at=NULL WHERE id=? AND reviewed_at IS NOT NULL");
    st.bind(1, tx_id);
    return st && st.step() == SQLITE_DONE;
}

}  // namespace

bool reform_payment_tx(int64_t tx_id) {
    if (!books_accrual()) return spread_payment_tx(kInvoiceSpread, tx_id);
    return reform_accrual(tx_id);
}

bool invoice_respread(int64_t invoice_id) { return books_accrual() || respread_document(kInvoiceSpread, invoice_id); }

int invoice_reform_all_payments() {
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(), "SELECT DISTINCT tx_id FROM invoice_payments ORDER BY tx_id");
        if (!st) return -1;
        while (st.row()) txs.push_back(st.col_int(0));
    }
    for (int64_t tx : txs)
        if (!reform_payment_tx(tx)) return -1;
    return static_cast<int>(txs.size());
}

}  // namespace kesta
