// Invoice routes: /api/invoices and its id paths.
#pragma once

#include "api/records.h"

namespace kesta {

void invoices_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
