// A small set of books for the rules tests: a bank account, a card, a few
// categories, and helpers that write payees, transactions and rules with SQL
// the way imports and the rules routes leave them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta::test {

struct Cond {
    const char* field;
    const char* op;
    std::string value;
    int negate = 0;
    std::string value2 = "";
};

inline std::string q(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class RuleBooks : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        bank = account("Bank", "asset");
        card = account("Card", "liability");
        food = account("Food", "expense");
        travel = account("Travel", "expense");
        fuel = account("Fuel", "expense");
        sales = account("Sales", "income");
        uncat_exp = uncat_expense_id();
        uncat_inc = uncat_income_id();
    }

    int64_t account(const std::string& name, const std::string& type) {
        co.exec("INSERT INTO accounts(name,type) VALUES(" + q(name) + "," + q(type) + ")");
        return co.last_id();
    }
    int64_t payee(const std::string& name) {
        co.exec("INSERT INTO names(name) VALUES(" + q(name) + ")");
        return co.last_id();
    }
    // As an import leaves a row: pending review, payee unconfirmed, the staging
    // split on `from` first, then the opposite amount on the uncategorized
    // account of its side (or on `category` when given).
    int64_t tx(const std::string& memo, int64_t amount_cents, int64_t category = 0, int64_t from = 0) {
        co.exec("INSERT INTO transactions(date,memo,name_reviewed,review_status) VALUES(20260115," + q(memo) +
                ",0,'pending')");
        int64_t id = co.last_id();
        if (!category) category = amount_cents > 0 ? uncat_inc : uncat_exp;
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(id) + "," +
                std::to_string(from ? from : bank) + "," + std::to_string(amount_cents) + ")");
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + std::to_string(id) + "," +
                std::to_string(category) + "," + std::to_string(-amount_cents) + ")");
        return id;
    }
    // A rule written directly (the cache must then be marked stale by the caller).
    int64_t rule(int64_t account_id, const std::vector<Cond>& conds, const char* sign = "any", int priority = 0,
                 const char* action = "category", int64_t name_id = 0) {
        co.exec(std::string("INSERT INTO rules(action_type,account_id,name_id,sign,priority) VALUES('") + action +
                "'," + (account_id ? std::to_string(account_id) : "NULL") + "," +
                (name_id ? std::to_string(name_id) : "NULL") + ",'" + sign + "'," + std::to_string(priority) + ")");
        int64_t id = co.last_id();
        for (const Cond& c : conds)
            co.exec("INSERT INTO rule_conditions(rule_id,field,operator,negate,value,value2) VALUES(" +
                    std::to_string(id) + "," + q(c.field) + "," + q(c.op) + "," + std::to_string(c.negate) + "," +
                    q(c.value) + "," + q(c.value2) + ")");
        return id;
    }
    // The account of the transaction's category split (its second split).
    int64_t category_of(int64_t tx_id) {
        return std::stoll(co.scalar("SELECT account_id FROM splits WHERE tx_id=" + std::to_string(tx_id) +
                                    " ORDER BY id LIMIT 1 OFFSET 1"));
    }
    std::string marker(int64_t tx_id) {
        return co.scalar("SELECT reviewed_by FROM transactions WHERE id=" + std::to_string(tx_id));
    }
    std::string payee_of(int64_t tx_id) {
        return co.scalar("SELECT COALESCE(name_id,0) FROM transactions WHERE id=" + std::to_string(tx_id));
    }
    static std::string rule_marker(int64_t rule_id) { return "rule:" + std::to_string(rule_id); }

    Company co;
    int64_t bank = 0, card = 0, food = 0, travel = 0, fuel = 0, sales = 0, uncat_exp = 0, uncat_inc = 0;
};

}  // namespace kesta::test
