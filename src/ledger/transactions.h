// Transactions and splits (/api/transactions).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void transactions_route(const ApiRequest& req, ApiResponse& resp);

// POST and PUT /api/transactions/{id}/splits
void add_split(int64_t tx_id, const ApiRequest& req, ApiResponse& resp);
void replace_splits(int64_t tx_id, const ApiRequest& req, ApiResponse& resp);

// A calendar date YYYYMMDD between 19000101 and 29991231.
bool tx_date_valid(int64_t date);

// Days since 1970-01-01 of a YYYYMMDD date, and back (proleptic Gregorian),
// so that month ends and leap years come out of the arithmetic.
int64_t date_day_number(int64_t yyyymmdd);
int64_t date_from_day_number(int64_t days);

}  // namespace kesta
