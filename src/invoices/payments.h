// Money received against invoices: recording a payment, applying a deposit
// already in the register, removing payments, and the form a payment
// transaction takes on each bookkeeping basis.
//
// A payment transaction's lowest split, the staging split, is the money
// received; every other split is derived from its applications and rebuilt
// whenever they change.
#pragma once

#include <cstdint>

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

// POST /api/invoices/{id}/pay, POST /api/invoices/{id}/unpay,
// POST /api/invoices/apply, GET /api/invoices/tx-applications.
void invoice_pay(int64_t invoice_id, const ApiRequest& req, ApiResponse& resp);
void invoice_unpay(int64_t invoice_id, const ApiRequest& req, ApiResponse& resp);
void invoice_apply(const ApiRequest& req, ApiResponse& resp);
void invoice_tx_applications(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
