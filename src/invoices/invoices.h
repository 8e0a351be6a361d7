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
struct DocConversion {
    int posted = 0;
    int reformed = 0;
};
using InvoiceConversion = DocConversion;
// 0, or -1 on a failed write.
int invoice_post_all_issued(InvoiceConversion& out);

// --- any family of documents (invoices, bills) -----------------------------------

struct DocFamily;

int64_t doc_line_total(const DocFamily& fam, int64_t id);
int64_t doc_paid_cents(const DocFamily& fam, int64_t id);
// As invoice_write_lines, for the family's lines (a bill line keeps no
// product or taxable flag).
bool doc_write_lines(const DocFamily& fam, int64_t doc_id, const std::vector<DocumentLine>& lines);
// The same for any table of priced lines (estimates, credit memos): its name,
// the column naming the document, the audit entity, and whether it keeps
// product_id and taxable. Names come from code, never from input.
struct DocLineTable {
    const char* table;
    const char* key;
    const char* entity;
    bool products;
};
bool doc_write_lines(const DocLineTable& t, int64_t doc_id, const std::vector<DocumentLine>& lines);

// What a posting transaction says besides its amounts.
struct PostingText {
    int64_t date = 0;
    std::string memo, reference;
    int64_t name_id = 0;
    int64_t tax_cents = 0;  // invoices: the tax split and its memo
    std::string tax_memo;
};

// The system account the family posts to (receivables or payables), created
// when missing; 0 on failure.
int64_t doc_role_account(const DocFamily& fam);
// As invoice_post and invoice_refresh_posting, for any family.
int64_t doc_post(const DocFamily& fam, int64_t doc_id, const PostingText& t);
// How a document posts, for documents outside the families (credit memos):
// the lines it reads, the transaction's type and review label, the system
// account that takes the total, and the sign of the line and tax splits (the
// role split carries the total with the other sign). Answers as invoice_post.
struct PostingForm {
    const char* lines;        // "credit_lines"; names come from code, never from input
    const char* key;          // "credit_id"
    const char* tx_type;      // "credit_memo"
    const char* reviewed_by;  // "credit"
    int64_t role_account;     // 0: it could not be made, which fails the posting
    int64_t sign;
};
int64_t doc_post(const PostingForm& form, int64_t doc_id, const PostingText& t);
bool doc_refresh_posting(const DocFamily& fam, int64_t doc_id, int64_t tx_id, const PostingText& t);
// Keeping an issued document's posting in step with an edit.
struct DocPoster {
    int64_t (*post)(int64_t doc_id);                    // as invoice_post
    bool (*refresh)(int64_t doc_id, int64_t tx_id);     // as invoice_refresh_posting
};
// Fingerprints taken before the edit's writes.
struct DocEditCheck {
    uint64_t post_print = 0, cash_print = 0;
};
DocEditCheck doc_edit_check_begin(const DocFamily& fam, int64_t doc_id);
struct DocEditState {
    bool posted = false;        // issued on accrual books: the posting follows the document
    int64_t post_tx_id = 0;     // the posting before the edit (0: none)
    bool date_changed = false;  // the document's date, which is the posting's
    int64_t paid = 0;           // payments applied to it
    const char* cash_lock;      // the family's refusal of a change to lines with payments
};
// After the edit's writes: refreshes the posting in place when the posted
// amounts are unchanged, else posts anew and removes the old posting; a
// reconciled posting may change neither amounts nor date, and on cash books
// lines carrying payments may not change. Returns the 409 refusal text
// (the caller rolls back) or null; ok turns false on a failed write.
const char* doc_edit_keep_posting(const DocFamily& fam, const DocPoster& poster, int64_t doc_id,
                                  const DocEditCheck& before, const DocEditState& state, bool& ok);

// As invoice_post_all_issued: `post` posts one document of the family and
// answers as invoice_post does.
int doc_post_all_issued(const DocFamily& fam, int64_t (*post)(int64_t), DocConversion& out);

}  // namespace kesta
