// Fingerprints of a document's lines, compared within one request (or one
// undo) to tell whether what was posted or what payments were spread over
// has changed.
#pragma once

#include <cstdint>

namespace kesta {

// FNV-1a over each line's account_id and amount_cents (little-endian bytes),
// then the value of tax_sql (bound to doc_id) when given.
//
// Cash fingerprint: lines in sort_order, id order; the order counts because
// payments are spread over the lines in that order. line_table and key_column
// name the document's lines ("invoice_lines", "invoice_id").
uint64_t doc_cash_fingerprint(const char* line_table, const char* key_column, int64_t doc_id, const char* tax_sql);
// Posting fingerprint: lines in account_id, amount_cents order; line order and
// descriptions do not change what is posted.
uint64_t doc_post_fingerprint(const char* line_table, const char* key_column, int64_t doc_id, const char* tax_sql);

struct DocFamily;
// The two for a document of the family (an invoice's tax_cents included).
uint64_t doc_cash_fingerprint(const DocFamily& fam, int64_t doc_id);
uint64_t doc_post_fingerprint(const DocFamily& fam, int64_t doc_id);

// The two for an invoice.
uint64_t invoice_cash_fingerprint(int64_t invoice_id);
uint64_t invoice_post_fingerprint(int64_t invoice_id);

}  // namespace kesta
