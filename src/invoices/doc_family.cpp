/*
 * Defines the invoice and bill family descriptors. The shared document code splices their table
 * names, column names, SQL lists and refusal texts into its queries and answers, so each entry
 * must match the schema of its own family.
 */
#include "invoices/doc_family.h"

namespace kesta {

// Invoices take their tax from the stored tax_cents, meet the "ar" account and turn credits and
// products on; "bill_payments" is the table checked to refuse a transaction that bills already
// use.
const DocFamily kInvoiceFamily = {
    "invoice", "invoices", "invoice_lines", "invoice_payments", "invoice_id", "invoice_line", "invoice_payment",
    "number", "issue_date", "sent", "SELECT tax_cents FROM invoices WHERE id=?", "ar", "income",
    "('payment','credit_apply')",
    "('ar','sales_tax_payable','customer_credits','undeposited','uncat_income','uncat_expense')", kInvoiceSpread,
    true, true,
    // texts
    "customer_name", "number", "('income','payment')", "only an income transaction can be applied to invoices",
    "transaction does not have an incoming balance-sheet staging split",
    "transaction is already used by accounts payable", "bill_payments", "no applicable invoices",
    "Applied deposit to invoices", "invoice has no payments to undo", "Removed invoice payment"};

// Bills have a null tax_sql, so issuing, posting kinds and fingerprints leave tax out; credits and
// products are off, so the two credit audit scopes stay empty.
const DocFamily kBillFamily = {
    "bill", "bills", "bill_lines", "bill_payments", "bill_id", "bill_line", "bill_payment", "ref", "bill_date",
    "posted", nullptr, "ap", "expense", "('bill_payment')", "('ap','uncat_income','uncat_expense')", kBillSpread,
    false, false,
    // texts
    "vendor_name", "ref", "('expense','bill_payment')", "only an expense transaction can be applied to bills",
    "transaction does not have an outgoing balance-sheet staging split",
    "transaction is already used by accounts receivable", "invoice_payments", "no applicable bills",
    "Applied withdrawal to bills", "bill has no payments to undo", "Removed bill payment"};

}  // namespace kesta
