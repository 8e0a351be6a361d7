// The JSON the web client reads for invoices: list rows and the full invoice.
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

// Answers the full invoice with status (the invoice must exist).
void invoice_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live invoices, newest issue date first;
// status "" and customer 0 filter nothing.
void invoice_answer_list(ApiResponse& resp, const char* status, int64_t customer);

}  // namespace kesta
