// Routes on single splits: account and payee, the cleared toggle and cleared
// in bulk.

#include "ledger/split_routes.h"

namespace kesta {

void splits_route(const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }

}  // namespace kesta
