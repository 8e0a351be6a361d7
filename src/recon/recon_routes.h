// Reconciliation routes: /api/reconciliations, and the two account routes
// the accounts router hands over (/api/accounts/{id}/reconcile and
// /api/accounts/{id}/reconciliations).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void reconciliations_route(const ApiRequest& req, ApiResponse& resp);
void account_reconcile_route(int64_t account_id, const ApiRequest& req, ApiResponse& resp);
void account_reconciliations_route(int64_t account_id, const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
