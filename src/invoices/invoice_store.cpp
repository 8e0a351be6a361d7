// Invoice rows and their lines as stored: reading a live invoice, its sums,
// the next number, writing lines and inserting a draft.

#include <algorithm>
#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"
#include "invoices/invoices.h"
#include "invoices/numbering.h"

namespace kesta {

// Only live invoices are found, and NULL columns read as 0.
bool invoice_find(int64_t id, InvoiceRow& out) {
    Stmt st(db_conn(),
            "SELECT number,name_id,status,issue_date,COALESCE(due_date,0),terms,memo,COALESCE(post_tx_id,0),bill_to,"
            "po_number,COALESCE(estimate_id,0),COALESCE(tax_rate_id,0),tax_rate_name,tax_rate_e4,tax_cents "
            "FROM invoices WHERE id=? AND deleted_at IS NULL");
    st.bind(1, id);
    // On failure out is left untouched, because nothing is written to it before the row is read.
    if (!st || !st.row()) return false;
    out.id = id;
    out.fields.number = st.col_text(0);
    out.fields.name_id = st.col_int(1);
    out.status = st.col_text(2);
    out.fields.issue_date = st.col_int(3);
    out.fields.due_date = st.col_int(4);
    out.fields.terms = st.col_text(5);
    out.fields.memo = st.col_text(6);
    out.post_tx_id = st.col_int(7);
    out.fields.bill_to = st.col_text(8);
    out.fields.po_number = st.col_text(9);
    out.fields.estimate_id = st.col_int(10);
    out.tax.tax_rate_id = st.col_int(11);
    out.tax.tax_rate_name = st.col_text(12);
    out.tax.tax_rate_e4 = st.col_int(13);
    out.tax.tax_cents = st.col_int(14);
    return true;
}

int64_t invoice_line_total(int64_t id) { return doc_line_total(kInvoiceFamily, id); }

int64_t invoice_paid_cents(int64_t id) { return doc_paid_cents(kInvoiceFamily, id); }

// Table and column names in the statements below come from the family, never
// from input.
int64_t doc_line_total(const DocFamily& fam, int64_t id) {
    // An invoice without lines sums to 0 through COALESCE.
    std::string sql = std::string("SELECT COALESCE(SUM(amount_cents),0) FROM ") + fam.lines + " WHERE " + fam.key + "=?";
    return db_scalar_int(sql.c_str(), id, 0);
}

int64_t doc_paid_cents(const DocFamily& fam, int64_t id) {
    std::string sql =
        std::string("SELECT COALESCE(SUM(amount_cents),0) FROM ") + fam.payments + " WHERE " + fam.key + "=?";
    return db_scalar_int(sql.c_str(), id, 0);
}

std::string invoice_next_number() {
    std::string last;
    settings_get_copy("last_invoice_number", last);
    // The last recorded number and the fallback "1000" go to next_document_number.
    return next_document_number(last, "1000");
}

bool invoice_write_lines(int64_t invoice_id, const std::vector<DocumentLine>& lines) {
    return doc_write_lines(kInvoiceFamily, invoice_id, lines);
}

bool doc_write_lines(const DocFamily& fam, int64_t doc_id, const std::vector<DocumentLine>& lines) {
    // The family supplies the line table, its key, its audit entity and whether its lines carry
    // products.
    return doc_write_lines({fam.lines, fam.key, fam.line_entity, fam.products}, doc_id, lines);
}

bool doc_write_lines(const DocLineTable& t, int64_t doc_id, const std::vector<DocumentLine>& lines) {
    // Taken before the old lines go, so that none of their ids comes back: undo
    // and history tell rows apart by id.
    int64_t next = audit_fresh_id(t.table, t.entity);
    {
        // All of the document's lines are replaced, and a failed delete returns before any insert.
        Stmt del(db_conn(), (std::string("DELETE FROM ") + t.table + " WHERE " + t.key + "=?").c_str());
        del.bind(1, doc_id);
        if (del.step() != SQLITE_DONE) return false;
    }
    // Line tables with products take two more columns, product_id and taxable.
    std::string insert = std::string("INSERT INTO ") + t.table + "(id," + t.key +
                         ",sort_order,description,quantity_e4,unit_price_e4,amount_cents,account_id" +
                         (t.products ? ",product_id,taxable) VALUES(?,?,?,?,?,?,?,?,?,?)" : ") VALUES(?,?,?,?,?,?,?,?)");
    for (const DocumentLine& l : lines) {
        Stmt ins(db_conn(), insert.c_str());
        // New ids are consecutive from next. Example: with next at 57, three lines take ids 57, 58
        // and 59.
        ins.bind(1, next++).bind(2, doc_id).bind(3, l.sort_order).bind(4, l.description);
        ins.bind(5, l.quantity_e4).bind(6, l.unit_price_e4).bind(7, l.amount_cents).bind(8, l.account_id);
        if (t.products) {
            // A product_id of 0 is stored as NULL.
            if (l.product_id)
                ins.bind(9, l.product_id);
            else
                ins.bind_null(9);
            ins.bind(10, l.taxable ? 1 : 0);
        }
        // The first failed insert stops the loop, and the rows already written stay until the
        // caller rolls back.
        if (ins.step() != SQLITE_DONE) return false;
    }
    return true;
}

int64_t invoice_insert_draft(int64_t op, const char* action, const InvoiceFields& f,
                             const std::vector<DocumentLine>& lines, const TaxSnapshot& tax) {
    // Every new invoice starts as a draft; an estimate_id or due_date of 0 is stored as NULL.
    Stmt st(db_conn(),
            "INSERT INTO invoices(number,name_id,status,issue_date,due_date,terms,memo,bill_to,po_number,estimate_id,"
            "tax_rate_id,tax_rate_name,tax_rate_e4,tax_cents) VALUES(?1,?2,'draft',?3,NULLIF(?4,0),?5,?6,?7,?8,"
            "NULLIF(?9,0),CASE WHEN ?10>0 THEN ?10 END,?11,?12,?13) RETURNING id");
    st.bind(1, f.number).bind(2, f.name_id).bind(3, f.issue_date).bind(4, f.due_date).bind(5, f.terms);
    st.bind(6, f.memo).bind(7, f.bill_to).bind(8, f.po_number).bind(9, f.estimate_id).bind(10, tax.tax_rate_id);
    st.bind(11, tax.tax_rate_name).bind(12, tax.tax_rate_e4).bind(13, tax.tax_cents);
    // No returned row means the insert failed, and 0 is returned.
    if (!st.row()) return 0;
    int64_t id = st.col_int(0);
    // This steps past the RETURNING row so the statement runs to completion.
    while (st.row()) {
    }
    // If the lines fail, 0 is returned and the inserted header stays until the request transaction
    // rolls back.
    if (!invoice_write_lines(id, lines)) return 0;
    // The used number becomes the last one, so invoice_next_number follows it.
    settings_set_recorded(op, action, "last_invoice_number", f.number.c_str());
    return id;
}

}  // namespace kesta
