// Bulk actions on a selection of transactions: delete, categorize, name,
// accept, approve payees, clear suggestions. Each is one operation.

#include "ledger/bulk.h"

namespace kesta {

bool bulk_route(const ApiRequest&, ApiResponse&) { return false; }

}  // namespace kesta
