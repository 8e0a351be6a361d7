// Request and batch transactions against a real SQLite connection.

#include <gtest/gtest.h>

#include "api/request_txn.h"
#include "db/connection.h"
#include "support/test_db.h"

namespace kesta {
namespace {

// Each test gets its own database from ScopedDb, with the table t that the handlers write to.
class TxnTest : public ::testing::Test {
protected:
    void SetUp() override { db_.exec("CREATE TABLE t(v INTEGER)"); }
    void insert(int v) { db_.exec("INSERT INTO t VALUES(" + std::to_string(v) + ")"); }
    // COALESCE turns the NULL that group_concat gives for no rows into "", and the inner ORDER BY
    // keeps the list sorted.
    std::string values() { return db_.scalar("SELECT COALESCE(group_concat(v, ','), '') FROM (SELECT v FROM t ORDER BY v)"); }
    // ROLLBACK TO fails when no savepoint has that name. When it succeeds, it undoes work since
    // the savepoint but leaves the savepoint open, so the probe is used only where that work does
    // not matter.
    bool savepoint_exists(int n) {
        std::string sql = "ROLLBACK TO SAVEPOINT kesta_request_" + std::to_string(n);
        return sqlite3_exec(db_.db(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // A handler: begin, write, then commit or roll back as told.
    bool handler(int v, bool fail) {
        EXPECT_EQ(api_txn_begin(), SQLITE_OK);
        insert(v);
        if (fail) {
            api_txn_rollback();
            return false;
        }
        return api_txn_commit();
    }

    test::ScopedDb db_;
};

TEST_F(TxnTest, PlainTransactionsCommitAndRollBack) {
    EXPECT_TRUE(handler(1, false));
    EXPECT_FALSE(handler(2, true));
    EXPECT_EQ(values(), "1");
    // Once the handler has committed, the connection is back in autocommit with no transaction
    // left open.
    EXPECT_TRUE(sqlite3_get_autocommit(db_.db()));
    EXPECT_FALSE(api_txn_commit());  // nothing to commit
}

// Inside a batch, a handler's rollback undoes only its own savepoint. Earlier and later handlers
// keep their rows, and a depth of 0 shows each savepoint was closed.
TEST_F(TxnTest, BatchKeepsEarlierWorkWhenAHandlerRollsBack) {
    ASSERT_EQ(api_batch_begin(), 0);
    EXPECT_TRUE(handler(1, false));
    EXPECT_FALSE(handler(2, true));
    EXPECT_TRUE(handler(3, false));
    EXPECT_EQ(api_batch_depth(), 0);
    EXPECT_EQ(api_batch_end(), 0);
    EXPECT_EQ(values(), "1,3");
    EXPECT_FALSE(api_batch_open());
    EXPECT_TRUE(sqlite3_get_autocommit(db_.db()));
}

// Depth n uses savepoint kesta_request_n. Committing releases the innermost one, so only the lower
// numbers stay.
TEST_F(TxnTest, SavepointsAreNamedByDepth) {
    ASSERT_EQ(api_batch_begin(), 0);
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    EXPECT_EQ(api_batch_depth(), 2);
    EXPECT_FALSE(savepoint_exists(3));
    EXPECT_TRUE(savepoint_exists(2));
    EXPECT_TRUE(api_txn_commit());
    EXPECT_FALSE(savepoint_exists(2));
    EXPECT_TRUE(savepoint_exists(1));
    EXPECT_TRUE(api_txn_commit());
    EXPECT_EQ(api_batch_end(), 0);
}

TEST_F(TxnTest, NestedFailures) {
    // Inner work rolled back, outer kept.
    ASSERT_EQ(api_batch_begin(), 0);
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    insert(1);
    EXPECT_FALSE(handler(2, true));
    EXPECT_TRUE(api_txn_commit());
    // Inner committed into the outer, outer rolled back: both gone.
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    insert(3);
    EXPECT_TRUE(handler(4, false));
    api_txn_rollback();
    EXPECT_EQ(api_batch_end(), 0);
    EXPECT_EQ(values(), "1");
}

// Once a savepoint release fails, the batch is marked failed. Ending it then returns -1 and
// discards every handler's work, including row 1, which had already committed. It also clears the
// failed mark.
TEST_F(TxnTest, PoisonedBatchRollsBackEverything) {
    ASSERT_EQ(api_batch_begin(), 0);
    EXPECT_TRUE(handler(1, false));
    // A handler that ends the transaction behind the batch's back: its
    // savepoint is gone, so releasing it fails and poisons the batch.
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    insert(2);
    db_.exec("ROLLBACK");
    EXPECT_FALSE(api_txn_commit());
    EXPECT_TRUE(api_batch_failed());
    EXPECT_EQ(api_batch_end(), -1);
    EXPECT_FALSE(api_batch_open());
    EXPECT_FALSE(api_batch_failed());
    EXPECT_TRUE(sqlite3_get_autocommit(db_.db()));
    EXPECT_EQ(values(), "");
}

TEST_F(TxnTest, BatchEndRollsBackWhenSavepointsAreLeftOpen) {
    ASSERT_EQ(api_batch_begin(), 0);
    EXPECT_TRUE(handler(1, false));
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    insert(2);
    // Ending with a savepoint still open is refused with -1, and everything since api_batch_begin
    // is rolled back.
    EXPECT_EQ(api_batch_end(), -1);
    EXPECT_EQ(values(), "");
    EXPECT_TRUE(sqlite3_get_autocommit(db_.db()));
}

TEST_F(TxnTest, BatchEndRollsBackWhenCommitFails) {
    db_.exec("CREATE TABLE parent(id INTEGER PRIMARY KEY); CREATE TABLE child(p INTEGER REFERENCES parent(id));"
             "PRAGMA foreign_keys=ON");
    ASSERT_EQ(api_batch_begin(), 0);
    db_.exec("PRAGMA defer_foreign_keys=ON");
    EXPECT_TRUE(handler(1, false));
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    db_.exec("INSERT INTO child VALUES(99)");  // violation surfaces only at COMMIT
    // The savepoint release succeeds because the deferred check waits for the outer COMMIT. That
    // COMMIT fails inside api_batch_end, which must then roll back.
    EXPECT_TRUE(api_txn_commit());
    EXPECT_EQ(api_batch_end(), -1);
    EXPECT_EQ(values(), "");
    EXPECT_EQ(db_.count("child"), 0);
    EXPECT_TRUE(sqlite3_get_autocommit(db_.db()));
}

TEST_F(TxnTest, RollbackAtDepthZeroEndsTheBatch) {
    ASSERT_EQ(api_batch_begin(), 0);
    insert(1);
    // A rollback at depth 0 ends the whole batch and its work, so the later api_batch_end has
    // nothing to close and returns -1.
    api_txn_rollback();
    EXPECT_FALSE(api_batch_open());
    EXPECT_EQ(values(), "");
    EXPECT_EQ(api_batch_end(), -1);
}

TEST_F(TxnTest, BatchBeginRefusals) {
    ASSERT_EQ(api_batch_begin(), 0);
    insert(1);
    // A second api_batch_begin is refused and leaves the open batch and its pending row untouched.
    EXPECT_EQ(api_batch_begin(), -1);  // already open: nothing changes
    EXPECT_TRUE(api_batch_open());
    EXPECT_EQ(api_batch_end(), 0);
    EXPECT_EQ(values(), "1");

    db_.exec("BEGIN");
    // The batch cannot start inside a transaction someone else opened.
    EXPECT_EQ(api_batch_begin(), -1);  // a transaction is already open
    EXPECT_FALSE(api_batch_open());
    db_.exec("ROLLBACK");

    api_batch_abort();  // nothing open: harmless
    EXPECT_FALSE(api_batch_open());
}

TEST_F(TxnTest, AbortRollsBackAndCloseClearsTheState) {
    ASSERT_EQ(api_batch_begin(), 0);
    EXPECT_TRUE(handler(1, false));
    api_batch_abort();
    EXPECT_EQ(values(), "");
    EXPECT_FALSE(api_batch_open());

    ASSERT_EQ(api_batch_begin(), 0);
    ASSERT_EQ(api_txn_begin(), SQLITE_OK);
    // Closing the database drops all batch state, so nothing is left open. No new batch can start
    // without a file.
    db_close();
    EXPECT_FALSE(api_batch_open());
    EXPECT_EQ(api_batch_depth(), 0);
    EXPECT_EQ(api_batch_begin(), -1);  // no file open
}

}  // namespace
}  // namespace kesta
