/*
 * Helpers that send requests through the real router for benchmarks: bench_route builds and routes
 * one request, bench_fail stops a benchmark with the answer's status and body, and bench_id_of
 * reads an id from an answer.
 */
#include "bench/request_gen.h"

#include <cstdlib>
#include <cstring>

#include "api/router.h"

namespace kesta {

ApiResponse bench_route(const char* method, const std::string& path, const std::string& query,
                        const std::string& body) {
    ApiRequest req;
    // An empty body is passed as a null pointer with size zero.
    api_request_set(req, method, path.c_str(), query.c_str(), body.empty() ? nullptr : body.data(), body.size());
    ApiResponse resp;
    api_route(req, resp);
    return resp;
}

void bench_fail(benchmark::State& state, const ApiResponse& resp) {
    // The message must outlive the call.
    static std::string message;
    message = std::to_string(resp.status) + " " + (resp.body ? resp.body : "");
    state.SkipWithError(message.c_str());
}

int64_t bench_id_of(const ApiResponse& resp) {
    const char* at = strstr((resp.body ? resp.body : ""), "\"id\":");
    // Five is the length of "id": with its quotes and colon, so strtoll starts at the number.
    return at ? strtoll(at + 5, nullptr, 10) : 0;
}

}  // namespace kesta
