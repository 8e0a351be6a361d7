/*
 * Hashes a document's line account ids and amounts, then its tax for a family with a tax query,
 * into one 64-bit value. The cash and posting variants differ only in the order the lines are fed.
 * The family and invoice overloads fill in the line table, key column and tax query.
 */
#include "invoices/fingerprint.h"

#include <string>

#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"

namespace kesta {

namespace {

uint64_t fingerprint(const char* line_table, const char* key_column, const char* order, int64_t doc_id,
                     const char* tax_sql) {
    // The FNV-1a 64-bit offset basis; the multiplier is the FNV prime.
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h](int64_t v) {
        for (int i = 0; i < 8; i++) {
            // Each value goes in as 8 bytes, lowest first; a negative amount feeds its
            // two's-complement bytes.
            h ^= static_cast<uint64_t>(v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    // Table and column names come from the document's own code, never from input.
    std::string sql = std::string("SELECT account_id,amount_cents FROM ") + line_table + " WHERE " + key_column +
                      "=? ORDER BY " + order;
    Stmt st(db_conn(), sql.c_str());
    if (st) {
        st.bind(1, doc_id);
        while (st.row()) {
            feed(st.col_int(0));
            feed(st.col_int(1));
        }
    }
    // The tax is fed after every line and is 0 when its query yields no value.
    if (tax_sql) feed(db_scalar_int(tax_sql, doc_id, 0));
    return h;
}

}  // namespace

uint64_t doc_cash_fingerprint(const char* line_table, const char* key_column, int64_t doc_id, const char* tax_sql) {
    return fingerprint(line_table, key_column, "sort_order,id", doc_id, tax_sql);
}

uint64_t doc_post_fingerprint(const char* line_table, const char* key_column, int64_t doc_id, const char* tax_sql) {
    return fingerprint(line_table, key_column, "account_id,amount_cents", doc_id, tax_sql);
}

uint64_t doc_cash_fingerprint(const DocFamily& fam, int64_t doc_id) {
    return doc_cash_fingerprint(fam.lines, fam.key, doc_id, fam.tax_sql);
}

uint64_t doc_post_fingerprint(const DocFamily& fam, int64_t doc_id) {
    return doc_post_fingerprint(fam.lines, fam.key, doc_id, fam.tax_sql);
}

// Invoices carry tax_sql, so their stored tax_cents is part of both fingerprints.
uint64_t invoice_cash_fingerprint(int64_t invoice_id) { return doc_cash_fingerprint(kInvoiceFamily, invoice_id); }

uint64_t invoice_post_fingerprint(int64_t invoice_id) { return doc_post_fingerprint(kInvoiceFamily, invoice_id); }

}  // namespace kesta
