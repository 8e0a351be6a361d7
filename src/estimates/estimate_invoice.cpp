// Making a draft invoice from an estimate: the whole estimate at once, or part
// of it by percentage or amount with the remainder invoiced later. A part is
// spread over the estimate's lines by the cumulative largest-remainder
// allocation, so that all the parts of an estimate add up, per line, to
// exactly its line amounts whatever their sizes.
//
// What has been invoiced is read from the invoices themselves (neither deleted
// nor void), so voiding or deleting one gives its amount back. The estimate's
// own status is not looked at: any estimate may be invoiced.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "estimates/estimates.h"
#include "invoices/document_lines.h"
#include "invoices/invoices.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

constexpr size_t kInvoiceNumberMax = 64;

// Today as YYYYMMDD in local time.
int64_t local_today() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000LL + (local.tm_mon + 1) * 100LL + local.tm_mday;
}

// The estimate's lines in their order, as invoice lines would carry them.
std::vector<DocumentLine> estimate_lines(int64_t id) {
    std::vector<DocumentLine> out;
    Stmt st(db_conn(),
            "SELECT account_id,COALESCE(product_id,0),quantity_e4,unit_price_e4,amount_cents,sort_order,taxable,"
            "description FROM estimate_lines WHERE estimate_id=? ORDER BY sort_order,id LIMIT ?");
    st.bind(1, id).bind(2, static_cast<int64_t>(kDocumentMaxLines));
    while (st.row()) {
        DocumentLine l;
        l.account_id = st.col_int(0);
        l.product_id = st.col_int(1);
        l.quantity_e4 = st.col_int(2);
        l.unit_price_e4 = st.col_int(3);
        l.amount_cents = st.col_int(4);
        l.sort_order = st.col_int(5);
        l.taxable = st.col_int(6) != 0;
        l.description = st.col_text(7);
        out.push_back(std::move(l));
    }
    return out;
}

// The lines of a part of `amount` cents after `invoiced` cents: each line's
// share is the difference of the allocations of the running totals.
std::vector<DocumentLine> part_lines(const std::vector<DocumentLine>& lines, int64_t invoiced, int64_t amount) {
    std::vector<int64_t> weights;
    for (const DocumentLine& l : lines) weights.push_back(l.amount_cents);
    std::vector<int64_t> before = allocate_by_weight(weights, invoiced);
    std::vector<int64_t> after = allocate_by_weight(weights, invoiced + amount);
    std::vector<DocumentLine> out;
    for (size_t k = 0; k < lines.size(); k++) {
        int64_t share = after[k] - before[k];
        if (share == 0) continue;
        DocumentLine l = lines[k];
        l.quantity_e4 = 10000;
        l.unit_price_e4 = share * 100;
        l.amount_cents = share;
        l.sort_order = static_cast<int64_t>(out.size());
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

void estimate_make_invoice(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    EstimateRow est;
    if (!estimate_find(id, est)) return api_set_error(resp, 404, "not found");
    std::vector<DocumentLine> lines = estimate_lines(id);
    const int64_t subtotal = doc_line_sum(lines);
    if (subtotal < 1) return api_set_error(resp, 409, "the estimate has nothing to invoice");
    const int64_t invoiced = estimate_invoiced_cents(id);
    const int64_t remaining = subtotal - invoiced;
    if (remaining <= 0) return api_set_error(resp, 409, "the whole estimate has been invoiced");

    char mode[16];
    bool cut = false;
    if (json_read_string(body, "mode", mode, sizeof mode, &cut) != 1 || cut) mode[0] = 0;
    int64_t requested = 0;
    if (strcmp(mode, "all") == 0) {
        if (invoiced > 0)
            return api_set_error(resp, 409,
                                 "part of the estimate has been invoiced; invoice the remaining amount instead");
        requested = subtotal;
    } else if (strcmp(mode, "remaining") == 0) {
        requested = remaining;
    } else if (strcmp(mode, "percent") == 0) {
        int64_t percentage = json_read_int(body, "percentage", 0);
        if (percentage < 1 || percentage > 100) return api_set_error(resp, 400, "percentage is 1 to 100");
        // Half up to the cent.
        requested = (subtotal * percentage + 50) / 100;
        // A small estimate can come to less than a cent: an invoice of nothing helps no one.
        if (requested < 1) return api_set_error(resp, 400, "percentage comes to less than one cent");
    } else if (strcmp(mode, "amount") == 0) {
        requested = json_read_int(body, "amount_cents", 0);
        if (requested < 1) return api_set_error(resp, 400, "amount_cents must be positive");
    } else {
        return api_set_error(resp, 400, "mode is all, percent, amount or remaining");
    }
    const int64_t amount = std::min(requested, remaining);

    int64_t issue_date = json_read_int(body, "issue_date", 0);
    if (issue_date == 0) issue_date = local_today();
    if (!estimate_date_valid(issue_date))
        return api_set_error(resp, 400, "issue_date must be a calendar date from 19000101 to 29991231");

    const bool whole = amount == subtotal;  // only when nothing was invoiced before
    std::vector<DocumentLine> made = whole ? lines : part_lines(lines, invoiced, amount);
    TaxSnapshot tax = est.tax;
    if (!doc_tax_cents(doc_taxable_sum(made), tax.tax_rate_e4, tax.tax_cents))
        return api_set_error(resp, 400, "sales tax amount is too large");

    InvoiceFields f;
    f.number = invoice_next_number();
    // The invoice routes refuse a number past the limit; a made invoice keeps to it too.
    if (json_count_chars(f.number.c_str()) > kInvoiceNumberMax)
        return api_set_error(resp, 400, "invoice numbers must be 64 characters or fewer");
    f.name_id = est.name_id;
    f.bill_to = est.bill_to;
    f.issue_date = issue_date;
    f.estimate_id = id;
    const char* memo = whole                                  ? "Estimate "
                       : invoiced == 0 || requested < remaining ? "Part of estimate "
                                                                : "Balance of estimate ";
    f.memo = memo + est.number;

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "estimate.invoice";
    EstimateAudit audit = estimate_audit_begin(id, kEstAuditInvoices | kEstAuditInvoiceLines);
    int64_t op = open_operation(action, "Made an invoice from an estimate");
    int64_t invoice_id = invoice_insert_draft(op, action, f, made, tax);
    estimate_finish(audit, op, action, invoice_id > 0, resp, [invoice_id, amount](ApiResponse& r) {
        api_reset(r, 201);
        api_appendf(r, "{\"invoice_id\":%lld,\"amount_cents\":%lld}", static_cast<long long>(invoice_id),
                    static_cast<long long>(amount));
    });
}

}  // namespace kesta
