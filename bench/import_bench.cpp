// Importing a large statement: parsing, duplicate detection, suggestions from
// rules and payees, and the audit record, through the router.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/stmt.h"

using namespace kesta;

namespace {

// Builds a CSV statement of the given number of rows under the header Date,Amount,Description, one
// row per index i.
std::string statement(int rows) {
    const char* shops[] = {"BLUE BOTTLE COFFEE", "WHOLE FOODS MARKET", "SHELL OIL 5521", "AMAZON MKTP US",
                           "NETFLIX.COM", "UBER TRIP", "CITY PARKING", "PAYROLL ACME INC"};
    std::string csv = "Date,Amount,Description\n";
    char line[160];
    for (int i = 0; i < rows; i++) {
        // Dates cycle through 28 days, 12 months and 5 years, so they repeat every 1,680 rows; for
        // example i=1 gives 2020-01-02.
        int day = i % 28 + 1, month = i / 28 % 12 + 1, year = 2020 + i / (28 * 12) % 5;
        // Every ninth row (i%9==0) is a deposit and the rest are withdrawals; i=1 gives
        // "-2.01,WHOLE FOODS MARKET #1" and i=0 gives "1.00,BLUE BOTTLE COFFEE #0".
        snprintf(line, sizeof line, "%04d-%02d-%02d,%s%d.%02d,%s #%d\n", year, month, day, i % 9 ? "-" : "",
                 i % 300 + 1, i % 100, shops[i % 8], i % 1000);
        csv += line;
    }
    return csv;
}

// Quotes the text as a JSON string, escaping only newlines, quotes and backslashes, which are the
// only such characters statement() emits.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// Each iteration imports 100,000 rows into a freshly made company file, and only the routed import
// call is timed.
void BM_Import100k(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "kesta-import-bench").string();
    std::string body = "{\"staging_account_id\":ACCOUNT,\"profile_id\":PROFILE,\"filename\":\"big.csv\",\"csv\":" +
                       json_string(statement(100000)) + "}";
    for (auto _ : state) {
        state.PauseTiming();
        // Removing the directory first means each import starts from empty books rather than from
        // the last iteration's rows.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string path = dir + "/books.kesta";
        db_open(path.c_str());
        // Of the 200 rules, only rule 1001 is given a condition that appears in any description;
        // the other rules' 'shop N' text appears in no row.
        db_exec(db_conn(),
                "INSERT INTO accounts(name,type) VALUES('Checking','asset');"
                "INSERT INTO import_profiles(name,date_col,amount_col,desc_col) VALUES('Bank','Date','Amount','Description');");
        // 200 single-condition rules and 500 payees, as a busy company has.
        db_exec(db_conn(),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                "INSERT INTO accounts(name,type) SELECT 'Category '||i,'expense' FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                "INSERT INTO rules(id,action_type,account_id) SELECT 1000+i,'category',(SELECT id FROM accounts WHERE "
                "name='Category '||i) FROM n;"
                "INSERT INTO rule_conditions(rule_id,field,operator,value) SELECT id,'description','contains',"
                "'shop '||id FROM rules;"
                "UPDATE rule_conditions SET value='blue bottle' WHERE rule_id=1001;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
                "INSERT INTO names(name) SELECT 'Payee number '||i FROM n;");
        // The body is copied because the ACCOUNT and PROFILE placeholders (7 characters each) are
        // replaced with ids that are new for each file.
        std::string b = body;
        b.replace(b.find("ACCOUNT"), 7, std::to_string(db_scalar_int("SELECT id FROM accounts WHERE name='Checking'", 0)));
        b.replace(b.find("PROFILE"), 7, std::to_string(db_scalar_int("SELECT MAX(id) FROM import_profiles", 0)));
        ApiRequest req;
        api_request_set(req, "POST", "/api/import", "", b.data(), b.size());
        state.ResumeTiming();
        ApiResponse resp;
        api_route(req, resp);
        state.PauseTiming();
        if (resp.status != 200) state.SkipWithError(resp.body);
        db_close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// The setup and the import are both large, so two iterations are fixed.
BENCHMARK(BM_Import100k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
