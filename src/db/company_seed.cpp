// Seeding new books.

#include "db/company_seed.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

namespace {

// One account a template creates. Its three fields become the three bound values of the accounts
// insert in seed_template_accounts.
struct SeedAccount {
    const char* name;
    const char* type;
    const char* section;  // null for the main section
};

// A template is the word that selects it, the accounts it creates in list order, and the
// bank-category defaults. The defaults point at those accounts by name, not by id.
struct Template {
    const char* word;
    std::vector<SeedAccount> accounts;
    // The account name on the right is looked up in accounts only when the defaults are seeded. A
    // name with no top-level account of that name inserts no mapping.
    std::vector<std::pair<const char*, const char*>> categories;  // bank category -> account name
};

// Built on the first call as a function-local static and returned by reference, so the pointers
// find_template hands out stay valid for the rest of the process.
const std::vector<Template>& templates() {
    static const std::vector<Template> kTemplates = {
        {"personal",
         {{"Salary", "income", nullptr}, {"Investment Income", "income", nullptr}, {"Other Income", "income", nullptr},
          {"Rent / Mortgage", "expense", nullptr}, {"Utilities", "expense", nullptr}, {"Groceries", "expense", nullptr},
          {"Restaurants & Dining", "expense", nullptr}, {"Gas & Fuel", "expense", nullptr},
          {"Car Insurance", "expense", nullptr}, {"Transportation", "expense", nullptr},
          {"Healthcare", "expense", nullptr}, {"Shopping", "expense", nullptr}, {"Entertainment", "expense", nullptr},
          {"Travel", "expense", nullptr}, {"Personal Care", "expense", nullptr},
          {"Home Maintenance", "expense", nullptr}, {"Subscriptions", "expense", nullptr}},
         {{"FOOD_AND_DRINK", "Restaurants & Dining"}, {"TRANSPORTATION", "Transportation"}, {"TRAVEL", "Travel"},
          {"GENERAL_MERCHANDISE", "Shopping"}, {"ENTERTAINMENT", "Entertainment"},
          {"PERSONAL_CARE", "Personal Care"}, {"MEDICAL", "Healthcare"}, {"RENT_AND_UTILITIES", "Rent / Mortgage"},
          {"HOME_IMPROVEMENT", "Home Maintenance"}, {"INCOME", "Salary"}}},
        {"freelance",
         {{"Client Income", "income", nullptr}, {"Reimbursements", "income", nullptr},
          {"Software & Subscriptions", "expense", nullptr}, {"Travel & Transportation", "expense", nullptr},
          {"Meals & Dining", "expense", nullptr}, {"Entertainment", "expense", nullptr},
          {"Office Supplies", "expense", nullptr}, {"Professional Services", "expense", nullptr},
          {"Phone & Internet", "expense", nullptr}, {"Education & Training", "expense", nullptr},
          {"Interest Income", "income", "other_income"}, {"Interest Expense", "expense", "other_expense"}},
         {{"FOOD_AND_DRINK", "Meals & Dining"}, {"TRANSPORTATION", "Travel & Transportation"},
          {"TRAVEL", "Travel & Transportation"}, {"RENT_AND_UTILITIES", "Phone & Internet"},
          {"EDUCATION", "Education & Training"}, {"PROFESSIONAL_SERVICES", "Professional Services"},
          {"INCOME", "Client Income"}}},
        {"small_biz",
         {{"Sales Revenue", "income", nullptr}, {"Other Income", "income", "other_income"},
          {"Cost of Goods Sold", "expense", "cogs"}, {"Payroll & Contractors", "expense", nullptr},
          {"Rent & Utilities", "expense", nullptr}, {"Software & Subscriptions", "expense", nullptr},
          {"Office Supplies", "expense", nullptr}, {"Marketing & Advertising", "expense", nullptr},
          {"Travel & Transportation", "expense", nullptr}, {"Meals & Dining", "expense", nullptr},
          {"Entertainment", "expense", nullptr}, {"Professional Services", "expense", nullptr},
          {"Insurance", "expense", nullptr}, {"Bank Fees", "expense", nullptr},
          {"Interest Income", "income", "other_income"}, {"Interest Expense", "expense", "other_expense"}},
         {{"FOOD_AND_DRINK", "Meals & Dining"}, {"TRANSPORTATION", "Travel & Transportation"},
          {"TRAVEL", "Travel & Transportation"}, {"GENERAL_MERCHANDISE", "Office Supplies"},
          {"ENTERTAINMENT", "Entertainment"}, {"RENT_AND_UTILITIES", "Rent & Utilities"},
          {"PROFESSIONAL_SERVICES", "Professional Services"}, {"BANK_CHARGES", "Bank Fees"},
          {"INCOME", "Sales Revenue"}}},
        {"product",
         {{"Inventory Asset", "asset", nullptr}, {"Equipment", "asset", nullptr},
          {"Accumulated Depreciation", "asset", nullptr}, {"Sales Revenue", "income", nullptr},
          {"Shipping Income", "income", nullptr}, {"Other Income", "income", "other_income"},
          {"Cost of Goods Sold", "expense", "cogs"}, {"Shipping & Delivery", "expense", "cogs"},
          {"Merchant Fees", "expense", nullptr}, {"Payroll & Contractors", "expense", nullptr},
          {"Rent & Utilities", "expense", nullptr}, {"Software & Subscriptions", "expense", nullptr},
          {"Marketing & Advertising", "expense", nullptr}, {"Office Supplies", "expense", nullptr},
          {"Depreciation", "expense", nullptr}, {"Insurance", "expense", nullptr}, {"Bank Fees", "expense", nullptr},
          {"Interest Income", "income", "other_income"}, {"Interest Expense", "expense", "other_expense"}},
         {{"GENERAL_MERCHANDISE", "Office Supplies"}, {"RENT_AND_UTILITIES", "Rent & Utilities"},
          {"BANK_CHARGES", "Bank Fees"}, {"INCOME", "Sales Revenue"}}},
    };
    return kTemplates;
}

// Exact, case-sensitive match on the word. Null or any word not in the list yields null, and both
// seed functions then return without touching the file.
const Template* find_template(const char* word) {
    if (!word) return nullptr;
    for (const Template& t : templates())
        if (strcmp(t.word, word) == 0) return &t;
    return nullptr;
}

}  // namespace

// Inserts the template's accounts in list order, preparing one statement per account. A failed
// prepare logs and stops the whole loop. A failed step only logs and moves on, so some accounts
// can be added while others are not.
void seed_template_accounts(const char* template_word) {
    const Template* t = find_template(template_word);
    if (!t) return;
    for (const SeedAccount& a : t->accounts) {
        Stmt st(db_conn(), "INSERT INTO accounts(name,type,report_section) VALUES(?,?,?)");
        if (!st) {
            fprintf(stderr, "db_seed_template: %s\n", sqlite3_errmsg(db_conn()));
            return;
        }
        st.bind(1, a.name).bind(2, a.type).bind(3, a.section);
        if (st.step() != SQLITE_DONE) fprintf(stderr, "db_seed_template: %s\n", sqlite3_errmsg(db_conn()));
    }
}

// For each mapping, the SELECT finds the lowest-id top-level account with the named account's name
// and inserts the category with that id. An unmatched name makes the SELECT empty, so nothing is
// inserted. INSERT OR IGNORE leaves a category that already has a mapping untouched. This function
// must run after seed_template_accounts, or the names are not there yet.
void seed_category_defaults(const char* template_word) {
    const Template* t = find_template(template_word);
    if (!t) return;
    for (const auto& [category, account] : t->categories) {
        Stmt st(db_conn(),
                "INSERT OR IGNORE INTO plaid_category_map(plaid_category,account_id) "
                "SELECT ?,id FROM accounts WHERE name=? AND parent_id IS NULL ORDER BY id LIMIT 1");
        if (!st) {
            fprintf(stderr, "db_seed_plaid_defaults: %s\n", sqlite3_errmsg(db_conn()));
            return;
        }
        st.bind(1, category).bind(2, account);
        if (st.step() != SQLITE_DONE) fprintf(stderr, "db_seed_plaid_defaults: %s\n", sqlite3_errmsg(db_conn()));
    }
}

void seed_equity_accounts() {
    // Each name is inserted only when no equity account of that name exists, so a second call adds
    // nothing. Unlike the template seed, nothing is logged: a failed prepare just returns and the
    // step result is ignored.
    for (const char* name : {"Owner's Contributions", "Owner's Draw", "Opening Balance Equity"}) {
        Stmt st(db_conn(),
                "INSERT INTO accounts(name,type) SELECT ?1,'equity' "
                "WHERE NOT EXISTS(SELECT 1 FROM accounts WHERE type='equity' AND name=?1)");
        if (!st) return;
        st.bind(1, name);
        st.step();
    }
}

void apply_tax_pct_default(int64_t account_id) {
    // account_id 0 takes the bulk path and gives 100 to every qualifying account. Any other id
    // runs the same filter plus id=?. That changes nothing when the account is a child, already
    // has a percent, or is not income or expense.
    if (account_id == 0) {
        db_exec(db_conn(),
                "UPDATE accounts SET tax_pct=100 WHERE tax_pct IS NULL AND parent_id IS NULL "
                "AND type IN ('income','expense')");
        return;
    }
    Stmt st(db_conn(),
            "UPDATE accounts SET tax_pct=100 WHERE tax_pct IS NULL AND parent_id IS NULL "
            "AND type IN ('income','expense') AND id=?");
    if (!st) return;
    st.bind(1, account_id);
    st.step();
}

void set_bookkeeping(bool accrual) {
    // Both settings always receive the same word; for example, accrual=false writes "cash" to
    // bookkeeping and to report_basis. The system accounts are ensured only after the method is
    // stored.
    const char* method = accrual ? "accrual" : "cash";
    settings_set("bookkeeping", method);
    settings_set("report_basis", method);
    ensure_system_accounts();
}

// The order carries dependencies. Template accounts come before apply_tax_pct_default so the new
// income and expense accounts get 100. Category defaults come last because they find their
// accounts by name. sample_first only changes when is_sample is written; it is "0" either way.
void company_initialize(const char* name, bool accrual, const char* template_word, bool sample_first) {
    if (sample_first) settings_set("is_sample", "0");
    settings_set("company_name", name);
    set_bookkeeping(accrual);
    seed_equity_accounts();
    if (!sample_first) settings_set("is_sample", "0");
    seed_template_accounts(template_word);
    // The default argument 0 covers every qualifying account, including the equity-free income and
    // expense accounts the template has just added.
    apply_tax_pct_default();
    seed_category_defaults(template_word);
}

// Tries the plain name first, then suffixes 2 up to 999. For example, with "Rent" and "Rent (2)"
// taken, taken() is called three times and "Rent (3)" is returned.
std::string unique_name(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    if (!taken(wanted)) return wanted;
    for (int n = 2; n < 1000; n++) {
        std::string candidate = wanted + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
    return wanted;
}

}  // namespace kesta
