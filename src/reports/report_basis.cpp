/*
 * Picks the split table and basis label a report reads. Cash books and accrual requests read the
 * stored splits. A cash choice on accrual books refreshes the kept cash view first, then reads it.
 */
#include "reports/report_basis.h"

#include <cstring>

#include "api/json_read.h"
#include "db/settings.h"
#include "db/system_accounts.h"
#include "reports/cash_view.h"

namespace kesta {

bool choose_report_table(const char* query, bool company_default, ReportTable& out, std::string& err) {
    // Resetting first makes each early return carry the defaults: table splits, basis cash.
    out = ReportTable{};
    // Cash books hold no receivable or payable postings: their splits are
    // the cash basis already.
    if (!books_accrual()) return true;
    char basis[16] = "";
    query_read_string(query, "basis", basis, sizeof basis);
    bool cash = strcmp(basis, "cash") == 0;
    // An empty or unknown basis falls to the company setting only when company_default is set.
    // Otherwise it reads as accrual.
    if (!cash && strcmp(basis, "accrual") != 0 && company_default) {
        char setting[16] = "";
        settings_get("report_basis", setting, sizeof setting);
        cash = strcmp(setting, "cash") == 0;
    }
    if (!cash) {
        out.basis = "accrual";
        return true;
    }
    // On failure out still names splits, so callers must check the result.
    if (!cash_view_refresh(&err)) return false;
    out.table = "cash_view_splits";
    return true;
}

}  // namespace kesta
