// Moving a finished file into place the way a crash cannot half-do: the data
// is flushed before the move and the folder entry after it.
#pragma once

namespace kesta {

// Moves `from` to `to`. With replace false an existing `to` makes it fail and
// stay untouched. 0 on success, -1 on failure (`from` is then left as it was).
int platform_move_file(const char* from, const char* to, bool replace);

}  // namespace kesta
