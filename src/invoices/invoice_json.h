// The JSON the web client reads for invoices: list rows and the full invoice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/records.h"

namespace kesta {

// Answers the full invoice with status (the invoice must exist).
void invoice_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live invoices, newest issue date first;
// status "" and customer 0 filter nothing.
void invoice_answer_list(ApiResponse& resp, const char* status, int64_t customer);

// Answers 200 {"number":…}: the next number a document would take.
void doc_answer_number(ApiResponse& resp, const std::string& number);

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

class Stmt;

// A member with its integer or string value; "key" is the text before the
// value, comma and quotes included. Long lists write millions of these.
void doc_put_int(ApiResponse& resp, const char* key, int64_t v);
void doc_put_text(ApiResponse& resp, const char* key, const char* v);
// A positive id or time, or null.
void doc_put_positive(ApiResponse& resp, const char* key, int64_t v);

// The line and payment sums of a summary row (id in column 0): its own
// columns, or the one-pass sums when given.
void doc_row_sums(Stmt& st, int lines_column, int paid_column, const DocSums* sums, int64_t& lines, int64_t& paid);
// "paid", "partially_paid" or "open" for a document in its issued status;
// any other status is its own.
const char* doc_pay_status(const char* status, const char* issued, int64_t total, int64_t paid);

// Appends one summary object of the row without its closing brace; sums
// (when given) replace the row's own sum columns.
using DocRowAppender = void (*)(ApiResponse& resp, Stmt& st, const DocSums* sums);
// Answers 200 with a list of the family's documents. sql holds five texts:
// the whole list without sums, filtered by status (?1), by party (?2), by
// both, and the whole list summing each row; the whole list takes all sums
// in one pass while ids are dense.
void doc_answer_list(const DocFamily& fam, const char* const sql[5], const char* status, int64_t party,
                     DocRowAppender append, ApiResponse& resp);

// Appends the "lines" member of a document whose lines carry products and
// taxable flags (invoices, estimates, credit memos); table and key name its
// lines ("invoice_lines", "invoice_id"), from code only.
void doc_append_priced_lines(ApiResponse& resp, const char* table, const char* key, int64_t id);

// Appends the "payments" member of a full document, newest first.
void doc_append_payments(const DocFamily& fam, ApiResponse& resp, int64_t id);

}  // namespace kesta
