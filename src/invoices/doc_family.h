// What tells one family of payable documents from another. Invoices and bills
// share their line arithmetic, posting and its refresh, the forms of their
// payment transactions and the refusals that guard them; everything that
// differs between the two is named here.
#pragma once

#include "reports/cash_spread.h"

namespace kesta {

struct DocFamily {
    const char* name;            // "invoice": audit entity, reviewed_by, action prefix
    const char* documents;       // "invoices"
    const char* lines;           // "invoice_lines"
    const char* payments;        // "invoice_payments"
    const char* key;             // "invoice_id", the column naming the document
    const char* line_entity;     // "invoice_line"
    const char* payment_entity;  // "invoice_payment"
    const char* number_column;   // "number"
    const char* date_column;     // "issue_date"
    const char* issued_status;   // "sent": the status that is posted and takes payments
    const char* tax_sql;         // the document's tax (bound to its id), or null
    const char* role;            // "ar": the system account the posting and payments meet
    const char* line_type;       // "income": the type every line's account has
    const char* recorded_types;  // SQL list of the tx_types made for payments, which go with them
    const char* account_roles;   // SQL list of the system roles its changes may create
    const SpreadKind& spread;    // its cash spreading; spread.sign orients every amount
    bool credits;                // overpayment credits, held payments and deposits
    bool products;               // lines carry product_id and taxable

    // Texts of the shared payment routes.
    const char* party_key;          // "customer_name" in tx-applications rows
    const char* number_key;         // "number" in tx-applications rows
    const char* apply_types;        // SQL list of the tx_types that may be applied
    const char* apply_wrong_type;   // 409 for any other type
    const char* apply_no_staging;   // 409 without a staging split of the right direction
    const char* apply_other_family; // 409 when the other family uses the transaction
    const char* other_payments;     // the other family's payments table
    const char* apply_none;         // 400 when nothing could be applied
    const char* apply_label;        // audit label of "<name>.apply"
    const char* unpay_none;         // 409 when the document has no payments
    const char* unpay_label;        // audit label of "<name>.unpay"
};

extern const DocFamily kInvoiceFamily;
extern const DocFamily kBillFamily;

}  // namespace kesta
