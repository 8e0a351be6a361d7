// The review queue (/api/review).
#pragma once

#include <string>

#include "api/records.h"

namespace kesta {

void review_route(const ApiRequest& req, ApiResponse& resp);

// The label of a bank category code ("FOOD_AND_DRINK" -> "Food & Drink").
std::string bank_category_label(const std::string& code);

}  // namespace kesta
