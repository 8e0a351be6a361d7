// The priced lines of a document request: whatever the body, the parser
// answers a count within the line limit or one of its refusals, every line it
// keeps has an account and a description within the limit, and every amount
// and the tax equal a 128-bit reference of the rounding rules.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "invoices/document_lines.h"

namespace {

// quantity x price / 1000000, halves away from zero, computed without overflow.
__int128 reference_amount(int64_t q, int64_t p) {
    __int128 product = static_cast<__int128>(q) * p;
    __int128 whole = product / 1000000, rest = product % 1000000;
    if (rest >= 500000) whole++;
    if (rest <= -500000) whole--;
    return whole;
}

size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::Text body(data, size);
    std::vector<DocumentLine> lines;
    int n = doc_parse_lines(body.c_str(), lines);
    if (n < 0) {
        if (n != kLineAmountTooLarge && n != kTooManyLines && n != kDescriptionTooLong) __builtin_trap();
        return 0;
    }
    if (n != static_cast<int>(lines.size()) || n > kDocumentMaxLines) __builtin_trap();
    for (const DocumentLine& l : lines) {
        if (l.account_id == 0 || code_points(l.description) > kDocumentDescriptionMax) __builtin_trap();
        if (reference_amount(l.quantity_e4, l.unit_price_e4) != l.amount_cents) __builtin_trap();
    }
    // The tax on the taxable lines at a rate taken from the input's length.
    int64_t base = doc_taxable_sum(lines), rate = static_cast<int64_t>(size % 1000001), tax = 0;
    __int128 product = static_cast<__int128>(base) * rate;
    bool fits = product >= INT64_MIN && product <= INT64_MAX;
    if (base <= 0 || rate <= 0) fits = true;
    if (doc_tax_cents(base, rate, tax) != fits) __builtin_trap();
    if (fits && base > 0 && rate > 0 && tax != static_cast<int64_t>((product + 500000) / 1000000)) __builtin_trap();
    if (fits && (base <= 0 || rate <= 0) && tax != 0) __builtin_trap();
    return 0;
}
