// A transaction's own recorded columns, read before and after a change so that
// the audit records exactly the columns that moved.
#pragma once

#include <cstdint>
#include <string>

#include "api/records.h"

namespace kesta {

struct TxState {
    std::string tx_type, memo, reference, reviewed_by;
    int64_t date = 0, name_id = 0, name_reviewed = 0, reviewed_at = 0;
    bool has_name = false, reviewed = false;
};

// The transaction's columns as they stand; a default state when it is gone.
TxState load_tx_state(int64_t tx);

// Records a change of one text column of a transaction when the values differ.
void record_tx_text(int64_t ev, int64_t tx, const char* field, const std::string& a, const std::string& b, int& order);

// Records a change of one integer column of any entity, where had/has say
// whether the value was present (NULL otherwise), when anything differs.
void record_int_change(int64_t ev, const char* type, int64_t id, const char* field, bool had, int64_t a, bool has,
                       int64_t b, int& order);

// Ends a request's change: rolls back and answers 500 when a write failed;
// else marks the operation undoable (or drops it when it recorded nothing),
// commits and answers ok.
void finish_undoable_operation(int64_t op, bool ok, ApiResponse& resp);

}  // namespace kesta
