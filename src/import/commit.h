// Committing bank files (/api/import) and the import records (/api/imports).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void import_route(const ApiRequest& req, ApiResponse& resp);
void imports_route(const ApiRequest& req, ApiResponse& resp);

// The transaction a new row on the account most likely duplicates (same
// amount, dates within three days, nearest first, then lowest id), or 0.
int64_t find_duplicate_candidate(int64_t account, int64_t cents, int64_t date, int64_t connection_id,
                                 int64_t exclude_tx);

}  // namespace kesta
