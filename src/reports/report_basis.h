// The basis of a report and the split table it reads: the stored splits, or
// on accrual books the cash-basis view when the request or the company's
// default asks for cash.
#pragma once

#include <string>

namespace kesta {

struct ReportTable {
    const char* table = "splits";  // or "cash_view_splits"
    const char* basis = "cash";    // "cash" or "accrual"
};

// Reads `basis` from the query. With company_default, accrual books without
// an explicit basis follow the setting `report_basis`; without it they read
// the stored splits. Makes the cash view current when it is chosen; false,
// with the database's message in err, when it cannot be.
bool choose_report_table(const char* query, bool company_default, ReportTable& out, std::string& err);

}  // namespace kesta
