// Invoice documents as other features use them: storing a draft and its
// lines, and the posting transaction an issued invoice puts on accrual books.
// The routes live in invoice_routes.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "invoices/document_lines.h"

namespace kesta {

// The header columns a request sets.
struct InvoiceFields {
    std::string number, terms, memo, bill_to, po_number;
    int64_t name_id = 0;
    int64_t issue_date = 0;
    int64_t due_date = 0;  // 0: none
    int64_t estimate_id = 0;  // 0: none
};

// An invoice as stored (live rows only).
struct InvoiceRow {
    InvoiceFields fields;
    std::string status;
    int64_t id = 0;
    int64_t post_tx_id = 0;
    TaxSnapshot tax;
};

// False when the invoice is missing or deleted.
bool invoice_find(int64_t id, InvoiceRow& out);
// Sum of the line amounts; sum of the payments applied.
int64_t invoice_line_total(int64_t id);
int64_t invoice_paid_cents(int64_t id);

// The next invoice number after last_invoice_number ("1000" for the first).
std::string invoice_next_number();

// Replaces all lines of the invoice with lines, in their order, under ids no
// row or recorded change has used. False on a failed write.
bool invoice_write_lines(int64_t invoice_id, const std::vector<DocumentLine>& lines);

// Inserts a draft with its lines and stores its number as last_invoice_number
// (recorded on operation op). The number must already be filled. Returns the
// new id, or 0 on a failed write. The caller holds the request transaction
// and the invoice audit snapshot.
int64_t invoice_insert_draft(int64_t op, const char* action, const InvoiceFields& f,
                             const std::vector<DocumentLine>& lines, const TaxSnapshot& tax);

// --- posting (accrual books) ----------------------------------------------------

// Posts the invoice as it stands to receivables. Returns the new transaction
// id, 0 when there is nothing to post (total <= 0), -1 on a failed write.
int64_t invoice_post(int64_t invoice_id);
// Brings the posting transaction's date, texts, customer and split memos in
// line with the invoice whose posted amounts are unchanged. False on failure.
bool invoice_refresh_posting(int64_t invoice_id, int64_t tx_id);
// Takes a posting off the books the way the ledger deletes a transaction
// (deleted_at set; its splits stay with it). False on failure.
bool invoice_remove_posting(int64_t tx_id);
// True when a split of the transaction is stamped by a reconciliation.
bool tx_reconciled(int64_t tx_id);

// For the conversion to accrual books (which has set the method already):
// posts every issued invoice that has no posting, oldest first, and re-forms
// the transactions that pay invoices in accrual form.
struct InvoiceConversion {
    int posted = 0;
    int reformed = 0;
};
// 0, or -1 on a failed write.
int invoice_post_all_issued(InvoiceConversion& out);

}  // namespace kesta
