// Routes on single splits (/api/splits): account and payee, cleared marks.
#pragma once

#include "api/records.h"

namespace kesta {

void splits_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
