// The report router: /api/reports and the statements under it.
#pragma once

#include "api/records.h"

namespace kesta {

void reports_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
