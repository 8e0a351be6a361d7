// The form of a transaction that pays invoices. On accrual books the money
// received clears receivables; on cash books it books the invoices' income
// directly, spread over their lines.

#include "invoices/payments.h"

#include <algorithm>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

bool live_overpayment_credit(int64_t tx_id) {
    return db_scalar_int(
               "SELECT EXISTS(SELECT 1 FROM customer_credits WHERE post_tx_id=? AND kind='overpayment' AND "
               "deleted_at IS NULL)",
               tx_id, 0) != 0;
}

bool insert_split(int64_t id, int64_t tx_id, int64_t account, int64_t amount, bool named, int64_t name_id) {
    Stmt st(db_conn(), "INSERT INTO splits(id,tx_id,account_id,amount_cents,name_id) VALUES(?,?,?,?,?)");
    st.bind(1, id).bind(2, tx_id).bind(3, account).bind(4, amount);
    if (named)
        st.bind(5, name_id);
    else
        st.bind_null(5);
    return st && st.step() == SQLITE_DONE;
}

// Accrual books: receivables minus what the transaction applies, and what is
// left over where it belongs.
bool reform_accrual(int64_t tx_id) {
    int64_t staging = 0, received = 0, name_id = 0;
    bool named = false;
    {
        Stmt st(db_conn(), "SELECT id,amount_cents,name_id FROM splits WHERE tx_id=? ORDER BY id LIMIT 1");
        if (!st) return false;
        st.bind(1, tx_id);
        if (!st.row()) return true;  // nothing to form around
        staging = st.col_int(0);
        received = st.col_int(1);
        named = !st.col_null(2);
        name_id = st.col_int(2);
    }
    int64_t applied =
        db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM invoice_payments WHERE tx_id=?", tx_id, 0);
    bool credit = live_overpayment_credit(tx_id);
    int64_t ar = applied != 0 ? receivables_id() : 0;
    int64_t leftover_account = 0;
    if (received != applied)
        leftover_account = received < 0 ? uncat_expense_id() : credit ? customer_credits_id() : uncat_income_id();
    if ((applied != 0 && !ar) || (received != applied && !leftover_account)) return false;

    // Ids the history still names are never handed out again.
    int64_t next =
        std::max(db_scalar_int("SELECT COALESCE(MAX(id),0) FROM splits", 0), audit_max_entity_id("split")) + 1;
    {
        Stmt del(db_conn(), "DELETE FROM splits WHERE tx_id=? AND id<>?");
        del.bind(1, tx_id).bind(2, staging);
        if (!del || del.step() != SQLITE_DONE) return false;
    }
    if (applied != 0 && !insert_split(next++, tx_id, ar, -applied, named, name_id)) return false;
    if (received != applied && !insert_split(next++, tx_id, leftover_account, applied - received, false, 0))
        return false;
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
