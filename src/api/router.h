// The router: three guards that can refuse a request as a whole, then dispatch
// by path to the one family handler that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

namespace kesta {

// A family handler checks the method and the rest of the path itself.
using ApiHandler = void (*)(const ApiRequest& req, ApiResponse& resp);

// Runs the guards and the owning handler; on return resp holds status and body.
// Callers hold the API lock.
void api_route(const ApiRequest& req, ApiResponse& resp);

// The shared cloud company open instead of a local file ("" when none). Set by
// the host on a company switch; while non-empty only a few routes are served.
void api_set_shared_company_id(const char* id);
const char* api_shared_company_id();

// The audit coverage check wraps dispatch when KESTA_AUDIT_COVERAGE_LOG is "1".
// begin starts noting changed rows; end writes into msg (NUL-terminated, at most
// cap - 1 bytes) the rows that no audit change after since_op_id covers. The
// audit history's own check is installed by default; null puts it back.
struct ApiCoverageHook {
    void (*begin)(int64_t since_op_id);
    void (*end)(char* msg, size_t cap);
};
void api_set_coverage_hook(const ApiCoverageHook* hook);

// Puts handler in the family row whose path is family_path and returns the one
// it replaces. For tests and benchmarks that need a probe in a family's place.
ApiHandler api_replace_family_handler(const char* family_path, ApiHandler handler);

}  // namespace kesta
