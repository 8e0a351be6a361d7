// The accounts the system itself uses, found by their role (accounts.system_role).
#pragma once

namespace kesta {

// Makes sure every role the company's bookkeeping method needs has an account.
// Failures go to standard error and are otherwise ignored; returns 0.
int ensure_system_accounts();

}  // namespace kesta
