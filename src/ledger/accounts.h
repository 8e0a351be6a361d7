// The chart of accounts routes (/api/accounts).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void accounts_route(const ApiRequest& req, ApiResponse& resp);
// DELETE /api/accounts/{id}
void delete_account(int64_t id, const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
