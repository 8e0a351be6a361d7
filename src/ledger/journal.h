// Manual journal entries (/api/journal).
#pragma once

#include "api/records.h"

namespace kesta {

void journal_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
