// Import profiles, per-account profile preferences, and the date-format guesser.
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

void profiles_route(const ApiRequest& req, ApiResponse& resp);
// GET and PUT /api/accounts/{id}/profile_pref
void profile_pref_route(int64_t account_id, const ApiRequest& req, ApiResponse& resp);
// POST /api/import/detect-date-format
void detect_date_format_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
