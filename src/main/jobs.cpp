// The job table, its worker and the poll. The job lock guards the table and
// is held only for short copies, never while waiting for the API lock.

#include "main/jobs.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "api/json_read.h"
#include "api/router.h"
#include "main/host_state.h"

namespace kesta {

namespace {

// One finished job's stored response, waiting for a poll to collect it; job_id 0 marks the slot
// free, and state is kJobStateDone or kJobStateError.
struct JobSlot {
    uint32_t job_id = 0;  // 0: empty
    uint32_t state = 0;
    ApiResponse response;
};

std::mutex g_job_lock;
bool g_running = false;
uint32_t g_last_job_id = 0;
// The copy jobs_start makes for the worker; the worker copies it again under the job lock and
// wipes its body when the job ends.
ApiRequest g_job_request;
// Company generation seen at start; the worker compares it under the API lock, so a company switch
// in between makes the job answer 409 instead of running against another file.
int32_t g_start_generation = 0;
JobSlot g_slots[kJobSlots];

// Holds the job lock only to copy the request and, later, to store the result, and never while
// taking the API lock, so polls are answered while the job runs.
void worker() {
    ApiRequest req;
    int32_t generation;
    {
        std::lock_guard<std::mutex> guard(g_job_lock);
        api_request_set(req, g_job_request.method, g_job_request.path, g_job_request.query,
                        g_job_request.body, g_job_request.body ? g_job_request.body_len : 0);
        generation = g_start_generation;
    }
    ApiResponse resp;
    {
        std::lock_guard<std::mutex> api(host_api_lock());
        if (host_company_generation() == generation)
            api_route(req, resp);
        else
            api_set_error(resp, 409, "Company changed before the background job started.");
    }
    api_request_wipe_body(req);
    std::lock_guard<std::mutex> guard(g_job_lock);
    // Uses a free slot if there is one; with all four full, the one with the lowest job_id (the
    // oldest, since ids only grow) is freed and reused. Example: slots hold 3, 4, 5, 6 and job 7
    // replaces 3.
    int chosen = -1;
    for (int i = 0; i < kJobSlots && chosen < 0; i++)
        if (g_slots[i].job_id == 0) chosen = i;
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < kJobSlots; i++)
            if (g_slots[i].job_id < g_slots[chosen].job_id) chosen = i;
        api_free_body(g_slots[chosen].response);
    }
    JobSlot& slot = g_slots[chosen];
    // Still the id jobs_start announced, because no other job can start while g_running is set.
    slot.job_id = g_last_job_id;
    slot.state = resp.status >= 200 && resp.status <= 399 ? kJobStateDone : kJobStateError;
    slot.response = std::move(resp);
    // Cleared only after the result is stored, so a poll never sees the job as neither running nor
    // finished.
    g_running = false;
    api_request_wipe_body(g_job_request);
}

// Takes the slot's result out (each result is delivered once) and answers it.
void collect(JobSlot& slot, ApiResponse& resp) {
    uint32_t id = slot.job_id, state = slot.state;
    ApiResponse stored = std::move(slot.response);
    // Clearing the slot makes a second poll for the same id answer idle.
    slot.job_id = 0;
    slot.state = 0;
    api_reset(resp, 200);
    api_appendf(resp, "{\"job\":\"%s\",\"job_id\":%u,\"status\":%d,\"result\":",
                state == kJobStateDone ? "done" : "error", id, static_cast<int>(stored.status));
    if (stored.body && stored.len)
        api_append_raw(resp, stored.body, stored.len);
    else
        api_append_raw(resp, "null");
    api_append_raw(resp, "}");
    api_free_body(stored);
}

void answer_running(ApiResponse& resp, uint32_t id) {
    api_reset(resp, 200);
    api_appendf(resp, "{\"job\":\"running\",\"job_id\":%u}", id);
}

void answer_idle(ApiResponse& resp) {
    api_reset(resp, 200);
    api_append_raw(resp, "{\"job\":\"idle\"}");
}

}  // namespace

void jobs_start(const ApiRequest& req, ApiResponse& resp) {
    std::lock_guard<std::mutex> guard(g_job_lock);
    if (g_running) {
        api_set_error(resp, 409, "A sync is already in progress.");
        return;
    }
    api_request_wipe_body(g_job_request);
    // A failed body copy runs the job without a body.
    if (!api_request_set(g_job_request, req.method, req.path, req.query,
                         req.body && req.body_len ? req.body : nullptr, req.body ? req.body_len : 0))
        api_request_adopt_body(g_job_request, nullptr, 0);
    g_start_generation = host_company_generation();
    g_last_job_id++;
    g_running = true;
    // Constructing std::thread throws system_error when no thread can be made; the flag and body
    // are rolled back, but the incremented job id is not reused.
    try {
        std::thread(worker).detach();
    } catch (const std::system_error&) {
        g_running = false;
        api_request_wipe_body(g_job_request);
        api_set_error(resp, 500, "Could not start background sync.");
        return;
    }
    api_reset(resp, 200);
    api_appendf(resp, "{\"started\":true,\"job_id\":%u}", g_last_job_id);
}

void jobs_poll(const char* query, ApiResponse& resp) {
    int64_t id = query_read_int(query, "id", 0);
    std::lock_guard<std::mutex> guard(g_job_lock);
    // With an id: its stored result, else running when it is the current job, else idle, which
    // also covers results already collected or evicted.
    if (id >= 1) {
        for (JobSlot& slot : g_slots)
            if (slot.job_id != 0 && slot.job_id == id) return collect(slot, resp);
        if (g_running && g_last_job_id == id) return answer_running(resp, g_last_job_id);
        return answer_idle(resp);
    }
    // Without an id, slot 3's result is delivered even while a job runs; then a running job is
    // reported; then slots 2 down to 0.
    if (g_slots[3].job_id) return collect(g_slots[3], resp);
    if (g_running) return answer_running(resp, g_last_job_id);
    for (int i = 2; i >= 0; i--)
        if (g_slots[i].job_id) return collect(g_slots[i], resp);
    answer_idle(resp);
}

bool jobs_running() {
    std::lock_guard<std::mutex> guard(g_job_lock);
    return g_running;
}

// Checks every 2 ms; with timeout_ms at zero or below it returns false at once if a job is
// running.
bool jobs_wait_idle(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (jobs_running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Leaves g_running and g_job_request untouched.
void jobs_reset() {
    std::lock_guard<std::mutex> guard(g_job_lock);
    for (JobSlot& slot : g_slots) {
        api_free_body(slot.response);
        slot.job_id = 0;
        slot.state = 0;
    }
    g_last_job_id = 0;
}

}  // namespace kesta
