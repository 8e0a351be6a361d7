// The rules routes (/api/rules): list, create, delete, and apply to the books.
#pragma once

#include "api/records.h"

namespace kesta {

void rules_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
