// The four financial statements over books made through the routes: a small
// company whose numbers are worked out by hand on both bases, and generated
// books of a few thousand transactions whose every report, at several dates
// and periods, must equal an independent reckoning of the rows (with its own
// cash-basis spread of the payments), before and after edits, removed
// payments, deletes and undos in the same process, so that report state kept
// between requests cannot go stale unnoticed.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/company_seed.h"
#include "db/connection.h"
#include "support/reference_shares.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using json = nlohmann::ordered_json;
using test::Reply;

// --- reading the books back, row by row -----------------------------------------------

void each_row(const std::string& sql, const std::function<void(sqlite3_stmt*)>& fn) {
    // Prepares the statement on the shared database connection and calls fn once for each row, in
    // the order the SQL gives. On a prepare failure, ASSERT_EQ returns from this void function at
    // once, so fn is never called and nothing is finalized.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) fn(st);
    sqlite3_finalize(st);
}
// SQLite converts a NULL column to 0 here, which is why the queries below still wrap nullable ids
// in COALESCE when 0 must mean "none".
int64_t i64(sqlite3_stmt* st, int c) { return sqlite3_column_int64(st, c); }
// A NULL text column comes back as a null pointer; it is read as the empty string, so no field of
// a read row holds null text.
std::string text(sqlite3_stmt* st, int c) {
    const unsigned char* t = sqlite3_column_text(st, c);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// One row of the chart of accounts. parent is 0 for a top-level account, and role and section are
// empty when unset. tax_pct stays a JSON null unless the column holds a value, so the P&L rows can
// print it exactly as stored.
struct Account {
    int64_t id = 0, parent = 0;
    std::string name, type, description, role, section;
    json tax_pct;
};
// One leg of a transaction, in cents with the stored sign. transfer marks legs that the balances
// and P&L reckonings leave out on income, expense and equity accounts.
struct Split {
    int64_t tx = 0, account = 0, amount = 0;
    bool transfer = false;
};
// One applied payment: which invoice it pays, the transaction that carries it and its amount in
// cents.
struct Payment {
    int64_t id = 0, invoice = 0, tx = 0, amount = 0;
};
// The invoice's tax and its lines. The line order is kept because the cash spread gives its shares
// in this order.
struct Invoice {
    int64_t tax = 0;
    std::vector<std::pair<int64_t, int64_t>> lines;  // (amount, account) by sort_order, id
};

// Everything the reckonings need, read once per check. by_id holds pointers into accounts, so
// accounts must not grow or be reordered once by_id is filled. Moving a Books keeps those pointers
// valid; a copy's by_id would still point into the original.
struct Books {
    // True only when the bookkeeping setting reads "accrual"; any other value is reckoned as cash
    // books.
    bool accrual = false;
    std::string report_basis;
    std::vector<Account> accounts;  // in report order: type, lower-case name, name, id
    std::map<int64_t, const Account*> by_id;
    std::map<int64_t, int64_t> live;  // transactions that count: id -> date
    std::vector<Split> splits;
    // postings holds the transactions that post invoices; paying holds the transactions that carry
    // invoice payments.
    std::set<int64_t> postings, paying;
    std::map<int64_t, Invoice> invoices;
    std::vector<Payment> payments;  // by invoice, then payment id
    // Answers the id of the first account carrying this system role, or 0 when no account has it.
    int64_t role(const std::string& r) const {
        for (const Account& a : accounts)
            if (a.role == r) return a.id;
        return 0;
    }
};

// Folds only the ASCII letters A to Z, so any other byte compares exactly as stored.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Reads settings, accounts, transactions, splits, invoices, lines and payments straight from the
// database, without any route, so the reckoning does not depend on the report code it checks.
Books read_books() {
    Books b;
    each_row("SELECT key,value FROM settings WHERE key IN ('bookkeeping','report_basis')", [&](sqlite3_stmt* st) {
        // Both settings come back from one query, and the key picks the field each value fills. A
        // missing report_basis stays empty, and table_for then treats it as not "cash".
        if (text(st, 0) == "bookkeeping") b.accrual = text(st, 1) == "accrual";
        else b.report_basis = text(st, 1);
    });
    // COALESCE turns missing parents into 0 and missing texts into '', so the JSON rows built
    // later carry 0 and "" rather than null.
    each_row("SELECT id,COALESCE(parent_id,0),name,type,COALESCE(description,''),COALESCE(system_role,''),"
             "COALESCE(report_section,''),tax_pct FROM accounts",
             [&](sqlite3_stmt* st) {
                 // Brace initialisation follows the field order: id, parent, name, type,
                 // description, role, section, then a null tax_pct.
                 Account a{i64(st, 0), i64(st, 1), text(st, 2), text(st, 3), text(st, 4), text(st, 5), text(st, 6), nullptr};
                 if (sqlite3_column_type(st, 7) != SQLITE_NULL) a.tax_pct = i64(st, 7);
                 b.accounts.push_back(a);
             });
    // Report order: type, then lower-cased name, then exact name, then id, so no two accounts tie.
    // For example, "rent" sorts before "Supplies" because "rent" comes before "supplies", although
    // a plain byte order would put the capital S first.
    std::sort(b.accounts.begin(), b.accounts.end(), [](const Account& x, const Account& y) {
        return std::make_tuple(x.type, lower(x.name), x.name, x.id) < std::make_tuple(y.type, lower(y.name), y.name, y.id);
    });
    // Filled only after the sort, so each pointer refers to the account's final place in the
    // vector.
    for (const Account& a : b.accounts) b.by_id[a.id] = &a;
    // What counts: not deleted, and not waiting in (or excluded from) review.
    each_row("SELECT id,date,deleted_at IS NULL,COALESCE(review_status,'') FROM transactions", [&](sqlite3_stmt* st) {
        std::string review = text(st, 3);
        // Column 2 is 1 when deleted_at is NULL. A row counts only if it is not deleted and has no
        // review status or an accepted one, so pending and excluded imports drop out of every sum.
        if (i64(st, 2) && (review.empty() || review == "accepted")) b.live[i64(st, 0)] = i64(st, 1);
    });
    each_row("SELECT tx_id,account_id,amount_cents,is_transfer_split FROM splits", [&](sqlite3_stmt* st) {
        // Every split is kept here, including those of deleted or pending transactions.
        // Table::sums drops them through live.
        b.splits.push_back({i64(st, 0), i64(st, 1), i64(st, 2), i64(st, 3) != 0});
    });
    each_row("SELECT id,tax_cents,post_tx_id FROM invoices", [&](sqlite3_stmt* st) {
        // The map entry is created even for an invoice that has no lines. A non-null post_tx_id
        // marks that transaction as an invoice posting.
        b.invoices[i64(st, 0)].tax = i64(st, 1);
        if (sqlite3_column_type(st, 2) != SQLITE_NULL) b.postings.insert(i64(st, 2));
    });
    // The line order here decides which line a rounding cent goes to in the cash spread.
    each_row("SELECT invoice_id,amount_cents,account_id FROM invoice_lines ORDER BY sort_order,id", [&](sqlite3_stmt* st) {
        b.invoices[i64(st, 0)].lines.push_back({i64(st, 1), i64(st, 2)});
    });
    // cash_splits keeps running totals per invoice and relies on this order: each invoice's
    // payments arrive together, oldest id first.
    each_row("SELECT id,invoice_id,tx_id,amount_cents FROM invoice_payments ORDER BY invoice_id,id", [&](sqlite3_stmt* st) {
        b.payments.push_back({i64(st, 0), i64(st, 1), i64(st, 2), i64(st, 3)});
        b.paying.insert(i64(st, 2));
    });
    return b;
}

// --- the cash basis, reckoned here ------------------------------------------------------

// The splits a cash-basis report reads on accrual books: the postings of the
// invoices and the receivable legs of their payments give way to each
// payment's share of the invoice's lines (and tax), taken as the difference
// between the spread of the running totals after and before it.
std::vector<Split> cash_splits(const Books& b) {
    // Each of these is 0 when no account has the role.
    int64_t ar = b.role("ar"), ap = b.role("ap"), tax_account = b.role("sales_tax_payable");
    std::vector<Split> out;
    for (const Split& s : b.splits) {
        // Every leg of an invoice's posting transaction is dropped; the payments' shares below
        // take its place.
        if (b.postings.count(s.tx)) continue;
        // Only the receivable and payable legs of payment transactions are dropped, so the money
        // leg, such as Checking, stays. The test against 0 stops a missing role from matching
        // anything.
        if ((s.account == ar || s.account == ap) && s.account != 0 && b.paying.count(s.tx)) continue;
        out.push_back(s);
    }
    // operator[] starts each invoice at 0. The reference to it is advanced by each payment, so a
    // second payment of an invoice is spread on top of the first.
    std::map<int64_t, int64_t> paid_before;  // invoice -> payments so far (payments come by invoice, then id)
    for (const Payment& p : b.payments) {
        const Invoice& inv = b.invoices.at(p.invoice);
        std::vector<int64_t> weights;
        std::vector<int64_t> accounts;
        // weights and accounts are parallel: entry k of the spread belongs to account k.
        for (auto [amount, account] : inv.lines) weights.push_back(amount), accounts.push_back(account);
        // Tax takes part in the spread only when positive, as one more weight booked to the
        // sales-tax account.
        if (inv.tax > 0) weights.push_back(inv.tax), accounts.push_back(tax_account);
        int64_t& earlier = paid_before[p.invoice];
        // Each payment takes the shares of the cumulative total after it minus the shares before
        // it. The differences telescope, so all of an invoice's payments together book exactly the
        // shares of the total paid, with no drift. For invoice C in the fixture, 1.00 then 2.00 on
        // three equal lines gives 34/33/33 and then 66/67/67.
        std::vector<int64_t> before = test::reference_shares(weights, earlier), after = test::reference_shares(weights, earlier + p.amount);
        earlier += p.amount;
        for (size_t k = 0; k < weights.size(); k++)
            if (after[k] != before[k]) out.push_back({p.tx, accounts[k], -(after[k] - before[k]), false});
    }
    return out;
}

// --- the statements, reckoned here -------------------------------------------------------

struct Table {
    // rows is either the stored splits or the cash splits. basis is the label the report is
    // expected to echo.
    const Books* b;
    std::vector<Split> rows;
    std::string basis;
    // Per account: the sum of the counted splits dated in [from, to] that keep(split, account).
    std::map<int64_t, int64_t> sums(int64_t from, int64_t to, const std::function<bool(const Split&, const Account&)>& keep) const {
        std::map<int64_t, int64_t> out;
        for (const Split& s : rows) {
            auto t = b->live.find(s.tx);
            // A split whose transaction is not counted (deleted, pending or excluded) is skipped,
            // whatever its date.
            if (t == b->live.end() || t->second < from || t->second > to) continue;
            auto a = b->by_id.find(s.account);
            // A split on an account missing from the chart is skipped instead of creating a row.
            if (a != b->by_id.end() && keep(s, *a->second)) out[s.account] += s.amount;
        }
        return out;
    }
};

bool balance_sheet_type(const std::string& t) { return t == "asset" || t == "liability" || t == "equity"; }
// The keep test for reports that read transfer legs too: the balance sheet and the trial balance.
bool all_splits(const Split&, const Account&) { return true; }

// Expected /api/reports/balances: one row per account in report order, zeros included. Transfer
// legs count only on asset and liability accounts.
json expect_balances(const Table& t, int64_t as_of) {
    auto sums = t.sums(INT64_MIN, as_of, [](const Split& s, const Account& a) {
        return a.type == "asset" || a.type == "liability" || !s.transfer;
    });
    json rows = json::array();
    for (const Account& a : t.b->accounts)
        rows.push_back({{"account_id", a.id}, {"name", a.name}, {"type", a.type}, {"description", a.description},
                        {"parent_id", a.parent}, {"balance_cents", sums[a.id]}, {"system_role", a.role}});
    return rows;
}

// Expected balance sheet. Asset, liability and equity rows come from all counted splits up to
// as_of. Earnings come from income and expense splits, divided at the first of as_of's year.
json expect_sheet(const Table& t, int64_t as_of) {
    // Example: as_of 20250531 gives 2025 × 10000 + 101 = 20250101. The as_of of 99999999 used when
    // none is given gives 99990101, so everything counts as prior earnings.
    int64_t year_start = as_of / 10000 * 10000 + 101;
    auto sums = t.sums(INT64_MIN, as_of, all_splits);
    json rows = json::array();
    int64_t assets = 0, liabilities = 0, equity = 0, net = 0, prior = 0;
    for (const Account& a : t.b->accounts) {
        if (!balance_sheet_type(a.type)) continue;
        int64_t v = sums[a.id];
        rows.push_back({{"account_id", a.id}, {"name", a.name}, {"type", a.type}, {"description", a.description},
                        {"parent_id", a.parent}, {"balance_cents", v}, {"system_role", a.role}});
        (a.type == "asset" ? assets : a.type == "liability" ? liabilities : equity) += v;
    }
    // before runs up to year_start − 1, which is day 00 of January; no real date falls on it, so
    // it splits cleanly at the year boundary.
    auto this_year = t.sums(year_start, as_of, all_splits), before = t.sums(INT64_MIN, year_start - 1, all_splits);
    for (const Account& a : t.b->accounts)
        if (!balance_sheet_type(a.type)) net -= this_year[a.id], prior -= before[a.id];
    // Stored equity is negated to a positive figure, then this year's and prior earnings are
    // added. liabilities is negated the same way in the reply.
    int64_t equity_total = -equity + net + prior;
    return {{"as_of", as_of}, {"basis", t.basis}, {"year_start", year_start}, {"accounts", rows},
            {"net_income_cents", net}, {"prior_earnings_cents", prior}, {"asset_cents", assets},
            {"liability_cents", -liabilities}, {"equity_cents", equity_total},
            {"liabilities_and_equity_cents", -liabilities + equity_total}};
}

// Builds the account's full name from the top down, joined with " : ", for example "Materials :
// Packaging : Paper". The depth limit of 128 ends the climb even if parents form a loop, and a
// missing parent ends the path where it is.
std::string path_of(const Books& b, const Account& a) {
    std::string path = a.name;
    const Account* at = &a;
    for (int depth = 0; at->parent && depth < 128; depth++) {
        auto p = b.by_id.find(at->parent);
        if (p == b.by_id.end()) break;
        at = p->second;
        path = at->name + " : " + path;
    }
    return path;
}

// Expected trial balance: only accounts with a nonzero balance, each shown on the debit side when
// positive and on the credit side, as a positive figure, when negative.
json expect_trial(const Table& t, int64_t as_of) {
    auto sums = t.sums(INT64_MIN, as_of, all_splits);
    std::vector<std::tuple<std::string, std::string, std::string, int64_t, int64_t>> order;  // type, lower path, path, id, balance
    for (const Account& a : t.b->accounts)
        if (sums[a.id] != 0) {
            std::string p = path_of(*t.b, a);
            order.emplace_back(a.type, lower(p), p, a.id, sums[a.id]);
        }
    // The tuple sorts by type, then lower-cased full path, then path, then id, so the order
    // follows the hierarchy rather than the order of bare names.
    std::sort(order.begin(), order.end());
    json rows = json::array();
    int64_t debit = 0, credit = 0;
    for (auto& [type, key, path, id, v] : order) {
        rows.push_back({{"id", id}, {"name", path}, {"type", type}, {"debit_cents", v > 0 ? v : 0},
                        {"credit_cents", v < 0 ? -v : 0}});
        (v > 0 ? debit : credit) += v > 0 ? v : -v;
    }
    return {{"accounts", rows}, {"total_debit_cents", debit}, {"total_credit_cents", credit}, {"as_of", as_of},
            {"basis", t.basis}};
}

// The section an income or expense account prints under: its top-level
// account's section when that suits the account's type, else the type.
std::string section_of(const Books& b, const Account& a) {
    // Climbs to the top-level account, with the same depth limit and the same stop at a missing
    // parent as path_of.
    const Account* top = &a;
    for (int depth = 0; top->parent && depth < 128; depth++) {
        auto p = b.by_id.find(top->parent);
        if (p == b.by_id.end()) break;
        top = p->second;
    }
    const std::string& s = top->section;
    // An empty section fits any account, so a plain account answers "" rather than its type. For
    // the chart in RandomBooks: Paper answers "cogs" through Materials; Side Sales, an income
    // account under Materials, answers "income"; Travel, an expense under Interest, answers
    // "expense".
    bool fits = s.empty() || (a.type == "income" && s == "other_income") ||
                (a.type == "expense" && (s == "cogs" || s == "other_expense"));
    return fits ? s : a.type;
}

// Expected P&L for [start, end]: every income and expense account in report order. Transfer legs
// are left out, and section subtotals are built from section_of.
json expect_pl(const Table& t, int64_t start, int64_t end) {
    auto sums = t.sums(start, end, [](const Split& s, const Account&) { return !s.transfer; });
    // All five sections start at 0, so each appears in the reply even when empty.
    std::map<std::string, int64_t> sec{{"income", 0}, {"cogs", 0}, {"expense", 0}, {"other_income", 0}, {"other_expense", 0}};
    int64_t income = 0, expense = 0;
    json rows = json::array();
    for (const Account& a : t.b->accounts) {
        if (a.type != "income" && a.type != "expense") continue;
        int64_t v = sums[a.id];
        std::string s = section_of(*t.b, a);
        // Income is stored negative, so it is subtracted to print positive. Any income section
        // other than other_income, including "", goes under income.
        if (a.type == "income") income -= v, sec[s == "other_income" ? "other_income" : "income"] -= v;
        else expense += v, sec[s == "cogs" || s == "other_expense" ? s : "expense"] += v;
        rows.push_back({{"id", a.id}, {"name", a.name}, {"type", a.type}, {"parent_id", a.parent}, {"balance_cents", v},
                        {"report_section", s}, {"tax_pct", a.tax_pct}});
    }
    // Gross profit and operating income leave other_income and other_expense out; net_cents
    // includes them.
    return {{"income_cents", income}, {"expense_cents", expense}, {"net_cents", income - expense}, {"basis", t.basis},
            {"accounts", rows},
            {"sections", {{"income", sec["income"]}, {"cogs", sec["cogs"]}, {"expense", sec["expense"]},
                          {"other_income", sec["other_income"]}, {"other_expense", sec["other_expense"]}}},
            {"gross_profit_cents", sec["income"] - sec["cogs"]},
            {"operating_income_cents", sec["income"] - sec["cogs"] - sec["expense"]}};
}

// Which rows a report reads for a `basis` query value ("" = none given).
Table table_for(const Books& b, const std::vector<Split>& cash, const std::string& basis, bool balances) {
    // Cash books are always cash. Otherwise an explicit "cash" wins. For the statements (not the
    // balances), any value other than "accrual", including none or "bogus", falls back to the
    // company default. So "bogus" with a cash default reads cash for the P&L but accrual for the
    // balances.
    bool use_cash = !b.accrual || basis == "cash" ||
                    (!balances && basis != "accrual" && b.report_basis == "cash");
    // On cash books the stored splits are already cash, and the cash vector is empty
    // (check_reports builds it only for accrual books), so the stored splits are read with the
    // "cash" label.
    return {&b, use_cash && b.accrual ? cash : b.splits, use_cash ? "cash" : "accrual"};
}

// Where two answers first differ, with a little context, instead of two walls of text.
std::string first_difference(const std::string& got, const std::string& want) {
    // Skips the common prefix of the two texts.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    // Shows up to 160 characters before the first difference and 320 characters from that point.
    // from never passes the shorter text's length, so substr stays in range.
    size_t from = i > 160 ? i - 160 : 0;
    return "\n  got:  ..." + got.substr(from, 320) + "\n  want: ..." + want.substr(from, 320);
}

// --- the company -----------------------------------------------------------------------

const int64_t kNone = -1;  // a query member left out

// Base fixture that drives the routes and reads their replies.
class ReportBooks : public ::testing::Test {
protected:
    test::Company co;

    // A request that may be refused (the state decides); refusals change nothing.
    Reply attempt(const char* method, const std::string& path, const std::string& body) {
        // call_checked picks which helper sends the request. The reply is handed back unchecked,
        // so the caller decides which statuses are acceptable.
        return call_checked ? test::call_checked(method, path, body) : test::call(method, path, body);
    }
    json send(const char* method, const std::string& path, const json& body, unsigned want = 200) {
        // A wrong status only records a failure, so the test goes on. The caller gets a null JSON
        // and is expected to check is_object or is_null.
        Reply r = call_checked ? test::call_checked(method, path, body.dump()) : test::call(method, path, body.dump());
        EXPECT_EQ(r.status, want) << method << " " << path << " " << body.dump() << " -> " << r.body;
        return r.status == want ? json::parse(r.body) : json();
    }
    int64_t create(const std::string& path, const json& body) {
        json r = send("POST", path, body, 201);
        // Answers 0 when creation failed or the reply has no id; later requests then fail on their
        // own.
        return r.is_object() && r.contains("id") ? r["id"].get<int64_t>() : 0;
    }
    int64_t account(const std::string& name, const char* type, int64_t parent = 0, const char* section = nullptr) {
        int64_t id = create("/api/accounts", {{"name", name}, {"type", type}, {"parent_id", parent}});
        // The report section is set by a second request after creation, and only when one is
        // given.
        if (section) send("PUT", "/api/accounts/" + std::to_string(id) + "/report_section", {{"report_section", section}});
        return id;
    }
    int64_t customer(const std::string& name) { return create("/api/names", {{"name", name}}); }
    // An issued invoice of lines (account, quantity_e4, unit_price_e4, taxable); answers the invoice.
    json issue(int64_t name, int64_t date, const std::vector<std::tuple<int64_t, int64_t, int64_t, bool>>& lines,
               int64_t tax_rate = 0) {
        // A tax_rate of 0 means no rate and is sent as null.
        json body = {{"name_id", name}, {"issue_date", date}, {"tax_rate_id", tax_rate ? json(tax_rate) : json(nullptr)}};
        json ls = json::array();
        for (auto [account, quantity, price, taxable] : lines)
            ls.push_back({{"account_id", account}, {"quantity_e4", quantity}, {"unit_price_e4", price}, {"taxable", taxable}});
        body["lines"] = ls;
        int64_t id = create("/api/invoices", body);
        // Answers the reply of the send request rather than of the creation; callers read id and
        // total_cents from it.
        return send("POST", "/api/invoices/" + std::to_string(id) + "/send", json::object());
    }
    json pay(int64_t invoice, const json& body) { return send("POST", "/api/invoices/" + std::to_string(invoice) + "/pay", body); }

    // One report, which must answer 200 and change nothing: no row and no
    // audit operation.
    json report(const std::string& path, const std::string& query, bool watch = true) {
        // Snapshots every row and the newest history entry before the report. watch=false skips
        // this, for callers that snapshot once around many reports.
        std::string rows = watch ? test::dump_rows() : "", history = watch ? test::call("GET", "/api/history", "", "limit=1").body : "";
        Reply r = test::call("GET", path, "", query.c_str());
        EXPECT_EQ(r.status, 200u) << path << "?" << query << " -> " << r.body;
        if (watch) {
            EXPECT_EQ(test::dump_rows(), rows) << path << "?" << query << " changed the file";
            // A read-only report must leave the newest history entry as it was, so no audited
            // operation was logged.
            EXPECT_EQ(test::call("GET", "/api/history", "", "limit=1").body, history) << path << "?" << query;
        }
        return r.status == 200 ? json::parse(r.body) : json();
    }
    // Joins the present members as key=value with &, then basis last when non-empty. Example:
    // start 20250101, end kNone and basis "cash" give "start_date=20250101&basis=cash".
    static std::string query(std::vector<std::pair<const char*, int64_t>> dates, const std::string& basis) {
        std::string q;
        for (auto [key, v] : dates)
            if (v != kNone) q += (q.empty() ? "" : "&") + std::string(key) + "=" + std::to_string(v);
        if (!basis.empty()) q += (q.empty() ? "" : "&") + std::string("basis=") + basis;
        return q;
    }

    // Starts true; the generated tests turn it off while they build thousands of rows.
    bool call_checked = true;
};

// --- a fixture of known numbers ---------------------------------------------------------

// Accrual books with four invoices: A unpaid (Services 500.00, 10 March
// 2025); B (Services 300.00 + Goods 100.00, 1 April) paid 100.00 on 15
// April, which the cash basis spreads 75.00 / 25.00; C of three 1.00 lines
// (Goods, Services, Services, 1 May) paid 1.00 on 1 May (34 / 33 / 33 cents)
// and 2.00 on 1 June (66 / 67 / 67); D (Goods 200.00, 15 December 2024) paid
// in full on 10 January 2025.
class KnownNumbers : public ReportBooks {
protected:
    // Builds the accrual books described above. Prices are in ten-thousandths and quantity 10000
    // is one unit, so a unit price of 5000000 is a 500.00 line.
    void SetUp() override {
        set_bookkeeping(false);
        // The books are switched to accrual before any invoice, so the postings land on
        // receivables.
        send("PUT", "/api/settings/basis", {{"bookkeeping", "accrual"}});
        checking = account("Checking", "asset");
        services = account("Services", "income");
        goods = account("Goods", "income");
        int64_t acme = customer("Acme");
        issue(acme, 20250310, {{services, 10000, 5000000, false}});
        int64_t b = issue(acme, 20250401, {{services, 10000, 3000000, false}, {goods, 10000, 1000000, false}})["id"];
        int64_t c = issue(acme, 20250501, {{goods, 10000, 10000, false}, {services, 10000, 10000, false},
                                           {services, 10000, 10000, false}})["id"];
        int64_t d = issue(acme, 20241215, {{goods, 10000, 2000000, false}})["id"];
        pay(b, {{"account_id", checking}, {"date", 20250415}, {"amount_cents", 10000}});
        pay(c, {{"account_id", checking}, {"date", 20250501}, {"amount_cents", 100}});
        pay(c, {{"account_id", checking}, {"date", 20250601}, {"amount_cents", 200}});
        // No amount is given; per the fixture description, D is paid in full.
        pay(d, {{"account_id", checking}, {"date", 20250110}});
        // The receivable account is found by its system role, since it is not created here.
        ar = std::stoll(co.scalar("SELECT id FROM accounts WHERE system_role='ar'"));
    }
    // Answers the balance of the row whose id_key equals id. A missing row is a failure, answered
    // as 0 so the remaining checks still run.
    static int64_t balance_of(const json& rows, const char* id_key, int64_t id) {
        for (const json& r : rows)
            if (r[id_key] == id) return r["balance_cents"].get<int64_t>();
        ADD_FAILURE() << "no row for account " << id;
        return 0;
    }
    int64_t checking = 0, services = 0, goods = 0, ar = 0;
};

// Each case checks one P&L against the expected income per account. The cash figures come from the
// payment shares of the fixture: B's 100.00 as 75.00/25.00, C's 1.00 and 2.00 as 34/33/33 and
// 66/67/67, and D's 200.00 in January.
TEST_F(KnownNumbers, ProfitAndLossOnEachBasis) {
    struct Case {
        int64_t start, end;
        const char* basis;
        int64_t services, goods;  // income, as printed (positive)
    };
    const Case cases[] = {
        // Accrual: invoices count when issued. Cash: payments, spread over the lines.
        {20250101, 20251231, "accrual", 50000 + 30000 + 200, 10000 + 100},
        {20250101, 20251231, "cash", 7500 + 200, 2500 + 100 + 20000},
        {20240101, 20241231, "accrual", 0, 20000},
        {20240101, 20241231, "cash", 0, 0},
        {20250501, 20250531, "accrual", 200, 100},
        {20250501, 20250531, "cash", 66, 34},
        {20250601, 20250630, "accrual", 0, 0},
        {20250601, 20250630, "cash", 134, 66},
        {20250101, 20250131, "cash", 0, 20000},  // December's invoice, paid in January
        {kNone, kNone, "accrual", 80200, 30100},
        {kNone, kNone, "cash", 7700, 22600},
        {kNone, kNone, "", 80200, 30100},  // the company default: accrual
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(query({{"start_date", c.start}, {"end_date", c.end}}, c.basis));
        json pl = report("/api/reports/pl", query({{"start_date", c.start}, {"end_date", c.end}}, c.basis));
        // A failed report has already been flagged in report(); the remaining cases are skipped.
        if (pl.is_null()) return;
        int64_t income = c.services + c.goods;
        // With no basis given, the company default applies, which here is accrual.
        EXPECT_EQ(pl["basis"], std::string(c.basis).empty() ? "accrual" : c.basis);
        EXPECT_EQ(balance_of(pl["accounts"], "id", services), -c.services);
        EXPECT_EQ(balance_of(pl["accounts"], "id", goods), -c.goods);
        EXPECT_EQ(pl["income_cents"], income);
        EXPECT_EQ(pl["expense_cents"], 0);
        EXPECT_EQ(pl["net_cents"], income);
        EXPECT_EQ(pl["sections"]["income"], income);
        EXPECT_EQ(pl["gross_profit_cents"], income);
        EXPECT_EQ(pl["operating_income_cents"], income);
    }
}

// Checks Checking, receivables, this year's earnings and prior earnings. The two sides must match:
// assets equal liabilities plus equity, which here is earnings alone.
TEST_F(KnownNumbers, BalanceSheetOnEachBasis) {
    struct Case {
        int64_t as_of;
        const char* basis;
        int64_t checking, ar, net_income, prior;
    };
    const Case cases[] = {
        // Posted 1103.00 in all, received 301.00 by the end of May and 303.00 in all.
        {20250531, "accrual", 30100, 110300 - 30100, 50000 + 40000 + 300, 20000},
        {20250531, "cash", 30100, 0, 10000 + 100 + 20000, 0},
        {20241231, "accrual", 0, 20000, 20000, 0},
        {20241231, "cash", 0, 0, 0, 0},
        {20250415, "cash", 30000, 0, 30000, 0},
        {kNone, "accrual", 30300, 80000, 0, 110300},  // the year 9999: everything is prior earnings
        {kNone, "cash", 30300, 0, 0, 30300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(query({{"as_of", c.as_of}}, c.basis));
        json bs = report("/api/reports/balance-sheet", query({{"as_of", c.as_of}}, c.basis));
        if (bs.is_null()) return;
        int64_t assets = c.checking + c.ar;
        EXPECT_EQ(bs["basis"], c.basis);
        // No as_of is reckoned as 99999999, giving a year_start of 99990101.
        EXPECT_EQ(bs["year_start"], (c.as_of == kNone ? 99999999 : c.as_of) / 10000 * 10000 + 101);
        EXPECT_EQ(balance_of(bs["accounts"], "account_id", checking), c.checking);
        EXPECT_EQ(balance_of(bs["accounts"], "account_id", ar), c.ar);
        EXPECT_EQ(bs["net_income_cents"], c.net_income);
        EXPECT_EQ(bs["prior_earnings_cents"], c.prior);
        EXPECT_EQ(bs["asset_cents"], assets);
        EXPECT_EQ(bs["liability_cents"], 0);
        EXPECT_EQ(bs["equity_cents"], c.net_income + c.prior);
        EXPECT_EQ(bs["liabilities_and_equity_cents"], assets);
    }
}

// A company default of cash moves the P&L and the balance sheet, including one with an unknown
// basis value. /api/reports/balances stays on the stored splits unless basis=cash is given.
TEST_F(KnownNumbers, CompanyCashDefaultMovesTheStatementsButNotTheBalances) {
    send("PUT", "/api/settings/basis", {{"report_basis", "cash"}});
    json pl = report("/api/reports/pl", "start_date=20250101&end_date=20251231");
    json bs = report("/api/reports/balance-sheet", "as_of=20250531&basis=whatever");
    json balances = report("/api/reports/balances", "");
    if (pl.is_null() || bs.is_null() || balances.is_null()) return;
    EXPECT_EQ(pl["basis"], "cash");
    EXPECT_EQ(pl["income_cents"], 30300);
    EXPECT_EQ(bs["basis"], "cash");
    // By the end of May, cash assets are Checking's 301.00 alone.
    EXPECT_EQ(bs["asset_cents"], 30100);
    EXPECT_EQ(balance_of(balances, "account_id", ar), 80000);  // the balances stay on the stored splits
    EXPECT_EQ(balance_of(report("/api/reports/balances", "basis=cash"), "account_id", ar), 0);
}

// --- generated books ----------------------------------------------------------------------

// Dates on a simple calendar of 28-day months, so that any day number is a
// real date: day 0 is 1 January 2023, day 1007 is 28 December 2025.
int64_t date_of(int64_t day) {
    // Clamped to the 1008 days of the calendar. Example: day 1007 gives year 2025, month 335 / 28
    // + 1 = 12 and day 335 % 28 + 1 = 28, so 20251228.
    day = std::clamp<int64_t>(day, 0, 1007);
    return (2023 + day / 336) * 10000 + (day % 336 / 28 + 1) * 100 + day % 28 + 1;
}

// Builds seeded books through the routes and remembers what it made, so later edits can pick their
// targets.
class RandomBooks : public ReportBooks {
protected:
    std::mt19937_64 rng;
    // A number in [0, n), taken by modulo; n must be positive.
    int64_t pick(int64_t n) { return int64_t(rng() % uint64_t(n)); }
    template <class T> T one_of(const std::vector<T>& v) { return v[size_t(pick(int64_t(v.size())))]; }
    // True with roughly percent in 100 odds.
    bool chance(int percent) { return pick(100) < percent; }

    int64_t checking = 0, savings = 0, card = 0, loan = 0, capital = 0, draws = 0;
    std::vector<int64_t> money, income, expense, equity, anything, customers;
    int64_t tax_rate = 0;
    // Holds only plain entries; re-split and deleted ones are removed so later PATCHes stay on
    // simple transactions.
    std::vector<int64_t> ordinary;              // plain two-split transactions made here, still live
    std::vector<int64_t> linked;                // one side of each linked transfer
    // total is the invoice total as first issued; edits and voids do not update it.
    std::vector<std::pair<int64_t, int64_t>> open;  // issued invoices: (id, total)
    std::vector<int64_t> paid;                  // invoices with payments
    std::vector<int64_t> pending;               // imported, still waiting in review

    // Sub-accounts are chosen to test section inheritance. The lower-case "rent" tests the
    // case-insensitive name order.
    void chart() {
        checking = account("Checking", "asset");
        savings = account("Savings", "asset");
        card = account("Card", "liability");
        loan = account("Loan", "liability");
        capital = account("Owner Capital", "equity");
        draws = account("Owner Draws", "equity");
        int64_t services = account("Services", "income"), goods = account("Goods", "income");
        int64_t interest = account("Interest", "income", 0, "other_income");
        int64_t consulting = account("Consulting", "income", services);
        int64_t materials = account("Materials", "expense", 0, "cogs");
        int64_t packaging = account("Packaging", "expense", materials);
        int64_t paper = account("Paper", "expense", packaging);            // three levels down: still cogs
        int64_t side = account("Side Sales", "income", materials);         // an income account under cogs: income
        int64_t travel = account("Travel", "expense", interest);           // an expense under other income: expense
        int64_t fees = account("Bank Fees", "expense", 0, "other_expense");
        int64_t fines = account("Fines", "expense", fees);
        int64_t rent = account("rent", "expense"), supplies = account("Supplies", "expense");
        money = {checking, savings, card, loan};
        income = {services, goods, interest, consulting, side};
        expense = {materials, packaging, paper, travel, fees, fines, rent, supplies};
        equity = {capital, draws};
        anything = {checking, savings, card, loan, capital, draws, services, goods, interest, consulting, side,
                    materials, packaging, paper, travel, fees, fines, rent, supplies};
        for (int i = 1; i <= 5; i++) customers.push_back(customer("Customer " + std::to_string(i)));
        tax_rate = create("/api/tax-rates", {{"name", "State"}, {"rate_e4", 82500}});
    }

    // Sends a reviewed entry. A category of 0 sends none and leaves the entry uncategorized;
    // transfer and type are sent only when set.
    int64_t entry(int64_t date, int64_t amount, int64_t staging, int64_t category, bool transfer = false,
                  const char* type = nullptr) {
        json body = {{"date", date}, {"amount_cents", amount}, {"staging_account_id", staging}, {"reviewed", true}};
        if (category) body["category_account_id"] = category;
        if (transfer) body["is_transfer"] = true;
        if (type) body["tx_type"] = type;
        return create("/api/transactions", body);
    }

    void ordinary_entry() {
        int64_t date = date_of(pick(1008)), cents = 100 + pick(250000);
        int kind = int(pick(10));
        // Out of ten: five spendings, two incomes, one uncategorized and two transfers.
        if (kind < 5) {  // spending
            ordinary.push_back(entry(date, -cents, one_of(money), one_of(expense)));
        } else if (kind < 7) {  // income
            ordinary.push_back(entry(date, cents, one_of(money), one_of(income), false, "income"));
        } else if (kind < 8) {  // not categorized yet
            ordinary.push_back(entry(date, chance(50) ? cents : -cents, one_of(money), 0, false, chance(50) ? "income" : nullptr));
        } else {  // moved to an expense, equity or other balance-sheet account
            int64_t from = one_of(money), to = chance(40) ? one_of(expense) : chance(60) ? one_of(equity) : one_of(money);
            // When the target would be the source account itself, Owner Capital is used instead,
            // so a transfer never moves money within one account.
            ordinary.push_back(entry(date, chance(70) ? -cents : cents, from, to == from ? capital : to, true));
        }
    }

    // Adds a journal entry of two to four lines on any accounts.
    void journal_entry() {
        int64_t date = date_of(pick(1008)), total = 0;
        json lines = json::array();
        int n = 2 + int(pick(3));
        for (int i = 0; i < n; i++) {
            // Every line but the last takes a random amount in [−2000.00, 2000.00]; the last is
            // the negated running total, so the lines sum to zero.
            int64_t cents = i + 1 < n ? pick(400001) - 200000 : -total;
            total += cents;
            lines.push_back({{"account_id", one_of(anything)}, {"amount_cents", cents}});
        }
        create("/api/journal", {{"date", date}, {"memo", "Adjustment"}, {"splits", lines}});
    }

    void transfer_pair() {
        int64_t date = date_of(pick(1008)), cents = 100 + pick(90000);
        // The second leg may be dated up to two days later. Only the first leg is remembered, for
        // deleting later.
        int64_t a = entry(date, -cents, checking, 0), b = entry(date + pick(3), cents, savings, 0, false, "income");
        send("POST", "/api/transfers", {{"tx_id_a", a}, {"tx_id_b", b}});
        linked.push_back(a);
    }

    // Checking appears twice, so it is picked about half the time.
    int64_t payment_body_account() { return one_of(std::vector<int64_t>{checking, checking, savings, card}); }

    void invoice_and_payments() {
        // Day 979 at most, so the issue date stays inside the calendar. Later payment days may run
        // past it; date_of clamps them.
        int64_t day = pick(980);
        std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> lines;
        int n = 1 + int(pick(4));
        for (int i = 0; i < n; i++)
            lines.emplace_back(one_of(income), 10000 + pick(3) * 5000, 1000000 + pick(50000000), chance(40));
        // A negative quantity makes a discount line.
        if (chance(15)) lines.emplace_back(one_of(income), -10000, 100 + pick(500000), false);  // a discount
        json inv = issue(one_of(customers), date_of(day), lines, chance(40) ? tax_rate : 0);
        // A refused invoice is not recorded, so edits never target it.
        if (!inv.is_object()) return;
        int64_t id = inv["id"], total = inv["total_cents"], remaining = total;
        open.push_back({id, total});
        int how = int(pick(100));
        int64_t pay_day = day + pick(60);
        // Each part is either held or booked to a money account, and the reply's remaining amount
        // feeds the next part. Each later part comes 1 to 40 days after the one before.
        auto pay_part = [&](int64_t cents, bool extra) {
            json body = {{"date", date_of(pay_day)}, {"amount_cents", cents}};
            if (chance(15)) body["hold"] = true;
            else body["account_id"] = payment_body_account();
            if (extra) body["credit_extra"] = true;
            json r = pay(id, body);
            if (r.is_object()) remaining = r["remaining_cents"];
            pay_day += 1 + pick(40);
        };
        // Out of 100: 25 unpaid, 25 partly, 15 in two parts, 15 in full, 10 overpaid and 10 paid
        // from a deposit.
        if (how < 25) return;                          // unpaid
        paid.push_back(id);
        // A first part in [1, remaining − 1]. The max keeps pick's argument positive, so a
        // remaining amount of 1 or less still asks for 1 cent.
        int64_t part = 1 + pick(std::max<int64_t>(remaining - 1, 1));
        if (how < 50) pay_part(part, false);           // partly
        else if (how < 65) {                           // in two parts
            pay_part(part, false);
            pay_part(remaining, false);
        } else if (how < 80) pay_part(remaining, false);                // in full
        else if (how < 90) pay_part(remaining + 1 + pick(20000), true); // overpaid, the rest kept as credit
        else {                                         // a deposit already in the register, applied
            // A deposit of at least the amount due, of which exactly the remaining amount is
            // applied. Half the time the rest is kept as credit.
            int64_t deposit = entry(date_of(pay_day), remaining + pick(5000), checking, 0, false, "income");
            send("POST", "/api/invoices/apply",
                 {{"tx_id", deposit}, {"applications", {{{"invoice_id", id}, {"amount_cents", remaining}}}},
                  {"credit_remainder", chance(50)}});
        }
    }

    // Imports a statement of random rows and sends each row to one of three fates. The profile is
    // created on the first call and reused.
    void import_statement(int rows) {
        if (!profile)
            profile = create("/api/profiles", {{"name", "Bank"}, {"date_col", "Date"}, {"amount_col", "Amount"},
                                               {"desc_col", "Description"}});
        std::string csv = "Date,Amount,Description\n";
        for (int i = 0; i < rows; i++) {
            int64_t d = date_of(pick(1008)), cents = pick(200001) - 100000;
            char line[96];
            // Dates print as YYYY-MM-DD and amounts as signed decimals. Example: 20240315 and
            // −12345 cents give "2024-03-15,-123.45,Row i". Amounts range over ±1000.00.
            snprintf(line, sizeof line, "%04lld-%02lld-%02lld,%s%lld.%02lld,Row %d\n", (long long)(d / 10000),
                     (long long)(d / 100 % 100), (long long)(d % 100), cents < 0 ? "-" : "",
                     (long long)(std::abs(cents) / 100), (long long)(std::abs(cents) % 100), i);
            csv += line;
        }
        json r = send("POST", "/api/import", {{"staging_account_id", one_of(money)}, {"csv", csv}, {"profile_id", profile}});
        if (!r.is_object()) return;
        std::vector<int64_t> ids;
        // The new transactions are read from the database by the import id the reply gives.
        each_row("SELECT id FROM transactions WHERE import_id=" + std::to_string(r["import_id"].get<int64_t>()) + " ORDER BY id",
                 [&](sqlite3_stmt* st) { ids.push_back(i64(st, 0)); });
        for (int64_t tx : ids) {
            int what = int(pick(6));
            // Out of six: two accepted, one excluded, three left pending. Pending and excluded
            // rows must stay out of every report.
            if (what < 2) send("POST", "/api/review/" + std::to_string(tx) + "/accept", {{"save_rule", 0}});
            else if (what < 3) send("POST", "/api/review/" + std::to_string(tx) + "/exclude", json::object());
            else pending.push_back(tx);
        }
    }
    int64_t profile = 0;

    // Out of 100 steps: 70 plain entries, 8 journal entries, 3 linked transfers and 19 invoices. A
    // statement of 60 rows is imported at steps 250, 750, 1250 and so on.
    void make_books(int n, uint64_t seed) {
        rng.seed(seed);
        chart();
        for (int i = 0; i < n; i++) {
            int64_t r = pick(100);
            if (r < 70) ordinary_entry();
            else if (r < 78) journal_entry();
            else if (r < 81) transfer_pair();
            else invoice_and_payments();
            if (i % 500 == 250) import_statement(60);
        }
    }

    // Edits of every kind, through the routes, without reopening the file.
    void edit_books(int n) {
        // An edit whose list is empty does nothing for that turn. The loop ends early once no
        // plain entry or invoice is left.
        for (int i = 0; i < n; i++) {
            int what = int(pick(10));
            if (ordinary.empty() || open.empty()) break;
            size_t at = size_t(pick(int64_t(ordinary.size())));
            std::string tx = "/api/transactions/" + std::to_string(ordinary[at]);
            if (what == 0) send("PATCH", tx, {{"date", date_of(pick(1008))}});
            else if (what == 1) send("PATCH", tx, {{"amount_cents", pick(300001) - 150000}});
            else if (what == 2) {  // re-split the category side in two
                // The first split by id is read as the staging leg. The category side is then
                // replaced by an expense and an income leg that together equal its negation.
                int64_t staging = std::stoll(co.scalar("SELECT amount_cents FROM splits WHERE tx_id=" +
                                                       std::to_string(ordinary[at]) + " ORDER BY id LIMIT 1"));
                int64_t part = staging == 0 ? 0 : pick(std::abs(staging));
                send("PUT", tx + "/splits",
                     {{"splits", {{{"account_id", one_of(expense)}, {"amount_cents", staging < 0 ? part : -part}},
                                  {{"account_id", one_of(income)}, {"amount_cents", -staging - (staging < 0 ? part : -part)}}}}});
                ordinary.erase(ordinary.begin() + long(at));  // three splits now: its amount is no longer patched
            } else if (what == 3) {
                send("DELETE", tx, json::object());
                ordinary.erase(ordinary.begin() + long(at));
            } else if (what == 4 && !paid.empty()) {  // remove every payment of an invoice
                size_t k = size_t(pick(int64_t(paid.size())));
                // An invoice can sit in paid more than once, so a second unpay may be refused. It
                // is dropped from the list either way.
                Reply r = attempt("POST", "/api/invoices/" + std::to_string(paid[k]) + "/unpay", "{}");
                EXPECT_TRUE(r.status == 200 || r.status == 409) << r.body;  // 409: paid twice in the list, removed already
                paid.erase(paid.begin() + long(k));
            } else if (what == 5) {  // one more payment, dated anywhere
                auto [inv, total] = one_of(open);
                // A payment of 1 cent up to the original total may be refused once the invoice is
                // settled; only accepted payments mark it paid.
                Reply r = attempt("POST", "/api/invoices/" + std::to_string(inv) + "/pay",
                                     json{{"account_id", checking}, {"date", date_of(pick(1008))},
                                          {"amount_cents", 1 + pick(total)}}.dump());
                if (r.status == 200) paid.push_back(inv);
            } else if (what == 6 && !linked.empty()) {
                send("DELETE", "/api/transactions/" + std::to_string(linked.back()), json::object());
                linked.pop_back();
            } else if (what == 7 && !pending.empty()) {
                send("POST", "/api/review/" + std::to_string(pending.back()) + "/accept", {{"save_rule", 0}});
                pending.pop_back();
            } else if (what == 8) {  // a sent invoice edited: new lines, re-posted
                auto [inv, total] = one_of(open);
                json body = {{"name_id", one_of(customers)}, {"number", "E" + std::to_string(inv)},
                             {"issue_date", date_of(pick(1008))},
                             {"lines", {{{"account_id", one_of(income)}, {"quantity_e4", 10000}, {"unit_price_e4", total * 100 + 500000}}}}};
                Reply r = attempt("PUT", "/api/invoices/" + std::to_string(inv), body.dump());
                EXPECT_TRUE(r.status == 200 || r.status == 409) << r.body;
            } else if (what == 9) {  // void one, when it has no payments
                auto [inv, total] = one_of(open);
                // The reply is not checked: voiding an invoice that has payments may be refused.
                attempt("POST", "/api/invoices/" + std::to_string(inv) + "/void", "{}");
            }
        }
    }

    // Every report on every basis at each date and period against the reckoning,
    // with the two balancing checks, and nothing written by any of them.
    void check_reports(const char* stage) {
        // Reads the books afresh and reckons every report for each basis value, including none and
        // an unknown one, at five dates and five periods.
        SCOPED_TRACE(stage);
        Books b = read_books();
        // Spread once per check. It is empty on cash books, which table_for never asks for.
        std::vector<Split> cash = b.accrual ? cash_splits(b) : std::vector<Split>();
        // One snapshot covers all the reports below, which run with watch=false.
        std::string rows = test::dump_rows(), history = test::call("GET", "/api/history", "", "limit=1").body;
        const int64_t dates[] = {20231231, 20240229, 20241231, 20250615, kNone};
        const std::pair<int64_t, int64_t> periods[] = {
            {kNone, kNone}, {20240101, 20241231}, {20231115, 20240214}, {20250301, kNone}, {kNone, 20230630}};
        int failures = 0;
        // Reports at most four mismatches in full, to keep output short. Any further mismatches
        // still add to failures, which bounds the noise only. The reply is answered back for the
        // balancing checks.
        auto expect = [&](const std::string& path, const std::string& q, const json& want) {
            json got = report(path, q, false);
            if (!got.is_null() && got != want && failures++ < 4)
                ADD_FAILURE() << path << "?" << q << first_difference(got.dump(), want.dump());
            return got;
        };
        for (const char* basis : {"", "cash", "accrual", "bogus"}) {
            // The statements and the balances can read different rows for the same basis value, so
            // each gets its own table.
            Table t = table_for(b, cash, basis, false), tb = table_for(b, cash, basis, true);
            for (int64_t d : dates) {
                // No as_of is reckoned as 99999999, the same as the server's end of time.
                int64_t as_of = d == kNone ? 99999999 : d;
                std::string q = query({{"as_of", d}}, basis);
                // A failed balances request ends this check; the error is already recorded.
                if (expect("/api/reports/balances", q, expect_balances(tb, as_of)).is_null()) return;
                // The books balance on either basis at every date: so must both statements.
                json sheet = expect("/api/reports/balance-sheet", q, expect_sheet(t, as_of));
                json trial = expect("/api/reports/trial-balance", q, expect_trial(t, as_of));
                EXPECT_EQ(sheet["asset_cents"], sheet["liabilities_and_equity_cents"]) << q;
                EXPECT_EQ(trial["total_debit_cents"], trial["total_credit_cents"]) << q;
            }
            for (auto [start, end] : periods)
                expect("/api/reports/pl", query({{"start_date", start}, {"end_date", end}}, basis),
                       expect_pl(t, start == kNone ? 0 : start, end == kNone ? 2147483647 : end));
        }
        EXPECT_EQ(test::dump_rows(), rows) << "a report changed the file";
        EXPECT_EQ(test::call("GET", "/api/history", "", "limit=1").body, history) << "a report recorded an operation";
    }

    // Undoes the newest n history entries in the order the history lists them. Replies are not
    // checked, since some operations may not be undoable.
    void undo_latest(int n) {
        json items = json::parse(test::call("GET", "/api/history", "", ("limit=" + std::to_string(n)).c_str()).body)["items"];
        for (const json& op : items) test::call("POST", "/api/history/" + std::to_string(op["id"].get<int64_t>()) + "/undo");
    }
};

// Accrual books checked after building, after edits, after undos under a company cash default, and
// after more edits, all in one process, so stale report state would show.
TEST_F(RandomBooks, AccrualBooksOnBothBasesThroughEdits) {
    set_bookkeeping(false);
    send("PUT", "/api/settings/basis", {{"bookkeeping", "accrual"}});
    call_checked = false;  // thousands of requests: the coverage check runs on the edits below
    make_books(2600, 20250917);
    check_reports("as made");
    call_checked = true;
    // Requests go through the checked path from here on.
    edit_books(150);
    check_reports("after edits");
    undo_latest(12);
    // The default moves only the statements; the next check reckons that through table_for.
    send("PUT", "/api/settings/basis", {{"report_basis", "cash"}});
    check_reports("after undos, cash by default");
    edit_books(60);
    check_reports("after more edits");
}

// Without the switch to accrual the books stay on cash, so read_books sees accrual false and every
// basis reads the stored splits.
TEST_F(RandomBooks, CashBooksThroughEdits) {
    set_bookkeeping(false);
    call_checked = false;
    make_books(700, 7);
    check_reports("as made");
    call_checked = true;
    edit_books(80);
    undo_latest(6);
    check_reports("after edits and undos");
}

}  // namespace
}  // namespace kesta
