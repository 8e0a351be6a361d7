// A small company for the invoice tests: income accounts, a non-income one, a
// customer, and helpers to write request bodies and check refusals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/company_seed.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta::test {

class InvoiceBooks : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        services = account("Services", "income");
        goods = account("Goods", "income");
        rent = account("Rent", "expense");
        co.exec("INSERT INTO names(name) VALUES('Acme')");
        acme = co.last_id();
    }
    int64_t account(const std::string& name, const char* type) {
        co.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return co.last_id();
    }
    int64_t tax_rate(const std::string& name, int64_t rate_e4) {
        co.exec("INSERT INTO tax_rates(name,rate_e4) VALUES('" + name + "'," + std::to_string(rate_e4) + ")");
        return co.last_id();
    }
    static std::string id(int64_t v) { return std::to_string(v); }
    static std::string line(int64_t account, int64_t quantity_e4, int64_t unit_price_e4, bool taxable = false,
                            const std::string& extra = "") {
        return "{\"account_id\":" + id(account) + ",\"quantity_e4\":" + id(quantity_e4) +
               ",\"unit_price_e4\":" + id(unit_price_e4) + ",\"taxable\":" + (taxable ? "true" : "false") + extra +
               "}";
    }
    // A request body for the customer: lines, then header members (each with
    // its leading comma), which come before the defaults so that they count.
    std::string body(const std::string& lines, const std::string& header = "") const {
        return "{\"lines\":[" + lines + "]" + header + ",\"name_id\":" + id(acme) + ",\"issue_date\":20260105}";
    }
    int64_t create(const std::string& request) {
        Reply r = call_checked("POST", "/api/invoices", request);
        EXPECT_EQ(r.status, 201u) << request << " " << r.body;
        return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM invoices"));
    }
    // Creates and issues an invoice of these lines (line() texts joined by commas).
    int64_t issue(const std::string& lines, const std::string& header = "") {
        int64_t inv = create(body(lines, header));
        Reply r = call_checked("POST", "/api/invoices/" + id(inv) + "/send");
        EXPECT_EQ(r.status, 200u) << r.body;
        return inv;
    }
    // One line of exactly `cents` on account.
    static std::string cents_line(int64_t account, int64_t cents, bool taxable = false) {
        return line(account, 10000, cents * 100, taxable);
    }
    // "account:amount" of each split of the transaction in id order, joined by spaces.
    std::string split_list(int64_t tx) const {
        return co.scalar("SELECT COALESCE(group_concat(x,' '),'') FROM (SELECT account_id||':'||amount_cents AS x "
                         "FROM splits WHERE tx_id=" + id(tx) + " ORDER BY id)");
    }
    // An income deposit into account as the register holds it: the money, then
    // uncategorized income.
    int64_t deposit(int64_t account, int64_t cents, int64_t date = 20260110) {
        co.exec("INSERT INTO transactions(date,memo,tx_type,name_reviewed) VALUES(" + id(date) +
                ",'Deposit','income',1)");
        int64_t tx = co.last_id();
        co.exec("INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(" + id(tx) + "," + id(account) + "," +
                id(cents) + "),(" + id(tx) + ",(SELECT id FROM accounts WHERE system_role='uncat_income')," +
                id(-cents) + ")");
        return tx;
    }
    void expect_refused(const char* method, const std::string& path, const std::string& request, unsigned status,
                        const std::string& message) {
        std::string before = dump_rows();
        Reply r = call(method, path, request);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << request;
        EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}") << method << " " << path << " " << request;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " " << request << " changed the file";
    }
    Company co;
    int64_t services = 0, goods = 0, rent = 0, acme = 0;
};

}  // namespace kesta::test
