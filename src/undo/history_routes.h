// Routes of the audit history (/api/history) and of the older action log
// (/api/action-log).
#pragma once

#include "api/records.h"

namespace kesta {

void history_route(const ApiRequest& req, ApiResponse& resp);
void action_log_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
