// System accounts, the bookkeeping method and its routes, the document lock,
// and seeding new books.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/company_seed.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;

// Lists every account that holds a system role as role=name, joined by commas in id order, so
// tests can compare the whole set of roles and their order in one string.
std::string roles(test::Company& co) {
    return co.scalar("SELECT group_concat(system_role||'='||name,',') FROM (SELECT * FROM accounts WHERE "
                     "system_role IS NOT NULL ORDER BY id)");
}

// A freshly made Company already holds these four roles in this id order. receivables_id answers
// the same positive id on a second call, and that id belongs to an asset account.
TEST(SystemAccounts, CashBooksGetTheFourAlwaysPresentRoles) {
    test::Company co;
    EXPECT_EQ(roles(co), "uncat_expense=Uncategorized Expense,uncat_income=Uncategorized Income,"
                         "retained_earnings=Retained Earnings,undeposited=Payments to deposit");
    int64_t ar = receivables_id();
    EXPECT_GT(ar, 0);
    EXPECT_EQ(receivables_id(), ar);  // created once, found afterwards
    EXPECT_EQ(co.scalar("SELECT type FROM accounts WHERE id=" + std::to_string(ar)), "asset");
    EXPECT_GT(sales_tax_payable_id(), 0);
}

// The seeded account loses its role and a second equity account with the same name is added.
// ensure_system_accounts then gives the role to the lower-id of the two same-named accounts
// instead of creating a third, so the name count stays at 2.
TEST(SystemAccounts, AnExistingRetainedEarningsAccountIsAdopted) {
    test::Company co;
    co.exec("UPDATE accounts SET system_role=NULL WHERE system_role='retained_earnings';"
            "INSERT INTO accounts(name,type) VALUES('Retained Earnings','equity')");
    ensure_system_accounts();
    EXPECT_EQ(co.count("accounts WHERE name='Retained Earnings'"), 2);
    EXPECT_EQ(co.scalar("SELECT MIN(id)=(SELECT id FROM accounts WHERE system_role='retained_earnings') FROM accounts "
                        "WHERE name='Retained Earnings'"),
              "1");
}

// The first lookup is remembered. Clearing the role in the table leaves the answer unchanged until
// system_accounts_clear_cache, after which the lookup finds no account with the role and answers
// 0.
TEST(SystemAccounts, UncategorizedIdsAreCachedUntilClose) {
    test::Company co;
    int64_t id = uncat_expense_id();
    co.exec("UPDATE accounts SET system_role=NULL WHERE id=" + std::to_string(id));
    EXPECT_EQ(uncat_expense_id(), id);
    system_accounts_clear_cache();
    EXPECT_EQ(uncat_expense_id(), 0);
}

// Transactions 1–4 are locked by their tx_type alone. Transactions 5–8 are plain types tied to a
// document through invoice_payments, deposit_items, customer_credits.post_tx_id and bill_payments
// respectively. Transaction 9 has no tie at all.
TEST(DocumentLock, ReasonsInOrder) {
    test::Company co;
    co.exec("INSERT INTO names(id,name) VALUES(1,'Customer');"
            "INSERT INTO transactions(id,date,tx_type) VALUES(1,20260101,'payment'),(2,20260101,'bill'),"
            "(3,20260101,'deposit'),(4,20260101,'credit_refund'),(5,20260101,'income'),(6,20260101,'income'),"
            "(7,20260101,'income'),(8,20260101,'expense'),(9,20260101,'expense');"
            "INSERT INTO invoices(id,number,name_id,issue_date,status) VALUES(1,'1000',1,20260101,'sent');"
            "INSERT INTO invoice_payments(invoice_id,tx_id,amount_cents) VALUES(1,5,100);"
            "INSERT INTO deposit_items(deposit_tx_id,payment_tx_id,amount_cents) VALUES(3,6,100);"
            "INSERT INTO customer_credits(kind,name_id,status,issue_date,post_tx_id) VALUES('overpayment',1,'issued',"
            "20260101,7);"
            "INSERT INTO bills(id,name_id,bill_date,status) VALUES(1,1,20260101,'posted');"
            "INSERT INTO bill_payments(bill_id,tx_id,amount_cents) VALUES(1,8,100);");
    // loose is the reason expected from document_lock(tx, false) and strict the one from
    // document_lock(tx, true); nullptr means the transaction is not locked.
    struct {
        int64_t tx;
        const char* loose;
        const char* strict;
    } cases[] = {
        {1, "posted from an invoice — change it from the Invoices tab", nullptr},
        {2, "posted from a bill — change it from the Bills tab", nullptr},
        {3, "a deposit of held payments — remove it from Payments to deposit", nullptr},
        {4, "posted from a customer credit — change it from the Invoices tab", nullptr},
        {5, nullptr, "applied to an invoice — change it from the Invoices tab"},
        {6, nullptr, "part of a deposit — remove the deposit from Payments to deposit first"},
        {7, nullptr, "kept as a customer credit — change it from the Invoices tab"},
        {8, nullptr, "applied to a bill — change it from the Bills tab"},
        {9, nullptr, nullptr},
    };
    // A null reason becomes "" so EXPECT_STREQ can compare it. A null strict expectation falls
    // back to the loose one, so types 1–4 lock in both modes, links 5–8 only in strict mode, and 9
    // in neither.
    for (auto& c : cases) {
        const char* loose = document_lock(c.tx, false);
        const char* strict = document_lock(c.tx, true);
        EXPECT_STREQ(loose ? loose : "", c.loose ? c.loose : "") << c.tx;
        EXPECT_STREQ(strict ? strict : "", c.strict ? c.strict : (c.loose ? c.loose : "")) << c.tx;
    }
    // A receipt kept as a customer credit (tx 7) maps to the customer credits account, while one
    // applied to an invoice (tx 5) maps to uncategorized income. With an invoice and a bill on the
    // books, bookkeeping_locked reports true.
    EXPECT_EQ(income_account_for_receipt(7), customer_credits_id());
    EXPECT_EQ(income_account_for_receipt(5), uncat_income_id());
    EXPECT_TRUE(bookkeeping_locked());
}

// co_ is built before SetUp runs, so set_bookkeeping(false) acts on the fixture's company and
// every test starts from cash bookkeeping.
class BasisRoutes : public ::testing::Test {
protected:
    void SetUp() override { set_bookkeeping(false); }
    test::Company co_;
};

// Switching bookkeeping to accrual also answers report_basis accrual and creates the three
// document roles. That is logged as one config.basis operation at undo_version 0 with three
// account-exists changes. A later report_basis-only change bumps the newest operation to
// undo_version 1.
TEST_F(BasisRoutes, SwitchingToAccrualAddsTheDocumentAccountsForHistoryOnly) {
    test::Reply r = call_checked("PUT", "/api/settings/basis", R"({"bookkeeping":"accrual"})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find(R"("bookkeeping":"accrual","report_basis":"accrual","bookkeeping_locked":false)"),
              std::string::npos);
    EXPECT_NE(roles(co_).find("ar=Accounts Receivable,ap=Accounts Payable,customer_credits=Customer credits"),
              std::string::npos);
    EXPECT_EQ(co_.scalar("SELECT action||'|'||undo_version FROM audit_operations"), "config.basis|0");
    EXPECT_EQ(co_.count("audit_changes WHERE entity_type='account' AND field='exists' AND new_value='1'"), 3);

    r = call_checked("PUT", "/api/settings/basis", R"({"report_basis":"cash"})");
    EXPECT_NE(r.body.find(R"("bookkeeping":"accrual","report_basis":"cash")"), std::string::npos);
    EXPECT_EQ(co_.scalar("SELECT undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"), "1");
}

// A PUT naming the value already set records no audit operation.
TEST_F(BasisRoutes, NothingChangedLeavesNoHistory) {
    call_checked("PUT", "/api/settings/basis", R"({"bookkeeping":"cash"})");
    EXPECT_EQ(co_.count("audit_operations"), 0);
}

// Values are matched exactly, so "Cash" is refused like "hybrid". An empty object is "nothing to
// change", and asking cash books for accrual reporting answers 409.
TEST_F(BasisRoutes, Refusals) {
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Customer')");
    struct {
        std::string body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {R"({"bookkeeping":"hybrid"})", 400, R"({"error":"bookkeeping and report_basis are cash or accrual"})"},
        {R"({"report_basis":"Cash"})", 400, R"({"error":"bookkeeping and report_basis are cash or accrual"})"},
        {"{}", 400, R"({"error":"nothing to change"})"},
        {R"({"report_basis":"accrual"})", 409, R"({"error":"Cash books report on a cash basis."})"},
    };
    // dump_rows is taken before and after each call, showing that a refused request writes
    // nothing.
    for (auto& c : cases) {
        std::string before = test::dump_rows();
        test::Reply r = call("PUT", "/api/settings/basis", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
        EXPECT_EQ(test::dump_rows(), before);
    }
    // Once an invoice exists, the bookkeeping switch is refused with 409, and any method other
    // than the supported ones answers 405.
    co_.exec("INSERT INTO invoices(number,name_id,issue_date,status) VALUES('1000',1,20260101,'sent')");
    test::Reply r = call("PUT", "/api/settings/basis", R"({"bookkeeping":"accrual"})");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, R"({"error":"Invoices or bills are already on the books, so the bookkeeping method cannot be )"
                      R"(switched here."})");
    EXPECT_EQ(call("DELETE", "/api/settings/basis").status, 405u);
}

// The books hold one transaction between Checking and uncategorized expense but no invoices or
// bills. The preview therefore counts zero documents and zero amounts.
TEST_F(BasisRoutes, ConversionOfBooksWithoutDocuments) {
    co_.exec("INSERT INTO accounts(id,name,type) VALUES(100,'Checking','asset');"
             "INSERT INTO transactions(id,date) VALUES(1,20260105);"
             "INSERT INTO splits(tx_id,account_id,amount_cents) VALUES(1,100,-500),(1,"
             "(SELECT id FROM accounts WHERE system_role='uncat_expense'),500);");
    std::string before = test::dump_rows();
    test::Reply preview = call("GET", "/api/settings/convert");
    EXPECT_EQ(preview.body, R"({"allowed":true,"invoices":0,"bills":0,"transactions":0,"ar_cents":0,"ap_cents":0,)"
                            R"("differences":[],"cash_unchanged":true})");
    EXPECT_EQ(test::dump_rows(), before);  // a dry run

    // The conversion moves bookkeeping to accrual but keeps cash reporting, and it is logged as
    // config.convert at undo_version 1. A second attempt is refused because the books are already
    // accrual.
    test::Reply r = call_checked("POST", "/api/settings/convert");
    EXPECT_NE(r.body.find(R"("bookkeeping":"accrual","report_basis":"cash")"), std::string::npos) << r.body;
    EXPECT_EQ(co_.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "config.convert|Converted the books to accrual|1");
    EXPECT_EQ(call("POST", "/api/settings/convert").body,
              R"({"error":"These books are already kept on an accrual basis."})");
}

// Only live posted bills are posted by the conversion, and every transaction
// paying a bill is re-formed; the preview counts both.
TEST_F(BasisRoutes, ConversionPostsLivePostedBillsAndReformsTheirPayments) {
    co_.exec("INSERT INTO names(id,name) VALUES(1,'Vendor');INSERT INTO transactions(id,date) VALUES(1,20260105);"
             "INSERT INTO accounts(id,name,type) VALUES(100,'Rent','expense')");
    // The setups run cumulatively on one database, so each row adds to what the earlier rows left.
    // Draft, void and deleted posted bills (ids 1–3) never count. Bill 4 counts only after it gets
    // a line, and transaction 1 counts only after it pays bill 4.
    struct {
        const char* setup;
        int bills, transactions;
    } cases[] = {
        {"INSERT INTO bills(id,name_id,bill_date,status) VALUES(1,1,20260101,'draft');"
         "INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(1,100,500)", 0, 0},
        {"INSERT INTO bills(id,name_id,bill_date,status) VALUES(2,1,20260101,'void');"
         "INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(2,100,500)", 0, 0},
        {"INSERT INTO bills(id,name_id,bill_date,status,deleted_at) VALUES(3,1,20260101,'posted',1);"
         "INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(3,100,500)", 0, 0},
        {"INSERT INTO bills(id,name_id,bill_date,status) VALUES(4,1,20260101,'posted')", 0, 0},  // nothing to post
        {"INSERT INTO bill_lines(bill_id,account_id,amount_cents) VALUES(4,100,500)", 1, 0},
        {"INSERT INTO bill_payments(bill_id,tx_id,amount_cents) VALUES(4,1,100)", 1, 1},
    };
    // The searched text ends in a comma, so "bills":1 cannot be matched by a longer count such as
    // "bills":10.
    for (const auto& c : cases) {
        co_.exec(c.setup);
        test::Reply r = call("GET", "/api/settings/convert");
        EXPECT_EQ(r.status, 200u) << c.setup;
        EXPECT_NE(r.body.find("\"bills\":" + std::to_string(c.bills) + ",\"transactions\":" +
                              std::to_string(c.transactions) + ","),
                  std::string::npos)
            << c.setup << " " << r.body;
    }
}

// With these arguments the settings hold exactly four keys. The template seeds three equity
// accounts without a role, Interest Expense in other_expense at tax_pct 100, and seven category
// mappings. It also creates the Accounts Receivable role.
TEST(CompanySeed, CreationOrderAndTemplates) {
    test::Company co;
    company_initialize("Acme", true, "freelance");
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='company_name'"), "Acme");
    EXPECT_EQ(co.scalar("SELECT group_concat(key||'='||value,',') FROM (SELECT * FROM settings ORDER BY key)"),
              "bookkeeping=accrual,company_name=Acme,is_sample=0,report_basis=accrual");
    EXPECT_EQ(co.count("accounts WHERE type='equity' AND system_role IS NULL"), 3);
    EXPECT_EQ(co.scalar("SELECT report_section||'/'||tax_pct FROM accounts WHERE name='Interest Expense'"),
              "other_expense/100");
    EXPECT_EQ(co.scalar("SELECT a.name FROM plaid_category_map m JOIN accounts a ON a.id=m.account_id WHERE "
                        "m.plaid_category='TRAVEL'"),
              "Travel & Transportation");
    EXPECT_EQ(co.count("plaid_category_map"), 7);
    EXPECT_EQ(co.count("accounts WHERE system_role='ar'"), 1);
    // A second seeding adds nothing; the count of equity accounts without a role stays 3.
    seed_equity_accounts();
    EXPECT_EQ(co.count("accounts WHERE type='equity' AND system_role IS NULL"), 3);

    // "Acme" and "Acme (2)" through "Acme (999)" are all taken. unique_name then falls back to the
    // plain name; once "Acme (7)" is freed it answers that one, and a name nobody holds comes back
    // unchanged.
    std::set<std::string> taken = {"Acme"};
    for (int n = 2; n < 1000; n++) taken.insert("Acme (" + std::to_string(n) + ")");
    auto is_taken = [&taken](const std::string& s) { return taken.count(s) > 0; };
    EXPECT_EQ(unique_name("Acme", is_taken), "Acme");  // every numbered name taken: the plain name
    taken.erase("Acme (7)");
    EXPECT_EQ(unique_name("Acme", is_taken), "Acme (7)");
    EXPECT_EQ(unique_name("Other", is_taken), "Other");
}

}  // namespace
}  // namespace kesta

#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

// After switching to accrual, the report_basis change is handed to expect_undo_round_trip together
// with its method, path and body.
TEST_F(BasisRoutes, ReportBasisChangeRoundTrips) {
    call_checked("PUT", "/api/settings/basis", R"({"bookkeeping":"accrual"})");
    test::expect_undo_round_trip("PUT", "/api/settings/basis", R"({"report_basis":"cash"})");
}

}  // namespace
}  // namespace kesta
