// The audit coverage check: a diagnostic that notes every books row a request
// changes (through SQLite's pre-update hook) and reports the ones no recorded
// field change covers. The router runs it when KESTA_AUDIT_COVERAGE_LOG is "1".
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesta {

// Starts noting changed rows of the open file; since_op_id is the newest
// operation before the request.
void audit_coverage_begin(int64_t since_op_id);
// Stops noting and writes the uncovered rows ("transactions#12,splits#40",
// "<coverage-overflow>" when too many rows changed) into msg.
void audit_coverage_end(char* msg, size_t cap);
// The report of the last request that ran the check ("" when all was covered).
const char* audit_coverage_last_report();

}  // namespace kesta
