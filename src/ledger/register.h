// The register: one query over active transactions with the filters of the
// URL's query string, paged in date order with an optional running balance,
// and the transaction row every transaction route answers with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/records.h"

namespace kesta {

struct RegisterFilter {
    std::vector<int64_t> accounts, names, categories;
    std::string search;
    std::string suggested, cleared;  // "", "all", "only"/"yes", or anything else
    int64_t from = 0, to = 0;
    int64_t amt_min = 0, amt_max = 0;
    bool uncategorized = false, unreviewed = false, unreconciled = false;
    int64_t reconciliation_id = 0;
    bool expenses = false, incomes = false, transfers = false, journals = false;
    int64_t import_id = 0;
    int64_t limit = 50, offset = 0;
    bool cash_basis = false;  // accrual books seen on a cash basis
    bool from_end = false, include_count = false, running = false;
};

RegisterFilter register_filter_from_query(const char* query);

// GET /api/transactions, /count, /ids and /{id}/offset.
void register_list(const RegisterFilter& f, ApiResponse& resp);
void register_count(const RegisterFilter& f, ApiResponse& resp);
void register_ids(const RegisterFilter& f, ApiResponse& resp);
void register_offset(const RegisterFilter& f, int64_t tx_id, ApiResponse& resp);

// Appends one transaction row (with deleted_at, as the single-transaction
// answer has it); false when the transaction does not exist. A fresh row (the
// answer to a creation) reads as unreviewed whatever its columns say.
bool append_transaction_row(ApiResponse& resp, int64_t tx_id, bool fresh = false);

// The table the category and kind filters and the running balance read:
// "splits", or on accrual books seen on a cash basis the cash view of the
// books, "cash_view_splits" (made current by cash_view_refresh()).
const char* register_split_source(const RegisterFilter& f);

}  // namespace kesta
