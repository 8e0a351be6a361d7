// Bulk actions on a selection of transactions (/api/transactions/bulk-*).
#pragma once

#include "api/records.h"

namespace kesta {

// True when path is one of the bulk routes, which then has been answered.
bool bulk_route(const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta
