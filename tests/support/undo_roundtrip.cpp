/*
 * Snapshots every non-audit table, sends the request, finds the newest non-undo operation it
 * recorded, checks that it is marked undoable, undoes it through the history route and compares
 * the tables with the snapshot. The reply is returned so callers can check it further.
 */
#include "support/undo_roundtrip.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/connection.h"
#include "db/settings.h"

namespace kesta::test {

Reply expect_undo_round_trip(const char* method, const std::string& path, const std::string& body) {
    std::string before = dump_rows(audit_tables());
    int64_t last_op = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_operations", 0);
    Reply r = call_checked(method, path, body);
    EXPECT_GE(r.status, 200u) << method << " " << path << ": " << r.body;
    EXPECT_LT(r.status, 300u) << method << " " << path << ": " << r.body;
    // The id>last_op bound keeps operations from before the request out, and excluding 'undo'
    // keeps an undo recorded during the request from being picked; 0 means nothing was recorded.
    int64_t op = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_operations WHERE id>? AND action<>'undo'",
                               last_op, 0);
    if (!op) {
        ADD_FAILURE() << method << " " << path << " recorded no operation";
        return r;
    }
    EXPECT_EQ(db_scalar_int("SELECT undo_version FROM audit_operations WHERE id=?", op, 0), 1)
        << method << " " << path << " is not marked undoable";
    Reply undo = call_checked("POST", "/api/history/" + std::to_string(op) + "/undo");
    EXPECT_EQ(undo.status, 200u) << "undo of " << method << " " << path << ": " << undo.body;
    EXPECT_EQ(dump_rows(audit_tables()), before) << "undo of " << method << " " << path << " left the books changed";
    return r;
}

}  // namespace kesta::test
