// Payment routes of invoices: record a payment, remove payments, apply a
// deposit from the register to invoices, and list what a transaction pays.
// Removing, applying and listing serve bills too, through their family.
//
// Each change validates first (a refusal writes nothing), then opens the
// request transaction with the invoice audit snapshot, writes, re-forms the
// payment transactions involved, records one operation and commits.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/invoice_audit.h"
#include "invoices/invoice_json.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

// Refusal texts answered with 409. Every path that returns one of them does so before the request
// transaction opens, so the refusal writes nothing.
constexpr const char* kReconciled = "its transaction is reconciled — remove it from the reconciliation first";
constexpr const char* kInDeposit = "the payment is in a deposit — remove the deposit from Payments to deposit first";
constexpr const char* kCreditUsed =
    "the credit left from this payment has been used — remove where it was applied first";
// Audit kinds OR'd into one mask, so that the snapshot taken before a payment change covers every
// table such a change may write: accounts, payments, transactions, splits, credits and credit
// uses.
constexpr unsigned kPaymentKinds =
    kAuditAccounts | kAuditPayments | kAuditTransactions | kAuditSplits | kAuditCredits | kAuditCreditUses;

// True only when the statement prepared and stepping ended with SQLITE_DONE; a statement that
// still returns a row counts as a failed write.
bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// Table and column names in the statements below come from the document
// family, never from input.
std::string sql(std::initializer_list<const char*> parts) {
    // Fragments are joined as they are, with no separators, so each fragment carries its own
    // spaces and quotes.
    std::string out;
    for (const char* p : parts) out += p;
    return out;
}

// What the document still owes: lines (and tax) less payments.
int64_t doc_remaining(const DocFamily& fam, int64_t id) {
    int64_t tax = fam.tax_sql ? db_scalar_int(fam.tax_sql, id, 0) : 0;
    return doc_line_total(fam, id) + tax - doc_paid_cents(fam, id);
}

// The document's party when it is live and issued (posted), else 0.
int64_t issued_party(const DocFamily& fam, int64_t id) {
    // The issued status is written into the statement text from the family. A missing, deleted or
    // unissued document, or a failed prepare, yields 0, which callers take as "not payable".
    Stmt st(db_conn(), sql({"SELECT name_id FROM ", fam.documents, " WHERE id=? AND deleted_at IS NULL AND status='",
                            fam.issued_status, "'"})
                           .c_str());
    st.bind(1, id);
    return st && st.row() ? st.col_int(0) : 0;
}

// The credit row stores no amount. It ties the customer, the date and the payment transaction
// together through post_tx_id.
bool insert_overpayment_credit(int64_t customer, int64_t date, int64_t tx) {
    Stmt st(
        db_conn(),
        "INSERT INTO customer_credits(kind,name_id,status,issue_date,post_tx_id) VALUES('overpayment',?,'issued',?,?)");
    st.bind(1, customer).bind(2, date).bind(3, tx);
    return run(st);
}

// The live overpayment credit a payment transaction holds is let go when its
// applications are replaced or removed.
bool drop_overpayment_credit(int64_t tx) {
    // Besides the soft delete, clearing post_tx_id unlinks the credit from the transaction, so
    // credit_used and later drops no longer find it.
    Stmt st(db_conn(),
            "UPDATE customer_credits SET deleted_at=strftime('%s','now'),post_tx_id=NULL WHERE "
            "post_tx_id=? AND kind='overpayment' AND deleted_at IS NULL");
    st.bind(1, tx);
    return run(st);
}

// True when any overpayment credit linked to the transaction has an application. This query does
// not filter deleted_at, so it relies on drop_overpayment_credit clearing post_tx_id.
bool credit_used(int64_t tx) {
    return db_scalar_int(
               "SELECT EXISTS(SELECT 1 FROM customer_credits c JOIN credit_applications a ON "
               "a.credit_id=c.id WHERE c.post_tx_id=? AND c.kind='overpayment')",
               tx, 0) != 0;
}

// Re-forming a payment transaction rebuilds every split but the staging split,
// which would silently take a reconciliation's stamp away: such changes are
// refused like the removal of a reconciled payment.
bool derived_split_reconciled(int64_t tx) {
    // The staging split is the transaction's lowest-id split, the first one inserted. ?1 binds the
    // same transaction id in both places.
    return db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=?1 AND reconciliation_id IS NOT NULL AND "
                         "id<>(SELECT MIN(id) FROM splits WHERE tx_id=?1))",
                         tx, 0) != 0;
}

}  // namespace

// Cash books: a payment transaction of these documents (JSON array) whose
// spread split is stamped; re-spreading the documents may rebuild it.
bool doc_respread_reconciled(const DocFamily& fam, const std::string& docs) {
    // Only cash books spread payments over documents, so accrual books never rebuild such a split.
    // docs is a JSON array such as "[12,15]", read row by row through json_each.
    if (books_accrual()) return false;
    // Any payment transaction of any listed document counts, not only the transaction the caller
    // is changing.
    Stmt st(db_conn(), sql({"SELECT EXISTS(SELECT 1 FROM ", fam.payments, " p JOIN splits s ON s.tx_id=p.tx_id WHERE p.",
                            fam.key, " IN (SELECT value FROM json_each(?)) AND s.reconciliation_id IS NOT NULL AND "
                            "s.id<>(SELECT MIN(id) FROM splits WHERE tx_id=p.tx_id))"})
                           .c_str());
    st.bind(1, std::string_view(docs));
    return st && st.row() && st.col_int(0) != 0;
}

// The split id comes from audit_fresh_id rather than the table's own numbering. The amount is
// stored with the sign the caller gives.
bool doc_insert_split(int64_t tx, int64_t account, int64_t amount, int64_t name_id) {
    Stmt st(db_conn(), "INSERT INTO splits(id,tx_id,account_id,amount_cents,name_id) VALUES(?,?,?,?,?)");
    st.bind(1, audit_fresh_id("splits", "split")).bind(2, tx).bind(3, account);
    st.bind(4, amount).bind(5, name_id);
    return run(st);
}

bool doc_insert_payment(const DocFamily& fam, int64_t doc_id, int64_t tx, int64_t amount) {
    // One row links a document and a transaction with the amount applied. doc_apply keeps at most
    // one such row per pair.
    Stmt st(db_conn(), sql({"INSERT INTO ", fam.payments, "(id,", fam.key, ",tx_id,amount_cents) VALUES(?,?,?,?)"}).c_str());
    st.bind(1, audit_fresh_id(fam.payments, fam.payment_entity));
    st.bind(2, doc_id).bind(3, tx).bind(4, amount);
    return run(st);
}

void doc_finish(const DocAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp, uint32_t status,
                DocAnswer answer, int64_t answer_id) {
    // On failure nothing is recorded: the transaction rolls back and the answer is 500.
    if (!ok) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // The audit is recorded inside the transaction before the commit, and an operation left with
    // no changes is discarded instead of being versioned.
    invoice_audit_record(audit, op, action);
    if (!discard_empty_operation(op)) set_undo_version(op, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // answer_id 0 (doc_apply passes 0 with no answer function) gives a bare ok body.
    if (answer_id) return answer(resp, status, answer_id);
    api_reset(resp, 200);
    api_append_ok(resp);
}

// --- recording a payment --------------------------------------------------------------

void invoice_pay(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    InvoiceRow inv;
    if (!invoice_find(id, inv)) return api_set_error(resp, 404, "not found");
    // Only an invoice whose status is "sent" takes a payment; drafts and other states are refused.
    if (inv.status != "sent") return api_set_error(resp, 409, "only an issued invoice can take a payment");
    // A held payment waits on Payments to deposit; whatever account came with it is ignored.
    bool hold = json_read_bool(body, "hold", 0) == 1;
    int64_t account = 0;
    if (!hold) {
        account = json_read_int(body, "account_id", 0);
        if (account <= 0) return api_set_error(resp, 400, "account_id (deposit account) required");
        // Accounts with a system role, such as receivables or undeposited funds, cannot be picked
        // directly. A held payment reaches undeposited funds only through hold.
        if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM accounts WHERE id=? AND type IN ('asset','liability') AND "
                           "system_role IS NULL)",
                           account, 0))
            return api_set_error(resp, 400, "deposit account must be an asset or liability account");
    }
    int64_t remaining = doc_remaining(kInvoiceFamily, id);
    if (remaining <= 0) return api_set_error(resp, 400, "invoice is already fully paid");
    int64_t requested = json_read_int(body, "amount_cents", 0);
    // When amount_cents is absent, requested reads 0 and the payment takes the whole remainder. A
    // present value below 1 is refused.
    if (json_has_member(body, "amount_cents") && requested < 1)
        return api_set_error(resp, 400, "amount_cents must be positive");
    int64_t date = json_read_int(body, "date", 0);
    if (date == 0) date = inv.fields.issue_date;
    if (!tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");
    bool credit_extra = json_read_bool(body, "credit_extra", 0) == 1;
    // Absent or too large pays what is owed; the excess is received only when kept as a credit.
    int64_t applied = requested > 0 && requested < remaining ? requested : remaining;
    int64_t received = credit_extra && requested > remaining ? requested : applied;
    int64_t customer = inv.fields.name_id;

    // The request transaction opens only after all validation, so each earlier return leaves the
    // database untouched.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "invoice.pay";
    InvoiceAudit audit = invoice_audit_begin(std::vector<int64_t>{id}, {}, kPaymentKinds, false);
    int64_t op = open_operation(action, "Recorded invoice payment");
    int64_t tx = 0;
    {
        // RETURNING gives the new id in the first row. The empty loop steps on until the statement
        // finishes, so the insert completes before the splits go in.
        Stmt st(db_conn(),
                "INSERT INTO transactions(date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by) "
                "VALUES(?,?,'payment',?,?,1,strftime('%s','now'),'invoice') RETURNING id");
        st.bind(1, date).bind(2, "Payment - Invoice " + inv.fields.number).bind(3, inv.fields.number);
        st.bind(4, customer);
        if (st.row()) tx = st.col_int(0);
        while (st.row()) {
        }
    }
    bool accrual = books_accrual();
    int64_t staging_account = hold ? undeposited_id() : account;
    // The staging split is inserted first, so it gets the lowest id: the split that
    // derived_split_reconciled and the re-forming leave alone. It carries the full amount
    // received.
    bool ok = tx > 0 && staging_account > 0 && doc_insert_split(tx, staging_account, received, customer);
    // The receivables split is written here only on accrual books without an overpayment; with an
    // overpayment, reform_payment_tx forms the remaining splits instead.
    if (ok && accrual && received == applied) {
        int64_t ar = receivables_id();
        ok = ar > 0 && doc_insert_split(tx, ar, -applied, customer);
    }
    ok = ok && doc_insert_payment(kInvoiceFamily, id, tx, applied);
    // The credit row is inserted before reform_payment_tx runs on the transaction. Cash books
    // without an overpayment spread the payment instead.
    if (ok && received > applied)
        ok = insert_overpayment_credit(customer, date, tx) && reform_payment_tx(tx);
    else if (ok && !accrual)
        // The newest payment: the earlier ones keep their shares.
        ok = spread_payment_tx(kInvoiceSpread, tx);
    doc_finish(audit, op, action, ok, resp, 200, invoice_answer, id);
}

// --- removing payments -------------------------------------------------------------------

void invoice_unpay(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    doc_unpay(kInvoiceFamily, invoice_answer, id, req, resp);
}

void doc_unpay(const DocFamily& fam, DocAnswer answer, int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    // Any live document passes, whatever its status, so payments can be removed from a document
    // that is no longer issued.
    if (!db_scalar_int(sql({"SELECT EXISTS(SELECT 1 FROM ", fam.documents, " WHERE id=? AND deleted_at IS NULL)"}).c_str(),
                       id, 0))
        return api_set_error(resp, 404, "not found");
    struct Payment {
        int64_t id, tx;
        bool recorded;  // a transaction made for payments, which goes when it pays nothing
    };
    std::vector<Payment> all;
    {
        // The LEFT JOIN with COALESCE treats a payment whose transaction row is missing as not
        // recorded. Rows come in payment id order.
        Stmt st(db_conn(), sql({"SELECT p.id,p.tx_id,COALESCE(t.tx_type IN ", fam.recorded_types, ",0) FROM ",
                                fam.payments, " p LEFT JOIN transactions t ON t.id=p.tx_id WHERE p.", fam.key,
                                "=? ORDER BY p.id"})
                               .c_str());
        st.bind(1, id);
        while (st.row()) all.push_back({st.col_int(0), st.col_int(1), st.col_int(2) != 0});
    }
    if (all.empty()) return api_set_error(resp, 409, fam.unpay_none);
    // payment_id 0 or absent selects every payment of the document; an id that is not among them
    // answers 404.
    int64_t payment_id = json_read_int(body, "payment_id", 0);
    std::vector<Payment> selected;
    for (const Payment& p : all)
        if (payment_id == 0 || p.id == payment_id) selected.push_back(p);
    if (selected.empty()) return api_set_error(resp, 404, "not found");
    // selected_ids is a JSON array such as "[4,7]", bound to the json_each queries below.
    std::string selected_ids = "[";
    for (const Payment& p : selected) selected_ids += (selected_ids.size() > 1 ? "," : "") + std::to_string(p.id);
    selected_ids += "]";
    std::vector<int64_t> txs;
    std::set<int64_t> recorded;
    for (const Payment& p : selected) {
        // txs lists each transaction once and is sorted afterwards, so the checks and writes visit
        // transactions in id order.
        if (std::find(txs.begin(), txs.end(), p.tx) == txs.end()) txs.push_back(p.tx);
        if (p.recorded) recorded.insert(p.tx);
    }
    std::sort(txs.begin(), txs.end());

    std::string count_sql = sql({"SELECT COUNT(*) FROM ", fam.payments, " WHERE tx_id=?"});
    // A recorded transaction that pays nothing once the selection goes is deleted below, so a
    // reconciled one is refused here.
    for (int64_t tx : txs) {
        if (!recorded.count(tx)) continue;
        Stmt st(db_conn(), sql({"SELECT EXISTS(SELECT 1 FROM ", fam.payments,
                                " WHERE tx_id=? AND id NOT IN (SELECT value FROM json_each(?)))"})
                               .c_str());
        st.bind(1, tx).bind(2, std::string_view(selected_ids));
        bool pays_others = st.row() && st.col_int(0) != 0;
        if (!pays_others && tx_reconciled(tx)) return api_set_error(resp, 409, kReconciled);
    }
    // Only families with credits can have deposits and overpayment credits tied to their payment
    // transactions.
    if (fam.credits) {
        for (int64_t tx : txs)
            if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM deposit_items WHERE payment_tx_id=?)", tx, 0))
                return api_set_error(resp, 409, kInDeposit);
        for (int64_t tx : txs)
            if (credit_used(tx)) return api_set_error(resp, 409, kCreditUsed);
    }
    for (int64_t tx : txs) {
        // A transaction is re-formed when it came from the register, or when it keeps other
        // payment rows. For example, 3 rows with 1 selected gives 3 > 1, so it is re-formed; 1 row
        // with 1 selected gives no re-forming, and the transaction is deleted instead.
        bool reformed = !recorded.count(tx) ||
                        db_scalar_int(count_sql.c_str(), tx, 0) >
                            static_cast<int64_t>(std::count_if(selected.begin(), selected.end(),
                                                               [tx](const Payment& p) { return p.tx == tx; }));
        if (reformed && derived_split_reconciled(tx)) return api_set_error(resp, 409, kReconciled);
    }
    // Removing payments re-spreads this document on cash books, which may rebuild stamped splits
    // of its other payment transactions.
    if (doc_respread_reconciled(fam, json_id_array(std::vector<int64_t>{id})))
        return api_set_error(resp, 409, kReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    std::string action = std::string(fam.name) + ".unpay";
    // The snapshot takes both the document and every transaction written below.
    DocAudit audit = doc_audit_begin(fam, std::vector<int64_t>{id}, txs, kPaymentKinds, true);
    int64_t op = open_operation(action.c_str(), fam.unpay_label);
    bool ok = true;
    {
        Stmt st(db_conn(), sql({"DELETE FROM ", fam.payments, " WHERE id IN (SELECT value FROM json_each(?))"}).c_str());
        st.bind(1, std::string_view(selected_ids));
        ok = run(st);
    }
    for (size_t i = 0; ok && i < txs.size(); i++) {
        int64_t tx = txs[i];
        // The loop runs only while ok is true, so assigning over ok here loses no earlier failure.
        if (fam.credits) ok = drop_overpayment_credit(tx);
        // The count is taken after the delete, so it counts only the payments that stay.
        bool pays_more = db_scalar_int(count_sql.c_str(), tx, 0) != 0;
        if (!ok) break;
        if (pays_more || !recorded.count(tx)) {
            // A transaction from the register stays there, its money back to review.
            ok = doc_reform_payment_tx(fam, tx);
            continue;
        }
        // Removed as the ledger removes a transaction; a credit's use made by it goes
        // with it, so that the credit is open again.
        Stmt del(db_conn(),
                 "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? AND deleted_at IS NULL");
        del.bind(1, tx);
        Stmt uses(db_conn(), "DELETE FROM credit_applications WHERE tx_id=?");
        uses.bind(1, tx);
        // Both updates run in order, and either failing sets ok false.
        ok = run(del) && run(uses);
    }
    // The document is re-spread once, after all its transactions are settled.
    ok = ok && doc_respread(fam, id);
    doc_finish(audit, op, action.c_str(), ok, resp, 200, answer, id);
}

// --- applying a transaction from the register --------------------------------------------------

void invoice_apply(const ApiRequest& req, ApiResponse& resp) { doc_apply(kInvoiceFamily, req, resp); }

void doc_apply(const DocFamily& fam, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t tx = json_read_int(body, "tx_id", 0);
    if (tx <= 0) return api_set_error(resp, 400, "tx_id required");
    int64_t tx_date = 0, tx_name = 0;
    bool name_confirmed = true, type_ok = false;
    {
        // A transaction whose review_status is set to anything other than accepted or pending
        // reads as not found, just like a deleted one.
        Stmt st(db_conn(), sql({"SELECT tx_type IN ", fam.apply_types,
                                ",date,COALESCE(name_id,0),name_reviewed FROM transactions WHERE id=? AND "
                                "deleted_at IS NULL AND (review_status IS NULL OR review_status IN "
                                "('accepted','pending'))"})
                               .c_str());
        st.bind(1, tx);
        if (!st || !st.row()) return api_set_error(resp, 404, "transaction not found");
        type_ok = st.col_int(0) != 0;
        tx_date = st.col_int(1);
        tx_name = st.col_int(2);
        name_confirmed = st.col_int(3) != 0;
    }
    if (!type_ok) return api_set_error(resp, 409, fam.apply_wrong_type);
    // The staging split carries the money: in for invoices, out for bills.
    int64_t available = 0;
    {
        // The transaction's lowest-id split is taken as its staging split, and it must sit on a
        // non-system asset or liability account.
        Stmt st(db_conn(),
                "SELECT s.amount_cents,a.type IN ('asset','liability') AND a.system_role IS NULL FROM "
                "splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? ORDER BY s.id LIMIT 1");
        st.bind(1, tx);
        if (!st || !st.row() || !st.col_int(1)) return api_set_error(resp, 409, fam.apply_no_staging);
        int64_t staging = st.col_int(0);
        // The family's spread sign decides which direction counts. available is made positive
        // either way: with sign > 0, a staging amount of -2500 gives 2500.
        if (fam.spread.sign < 0 ? staging <= 0 : staging >= 0) return api_set_error(resp, 409, fam.apply_no_staging);
        // Negating the smallest int64_t would overflow, so that value is refused before the
        // negation.
        if (staging == std::numeric_limits<int64_t>::min())
            return api_set_error(resp, 400, "withdrawal amount is outside the supported range");
        available = fam.spread.sign < 0 ? staging : -staging;
    }
    // A transaction that already pays documents of the other family cannot be applied here.
    if (db_scalar_int(sql({"SELECT EXISTS(SELECT 1 FROM ", fam.other_payments, " WHERE tx_id=?)"}).c_str(), tx, 0))
        return api_set_error(resp, 409, fam.apply_other_family);
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM deposit_items WHERE deposit_tx_id=?1 OR payment_tx_id=?1)", tx, 0))
        return api_set_error(resp, 409, "part of a deposit — remove the deposit from Payments to deposit first");
    if (fam.credits && credit_used(tx)) return api_set_error(resp, 409, kCreditUsed);
    struct Application {
        int64_t doc_id, amount;
    };
    std::vector<Application> apps;
    {
        // Each object is read whole, however long, so that no member is cut.
        JsonObjectArray it;
        // No size cap is passed, so each element is read whole.
        if (!json_array_open(it, body, "applications", std::numeric_limits<size_t>::max()))
            return api_set_error(resp, 400, "applications array required");
        std::string elem;
        // A missing key or amount reads as 0, and the loop below skips that application.
        while (json_array_next(it, elem))
            apps.push_back({json_read_int(elem.c_str(), fam.key, 0), json_read_int(elem.c_str(), "amount_cents", 0)});
    }
    bool credit_remainder = fam.credits && json_read_bool(body, "credit_remainder", 0) == 1;
    // Every document the transaction paid is re-spread with the ones it pays now.
    std::vector<int64_t> touched;
    {
        // Documents the transaction paid before the request; their payments are deleted below, so
        // they must be re-spread as well.
        Stmt st(db_conn(),
                sql({"SELECT DISTINCT ", fam.key, " FROM ", fam.payments, " WHERE tx_id=? ORDER BY ", fam.key}).c_str());
        st.bind(1, tx);
        while (st.row()) touched.push_back(st.col_int(0));
    }
    // in_question may list a document twice; it feeds only the reconciliation check and the audit
    // snapshot.
    std::vector<int64_t> in_question = touched;
    for (const Application& a : apps)
        if (a.doc_id > 0) in_question.push_back(a.doc_id);
    if (derived_split_reconciled(tx) || doc_respread_reconciled(fam, json_id_array(in_question)))
        return api_set_error(resp, 409, kReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    std::string action = std::string(fam.name) + ".apply";
    DocAudit audit = doc_audit_begin(fam, in_question, {tx}, kPaymentKinds, true);
    int64_t op = open_operation(action.c_str(), fam.apply_label);
    bool ok = true;
    {
        // The request replaces what the transaction applied before.
        Stmt st(db_conn(), sql({"DELETE FROM ", fam.payments, " WHERE tx_id=?"}).c_str());
        st.bind(1, tx);
        ok = run(st) && (!fam.credits || drop_overpayment_credit(tx));
    }
    int64_t party = 0;
    std::set<int64_t> parties;
    std::vector<int64_t> paid_now;
    std::string add_sql = sql({"UPDATE ", fam.payments, " SET amount_cents=amount_cents+? WHERE tx_id=? AND ", fam.key, "=?"});
    for (size_t i = 0; ok && i < apps.size(); i++) {
        const Application& a = apps[i];
        // Applications naming no document, no positive amount, or coming after the money runs out
        // are skipped, as are documents that are unissued, deleted or fully paid.
        if (a.doc_id <= 0 || a.amount < 1 || available <= 0) continue;
        int64_t name = issued_party(fam, a.doc_id);
        if (!name) continue;
        int64_t remaining = doc_remaining(fam, a.doc_id);
        if (remaining <= 0) continue;
        // Example with available 10000: A asks 6000 but owes 4000, so 4000 goes to A. B asks 8000
        // and owes 9000, so it gets min(8000, 9000, 6000) = 6000. Nothing is left for later
        // applications.
        int64_t amount = std::min({a.amount, remaining, available});
        // doc_remaining already counts the first row written for this document, so naming a
        // document twice can still not pay it beyond what it owes.
        if (std::find(paid_now.begin(), paid_now.end(), a.doc_id) != paid_now.end()) {
            // Named twice: one payment row per document and transaction.
            Stmt st(db_conn(), add_sql.c_str());
            st.bind(1, amount).bind(2, tx).bind(3, a.doc_id);
            ok = run(st);
        } else {
            ok = doc_insert_payment(fam, a.doc_id, tx, amount);
            paid_now.push_back(a.doc_id);
        }
        available -= amount;
        // The first document paid sets party, which receives any remainder credit and any name
        // given to the transaction.
        if (!party) party = name;
        parties.insert(name);
    }
    // When nothing was applied, the opened operation and the snapshot are rolled back with the
    // deletes and the 400 answer is sent.
    if (ok && paid_now.empty()) {
        api_txn_rollback();
        return api_set_error(resp, 400, fam.apply_none);
    }
    // The amount left unapplied is kept as an overpayment credit only on request and only in
    // credit families.
    if (ok && credit_remainder && available > 0) ok = insert_overpayment_credit(party, tx_date, tx);
    if (ok) {
        Stmt st(db_conn(), "UPDATE transactions SET review_status='accepted' WHERE id=? AND review_status='pending'");
        st.bind(1, tx);
        ok = run(st);
    }
    // The name is set only when exactly one party was paid and the transaction has no name or an
    // unconfirmed one equal to that party. It is then marked reviewed, and an unconfirmed
    // different name stays as it is.
    if (ok && parties.size() == 1 && (tx_name == 0 || (!name_confirmed && tx_name == party))) {
        Stmt st(db_conn(), "UPDATE transactions SET name_id=?,name_reviewed=1 WHERE id=?");
        st.bind(1, party).bind(2, tx);
        ok = run(st);
    }
    ok = ok && doc_reform_payment_tx(fam, tx);
    // On cash books, the old and new documents are each re-spread once, in the order of touched.
    if (ok && !books_accrual()) {
        // The cumulative shares of the documents' other payments depend on this one.
        for (int64_t doc : paid_now)
            if (std::find(touched.begin(), touched.end(), doc) == touched.end()) touched.push_back(doc);
        for (size_t i = 0; ok && i < touched.size(); i++) ok = doc_respread(fam, touched[i]);
    }
    doc_finish(audit, op, action.c_str(), ok, resp, 200, nullptr, 0);
}

// --- what a transaction pays ----------------------------------------------------------------------

void invoice_tx_applications(const ApiRequest& req, ApiResponse& resp) {
    doc_tx_applications(kInvoiceFamily, req, resp);
}

void doc_tx_applications(const DocFamily& fam, const ApiRequest& req, ApiResponse& resp) {
    // A missing or non-positive tx_id answers an empty array.
    int64_t tx = query_read_int(req.query, "tx_id", 0);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    if (tx > 0) {
        // The tax column is added only for families that give tax_sql, and a missing value reads
        // 0.
        std::string tax = fam.tax_sql ? "COALESCE(d.tax_cents,0)" : "0";
        Stmt st(db_conn(),
                sql({"SELECT p.", fam.key, ",COALESCE(d.", fam.number_column, ",''),COALESCE(n.name,''),p.amount_cents,"
                     "(SELECT COALESCE(SUM(l.amount_cents),0) FROM ", fam.lines, " l WHERE l.", fam.key, "=p.",
                     fam.key, ")+", tax.c_str(), ",(SELECT COALESCE(SUM(q.amount_cents),0) FROM ", fam.payments,
                     " q WHERE q.", fam.key, "=p.", fam.key, ") FROM ", fam.payments, " p LEFT JOIN ", fam.documents,
                     " d ON d.id=p.", fam.key, " LEFT JOIN names n ON n.id=d.name_id WHERE p.tx_id=? ORDER BY p.id"})
                    .c_str());
        st.bind(1, tx);
        for (int n = 0; st.row(); n++) {
            // remaining counts every payment of the document, and avail adds back this
            // transaction's own share. With total 10000 and 6000 paid, 2500 of it by this
            // transaction, remaining is 4000 and avail is 6500.
            long long amount = st.col_int(3), total = st.col_int(4), remaining = total - st.col_int(5);
            // A payment whose document row is gone still lists, with an empty number and party.
            api_appendf(resp, "%s{\"%s\":%lld,\"%s\":", n ? "," : "", fam.key, static_cast<long long>(st.col_int(0)),
                        fam.number_key);
            api_append_json_string(resp, st.col_text(1));
            api_appendf(resp, ",\"%s\":", fam.party_key);
            api_append_json_string(resp, st.col_text(2));
            api_appendf(resp,
                        ",\"amount_cents\":%lld,\"total_cents\":%lld,\"remaining_cents\":%lld,\"avail_cents\":%lld}",
                        amount, total, remaining, amount + remaining);
        }
    }
    api_append_raw(resp, "]");
}

}  // namespace kesta
