// The report router and the four statements: account balances, balance
// sheet, trial balance and profit and loss. Sums come from the kept day
// totals; the accounts are read fresh each time (a few hundred rows). A
// failing read answers 500 with the database's message: partial numbers
// would read as true ones.

#include "reports/report_routes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/json_read.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "reports/report_basis.h"
#include "reports/report_sums.h"

namespace kesta {

namespace {

// One row of accounts as read_accounts returns it. COALESCE turns a missing parent into 0, and a
// missing role or section into an empty string.
struct Account {
    int64_t id;
    std::string name, type, description;
    int64_t parent_id;
    std::string system_role;
    bool has_tax_pct;
    // Meaningful only when has_tax_pct is true, that is when the column was not NULL.
    int64_t tax_pct;
    std::string report_section;
};

// Every account, ordered by type, lower-case name, name and id.
bool read_accounts(std::vector<Account>& out, std::string& err) {
    // parent_id 0 marks a top-level account for the ancestor walks below. tax_pct is read raw so
    // that its NULL survives through col_null.
    Stmt st(db_conn(),
            "SELECT id,name,type,description,COALESCE(parent_id,0),COALESCE(system_role,''),tax_pct,"
            "COALESCE(report_section,'') FROM accounts ORDER BY type,lower(name),name,id");
    if (!st) {
        err = sqlite3_errmsg(db_conn());
        return false;
    }
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back({st.col_int(0), st.col_text(1), st.col_text(2), st.col_text(3), st.col_int(4), st.col_text(5),
                       !st.col_null(6), st.col_int(6), st.col_text(7)});
    // Any end other than SQLITE_DONE is a read error. Accounts pushed so far stay in out, but the
    // caller discards them when false is returned.
    if (rc != SQLITE_DONE) {
        err = sqlite3_errmsg(db_conn());
        return false;
    }
    return true;
}

// Figures are summed in 128 bits; the ones a report shows must fit in 64,
// else it answers an overflow rather than a wrapped number.
using Wide = __int128;

// Converts each shown figure, remembering in ok whether any fell outside int64. An out-of-range
// figure prints as 0, and the finished response is then replaced by an overflow error.
struct Narrow {
    bool ok = true;
    long long operator()(Wide v) {
        if (v > INT64_MAX || v < INT64_MIN) {
            ok = false;
            return 0;
        }
        return static_cast<long long>(v);
    }
};

// Accounts with no splits in the range have no entry and read as default AccountSums.
AccountSums sums_of(const SumsByAccount& sums, int64_t account) {
    auto it = sums.find(account);
    return it == sums.end() ? AccountSums{} : it->second;
}

bool is_type(const Account& a, const char* type) { return a.type == type; }

// Every failure here answers 500 with the message as given.
void fail(ApiResponse& resp, const std::string& err) { api_set_error(resp, 500, err.c_str()); }

// The rows of the balances report and the balance sheet.
void append_balance_row(ApiResponse& resp, const Account& a, long long balance, bool first) {
    // first leaves out the leading comma on the array's first element.
    api_appendf(resp, "%s{\"account_id\":%lld,\"name\":", first ? "" : ",", static_cast<long long>(a.id));
    api_append_json_string(resp, a.name.c_str());
    api_append_raw(resp, ",\"type\":");
    api_append_json_string(resp, a.type.c_str());
    api_append_raw(resp, ",\"description\":");
    api_append_json_string(resp, a.description.c_str());
    api_appendf(resp, ",\"parent_id\":%lld,\"balance_cents\":%lld,\"system_role\":", static_cast<long long>(a.parent_id),
                balance);
    api_append_json_string(resp, a.system_role.c_str());
    api_append_raw(resp, "}");
}

// What every statement reads first: its table and the accounts.
bool prepare(const ApiRequest& req, ApiResponse& resp, bool company_default, ReportTable& table,
             std::vector<Account>& accounts) {
    // The table is chosen before the accounts are read. err holds the message of whichever step
    // failed, and the 500 is set here so handlers only return.
    std::string err;
    if (!choose_report_table(req.query, company_default, table, err) || !read_accounts(accounts, err)) {
        fail(resp, err);
        return false;
    }
    return true;
}

void balances(const ApiRequest& req, ApiResponse& resp) {
    // The default of 99999999 lies past any eight-digit date, so every split counts.
    int64_t as_of = query_read_int(req.query, "as_of", 99999999);
    ReportTable table;
    std::vector<Account> accounts;
    // company_default is false here: only an explicit basis in the query can select cash.
    if (!prepare(req, resp, false, table, accounts)) return;
    SumsByAccount sums;
    std::string err;
    // INT64_MIN as the start sums from the first split.
    if (!report_sums(table.table, INT64_MIN, as_of, sums, err)) return fail(resp, err);
    Narrow n;
    // The response is reset only after every read succeeded, so a database error never leaves a
    // partial body.
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    bool first = true;
    for (const Account& a : accounts) {
        AccountSums s = sums_of(sums, a.id);
        // Transfers move money between balance-sheet accounts; on the others
        // they are not activity of the account.
        bool balance_sheet = is_type(a, "asset") || is_type(a, "liability");
        append_balance_row(resp, a, n(balance_sheet ? s.all : s.plain), first);
        first = false;
    }
    api_append_raw(resp, "]");
    // Checked after the whole body is built, so one overflowing figure anywhere turns the answer
    // into a 500.
    if (!n.ok) fail(resp, "integer overflow");
}

void balance_sheet(const ApiRequest& req, ApiResponse& resp) {
    int64_t as_of = query_read_int(req.query, "as_of", 99999999);
    // The first day of as_of's year, for example 20240615 / 10000 * 10000 + 101 = 20240101.
    int64_t year_start = as_of / 10000 * 10000 + 101;
    ReportTable table;
    std::vector<Account> accounts;
    if (!prepare(req, resp, true, table, accounts)) return;
    SumsByAccount all, prior;
    std::string err;
    if (!report_sums(table.table, INT64_MIN, as_of, all, err) ||
        !report_sums(table.table, INT64_MIN, std::min(as_of, year_start - 1), prior, err))
        return fail(resp, err);
    // Debit balances are positive. Liability and equity totals are negated so that their credit
    // balances add up positive.
    Wide assets = 0, liabilities = 0, equity_accounts = 0, net_income = 0, prior_earnings = 0;
    for (const Account& a : accounts) {
        Wide total = sums_of(all, a.id).all;
        if (is_type(a, "asset"))
            assets += total;
        else if (is_type(a, "liability"))
            liabilities -= total;
        else if (is_type(a, "equity"))
            equity_accounts -= total;
        else if (is_type(a, "income") || is_type(a, "expense")) {
            // Earlier years go to prior earnings, and this year's part to net income, both
            // negated. For example, an income total of -500 with -200 before the year start gives
            // prior_earnings +200 and net_income +300.
            Wide before = sums_of(prior, a.id).all;
            prior_earnings -= before;
            net_income -= total - before;
        }
    }
    // Equity includes both earnings figures, so income and expense not moved to an equity account
    // still count in it.
    Wide equity = equity_accounts + net_income + prior_earnings;
    Narrow n;
    api_reset(resp, 200);
    api_appendf(resp, "{\"as_of\":%lld,\"basis\":\"%s\",\"year_start\":%lld,\"accounts\":[",
                static_cast<long long>(as_of), table.basis, static_cast<long long>(year_start));
    bool first = true;
    for (const Account& a : accounts) {
        if (!is_type(a, "asset") && !is_type(a, "liability") && !is_type(a, "equity")) continue;
        // Rows print the raw signed sum, unlike the negated section totals above.
        append_balance_row(resp, a, n(sums_of(all, a.id).all), first);
        first = false;
    }
    api_appendf(resp,
                "],\"net_income_cents\":%lld,\"prior_earnings_cents\":%lld,\"asset_cents\":%lld,"
                "\"liability_cents\":%lld,\"equity_cents\":%lld,\"liabilities_and_equity_cents\":%lld}",
                n(net_income), n(prior_earnings), n(assets), n(liabilities), n(equity), n(liabilities + equity));
    if (!n.ok) fail(resp, "integer overflow");
}

// Folds only A to Z, leaving other bytes unchanged. It gives the trial balance its
// case-insensitive order.
std::string ascii_lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

void trial_balance(const ApiRequest& req, ApiResponse& resp) {
    int64_t as_of = query_read_int(req.query, "as_of", 99999999);
    ReportTable table;
    std::vector<Account> accounts;
    if (!prepare(req, resp, true, table, accounts)) return;
    SumsByAccount sums;
    std::string err;
    if (!report_sums(table.table, INT64_MIN, as_of, sums, err)) return fail(resp, err);
    std::unordered_map<int64_t, const Account*> by_id;
    // The pointers point into accounts, which is not resized after this point.
    for (const Account& a : accounts) by_id[a.id] = &a;
    struct Row {
        const Account* account;
        std::string path, lower_path;
        Wide balance;
    };
    std::vector<Row> rows;
    for (const Account& a : accounts) {
        Wide balance = sums_of(sums, a.id).all;
        // Accounts whose balance is zero are left out of the trial balance.
        if (!balance) continue;
        // Names from the top-level account down; a damaged chain that loops
        // stops after as many steps as there are accounts.
        std::string path = a.name;
        const Account* at = &a;
        for (size_t steps = 0; at->parent_id && steps < accounts.size(); steps++) {
            auto it = by_id.find(at->parent_id);
            // A parent id with no account ends the path at the last ancestor found.
            if (it == by_id.end()) break;
            at = it->second;
            path = at->name + " : " + path;
        }
        rows.push_back({&a, path, ascii_lower(path), balance});
    }
    // Sorts by type, then by case-folded path, then by exact path, then by id, so equal names
    // still get a fixed order.
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        if (x.account->type != y.account->type) return x.account->type < y.account->type;
        if (x.lower_path != y.lower_path) return x.lower_path < y.lower_path;
        if (x.path != y.path) return x.path < y.path;
        return x.account->id < y.account->id;
    });
    Narrow n;
    Wide debits = 0, credits = 0;
    api_reset(resp, 200);
    api_append_raw(resp, "{\"accounts\":[");
    bool first = true;
    for (const Row& r : rows) {
        // A positive balance goes to the debit column, and a negative one, negated, to the credit
        // column. The two totals are summed in 128 bits.
        Wide debit = r.balance > 0 ? r.balance : 0;
        Wide credit = r.balance < 0 ? -r.balance : 0;
        debits += debit;
        credits += credit;
        api_appendf(resp, "%s{\"id\":%lld,\"name\":", first ? "" : ",", static_cast<long long>(r.account->id));
        first = false;
        api_append_json_string(resp, r.path.c_str());
        api_append_raw(resp, ",\"type\":");
        api_append_json_string(resp, r.account->type.c_str());
        api_appendf(resp, ",\"debit_cents\":%lld,\"credit_cents\":%lld}", n(debit), n(credit));
    }
    api_appendf(resp, "],\"total_debit_cents\":%lld,\"total_credit_cents\":%lld,\"as_of\":%lld,\"basis\":\"%s\"}",
                n(debits), n(credits), static_cast<long long>(as_of), table.basis);
    if (!n.ok) fail(resp, "integer overflow");
}

// The P&L section of an account: its top-level ancestor's, when that fits
// the account's type, else the type itself.
std::string pl_section(const Account& a, const std::unordered_map<int64_t, const Account*>& by_id, size_t limit) {
    const Account* top = &a;
    // The walk starts at the account itself, so a top-level account uses its own section. limit
    // caps a looping chain at the number of accounts.
    for (size_t steps = 0; top->parent_id && steps < limit; steps++) {
        auto it = by_id.find(top->parent_id);
        if (it == by_id.end()) break;
        top = it->second;
    }
    const std::string& section = top->report_section;
    // An empty section fits and comes back empty, not as the type. An income account under a cogs
    // ancestor falls back to "income".
    bool fits = section.empty() || (a.type == "income" && section == "other_income") ||
                (a.type == "expense" && (section == "cogs" || section == "other_expense"));
    return fits ? section : a.type;
}

void profit_and_loss(const ApiRequest& req, ApiResponse& resp) {
    int64_t start = query_read_int(req.query, "start_date", 0);
    // Without dates, the range runs from 0 to the largest 32-bit value.
    int64_t end = query_read_int(req.query, "end_date", 2147483647);
    ReportTable table;
    std::vector<Account> accounts;
    // company_default is true here, so the company setting decides when the query gives no basis.
    if (!prepare(req, resp, true, table, accounts)) return;
    SumsByAccount sums;
    std::string err;
    if (!report_sums(table.table, start, end, sums, err)) return fail(resp, err);
    std::unordered_map<int64_t, const Account*> by_id;
    for (const Account& a : accounts) by_id[a.id] = &a;
    Wide income = 0, cogs = 0, expense = 0, other_income = 0, other_expense = 0;
    struct Row {
        const Account* account;
        Wide balance;
        std::string section;
    };
    std::vector<Row> rows;
    for (const Account& a : accounts) {
        bool is_income = is_type(a, "income");
        if (!is_income && !is_type(a, "expense")) continue;
        // plain leaves transfers out, as in the balances report.
        Wide balance = sums_of(sums, a.id).plain;
        std::string section = pl_section(a, by_id, accounts.size());
        // Income sums, credits stored negative, are negated to show positive, while expense sums
        // keep their sign. An empty section goes to plain income or expense.
        if (is_income && section == "other_income")
            other_income -= balance;
        else if (is_income)
            income -= balance;
        else if (section == "cogs")
            cogs += balance;
        else if (section == "other_expense")
            other_expense += balance;
        else
            expense += balance;
        rows.push_back({&a, balance, section});
    }
    Wide income_total = income + other_income;
    Wide expense_total = cogs + expense + other_expense;
    Narrow n;
    api_reset(resp, 200);
    // net is income plus other income minus cogs, expense and other expense.
    api_appendf(resp, "{\"income_cents\":%lld,\"expense_cents\":%lld,\"net_cents\":%lld,\"basis\":\"%s\",\"accounts\":[",
                n(income_total), n(expense_total), n(income_total - expense_total), table.basis);
    bool first = true;
    for (const Row& r : rows) {
        const Account& a = *r.account;
        api_appendf(resp, "%s{\"id\":%lld,\"name\":", first ? "" : ",", static_cast<long long>(a.id));
        first = false;
        api_append_json_string(resp, a.name.c_str());
        api_append_raw(resp, ",\"type\":");
        api_append_json_string(resp, a.type.c_str());
        api_appendf(resp, ",\"parent_id\":%lld,\"balance_cents\":%lld,\"report_section\":",
                    static_cast<long long>(a.parent_id), n(r.balance));
        api_append_json_string(resp, r.section.c_str());
        // A NULL tax_pct column prints JSON null rather than 0.
        if (a.has_tax_pct)
            api_appendf(resp, ",\"tax_pct\":%lld}", static_cast<long long>(a.tax_pct));
        else
            api_append_raw(resp, ",\"tax_pct\":null}");
    }
    api_appendf(resp,
                "],\"sections\":{\"income\":%lld,\"cogs\":%lld,\"expense\":%lld,\"other_income\":%lld,"
                "\"other_expense\":%lld},\"gross_profit_cents\":%lld,\"operating_income_cents\":%lld}",
                n(income), n(cogs), n(expense), n(other_income), n(other_expense), n(income - cogs),
                n(income - cogs - expense));
    if (!n.ok) fail(resp, "integer overflow");
}

using Handler = void (*)(const ApiRequest&, ApiResponse&);

struct Route {
    const char* path;
    Handler handler;
};

// Exact paths only: a trailing slash or any other spelling answers 404.
const Route kRoutes[] = {
    {"/api/reports/balances", balances},
    {"/api/reports/balance-sheet", balance_sheet},
    {"/api/reports/trial-balance", trial_balance},
    {"/api/reports/pl", profit_and_loss},
};

}  // namespace

void reports_route(const ApiRequest& req, ApiResponse& resp) {
    for (const Route& r : kRoutes) {
        if (strcmp(req.path, r.path) != 0) continue;
        // The method is checked only once the path matches, so an unknown path answers 404
        // whatever the method.
        if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
        return r.handler(req, resp);
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
