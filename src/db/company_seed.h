// What a new company starts with: the chosen template's accounts and bank-feed
// category defaults, the owner's equity accounts, the tax percent defaults and
// the bookkeeping method, applied in the creation order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kesta {

// Template words: "none", "personal", "freelance", "small_biz", "product";
// any other word seeds nothing.
void seed_template_accounts(const char* template_word);
void seed_category_defaults(const char* template_word);
void seed_equity_accounts();
// Tax percent 100 for top-level income and expense accounts without one:
// every such account, or only account_id when it is not 0.
void apply_tax_pct_default(int64_t account_id = 0);
// Sets bookkeeping and report_basis both to "accrual" or both to "cash", then
// ensures the system accounts.
void set_bookkeeping(bool accrual);

// Initialises freshly opened books in the creation order: company name,
// bookkeeping, equity accounts, is_sample "0", template accounts, tax percent
// defaults, category defaults. With sample_first, is_sample is set before all.
void company_initialize(const char* name, bool accrual, const char* template_word, bool sample_first = false);

// wanted, or "wanted (2)", "wanted (3)" ... while taken() says the name is in
// use; after 999 the plain name.
std::string unique_name(const std::string& wanted, const std::function<bool(const std::string&)>& taken);

}  // namespace kesta
