/*
 * Checks a document request before any write: bounded texts, parsed lines with their refusal
 * mapped from doc_parse_lines' negative results, the existence of named products, the line
 * accounts' type, and, for taxed documents, the tax snapshot. Each check writes one 400 and
 * returns false, and callers chain them with && so only the first failure is written.
 */
#include "invoices/doc_requests.h"

#include "api/json_read.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"

namespace kesta {

namespace {

bool accounts_of_type(const std::vector<int64_t>& accounts, const char* type, const char* refusal,
                      ApiResponse& resp) {
    for (int64_t a : accounts) {
        Stmt st(db_conn(), "SELECT type=? FROM accounts WHERE id=?");
        st.bind(1, type).bind(2, a);
        // A missing account returns no row and is refused like a wrong type; e.g. an expense
        // account on an invoice makes type=? yield 0.
        if (!st.row() || !st.col_int(0)) {
            api_set_error(resp, 400, refusal);
            return false;
        }
    }
    return true;
}

}  // namespace

bool doc_read_text(const char* body, const char* name, size_t max_chars, const char* refusal, std::string& out,
                   ApiResponse& resp) {
    // Four bytes per character, the most UTF-8 needs, plus the terminator: a 255-character limit
    // gives 1021 bytes.
    std::vector<char> buf(max_chars * 4 + 1);
    int found = json_read_bounded_string(body, name, buf.data(), buf.size(), max_chars);
    if (found < 0) {
        api_set_error(resp, 400, refusal);
        return false;
    }
    // A result of 0 means the member is absent, read as an empty text.
    out = found ? buf.data() : "";
    return true;
}

bool doc_read_lines(const char* body, std::vector<DocumentLine>& lines, const char* too_large, const char* too_many,
                    ApiResponse& resp) {
    int n = doc_parse_lines(body, lines);
    // Any non-negative count, 0 included, is no refusal.
    const char* refusal = n == kLineAmountTooLarge   ? too_large
                          : n == kTooManyLines       ? too_many
                          : n == kDescriptionTooLong ? "line descriptions must be 255 characters or fewer"
                                                     : nullptr;
    if (refusal) api_set_error(resp, 400, refusal);
    return !refusal;
}

bool doc_read_taxed_lines(const char* body, const char* table, int64_t stored_id, const char* too_many,
                          const char* wrong_type, std::vector<DocumentLine>& lines, TaxSnapshot& tax,
                          ApiResponse& resp) {
    // The too-large text is always the invoice wording here, even for estimates and credit memos,
    // and the account type checked is always the invoice family's "income".
    if (!doc_read_lines(body, lines, "invoice line amount is too large", too_many, resp)) return false;
    if (!stored_id) {
        return doc_line_types_ok(kInvoiceFamily, lines, wrong_type, resp) && doc_products_exist(lines, resp) &&
               doc_resolve_tax(body, nullptr, 0, lines, tax, resp) == 0;
    }
    return doc_products_exist(lines, resp) && doc_resolve_tax(body, table, stored_id, lines, tax, resp) == 0 &&
           doc_line_types_ok(kInvoiceFamily, lines, wrong_type, resp);
}

bool doc_products_exist(const std::vector<DocumentLine>& lines, ApiResponse& resp) {
    for (const DocumentLine& l : lines) {
        if (l.product_id == 0) continue;
        // A negative id is refused without a query; 0 means the line names no product.
        if (l.product_id < 0 || !db_scalar_int("SELECT EXISTS(SELECT 1 FROM products WHERE id=?)", l.product_id, 0)) {
            api_set_error(resp, 400, "product not found");
            return false;
        }
    }
    return true;
}

bool doc_line_types_ok(const DocFamily& fam, const std::vector<DocumentLine>& lines, const char* refusal,
                       ApiResponse& resp) {
    std::vector<int64_t> accounts;
    // Every line is checked, with no deduplication, so an account used on several lines is looked
    // up once per line.
    for (const DocumentLine& l : lines) accounts.push_back(l.account_id);
    return accounts_of_type(accounts, fam.line_type, refusal, resp);
}

bool doc_stored_line_types_ok(const DocFamily& fam, int64_t doc_id, const char* refusal, ApiResponse& resp) {
    std::vector<int64_t> accounts;
    // Table and column names come from the family, never from input.
    std::string sql = std::string("SELECT DISTINCT account_id FROM ") + fam.lines + " WHERE " + fam.key + "=?";
    Stmt st(db_conn(), sql.c_str());
    st.bind(1, doc_id);
    while (st.row()) accounts.push_back(st.col_int(0));
    return accounts_of_type(accounts, fam.line_type, refusal, resp);
}

}  // namespace kesta
