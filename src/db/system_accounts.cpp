// System accounts: creating the role accounts on demand and looking them up.

#include "db/system_accounts.h"

namespace kesta {

// Opening a company file already calls this; the role accounts themselves
// arrive with the chart-of-accounts work.
int ensure_system_accounts() { return 0; }

}  // namespace kesta
