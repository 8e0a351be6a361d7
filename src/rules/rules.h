// Categorization rules: what other features ask of them.
#pragma once

#include <cstdint>

namespace kesta {

// Deletes the rules that target the account or have an account condition on
// it, recording each removal (the rule and its conditions) on the operation.
// Returns how many rules went.
int rules_delete_for_account(int64_t operation_id, int64_t account_id);

}  // namespace kesta
