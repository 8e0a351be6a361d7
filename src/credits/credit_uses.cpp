// What happens to a credit's money: a deposit in the register kept as a
// customer credit, credits applied to the customer's open invoices, a refund
// paid out of a bank account, and the removal of any of those uses.
//
// A use is a transaction of its own with a credit_applications row: applying
// makes a 'credit_apply' transaction that pays the invoice like a payment
// (receivables on accrual books, the invoice's lines on cash books) with the
// money taken from customer credits; a refund takes it from customer credits
// to the bank account.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "credits/credits.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "invoices/doc_family.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

constexpr const char* kBadDate = "date must be a calendar date from 19000101 to 29991231";
constexpr size_t kApplicationsMax = 128;

bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// The request's date, today when absent or 0; false when it is no calendar
// date the ledger accepts.
bool read_date(const char* body, int64_t& date) {
    date = json_read_int(body, "date", 0);
    if (date == 0) date = credit_today();
    return tx_date_valid(date);
}

// An account money can be paid from or into: asset or liability, no system role.
bool bank_account(int64_t id) {
    return id > 0 && db_scalar_int("SELECT EXISTS(SELECT 1 FROM accounts WHERE id=? AND type IN ('asset','liability') "
                                   "AND system_role IS NULL)",
                                   id, 0) != 0;
}

// A use's transaction, marked reviewed as made by a credit. 0 on failure.
int64_t insert_use_tx(int64_t date, const std::string& memo, const char* type, const std::string& reference,
                      int64_t name_id) {
    Stmt st(db_conn(),
            "INSERT INTO transactions(date,memo,tx_type,reference,name_id,name_reviewed,reviewed_at,reviewed_by) "
            "VALUES(?,?,?,?,?,1,strftime('%s','now'),'credit') RETURNING id");
    st.bind(1, date).bind(2, memo).bind(3, type).bind(4, reference).bind(5, name_id);
    int64_t tx = st && st.row() ? st.col_int(0) : 0;
    while (st && st.row()) {
    }
    return tx;
}

bool insert_application(int64_t credit, int64_t tx, int64_t amount) {
    Stmt st(db_conn(), "INSERT INTO credit_applications(id,credit_id,tx_id,amount_cents) VALUES(?,?,?,?)");
    st.bind(1, audit_fresh_id("credit_applications", "credit_application")).bind(2, credit).bind(3, tx);
    st.bind(4, amount);
    return run(st);
}

// What the invoice still owes when it is issued and live, else 0; its
// customer and number when it is.
int64_t invoice_open(int64_t id, InvoiceRow& inv) {
    if (!invoice_find(id, inv) || inv.status != "sent") return 0;
    return invoice_line_total(id) + inv.tax.tax_cents - invoice_paid_cents(id);
}

}  // namespace

// --- a deposit kept as a credit ----------------------------------------------------------

void credit_receive(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t tx = json_read_int(body, "tx_id", 0);
    int64_t date = 0, tx_name = 0;
    bool transfer = false;
    {
        Stmt st(db_conn(),
                "SELECT date,COALESCE(name_id,0),transfer_id IS NOT NULL OR EXISTS(SELECT 1 FROM splits WHERE "
                "tx_id=t.id AND is_transfer_split<>0) FROM transactions t WHERE id=? AND deleted_at IS NULL AND "
                "(review_status IS NULL OR review_status IN ('accepted','pending'))");
        st.bind(1, tx);
        if (tx <= 0 || !st || !st.row()) return api_set_error(resp, 404, "transaction not found");
        date = st.col_int(0);
        tx_name = st.col_int(1);
        transfer = st.col_int(2) != 0;
    }
    int64_t customer = json_read_int(body, "name_id", 0);
    if (customer <= 0) return api_set_error(resp, 400, "name_id (customer) required");
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM names WHERE id=?)", customer, 0))
        return api_set_error(resp, 400, "customer not found");
    {
        Stmt st(db_conn(),
                "SELECT s.amount_cents>0 AND a.type IN ('asset','liability') AND a.system_role IS NULL FROM splits s "
                "JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? ORDER BY s.id LIMIT 1");
        st.bind(1, tx);
        if (!st || !st.row() || !st.col_int(0))
            return api_set_error(resp, 409, "only money coming into a bank account can be a customer credit");
    }
    if (document_lock(tx, true) || transfer ||
        db_scalar_int("SELECT EXISTS(SELECT 1 FROM customer_credits WHERE post_tx_id=? AND deleted_at IS NULL)", tx, 0))
        return api_set_error(resp, 409,
                             "the transaction already pays invoices or bills, or is a deposit, transfer, or credit");
    if (db_scalar_int("SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=?1 AND reconciliation_id IS NOT NULL AND "
                      "id<>(SELECT MIN(id) FROM splits WHERE tx_id=?1))",
                      tx, 0))
        return api_set_error(resp, 409, kCreditReconciled);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.receive";
    CreditAudit audit = credit_audit_begin({}, {}, {tx});
    int64_t op = open_operation(action, "Received a customer credit");
    int64_t id = audit_fresh_id("customer_credits", "customer_credit");
    Stmt ins(db_conn(),
             "INSERT INTO customer_credits(id,kind,name_id,status,issue_date,post_tx_id) "
             "VALUES(?,'overpayment',?,'issued',?,?)");
    ins.bind(1, id).bind(2, customer).bind(3, date).bind(4, tx);
    bool ok = run(ins);
    if (ok) {
        Stmt st(db_conn(), "UPDATE transactions SET review_status='accepted' WHERE id=? AND review_status='pending'");
        st.bind(1, tx);
        ok = run(st);
    }
    if (ok && tx_name == 0) {
        Stmt st(db_conn(), "UPDATE transactions SET name_id=?,name_reviewed=1 WHERE id=?");
        st.bind(1, customer).bind(2, tx);
        ok = run(st);
    }
    // Its money moves from wherever it was categorized to customer credits.
    ok = ok && reform_payment_tx(tx);
    credit_finish(audit, op, action, ok, resp, 201, id);
}

// --- applying credits to invoices ----------------------------------------------------------

void credit_apply(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    struct Application {
        int64_t credit, invoice, amount;
    };
    std::vector<Application> apps;
    {
        // Each object is read whole, however long, so that no member is cut.
        JsonObjectArray it;
        if (!json_array_open(it, body, "applications", kApplicationsMax))
            return api_set_error(resp, 400, "applications array required");
        std::string elem;
        while (json_array_next(it, elem)) {
            Application a{json_read_int(elem.c_str(), "credit_id", 0), json_read_int(elem.c_str(), "invoice_id", 0),
                          json_read_int(elem.c_str(), "amount_cents", 0)};
            if (a.credit > 0 && a.invoice > 0 && a.amount > 0) apps.push_back(a);
        }
    }
    if (apps.empty()) return api_set_error(resp, 400, "applications required");
    int64_t date = 0;
    if (!read_date(body, date)) return api_set_error(resp, 400, kBadDate);
    std::vector<int64_t> credits, invoices;
    for (const Application& a : apps) {
        CreditRow c;
        InvoiceRow inv;
        if (!credit_find(a.credit, c) || credit_open_cents(a.credit) < 1)
            return api_set_error(resp, 409, "a credit has nothing left to apply");
        if (invoice_open(a.invoice, inv) < 1) return api_set_error(resp, 409, "an invoice is not open");
        if (c.name_id != inv.fields.name_id)
            return api_set_error(resp, 409, "a credit pays only its own customer's invoices");
        credits.push_back(a.credit);
        invoices.push_back(a.invoice);
    }

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.apply";
    CreditAudit audit = credit_audit_begin(credits, invoices, {});
    int64_t op = open_operation(action, "Applied customer credit");
    bool ok = true, applied = false;
    for (size_t i = 0; ok && i < apps.size(); i++) {
        const Application& a = apps[i];
        // Both read afresh: earlier applications of this request count.
        CreditRow c;
        InvoiceRow inv;
        ok = credit_find(a.credit, c);
        int64_t amount = std::min({a.amount, credit_open_cents(a.credit), invoice_open(a.invoice, inv)});
        if (!ok || amount <= 0) continue;
        int64_t customer = inv.fields.name_id;
        int64_t tx = insert_use_tx(date, credit_label(c) + " - Invoice " + inv.fields.number, "credit_apply",
                                   inv.fields.number, customer);
        int64_t credits_account = customer_credits_id();
        ok = tx > 0 && credits_account > 0 && doc_insert_split(tx, credits_account, amount, customer) &&
             doc_insert_payment(kInvoiceFamily, a.invoice, tx, amount) && insert_application(a.credit, tx, amount) &&
             reform_payment_tx(tx) && invoice_respread(a.invoice);
        applied = true;
    }
    if (ok && !applied) return credit_refuse_after_writes(resp, 409, "nothing to apply");
    credit_finish(audit, op, action, ok, resp, 200, 0);
}

// --- refunds ----------------------------------------------------------------------------------

void credit_refund(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    CreditRow c;
    if (!credit_find(id, c)) return api_set_error(resp, 404, "not found");
    int64_t open = credit_open_cents(id);
    if (open <= 0) return api_set_error(resp, 409, "the credit has nothing left to refund");
    int64_t account = json_read_int(body, "account_id", 0);
    if (!bank_account(account)) return api_set_error(resp, 400, "account_id (bank account) required");
    // 0 or absent refunds everything; more than is open is cut to it.
    int64_t requested = json_read_int(body, "amount_cents", 0);
    int64_t amount = requested != 0 && requested < open ? requested : open;
    if (amount <= 0) return api_set_error(resp, 400, "amount_cents must be positive");
    int64_t date = 0;
    if (!read_date(body, date)) return api_set_error(resp, 400, kBadDate);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.refund";
    CreditAudit audit = credit_audit_begin({id}, {}, {});
    int64_t op = open_operation(action, "Refunded customer credit");
    int64_t tx = insert_use_tx(date, "Refund - " + credit_label(c), "credit_refund", "", c.name_id);
    int64_t credits_account = customer_credits_id();
    bool ok = tx > 0 && credits_account > 0 && doc_insert_split(tx, account, -amount, c.name_id) &&
              doc_insert_split(tx, credits_account, amount, c.name_id) && insert_application(id, tx, amount);
    credit_finish(audit, op, action, ok, resp, 200, id);
}

// --- removing a use --------------------------------------------------------------------------

void credit_remove_use(int64_t id, int64_t tx, const ApiRequest&, ApiResponse& resp) {
    {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM credit_applications a JOIN customer_credits c ON c.id=a.credit_id "
                "WHERE a.credit_id=? AND a.tx_id=? AND c.deleted_at IS NULL)");
        st.bind(1, id).bind(2, tx);
        if (!st || !st.row() || !st.col_int(0)) return api_set_error(resp, 404, "not found");
    }
    if (tx_reconciled(tx)) return api_set_error(resp, 409, kCreditReconciled);
    int64_t invoice = 0, payment = 0;
    {
        Stmt st(db_conn(), "SELECT invoice_id,id FROM invoice_payments WHERE tx_id=? ORDER BY id LIMIT 1");
        st.bind(1, tx);
        if (st && st.row()) {
            invoice = st.col_int(0);
            payment = st.col_int(1);
        }
    }
    // Cash books: the invoice's later payments take new shares of its lines,
    // which must not take a reconciliation's stamp away.
    if (invoice && !books_accrual()) {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM invoice_payments p JOIN splits s ON s.tx_id=p.tx_id WHERE "
                "p.invoice_id=?1 AND p.id>?2 AND s.reconciliation_id IS NOT NULL AND "
                "s.id<>(SELECT MIN(id) FROM splits WHERE tx_id=p.tx_id))");
        st.bind(1, invoice).bind(2, payment);
        if (st.row() && st.col_int(0)) return api_set_error(resp, 409, kCreditReconciled);
    }

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "credit.unapply";
    CreditAudit audit = credit_audit_begin({id}, {invoice}, {tx});
    int64_t op = open_operation(action, "Removed a customer credit's use");
    // Removed as the ledger removes a transaction; its use and the payment it
    // made go with it.
    Stmt payments(db_conn(), "DELETE FROM invoice_payments WHERE tx_id=?");
    payments.bind(1, tx);
    Stmt uses(db_conn(), "DELETE FROM credit_applications WHERE tx_id=?");
    uses.bind(1, tx);
    bool ok = run(payments) && run(uses) && invoice_remove_posting(tx);
    if (ok && invoice) ok = invoice_respread(invoice);
    credit_finish(audit, op, action, ok, resp, 200, id);
}

}  // namespace kesta
