// Transfer routes: /api/transfers, and the transfer routes under
// /api/transactions/{id}/ that the transactions router hands over.
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void transfers_route(const ApiRequest& req, ApiResponse& resp);
// PATCH /api/transactions/{id}/transfer
void patch_transfer(int64_t tx_id, const ApiRequest& req, ApiResponse& resp);
// POST /api/transactions/{id}/remove-transfer
void remove_transfer(int64_t tx_id, const ApiRequest& req, ApiResponse& resp);
// GET /api/transactions/{id}/link-candidates
void link_candidates(int64_t tx_id, const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
