// Routing a request through the guards to a trivial handler, writing a large
// body with the JSON writer, and the intake's check and the member readers on
// large request bodies.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "api/json_check.h"
#include "api/json_read.h"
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

// An import's body: a statement of about 1 MB as one JSON string, with the
// escaped line ends and quotes and the odd accented payee of a real file.
std::string statement_body() {
    std::string body = R"({"staging_account_id":3,"profile_id":1,"filename":"stmt.csv","csv":")";
    body += R"(Date,Description,Amount\n)";
    for (int i = 0; body.size() < (1u << 20); i++)
        body += "2024-01-" + std::to_string(10 + i % 20) + R"(,\"CAFÉ Ã©CLAIR #)" + std::to_string(i) +
                R"(, PARIS\",-12.50\n)";
    body += R"("})";
    return body;
}

// A body of many small members: a journal entry's split lines.
std::string lines_body() {
    std::string body = R"({"date":20240105,"memo":"Month end","splits":[)";
    for (int i = 0; body.size() < (1u << 20); i++)
        body += std::string(i ? "," : "") + R"({"account_id":)" + std::to_string(10 + i % 50) +
                R"(,"amount_cents":-1250,"memo":"Line )" + std::to_string(i) + R"("})";
    body += "]}";
    return body;
}

void check_loop(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        JsonCheck c = json_check(body.data(), body.size());
        if (c != JsonCheck::kOk) state.SkipWithError("the body did not pass");
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void BM_CheckStatementBody1MB(benchmark::State& state) { check_loop(state, statement_body()); }
void BM_CheckLinesBody1MB(benchmark::State& state) { check_loop(state, lines_body()); }

// Reading a member that comes after a 1 MB string steps over the string.
void BM_ReadMemberAfterStatement(benchmark::State& state) {
    std::string body = statement_body();
    body.insert(body.size() - 1, R"(,"ofx_negate":true)");
    for (auto _ : state) benchmark::DoNotOptimize(json_read_bool(body.c_str(), "ofx_negate", 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

}  // namespace

BENCHMARK(BM_RouteGet);
BENCHMARK(BM_RoutePatch);
BENCHMARK(BM_WriteBody1MB);
BENCHMARK(BM_WriteJsonString1MB);
BENCHMARK(BM_CheckStatementBody1MB);
BENCHMARK(BM_CheckLinesBody1MB);
BENCHMARK(BM_ReadMemberAfterStatement);
BENCHMARK_MAIN();
