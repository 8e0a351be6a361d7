// System accounts by role, the bookkeeping method and the document lock.

#include "db/system_accounts.h"

#include <cstdio>
#include <cstring>

#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// A role with the name and type its account gets when the role has to be created.
struct RoleAccount {
    const char* role;
    const char* name;
    const char* type;
};

// ensure_system_accounts creates only the first seven roles, and only under accrual books for the
// last three of those; sales_tax_payable is created only when sales_tax_payable_id asks for it.
const RoleAccount kRoles[] = {
    {"uncat_expense", "Uncategorized Expense", "expense"},
    {"uncat_income", "Uncategorized Income", "income"},
    {"retained_earnings", "Retained Earnings", "equity"},
    {"undeposited", "Payments to deposit", "asset"},
    {"ar", "Accounts Receivable", "asset"},
    {"ap", "Accounts Payable", "liability"},
    {"customer_credits", "Customer credits", "liability"},
    {"sales_tax_payable", "Sales Tax Payable", "liability"},
};

// Linear search by exact role text. It returns null for a role not in kRoles, and its callers
// dereference the result, so only listed roles may be passed.
const RoleAccount* role_of(const char* role) {
    for (const RoleAccount& r : kRoles)
        if (strcmp(r.role, role) == 0) return &r;
    return nullptr;
}

// Ids found by cached(). 0 means not looked up yet or missing; system_accounts_clear_cache resets
// them.
int64_t g_uncat_expense = 0;
int64_t g_uncat_income = 0;

// With a null argument it prints the connection's latest SQLite error message.
void report(const char* what) {
    fprintf(stderr, "db ensure_system_accounts: %s\n", what ? what : sqlite3_errmsg(db_conn()));
}

// When the insert changes no row (OR IGNORE skipped it), the id comes from the account already
// holding the role, which is 0 if none does. A failed prepare or step also gives 0.
int64_t insert_role_account(const RoleAccount& r) {
    Stmt st(db_conn(), "INSERT OR IGNORE INTO accounts(name,type,system_role) VALUES(?,?,?)");
    if (!st) return 0;
    st.bind(1, r.name).bind(2, r.type).bind(3, r.role);
    if (st.step() != SQLITE_DONE) return 0;
    return sqlite3_changes(db_conn()) ? sqlite3_last_insert_rowid(db_conn()) : role_account_id(r.role);
}

// Gives the role to an existing top-level account of the role's exact name and
// type, or creates the account.
void adopt_or_insert(const RoleAccount& r) {
    // A role that is already held keeps its account; nothing is adopted or inserted.
    if (role_account_id(r.role)) return;
    // Adopts the lowest-id account matching the role's name and type exactly that has no parent
    // and no role yet, so a user's same-named subaccount is never taken.
    Stmt st(db_conn(),
            "UPDATE accounts SET system_role=? WHERE id=(SELECT id FROM accounts WHERE name=? AND type=? "
            "AND parent_id IS NULL AND system_role IS NULL ORDER BY id LIMIT 1)");
    if (st) {
        st.bind(1, r.role).bind(2, r.name).bind(3, r.type);
        if (st.step() != SQLITE_DONE) report(nullptr);
    }
    // An insert happens only when no account was adopted, including when the update itself failed.
    if (!role_account_id(r.role) && !insert_role_account(r)) report(nullptr);
}

int64_t on_demand(const char* role) {
    int64_t id = role_account_id(role);
    // role must be one of kRoles, since role_of's result is dereferenced.
    return id ? id : insert_role_account(*role_of(role));
}

int64_t cached(int64_t& slot, const char* role) {
    // A missing account (0) is not stored, so every later call looks it up again until one exists.
    if (!slot) slot = role_account_id(role);
    return slot;
}

}  // namespace

int64_t role_account_id(const char* role) {
    Stmt st(db_conn(), "SELECT id FROM accounts WHERE system_role=? LIMIT 1");
    if (!st) return 0;
    st.bind(1, role);
    return st.row() ? st.col_int(0) : 0;
}

int ensure_system_accounts() {
    bool accrual = books_accrual();
    int needed = accrual ? 7 : 4;
    // The -1 default separates a failed query from a count of 0.
    int64_t present = db_scalar_int(
        accrual ? "SELECT COUNT(DISTINCT system_role) FROM accounts WHERE system_role IN "
                  "('uncat_expense','uncat_income','retained_earnings','undeposited','ar','ap','customer_credits')"
                : "SELECT COUNT(DISTINCT system_role) FROM accounts WHERE system_role IN "
                  "('uncat_expense','uncat_income','retained_earnings','undeposited')",
        -1);
    if (present < 0) {
        report(nullptr);
        return 0;
    }
    // Fast path: with accrual books and all seven roles present, 7 == 7 and nothing is checked one
    // by one. With six present, every role is checked and only the missing one is adopted or
    // inserted.
    if (present == needed) return 0;
    // The two uncategorized accounts are always inserted, never adopted from existing accounts of
    // the same name.
    for (const char* role : {"uncat_expense", "uncat_income"})
        if (!role_account_id(role) && !insert_role_account(*role_of(role))) report(nullptr);
    adopt_or_insert(*role_of("retained_earnings"));
    adopt_or_insert(*role_of("undeposited"));
    if (accrual)
        for (const char* role : {"ar", "ap", "customer_credits"}) adopt_or_insert(*role_of(role));
    return 0;
}

int64_t uncat_expense_id() { return cached(g_uncat_expense, "uncat_expense"); }
int64_t uncat_income_id() { return cached(g_uncat_income, "uncat_income"); }

void system_accounts_clear_cache() {
    g_uncat_expense = 0;
    g_uncat_income = 0;
}

int64_t receivables_id() { return on_demand("ar"); }
int64_t payables_id() { return on_demand("ap"); }
int64_t undeposited_id() { return on_demand("undeposited"); }
int64_t customer_credits_id() { return on_demand("customer_credits"); }
int64_t sales_tax_payable_id() { return on_demand("sales_tax_payable"); }

bool live_overpayment_credit(int64_t tx_id) {
    // EXISTS yields 0 or 1; a failed statement also counts as false.
    return db_scalar_int("SELECT EXISTS(SELECT 1 FROM customer_credits WHERE post_tx_id=? AND kind='overpayment' AND "
                         "deleted_at IS NULL)",
                         tx_id, 0) != 0;
}

int64_t income_account_for_receipt(int64_t tx_id) {
    return live_overpayment_credit(tx_id) ? customer_credits_id() : uncat_income_id();
}

int64_t role_balance(const char* role) {
    Stmt st(db_conn(),
            "SELECT COALESCE(SUM(sp.amount_cents),0) FROM splits sp JOIN accounts a ON a.id=sp.account_id "
            "JOIN transactions t ON t.id=sp.tx_id WHERE a.system_role=? AND t.deleted_at IS NULL");
    if (!st) return 0;
    st.bind(1, role);
    return st.row() ? st.col_int(0) : 0;
}

bool books_accrual() {
    char value[16];
    // A missing setting counts as cash books.
    return settings_get("bookkeeping", value, sizeof value) && strcmp(value, "accrual") == 0;
}

bool reports_on_accrual() {
    char value[16];
    // Cash books always report on cash. Accrual books report on accrual unless report_basis is
    // exactly "cash".
    return books_accrual() && !(settings_get("report_basis", value, sizeof value) && strcmp(value, "cash") == 0);
}

bool bookkeeping_locked() {
    // Payment rows are counted without any deleted_at test, so once any payment row exists the
    // method stays locked.
    return db_scalar_int(
               "SELECT EXISTS(SELECT 1 FROM invoices WHERE deleted_at IS NULL AND "
               "(post_tx_id IS NOT NULL OR status NOT IN ('draft','void'))) "
               "OR EXISTS(SELECT 1 FROM bills WHERE deleted_at IS NULL AND "
               "(post_tx_id IS NOT NULL OR status NOT IN ('draft','void'))) "
               "OR EXISTS(SELECT 1 FROM invoice_payments) OR EXISTS(SELECT 1 FROM bill_payments)",
               0) != 0;
}

const char* document_lock(int64_t tx_id, bool strict) {
    Stmt st(db_conn(), "SELECT tx_type FROM transactions WHERE id=?");
    // An unknown or unreadable transaction gives null, as if it may be edited.
    if (!st) return nullptr;
    st.bind(1, tx_id);
    if (!st.row()) return nullptr;
    // type points into the statement's row, so it is read only while st is in scope and is not
    // stepped again.
    const char* type = st.col_text(0);
    auto is = [type](const char* t) { return strcmp(type, t) == 0; };
    if (is("invoice") || is("payment")) return "posted from an invoice — change it from the Invoices tab";
    if (is("bill") || is("bill_payment")) return "posted from a bill — change it from the Bills tab";
    if (is("deposit")) return "a deposit of held payments — remove it from Payments to deposit";
    if (is("credit_memo") || is("credit_apply") || is("credit_refund"))
        return "posted from a customer credit — change it from the Invoices tab";
    // Without strict, only the transaction's own type can lock it.
    if (!strict) return nullptr;
    // One statement for the four ties, in the order their reasons take: bulk
    // actions ask this of every selected transaction.
    switch (db_scalar_int("SELECT CASE "
                          "WHEN EXISTS(SELECT 1 FROM deposit_items WHERE deposit_tx_id=?1 OR payment_tx_id=?1) THEN 1 "
                          "WHEN EXISTS(SELECT 1 FROM customer_credits WHERE post_tx_id=?1 AND deleted_at IS NULL) THEN 2 "
                          "WHEN EXISTS(SELECT 1 FROM invoice_payments WHERE tx_id=?1) THEN 3 "
                          "WHEN EXISTS(SELECT 1 FROM bill_payments WHERE tx_id=?1) THEN 4 ELSE 0 END",
                          tx_id, 0)) {
        // The CASE takes the first tie that matches. A payment that is both in a deposit and
        // applied to an invoice gives 1, the deposit reason.
        case 1: return "part of a deposit — remove the deposit from Payments to deposit first";
        case 2: return "kept as a customer credit — change it from the Invoices tab";
        case 3: return "applied to an invoice — change it from the Invoices tab";
        case 4: return "applied to a bill — change it from the Bills tab";
        default: return nullptr;
    }
}

}  // namespace kesta
