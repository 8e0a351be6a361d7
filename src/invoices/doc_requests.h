// Reading a document request as invoices and bills both do: bounded texts,
// the lines with the document's own refusal texts, and the account types
// its lines must have. Each returns false with the 400 refusal written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/records.h"
#include "invoices/document_lines.h"

namespace kesta {

struct DocFamily;

// One text member of at most max_chars characters ("" when absent).
bool doc_read_text(const char* body, const char* name, size_t max_chars, const char* refusal, std::string& out,
                   ApiResponse& resp);

// The "lines" array; too_large and too_many name the document.
bool doc_read_lines(const char* body, std::vector<DocumentLine>& lines, const char* too_large, const char* too_many,
                    ApiResponse& resp);

// The lines of a taxed document (invoices, estimates, credit memos): their
// amounts, products, income accounts and the tax snapshot, checked in the
// invoices' order: a new document (stored_id 0) checks the accounts before
// the products and the tax, an edit after them. table names the stored
// document whose snapshot an edit keeps.
bool doc_read_taxed_lines(const char* body, const char* table, int64_t stored_id, const char* too_many,
                          const char* wrong_type, std::vector<DocumentLine>& lines, TaxSnapshot& tax,
                          ApiResponse& resp);

// Every product a line names exists; 400 "product not found" otherwise.
bool doc_products_exist(const std::vector<DocumentLine>& lines, ApiResponse& resp);

// Every account of the lines (or of the stored document's lines, whose
// accounts may have changed type since it was saved) has the family's line
// type; refusal otherwise.
bool doc_line_types_ok(const DocFamily& fam, const std::vector<DocumentLine>& lines, const char* refusal,
                       ApiResponse& resp);
bool doc_stored_line_types_ok(const DocFamily& fam, int64_t doc_id, const char* refusal, ApiResponse& resp);

}  // namespace kesta
