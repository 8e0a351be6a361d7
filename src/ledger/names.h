// Payees, customers and vendors (/api/names).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void names_route(const ApiRequest& req, ApiResponse& resp);

// Appends the name as the routes answer it ({} when it does not exist).
void append_name(ApiResponse& resp, int64_t id);

}  // namespace kesta
