// Routing a request through the guards to a trivial handler, and writing a
// large body with the JSON writer.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "api/records.h"
#include "api/router.h"
#include "db/connection.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

void trivial(const ApiRequest&, ApiResponse& resp) {
    api_reset(resp, 200);
    api_append_ok(resp);
}

// A company-like connection with the settings the guards read.
void open_bench_db() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    db_attach(db, ":memory:");
    db_exec(db, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO settings VALUES('company_name','Bench');");
}

void route_loop(benchmark::State& state, const char* method) {
    open_bench_db();
    ApiHandler old = api_replace_family_handler("/api/accounts", trivial);
    ApiRequest req;
    api_request_set(req, method, "/api/accounts/12", "", "{\"name\":\"x\"}", 12);
    for (auto _ : state) {
        ApiResponse resp;
        api_route(req, resp);
        benchmark::DoNotOptimize(resp.body);
    }
    api_replace_family_handler("/api/accounts", old);
    db_close();
}

void BM_RouteGet(benchmark::State& state) { route_loop(state, "GET"); }
// A write also passes the recovery-copy and moved-to-cloud guards, which read settings.
void BM_RoutePatch(benchmark::State& state) { route_loop(state, "PATCH"); }

void BM_WriteBody1MB(benchmark::State& state) {
    // Rows like a register page: strings with the odd escape, integers, punctuation.
    const std::string memo = "Coffee at \"Blue Bottle\"\tSan Francisco, CA 94107";
    for (auto _ : state) {
        ApiResponse resp;
        api_reset(resp, 200);
        api_append_raw(resp, "[");
        int64_t id = 1;
        while (resp.len < (1u << 20)) {
            api_append_raw(resp, "{\"id\":");
            api_append_int(resp, id++);
            api_append_raw(resp, ",\"memo\":");
            api_append_json_string(resp, memo.c_str());
            api_append_raw(resp, ",\"amount_cents\":");
            api_append_int(resp, -123456);
            api_append_raw(resp, "},");
        }
        api_append_raw(resp, "]");
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(resp.len));
        benchmark::DoNotOptimize(resp.body);
    }
}

void BM_WriteJsonString1MB(benchmark::State& state) {
    std::string text(1 << 20, 'a');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = '"';
    for (auto _ : state) {
        ApiResponse resp;
        api_reset(resp, 200);
        api_append_json_string(resp, text.c_str());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(resp.len));
        benchmark::DoNotOptimize(resp.body);
    }
}

}  // namespace

BENCHMARK(BM_RouteGet);
BENCHMARK(BM_RoutePatch);
BENCHMARK(BM_WriteBody1MB);
BENCHMARK(BM_WriteJsonString1MB);
BENCHMARK_MAIN();
