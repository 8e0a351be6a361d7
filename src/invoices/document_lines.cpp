// Document lines and the tax snapshot: parsing, rounding, choosing the rate.

#include "invoices/document_lines.h"

#include <cstdint>
#include <string>

#include "api/json_read.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

// Example: quantity 15000 times price 33333 is 499995000, i.e. 499 remainder 995000, which rounds
// up to 500 cents.
bool doc_line_amount(int64_t quantity_e4, int64_t unit_price_e4, int64_t& amount_cents) {
    int64_t product = 0;
    if (__builtin_mul_overflow(quantity_e4, unit_price_e4, &product)) return false;
    // Four decimals times four decimals is eight; cents keep two. Half away from
    // zero: the truncated quotient moves outwards when the remainder is half or more.
    int64_t q = product / 1000000, r = product % 1000000;
    if (r >= 500000) q++;
    // C++ division truncates towards zero and the remainder keeps the product's sign; e.g. 5000 ×
    // -100 = -500000 gives 0 remainder -500000, which becomes -1 cent.
    if (r <= -500000) q--;
    amount_cents = q;
    return true;
}

bool doc_tax_cents(int64_t base_cents, int64_t rate_e4, int64_t& tax_cents) {
    tax_cents = 0;
    // A zero or negative base (such as a credit) or rate yields no tax and still succeeds.
    if (base_cents <= 0 || rate_e4 <= 0) return true;
    int64_t product = 0;
    if (__builtin_mul_overflow(base_cents, rate_e4, &product)) return false;
    // Half up on a positive product.
    tax_cents = product / 1000000 + (product % 1000000 > 499999 ? 1 : 0);
    return true;
}

int doc_parse_lines(const char* body, std::vector<DocumentLine>& out) {
    out.clear();
    JsonObjectArray it;
    // A body without a "lines" array yields 0 lines, not an error.
    if (!json_array_open(it, body, "lines", SIZE_MAX)) return 0;
    std::string elem;
    char description[kDocumentDescriptionMax * 4 + 1];
    while (json_array_next(it, elem)) {
        const char* e = elem.c_str();
        DocumentLine line;
        line.account_id = json_read_int(e, "account_id", 0);
        // Blank rows are skipped before any other check, so they neither count towards the limit
        // nor are validated.
        if (line.account_id == 0) continue;  // a blank row of the editor
        int has_description =
            json_read_bounded_string(e, "description", description, sizeof description, kDocumentDescriptionMax);
        if (has_description < 0) return kDescriptionTooLong;
        // Checked before the push, so 128 lines are kept and a 129th is refused.
        if (static_cast<int>(out.size()) == kDocumentMaxLines) return kTooManyLines;
        line.product_id = json_read_int(e, "product_id", 0);
        // The default quantity of 10000 is one unit.
        line.quantity_e4 = json_read_int(e, "quantity_e4", 10000);
        line.unit_price_e4 = json_read_int(e, "unit_price_e4", 0);
        // The default sort_order is the line's position among the lines kept so far.
        line.sort_order = json_read_int(e, "sort_order", static_cast<int64_t>(out.size()));
        line.taxable = json_read_bool(e, "taxable", 0) == 1;
        line.description = has_description ? description : "";
        if (!doc_line_amount(line.quantity_e4, line.unit_price_e4, line.amount_cents)) return kLineAmountTooLarge;
        out.push_back(std::move(line));
    }
    return static_cast<int>(out.size());
}

int64_t doc_line_sum(const std::vector<DocumentLine>& lines) {
    int64_t sum = 0;
    for (const DocumentLine& l : lines) sum += l.amount_cents;
    return sum;
}

int64_t doc_taxable_sum(const std::vector<DocumentLine>& lines) {
    int64_t sum = 0;
    for (const DocumentLine& l : lines)
        if (l.taxable) sum += l.amount_cents;
    return sum;
}

int doc_resolve_tax(const char* body, const char* table, int64_t doc_id, const std::vector<DocumentLine>& lines,
                    TaxSnapshot& out, ApiResponse& resp) {
    out = TaxSnapshot();
    // Editing needs both a table and a positive id; otherwise the stored snapshot is not read.
    bool editing = table && doc_id > 0;
    TaxSnapshot stored;
    if (editing) {
        // The table name comes from the calling document's code, never from input.
        std::string sql = std::string("SELECT COALESCE(tax_rate_id,0),tax_rate_name,tax_rate_e4 FROM ") + table +
                          " WHERE id=?";
        Stmt st(db_conn(), sql.c_str());
        st.bind(1, doc_id);
        // A stored document that is not found leaves the snapshot empty (no tax).
        if (st && st.row()) {
            stored.tax_rate_id = st.col_int(0);
            stored.tax_rate_name = st.col_text(1);
            stored.tax_rate_e4 = st.col_int(2);
        }
        out = stored;
    }
    // Without the member, an edit keeps the stored snapshot and a new document has no tax.
    if (json_has_member(body, "tax_rate_id")) {
        int64_t id = json_read_int(body, "tax_rate_id", 0);
        if (id < 0) {
            api_set_error(resp, 400, "tax rate not found");
            return -1;
        }
        bool refresh = json_read_bool(body, "refresh_tax_rate", 0) == 1;
        // An id of 0 clears the tax.
        if (id == 0) {
            out = TaxSnapshot();
        } else if (!editing || id != stored.tax_rate_id || refresh) {
            Stmt st(db_conn(), "SELECT name,rate_e4,archived_at IS NOT NULL FROM tax_rates WHERE id=?");
            st.bind(1, id);
            if (!st || !st.row()) {
                api_set_error(resp, 400, "tax rate not found");
                return -1;
            }
            if (st.col_int(2)) {
                api_set_error(resp, 400, "archived tax rate cannot be applied");
                return -1;
            }
            out.tax_rate_id = id;
            out.tax_rate_name = st.col_text(0);
            out.tax_rate_e4 = st.col_int(1);
        }
    }
    // Figured once on the sum of the taxable lines, never line by line.
    if (!doc_tax_cents(doc_taxable_sum(lines), out.tax_rate_e4, out.tax_cents)) {
        // The taxable sum times the rate did not fit in 64 bits.
        api_set_error(resp, 400, "sales tax amount is too large");
        return -1;
    }
    return 0;
}

}  // namespace kesta
