// The priced lines and the sales-tax snapshot of sales and purchase documents:
// reading lines from a request, rounding their amounts, and choosing and
// figuring the tax. Invoices, bills, estimates and credit memos share these;
// each document supplies its own refusal texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/records.h"

namespace kesta {

constexpr int kDocumentMaxLines = 128;
constexpr size_t kDocumentDescriptionMax = 255;

struct DocumentLine {
    int64_t account_id = 0;
    int64_t product_id = 0;  // 0: none
    int64_t quantity_e4 = 10000;
    int64_t unit_price_e4 = 0;
    int64_t amount_cents = 0;  // computed from quantity and price
    int64_t sort_order = 0;
    bool taxable = false;
    std::string description;
};

// Results of doc_parse_lines besides the count.
constexpr int kLineAmountTooLarge = -1;
constexpr int kTooManyLines = -2;
constexpr int kDescriptionTooLong = -3;

// quantity_e4 x unit_price_e4 in cents, rounded half away from zero.
// False when the product does not fit in 64 bits.
bool doc_line_amount(int64_t quantity_e4, int64_t unit_price_e4, int64_t& amount_cents);

// Tax on a taxable base at a rate in millionths, rounded half up; nothing when
// the base or the rate is not positive. False when base x rate does not fit.
bool doc_tax_cents(int64_t base_cents, int64_t rate_e4, int64_t& tax_cents);

// Reads the "lines" array of body into out (lines without an account are
// skipped). Returns the count, or one of the negative results above.
int doc_parse_lines(const char* body, std::vector<DocumentLine>& out);

int64_t doc_line_sum(const std::vector<DocumentLine>& lines);
int64_t doc_taxable_sum(const std::vector<DocumentLine>& lines);

// The tax a document carries: copied from tax_rates when chosen, then kept.
struct TaxSnapshot {
    int64_t tax_rate_id = 0;  // 0: none
    std::string tax_rate_name;
    int64_t tax_rate_e4 = 0;
    int64_t tax_cents = 0;
};

// The snapshot the request asks for. table and doc_id name the stored document
// when editing (table null or id 0 for a new one), whose snapshot is kept
// unless the body says otherwise. On a refusal the error is written to resp
// and -1 returned; 0 on success.
int doc_resolve_tax(const char* body, const char* table, int64_t doc_id, const std::vector<DocumentLine>& lines,
                    TaxSnapshot& out, ApiResponse& resp);

}  // namespace kesta
