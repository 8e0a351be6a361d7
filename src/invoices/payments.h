// Money received against invoices: recording a payment, applying a deposit
// already in the register, removing payments, and the form a payment
// transaction takes on each bookkeeping basis.
//
// A payment transaction's lowest split, the staging split, is the money
// received; every other split is derived from its applications and rebuilt
// whenever they change.
#pragma once

#include <cstdint>
#include <string>

#include "api/records.h"

namespace kesta {

// Rebuilds the derived splits of a transaction that pays invoices: on accrual
// books receivables minus what it applies and any leftover on uncategorized
// expense, customer credits or uncategorized income; on cash books the
// invoices' lines (cash spreading). Sets its review state. False on failure.
bool reform_payment_tx(int64_t tx_id);

// Cash books: re-spreads every payment transaction of the invoice, whose
// cumulative shares depend on one another. Nothing on accrual books.
bool invoice_respread(int64_t invoice_id);

// Re-forms every distinct transaction that pays an invoice, in ascending id
// order. Returns how many, or -1 on failure. The caller holds the transaction.
int invoice_reform_all_payments();

// --- any family of documents (invoices, bills) ---------------------------------

struct DocFamily;
// As the three above, for the family's payments.
bool doc_reform_payment_tx(const DocFamily& fam, int64_t tx_id);
bool doc_respread(const DocFamily& fam, int64_t doc_id);
int doc_reform_all_payments(const DocFamily& fam);

// Answers a full document with status (it must exist).
using DocAnswer = void (*)(ApiResponse& resp, uint32_t status, int64_t id);

// The routes both families share: removing a document's payments (answered
// with the full document), applying a transaction from the register to
// documents, and listing what a transaction pays.
void doc_unpay(const DocFamily& fam, DocAnswer answer, int64_t doc_id, const ApiRequest& req, ApiResponse& resp);
void doc_apply(const DocFamily& fam, const ApiRequest& req, ApiResponse& resp);
void doc_tx_applications(const DocFamily& fam, const ApiRequest& req, ApiResponse& resp);

// Shared pieces of a family's own payment route.
// A split at a fresh id; a payment row at a fresh id.
bool doc_insert_split(int64_t tx, int64_t account, int64_t amount, int64_t name_id);
bool doc_insert_payment(const DocFamily& fam, int64_t doc_id, int64_t tx, int64_t amount);
// Cash books: true when a payment transaction of these documents (JSON array
// of ids) has a stamped split other than its staging split, which re-spreading
// the documents may rebuild. Always false on accrual books.
bool doc_respread_reconciled(const DocFamily& fam, const std::string& docs);

struct DocAudit;
// Records, marks undoable, commits and answers `answer_id` with status (or
// {"ok":true} when it is 0). A failed write rolls everything back.
void doc_finish(const DocAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp, uint32_t status,
                DocAnswer answer, int64_t answer_id);

// POST /api/invoices/{id}/pay, POST /api/invoices/{id}/unpay,
// POST /api/invoices/apply, GET /api/invoices/tx-applications.
void invoice_pay(int64_t invoice_id, const ApiRequest& req, ApiResponse& resp);
void invoice_unpay(int64_t invoice_id, const ApiRequest& req, ApiResponse& resp);
void invoice_apply(const ApiRequest& req, ApiResponse& resp);
void invoice_tx_applications(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
