// Bills: purchase documents from vendors, the mirror of invoices. Their
// routes live in bill_routes.cpp and bill_payments.cpp; what they share with
// invoices runs through the bill family (invoices/doc_family.h).
#pragma once

#include <cstdint>
#include <string>

#include "api/records.h"
#include "invoices/invoices.h"

namespace kesta {

// The header columns a request sets.
struct BillFields {
    std::string ref, terms, memo;
    int64_t name_id = 0;
    int64_t bill_date = 0;
    int64_t due_date = 0;  // 0: none
};

// A bill as stored (live rows only).
struct BillRow {
    BillFields fields;
    std::string status;
    int64_t id = 0;
    int64_t post_tx_id = 0;
};

// False when the bill is missing or deleted.
bool bill_find(int64_t id, BillRow& out);

// Posts the bill as it stands to payables (accrual books). Returns the new
// transaction id, 0 when there is nothing to post (total <= 0), -1 on a
// failed write.
int64_t bill_post(int64_t bill_id);
// Brings the posting's date, texts, vendor and split memos in line with the
// bill whose posted amounts are unchanged. False on failure.
bool bill_refresh_posting(int64_t bill_id, int64_t tx_id);

// For the conversion to accrual books: posts every posted bill without a
// posting, oldest first, and re-forms every bill payment transaction. 0, or
// -1 on a failed write.
int bill_post_all_posted(DocConversion& out);

// Answers the full bill with status (404 "not found" when it is not live).
void bill_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live bills, newest bill date first;
// status "" and vendor 0 filter nothing.
void bill_answer_list(ApiResponse& resp, const char* status, int64_t vendor);

// POST /api/bills/{id}/pay.
void bill_pay(int64_t bill_id, const ApiRequest& req, ApiResponse& resp);

// The /api/bills family.
void bills_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
