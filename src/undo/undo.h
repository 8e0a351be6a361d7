// The undo engine: reverts one audit operation from what was recorded about
// it, after proving that the current data is still what the operation left
// and that reverting cannot break the books; then records the reversal as an
// operation of its own (which is never undoable).
#pragma once

#include <cstdint>

#include "api/records.h"

namespace kesta {

// Most field changes one undo handles.
constexpr int64_t kUndoMaxChanges = 131072;

// True when the operation is marked undoable, has an undoable action, is no
// undo itself and was not undone yet.
bool is_undoable(int64_t operation_id);

// Runs the whole undo and answers 200 {"ok":true,"operation_id":N} or a refusal.
void undo_operation(ApiResponse& resp, int64_t operation_id);

// Adds to the undo operation an "undo" event that mirrors the event: its links,
// and its field changes with old and new swapped. Returns the new event id.
int64_t record_reverse_event(int64_t event_id, int64_t undo_operation_id);

}  // namespace kesta
