// Reconciliations: the session, completing, re-completing and deleting.

#include "recon/recon_routes.h"

namespace kesta {

void reconciliations_route(const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }
void account_reconcile_route(int64_t, const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }
void account_reconciliations_route(int64_t, const ApiRequest&, ApiResponse& resp) {
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
