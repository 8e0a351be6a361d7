/*
 * Matches a request against one family's routes: the path's shape comes from its id segment, and
 * the route that matches both shape and method runs.
 */
#include "api/route_table.h"

#include <cstring>
#include <string>

#include "api/json_read.h"

namespace kesta {

void route_family(const FamilyRoute* routes, size_t n, const char* prefix, const ApiRequest& req,
                  ApiResponse& resp) {
    std::string shape = req.path;
    int64_t id = path_read_id(req.path, prefix);
    // A path under the prefix whose id reads as nonzero becomes "{id}" plus its rest. A path with
    // no readable id keeps its full text as its shape.
    if (id) shape = std::string("{id}") + path_rest(req.path, prefix);
    bool known = false;
    for (size_t i = 0; i < n; i++) {
        const FamilyRoute& r = routes[i];
        if (shape != r.shape) continue;
        known = true;
        if (strcmp(r.method, req.method) != 0) continue;
        return r.plain ? r.plain(req, resp) : r.with_id(id, req, resp);
    }
    if (known) return api_set_error(resp, 405, "method not allowed");
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
