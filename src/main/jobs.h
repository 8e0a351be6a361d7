// Background jobs: a request that holds the company file for long (a bank
// sync, a cloud backup, a cloud download) runs on a worker thread through the
// router under the API lock, while the page polls for its stored result. At
// most one job runs; four finished results wait to be collected.
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

constexpr int kJobSlots = 4;
constexpr uint32_t kJobStateDone = 2;
constexpr uint32_t kJobStateError = 3;

// Starts req as the job (the request is copied) and answers at once:
// 200 {"started":true,"job_id":N}, 409 when a job runs, 500 when no thread.
void jobs_start(const ApiRequest& req, ApiResponse& resp);

// The answer to "/api/cloud/job": running, idle, or a collected result.
// Never takes the API lock.
void jobs_poll(const char* query, ApiResponse& resp);

bool jobs_running();

// Waits until no job runs, at most timeout_ms; true when idle.
bool jobs_wait_idle(int timeout_ms);

// Drops every stored result and the last job id. For tests; no job may run.
void jobs_reset();

}  // namespace kesta
