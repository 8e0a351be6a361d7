// Accounts the system itself uses, found by role and created when missing;
// the bookkeeping method (cash or accrual books) and its lock; the document
// lock that keeps transactions posted from documents out of ordinary editors.
#pragma once

#include <cstdint>

namespace kesta {

// Makes sure every role the current method needs has an account. Failures are
// written to standard error and otherwise ignored. Returns 0.
int ensure_system_accounts();

// Cached after the first lookup that finds one; 0 when missing.
int64_t uncat_expense_id();
int64_t uncat_income_id();
// Forgets the cached ids (on close, revalidation and reset).
void system_accounts_clear_cache();

// The account with the role, created on demand; 0 when the insert fails.
int64_t receivables_id();
int64_t payables_id();
int64_t undeposited_id();
int64_t customer_credits_id();
int64_t sales_tax_payable_id();

// True when the transaction posts a live overpayment credit of a customer.
bool live_overpayment_credit(int64_t tx_id);
// Where the income of a receipt goes: the customer credits account for the
// posting of a live overpayment credit, else uncategorized income.
int64_t income_account_for_receipt(int64_t tx_id);

// The account holding role, or 0 (never creates it).
int64_t role_account_id(const char* role);
// Sum of the splits of live transactions on the role's account.
int64_t role_balance(const char* role);

bool books_accrual();
bool reports_on_accrual();
// True once an invoice or bill is posted or issued, or any document payment exists.
bool bookkeeping_locked();

// Null when the transaction may be edited; else the reason it may not. The
// strict checks also protect deposits, credits and payments applied to documents.
const char* document_lock(int64_t tx_id, bool strict);

}  // namespace kesta
