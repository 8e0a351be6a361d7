// Deposit routes: /api/deposits and its paths. Held customer payments wait on
// Payments to deposit until a deposit gathers them into one bank entry.
#pragma once

#include "api/records.h"

namespace kesta {

void deposits_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
