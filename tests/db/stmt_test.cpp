#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "db/stmt.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Statements whose text differs each time (values written into the SQL) must
// not make the cache grow without end, and a statement in use must survive
// the cache dropping its idle ones.
TEST(StmtCache, StaysBoundedAndKeepsStatementsInUse) {
    test::ScopedDb db;
    db.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1),(2),(3)");
    Stmt held(db_conn(), "SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(held.row());
    EXPECT_EQ(held.col_int(0), 1);
    for (int i = 0; i < 2000; i++) {
        Stmt st(db_conn(), ("SELECT " + std::to_string(i)).c_str());
        ASSERT_TRUE(st.row());
        ASSERT_EQ(st.col_int(0), i);
    }
    EXPECT_LE(stmt_cache_size(), 513u);
    ASSERT_TRUE(held.row());
    EXPECT_EQ(held.col_int(0), 2);
    ASSERT_TRUE(held.row());
    EXPECT_EQ(held.col_int(0), 3);
}

}  // namespace
}  // namespace kesta
