// Running the categorization rules over large books: 200 rules (category
// rules of one and two conditions, payee rules) against 100,000 uncategorized
// transactions in a company file on disk. Each iteration runs inside a
// transaction that is rolled back afterwards (untimed), so every iteration
// starts from the same uncategorized books.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/request_txn.h"
#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "rules/rules.h"

using namespace kesta;

namespace {

constexpr int kTransactions = 100000;
constexpr int kCategories = 60;

void exec(const std::string& sql) {
    if (db_exec(db_conn(), sql.c_str()) != SQLITE_OK) {
        fprintf(stderr, "rules_bench: %s: %s\n", sql.substr(0, 80).c_str(), sqlite3_errmsg(db_conn()));
        std::abort();
    }
}

// Books in a temporary folder, built once for all benchmarks.
class Books {
public:
    Books() {
        char tmpl[] = "/tmp/kesta-rules-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
        std::string path = dir_ + "/bench.kesta";
        if (db_open(path.c_str()) != 0) std::abort();
        build();
    }
    ~Books() {
        db_close();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    void build() {
        exec("BEGIN");
        exec("INSERT INTO accounts(id,name,type) VALUES(1000,'Checking','asset')");
        for (int i = 0; i < kCategories; i++)
            exec("INSERT INTO accounts(id,name,type) VALUES(" + std::to_string(2000 + i) + ",'Category " +
                 std::to_string(i) + "','" + (i < 50 ? "expense" : "income") + "')");
        // Payees named like some merchants, so that the by-name pass finds them.
        exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<39) "
             "INSERT INTO names(id,name) SELECT 3000+i, printf('Merchant%03d', i*7) FROM n");
        // 150 category rules of one condition, 30 of two, 20 payee rules.
        for (int i = 0; i < 200; i++) {
            std::string id = std::to_string(i + 1);
            if (i < 180) {
                const char* sign = i % 3 == 0 ? "negative" : "any";
                exec("INSERT INTO rules(id,action_type,account_id,sign,priority) VALUES(" + id + ",'category'," +
                     std::to_string(2000 + i % 50) + ",'" + sign + "'," + std::to_string(i % 5) + ")");
            } else {
                exec("INSERT INTO rules(id,action_type,name_id) VALUES(" + id + ",'payee'," +
                     std::to_string(3000 + i % 40) + ")");
            }
            char cond[160];
            if (i < 150)
                snprintf(cond, sizeof cond, "'description','contains','merchant%03d'", i);
            else if (i < 180)
                snprintf(cond, sizeof cond, "'description','contains','shop%02d'", i - 150);
            else
                snprintf(cond, sizeof cond, "'description','contains','payco%02d'", i - 180);
            exec("INSERT INTO rule_conditions(rule_id,field,operator,value) VALUES(" + id + "," + cond + ")");
            if (i >= 150 && i < 180)
                exec("INSERT INTO rule_conditions(rule_id,field,operator,value,value2) VALUES(" + id +
                     ",'amount','between','1000','50000')");
        }
        // Imported rows awaiting review: a quarter card purchases at 300 merchants
        // (half with a rule), a quarter shops, a quarter online payments, a quarter
        // that no rule matches; one in ten is money in.
        exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" +
             std::to_string(kTransactions - 1) +
             ") INSERT INTO transactions(id,date,memo,name_reviewed,review_status) SELECT i+1, 20260101+(i%28), "
             "CASE i%4 WHEN 0 THEN printf('CARD PURCHASE MERCHANT%03d REF%06d', (i*7919)%300, i) "
             "WHEN 1 THEN printf('SHOP%02d STORE #%04d', (i*31)%60, i%10000) "
             "WHEN 2 THEN printf('PAYCO%02d ONLINE PAYMENT %06d', (i*13)%40, i) "
             "ELSE printf('TRANSFER REF %06d', i) END, 0, 'pending' FROM n");
        exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" +
             std::to_string(kTransactions - 1) +
             ") INSERT INTO splits(tx_id,account_id,amount_cents) SELECT i+1, 1000, "
             "CASE WHEN i%10=9 THEN 100+(i*7477)%60000 ELSE -(100+(i*7477)%60000) END FROM n");
        exec("INSERT INTO splits(tx_id,account_id,amount_cents) SELECT tx_id, CASE WHEN amount_cents>0 THEN " +
             std::to_string(uncat_income_id()) + " ELSE " + std::to_string(uncat_expense_id()) +
             " END, -amount_cents FROM splits WHERE account_id=1000");
        exec("COMMIT");
    }

    std::string dir_;
};

Books& books() {
    static Books b;
    return b;
}

int64_t count(const char* sql) {
    Stmt st(db_conn(), sql);
    return st.row() ? st.col_int(0) : -1;
}

// The full run on a freshly built rule cache, as after a rule change.
void BM_ApplyRules(benchmark::State& state) {
    books();
    int64_t categorized = 0, payees = 0;
    for (auto _ : state) {
        exec("BEGIN");
        rules_mark_stale();
        if (apply_rules() != 0) state.SkipWithError("apply_rules failed");
        state.PauseTiming();
        categorized = count("SELECT COUNT(*) FROM transactions WHERE reviewed_by LIKE 'rule:%'");
        payees = count("SELECT COUNT(*) FROM transactions WHERE name_id IS NOT NULL");
        exec("ROLLBACK");
        state.ResumeTiming();
    }
    state.counters["categorized"] = static_cast<double>(categorized);
    state.counters["payees"] = static_cast<double>(payees);
}

// A second run over books the first run already categorized: every earlier
// suggestion is judged again.
void BM_ApplyRulesAgain(benchmark::State& state) {
    books();
    exec("BEGIN");
    rules_mark_stale();
    apply_rules();
    for (auto _ : state) {
        exec("SAVEPOINT again");
        if (apply_rules() != 0) state.SkipWithError("apply_rules failed");
        state.PauseTiming();
        exec("ROLLBACK TO again; RELEASE again");
        state.ResumeTiming();
    }
    exec("ROLLBACK");
}

// POST /api/rules/apply: the run with its snapshots and the audit record of
// every change (one event per changed transaction and split).
void BM_ApplyRoute(benchmark::State& state) {
    books();
    for (auto _ : state) {
        if (api_batch_begin() != 0) state.SkipWithError("batch");
        ApiRequest req;
        api_request_set(req, "POST", "/api/rules/apply", "", nullptr, 0);
        ApiResponse resp;
        api_route(req, resp);
        if (resp.status != 200) state.SkipWithError("apply route failed");
        state.PauseTiming();
        api_batch_abort();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_ApplyRules)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyRulesAgain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyRoute)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
