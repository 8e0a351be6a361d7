// Recording a payment on a bill. Removing payments and applying a withdrawal
// from the register are shared with invoices (invoices/payment_routes.cpp).

#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "bills/bills.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/invoice_audit.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"
#include "reports/cash_spread.h"

namespace kesta {

// Records one payment on a posted bill. Every check (bank account, amount still owed, amount,
// date) runs before the request transaction opens, so a refusal writes nothing. It then writes, in
// order: a bill_payment transaction, a split taking the amount off the bank account, on accrual
// books a matching split onto payables, the payment row, and on cash books a spread of the
// payment. doc_finish records the change, commits and answers with the bill.
void bill_pay(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    BillRow bill;
    if (!bill_find(id, bill)) return api_set_error(resp, 404, "not found");
    if (bill.status != "posted") return api_set_error(resp, 409, "only a posted bill can take a payment");
    int64_t account = json_read_int(body, "account_id", 0);
    if (account <= 0) return api_set_error(resp, 400, "account_id (bank account) required");
    // Only a user asset or liability account passes; the system_role IS NULL test keeps out system
    // accounts such as payables.
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM accounts WHERE id=? AND type IN ('asset','liability') AND "
                       "system_role IS NULL)",
                       account, 0))
        return api_set_error(resp, 400, "bank account must be an asset or liability account");
    // What is still owed is the line total minus payments already recorded; for example, 10000 of
    // lines with 4000 paid leaves 6000.
    int64_t remaining = doc_line_total(kBillFamily, id) - doc_paid_cents(kBillFamily, id);
    if (remaining <= 0) return api_set_error(resp, 400, "bill is already fully paid");
    int64_t requested = json_read_int(body, "amount_cents", 0);
    // An explicit amount of 0 or less is refused. An absent amount reads as 0 and later pays the
    // whole remainder.
    if (json_has_member(body, "amount_cents") && requested < 1)
        return api_set_error(resp, 400, "amount_cents must be positive");
    int64_t date = json_read_int(body, "date", 0);
    // When no date is sent, the payment takes the bill date.
    if (date == 0) date = bill.fields.bill_date;
    if (!tx_date_valid(date)) return api_set_error(resp, 400, "date must be a calendar date from 19000101 to 29991231");
    // Absent or too large pays what is owed: bills take no extra and keep no credit.
    int64_t applied = requested > 0 && requested < remaining ? requested : remaining;
    int64_t vendor = bill.fields.name_id;

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "bill.pay";
    bool accrual = books_accrual();
    // Payables (accrual) or an uncategorized account (a spread) may be created.
    unsigned kinds = kAuditAccounts | kAuditPayments | kAuditTransactions | kAuditSplits;
    // The snapshot is taken before any write and is scoped to this one bill and no given
    // transactions.
    DocAudit audit = doc_audit_begin(kBillFamily, std::vector<int64_t>{id}, {}, kinds, false);
    int64_t op = open_operation(action, "Recorded bill payment");
    int64_t tx = 0;
    {
        Stmt st(db_conn(),
                "INSERT INTO transactions(date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by) "
                "VALUES(?,?,'bill_payment',?,?,1,strftime('%s','now'),'bill') RETURNING id");
        // With ref "A-17" the memo is "Payment - Bill A-17"; with an empty ref it is "Bill
        // payment".
        st.bind(1, date).bind(2, bill.fields.ref.empty() ? std::string("Bill payment") : "Payment - Bill " + bill.fields.ref);
        st.bind(3, bill.fields.ref).bind(4, vendor);
        // tx stays 0 when the insert returns no row, and that makes ok false below.
        if (st.row()) tx = st.col_int(0);
        while (st.row()) {
        }
    }
    // The bank split is negative, so the money leaves the bank account; both splits carry the
    // vendor.
    bool ok = tx > 0 && doc_insert_split(tx, account, -applied, vendor);
    if (ok && accrual) {
        int64_t ap = payables_id();
        // A payables id of 0 or less fails the whole payment.
        ok = ap > 0 && doc_insert_split(tx, ap, applied, vendor);
    }
    // The payment row is what doc_paid_cents sums, so the next payment's remainder counts this
    // one.
    ok = ok && doc_insert_payment(kBillFamily, id, tx, applied);
    // Cash books: the newest payment; the earlier ones keep their shares.
    if (ok && !accrual) ok = spread_payment_tx(kBillSpread, tx);
    doc_finish(audit, op, action, ok, resp, 200, bill_answer, id);
}

}  // namespace kesta
