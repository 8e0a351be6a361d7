// Estimates (quotes): priced lines offered to a customer before any sale.
// They share the invoice line model, tax snapshot and numbering, never touch
// the books, and can be turned into draft invoices, whole or in parts.
//
// estimate_routes.cpp holds the routes and their table, estimate_json.cpp the
// JSON the web client reads, estimate_invoice.cpp the making of invoices, and
// estimate_store.cpp the stored rows, their sums and the audit snapshot.
#pragma once

#include <cstdint>
#include <string>

#include "api/records.h"
#include "audit/audit.h"
#include "invoices/document_lines.h"

namespace kesta {

// /api/estimates and its id paths.
void estimates_route(const ApiRequest& req, ApiResponse& resp);

// --- stored estimates ------------------------------------------------------------

struct EstimateRow {
    int64_t id = 0;
    std::string number, status, memo, bill_to;
    int64_t name_id = 0;
    int64_t issue_date = 0;
    int64_t expiry_date = 0;  // 0: none
    TaxSnapshot tax;
};

// False when the estimate is missing or deleted.
bool estimate_find(int64_t id, EstimateRow& out);
// The next number after last_estimate_number ("EST-1000" for the first).
std::string estimate_next_number();
// Line amounts (before tax) of the invoices made from the estimate that are
// neither deleted nor void: what has been invoiced of it.
int64_t estimate_invoiced_cents(int64_t id);
// A calendar date YYYYMMDD an estimate or its invoice may carry.
bool estimate_date_valid(int64_t date);

// --- JSON --------------------------------------------------------------------------

// Answers the full estimate with status (404 "not found" when it is gone).
void estimate_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live estimates, newest issue date first;
// status "" and customer 0 filter nothing.
void estimate_answer_list(ApiResponse& resp, const char* status, int64_t customer);

// --- audit ----------------------------------------------------------------------------

// The rows an estimate request can touch: the estimate and its lines, and the
// invoices and invoice lines it makes (found by id: none exist before).
enum EstimateAuditKind : unsigned {
    kEstAuditEstimate = 1u << 0,
    kEstAuditLines = 1u << 1,
    kEstAuditInvoices = 1u << 2,
    kEstAuditInvoiceLines = 1u << 3,
};
constexpr size_t kEstAuditKinds = 4;

struct EstimateAudit {
    unsigned kinds = 0;
    int64_t estimate_id = 0;  // 0 on create: the new estimate is found by id
    int64_t max[kEstAuditKinds] = {};
    RowImages before[kEstAuditKinds];
};

// Taken right after the request transaction opens. The settings a request
// changes are recorded where they are written (settings_set_recorded).
EstimateAudit estimate_audit_begin(int64_t estimate_id, unsigned kinds);

// Records the differences on op, marks it undoable (or drops it when nothing
// changed) and commits. False, with everything rolled back, when ok is false
// (a failed write) or the commit fails.
bool estimate_record_and_commit(const EstimateAudit& audit, int64_t op, const char* action, bool ok);

// The same, then answer(resp); 500 "db error" on failure.
template <class Answer>
void estimate_finish(const EstimateAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp,
                     Answer answer) {
    if (!estimate_record_and_commit(audit, op, action, ok)) return api_set_error(resp, 500, "db error");
    answer(resp);
}

// --- making invoices ---------------------------------------------------------------

// POST /api/estimates/{id}/invoice
void estimate_make_invoice(int64_t id, const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
