// The undo round trip every undoable route is tested with: snapshot the books,
// run the request (with the audit coverage check), undo its operation through
// POST /api/history/{id}/undo, and require the books to equal the snapshot.
// Only the audit tables, which undo legitimately adds to, are left out.
#pragma once

#include <string>

#include "support/route.h"

namespace kesta::test {

// Returns the request's reply; fails the current test when the request did not
// succeed, left no undoable operation, or the undo did not restore the books.
Reply expect_undo_round_trip(const char* method, const std::string& path, const std::string& body = "");

}  // namespace kesta::test
