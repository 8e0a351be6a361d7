// An independent reckoning of what the derived splits of a cash-book payment
// transaction should be, worked out from the document rows alone: each
// payment's share of every line is the difference of the shares of the
// document's running totals before and after it, and the money not applied
// goes to the account the caller names. Invoices and bills are read alike.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "support/reference_shares.h"

namespace kesta::test {

using Rows = std::vector<std::vector<int64_t>>;

// Integer rows of a query, read straight from SQLite.
inline Rows rows(const std::string& sql) {
    Rows out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<int64_t> r;
        for (int i = 0; i < sqlite3_column_count(st); i++) r.push_back(sqlite3_column_int64(st, i));
        out.push_back(r);
    }
    sqlite3_finalize(st);
    return out;
}

struct LegDocuments {
    const char* payments;   // "invoice_payments"
    const char* key;        // "invoice_id"
    const char* lines;      // "invoice_lines"
    const char* documents;  // "invoices"
    bool taxed;             // the document's tax_cents is a line on sales tax payable
    int sign;               // -1: income is credited (invoices); +1: expense is debited (bills)
};

inline const LegDocuments kInvoiceLegs = {"invoice_payments", "invoice_id", "invoice_lines", "invoices", true, -1};
inline const LegDocuments kBillLegs = {"bill_payments", "bill_id", "bill_lines", "bills", false, +1};

// "account:amount" of each derived split, in order of first appearance.
// leftover_account(staging amount) names where unapplied money goes.
inline std::vector<std::string> reference_legs(const LegDocuments& d, int64_t tx,
                                               const std::function<int64_t(int64_t)>& leftover_account) {
    std::vector<std::pair<int64_t, int64_t>> legs;
    auto add = [&](int64_t account, int64_t amount) {
        for (auto& l : legs)
            if (l.first == account) {
                l.second += amount;
                return;
            }
        legs.push_back({account, amount});
    };
    std::string t = std::to_string(tx);
    int64_t applied = 0;
    for (const auto& p : rows(std::string("SELECT id,") + d.key + ",amount_cents FROM " + d.payments +
                              " WHERE tx_id=" + t + " ORDER BY id")) {
        std::string doc = std::to_string(p[1]);
        std::vector<int64_t> accounts, amounts;
        for (const auto& l : rows(std::string("SELECT account_id,amount_cents FROM ") + d.lines + " WHERE " + d.key +
                                  "=" + doc + " ORDER BY sort_order,id")) {
            accounts.push_back(l[0]);
            amounts.push_back(l[1]);
        }
        int64_t tax = d.taxed ? rows(std::string("SELECT tax_cents FROM ") + d.documents + " WHERE id=" + doc)[0][0] : 0;
        if (tax > 0) {
            accounts.push_back(rows("SELECT id FROM accounts WHERE system_role='sales_tax_payable'")[0][0]);
            amounts.push_back(tax);
        }
        int64_t earlier = 0;
        for (const auto& q : rows(std::string("SELECT id,amount_cents FROM ") + d.payments + " WHERE " + d.key + "=" + doc))
            if (q[0] < p[0]) earlier += q[1];
        std::vector<int64_t> before = reference_shares(amounts, earlier), after = reference_shares(amounts, earlier + p[2]);
        for (size_t k = 0; k < accounts.size(); k++)
            if (after[k] != before[k]) add(accounts[k], d.sign * (after[k] - before[k]));
        applied += p[2];
    }
    int64_t staging = rows("SELECT amount_cents FROM splits WHERE tx_id=" + t + " ORDER BY id LIMIT 1")[0][0];
    int64_t leftover = staging + d.sign * applied;
    if (leftover != 0) add(leftover_account(staging), -leftover);
    std::vector<std::string> out;
    for (const auto& l : legs)
        if (l.second != 0) out.push_back(std::to_string(l.first) + ":" + std::to_string(l.second));
    return out;
}

}  // namespace kesta::test
