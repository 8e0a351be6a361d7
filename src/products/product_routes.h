// Product routes: /api/products and its id paths.
#pragma once

#include "api/records.h"

namespace kesta {

void products_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
