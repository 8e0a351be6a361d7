// The JSON the web client reads for invoices: list rows and the full invoice.
#pragma once

#include <cstdint>
#include <vector>

#include "api/records.h"

namespace kesta {

// Answers the full invoice with status (the invoice must exist).
void invoice_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live invoices, newest issue date first;
// status "" and customer 0 filter nothing.
void invoice_answer_list(ApiResponse& resp, const char* status, int64_t customer);

// --- shared with bills ----------------------------------------------------------

struct DocFamily;

// Per document id, the sum of the line amounts and of the payments, read in
// one sequential pass over each table: for long lists.
struct DocSums {
    std::vector<int64_t> lines, paid;
};
DocSums doc_all_sums(const DocFamily& fam);
// True while ids are dense enough for doc_all_sums (a file made elsewhere may
// hold far-apart ids); else each row sums its own.
bool doc_ids_dense(const DocFamily& fam);

// Appends the "payments" member of a full document, newest first.
void doc_append_payments(const DocFamily& fam, ApiResponse& resp, int64_t id);

}  // namespace kesta
