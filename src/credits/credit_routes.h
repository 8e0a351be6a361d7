// Customer credit routes: /api/credits and its id paths.
#pragma once

#include "api/records.h"

namespace kesta {

void credits_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
