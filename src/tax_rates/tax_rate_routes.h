// Sales-tax rate routes: /api/tax-rates and its id paths.
#pragma once

#include "api/records.h"

namespace kesta {

void tax_rates_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
