// Requests through the real router for benchmarks, and their failures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "api/records.h"

namespace kesta {

ApiResponse bench_route(const char* method, const std::string& path, const std::string& query = "",
                        const std::string& body = "");

// Stops the benchmark with the answer's status and text.
void bench_fail(benchmark::State& state, const ApiResponse& resp);

// The first "id" member of an answer, or 0.
int64_t bench_id_of(const ApiResponse& resp);

}  // namespace kesta
