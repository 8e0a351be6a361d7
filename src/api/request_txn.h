// The request transaction that brackets every mutating handler's writes, and
// the batch transaction that turns a run of handlers into one transaction
// (each handler's request transaction then becomes a savepoint of its own).
//
// The state belongs to the open company file's connection; callers hold the
// API lock, so it needs no lock of its own.
#pragma once

#include "api/records.h"

namespace kesta {

// "BEGIN", or a new savepoint inside a batch. Returns the SQLite result code.
int api_txn_begin();
// "COMMIT", or releases the handler's savepoint. True when the work is kept.
bool api_txn_commit();
// Commits and answers {"ok":true}; on failure rolls back and answers 500 "db error".
void api_txn_commit_ok(ApiResponse& resp);
// "ROLLBACK", or rolls the handler's savepoint back (at depth 0 this ends the batch).
void api_txn_rollback();

// 0 on success; -1 when no file is open, a batch is open, a transaction is
// already open, or BEGIN IMMEDIATE fails.
int api_batch_begin();
// Commits when nothing failed and every savepoint was closed; else rolls back
// and returns -1. Also -1 when no batch is open.
int api_batch_end();
// Rolls an open batch back.
void api_batch_abort();

bool api_batch_open();
int api_batch_depth();
bool api_batch_failed();

// Forgets the state; called when the company file is closed.
void api_txn_clear_state();

}  // namespace kesta
