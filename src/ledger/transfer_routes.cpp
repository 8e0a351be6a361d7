// Transfer routes: linking, unlinking, removing and editing transfers, and
// the candidates for a link.

#include "ledger/transfer_routes.h"

namespace kesta {

void transfers_route(const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }
void patch_transfer(int64_t, const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }
void remove_transfer(int64_t, const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }
void link_candidates(int64_t, const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }

}  // namespace kesta
