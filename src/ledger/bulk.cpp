// Bulk actions on a selection of transactions: delete, categorize, name,
// accept, approve payees, clear suggestions. Each is one operation.
//
// Every action takes the whole selection (duplicates count once) and acts only
// on active transactions; documents' transactions are passed over, never
// refused. Delete, categorize, name and review keep the older action log (one
// row with a JSON snapshot per transaction, mirrored as an event, all under one
// batch number) so that the action-log undo still finds them; approve-names and
// clear-suggestions are plain operations. Whatever moves a split goes through
// the reconciliation guard, recorded on the transaction's own event.

#include "ledger/bulk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/transfers.h"
#include "ledger/tx_state.h"
#include "recon/recon.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// A split's id paired with the account it pointed at when loaded. This is the "before" side that
// record_moves and moved compare against the split's current row.
struct SplitAccount {
    int64_t id, account;
};
using Splits = std::vector<SplitAccount>;

// Looks up the operation an audit event belongs to. It returns 0 when the event row is missing or
// has no operation. finish_batch uses it to reach the operation behind the first logged event.
int64_t operation_of(int64_t event) {
    return db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", event, 0);
}

// The selection: every id of the array `ids`, in order, each once. The array
// is read whole: a body of n bytes holds at most n/2+1 numbers. 0, or the
// status of the refusal already answered. Running out of memory throws, which
// bulk_route answers.
unsigned read_ids(const char* body, std::vector<int64_t>& ids, ApiResponse& resp) {
    // Each number in a JSON array takes at least one digit plus a separator, so half the body
    // length plus one bounds the count. For example, the 13-byte body {"ids":[1,2]} gets room 7,
    // and the resize then trims raw to the 2 numbers json_read_int_array reports.
    size_t room = strlen(body) / 2 + 1;
    std::vector<int64_t> raw(room);
    raw.resize(json_read_int_array(body, "ids", raw.data(), room));
    // Keeps each id's first occurrence in its original order, so [4,4,7] becomes [4,7].
    std::unordered_set<int64_t> seen;
    seen.reserve(raw.size());
    ids.reserve(raw.size());
    for (int64_t id : raw)
        if (seen.insert(id).second) ids.push_back(id);
    // A missing ids field, or one that yields no numbers, ends here with the 400. The nonzero
    // return tells every handler to stop at once, because the response is already set.
    if (ids.empty()) {
        api_set_error(resp, 400, "ids required");
        return 400;
    }
    return 0;
}

// Whether the transaction is active (not deleted, not waiting in review).
bool is_active(int64_t tx) {
    // An id with no row in active_transactions, including one that never existed, counts as
    // inactive.
    Stmt st(db_conn(), "SELECT 1 FROM active_transactions WHERE id=?");
    st.bind(1, tx);
    return st.row();
}

// The ids the action may touch: active and not owned by a document.
std::vector<int64_t> actionable(const std::vector<int64_t>& ids, bool strict) {
    // Keeps the selection's order. strict is passed to document_lock unchanged: delete and
    // categorize pass true, while name, review, approve-names and clear-suggestions pass false.
    std::vector<int64_t> out;
    out.reserve(ids.size());
    for (int64_t tx : ids)
        if (is_active(tx) && !document_lock(tx, strict)) out.push_back(tx);
    return out;
}

// With categorizable_only, it loads just the non-transfer splits on accounts that are neither
// asset nor liability; otherwise it loads every split. Ordering by id keeps the result stable
// between calls.
Splits load_splits(int64_t tx, bool categorizable_only) {
    Splits out;
    // The join finds each split's account by its key; a NOT IN list would be
    // built again for every transaction of a large selection.
    Stmt st(db_conn(), categorizable_only
                           ? "SELECT s.id,s.account_id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE "
                             "s.tx_id=? AND s.is_transfer_split=0 AND a.type NOT IN ('asset','liability') ORDER BY s.id"
                           : "SELECT id,account_id FROM splits WHERE tx_id=? ORDER BY id");
    st.bind(1, tx);
    while (st.row()) out.push_back({st.col_int(0), st.col_int(1)});
    return out;
}

// Records each split whose account differs from before.
void record_moves(int64_t ev, const Splits& before, int& o) {
    // Re-reads each split's current account one row at a time. A split that no longer exists
    // returns no row and is not recorded. The counter o is threaded through so that all records of
    // one event share it.
    for (const SplitAccount& s : before) {
        Stmt st(db_conn(), "SELECT account_id FROM splits WHERE id=?");
        st.bind(1, s.id);
        if (st.row()) record_int_change(ev, "split", s.id, "account_id", true, s.account, true, st.col_int(0), o);
    }
}

// Stops at the first split whose account changed. A split that has vanished reads back as its old
// account, so it does not count as moved.
bool moved(const Splits& before) {
    for (const SplitAccount& s : before)
        if (db_scalar_int("SELECT account_id FROM splits WHERE id=?", s.id, s.account) != s.account) return true;
    return false;
}

// reviewed_by as the categorize snapshot holds it: at most 63 bytes, cut
// between characters, escaped for JSON.
std::string snapshot_text(const std::string& text) {
    // Starts at 63 bytes and, while the byte at the cut is a UTF-8 continuation byte (10xxxxxx),
    // steps back to the lead byte, so a multibyte character is dropped whole rather than split.
    // When the text is 63 bytes or shorter, n equals its size and no stepping happens.
    size_t n = text.size() < 63 ? text.size() : 63;
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    std::string out;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Whether this handler's request transaction is open, so that a failure
// anywhere (also running out of memory) knows to roll it back.
bool g_open = false;

// Stores in g_open whether the request transaction began, so fail rolls back only a transaction
// that was actually opened.
bool begin() {
    g_open = api_txn_begin() == SQLITE_OK;
    return g_open;
}

// Clears g_open even when nothing was open. A second call, such as bulk_route's out-of-memory
// catch after a handler already failed, then only sets the error and does not roll back twice.
void fail(ApiResponse& resp, const char* message = "db error") {
    if (g_open) api_txn_rollback();
    g_open = false;
    api_set_error(resp, 500, message);
}

// Commits; on failure rolls back and answers 500. True when kept.
bool commit(ApiResponse& resp) {
    // When the commit fails, fail rolls back and sets the 500. g_open is cleared on both paths, so
    // a later fail cannot roll back a committed transaction.
    bool kept = api_txn_commit();
    if (!kept) fail(resp);
    g_open = false;
    return kept;
}

// Ends a legacy batch: undoable, gone when it recorded nothing, committed.
bool finish_batch(int64_t first_event, ApiResponse& resp) {
    // The check skips the undo steps when no event was recorded. Only the first event's operation
    // is looked up and offered to discard_empty_operation, while the undo version is set through
    // that same event.
    if (first_event) {
        set_undo_version_by_event(first_event, 1);
        discard_empty_operation(operation_of(first_event));
    }
    return commit(resp);
}

// --- delete ----------------------------------------------------------------------

void bulk_delete(const ApiRequest& req, ApiResponse& resp) {
    std::vector<int64_t> ids;
    if (read_ids(api_body_text(req), ids, resp)) return;
    // Uses the strict document lock. skipped is the selection minus what will be deleted, counting
    // inactive and document-owned ids alike. For example, 5 ids with 2 inactive answer deleted 3,
    // skipped 2.
    std::vector<int64_t> doomed = actionable(ids, true);
    int skipped = static_cast<int>(ids.size() - doomed.size());
    // With nothing to delete, no request transaction is opened, and the reply is deleted 0 with
    // skipped equal to the selection's size.
    if (!doomed.empty()) {
        if (!begin()) return api_set_error(resp, 500, "db error");
        int64_t batch = next_batch_id();
        std::vector<int64_t> events(doomed.size());
        for (size_t i = 0; i < doomed.size(); i++) {
            // Only a transfer's snapshot carries data: the peer id as {"transfer_id":N}. Every
            // other row logs an empty snapshot.
            int64_t peer = db_scalar_int("SELECT COALESCE(transfer_id,0) FROM transactions WHERE id=?", doomed[i], 0);
            std::string snapshot = peer ? "{\"transfer_id\":" + std::to_string(peer) + "}" : "";
            // Every log row is written before any deletion, each with its own event under the one
            // batch number. A failed append rolls the whole batch back.
            events[i] = append_action_log("tx_bulk_delete", "transaction", doomed[i], doomed[i], batch,
                                          snapshot.c_str(), nullptr, "Deleted transactions");
            if (!events[i]) return fail(resp);
        }
        // Transfer unlinking is recorded on the operation of the first event, not on each
        // transaction's own event.
        int64_t op = operation_of(events[0]);
        // Both sides of a transfer deleted together: neither is balanced.
        std::unordered_set<int64_t> doomed_set(doomed.begin(), doomed.end());
        for (int64_t tx : doomed) {
            int64_t peer = db_scalar_int("SELECT COALESCE(transfer_id,0) FROM transactions WHERE id=?", tx, 0);
            // The last argument is true only when the peer stays outside the selection.
            if (peer) transfer_unlink_on_delete(op, tx, doomed_set.count(peer) == 0);
        }
        for (size_t i = 0; i < doomed.size(); i++) {
            // Captured one at a time, after the deletions before it, so that a
            // reconciliation they already marked amended is recorded once.
            std::vector<ReconciledSplit> captured = recon_capture(doomed[i]);
            // RETURNING yields the exact stored timestamp for the change record. The deleted_at IS
            // NULL guard means a row already deleted returns nothing, and that fails and rolls
            // back the whole batch.
            Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? AND deleted_at IS "
                               "NULL RETURNING deleted_at");
            st.bind(1, doomed[i]);
            if (st.step() != SQLITE_ROW) return fail(resp);
            int64_t at = st.col_int(0);
            // The second step must report SQLITE_DONE, which confirms that exactly one row came
            // back and finishes the statement.
            if (st.step() != SQLITE_DONE) return fail(resp);
            int o = 0;
            // The before side is recorded as absent, because an active row has no deleted_at.
            record_int_change(events[i], "transaction", doomed[i], "deleted_at", false, 0, true, at, o);
            recon_apply_consequences(events[i], doomed[i], captured, true, o);
        }
        if (!finish_batch(events[0], resp)) return;
    }
    api_reset(resp, 200);
    api_appendf(resp, "{\"deleted\":%d,\"skipped\":%d}", static_cast<int>(doomed.size()), skipped);
}

// --- categorize --------------------------------------------------------------------

void bulk_categorize(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    std::vector<int64_t> ids;
    if (read_ids(body, ids, resp)) return;
    // uncategorize counts only when it reads as exactly 1; then account_id is ignored. Otherwise
    // account_id must be nonzero and name an existing account.
    bool uncategorize = json_read_bool(body, "uncategorize", 0) == 1;
    int64_t account = json_read_int(body, "account_id", 0);
    if (!uncategorize && !account) return api_set_error(resp, 400, "account_id required");
    if (!uncategorize && !db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 400, "account not found");

    // The request transaction opens lazily on the first eligible row. A selection with nothing
    // eligible therefore writes nothing and answers categorized 0.
    int categorized = 0, skipped = 0;
    int64_t first_event = 0;
    bool open = false;
    int64_t batch = 0;
    for (int64_t tx : ids) {
        if (!is_active(tx) || document_lock(tx, true)) {
            skipped++;
            continue;
        }
        Splits category = load_splits(tx, true);
        // Exactly one categorizable split is required. A transaction with none, or a split
        // transaction with two or more, is skipped.
        if (category.size() != 1) {
            skipped++;
            continue;
        }
        TxState before = load_tx_state(tx);
        int64_t target = account;
        // Uncategorize picks the uncategorized-income account for income transactions and the
        // uncategorized-expense account for every other type. A 0 id skips the row.
        if (uncategorize) target = before.tx_type == "income" ? uncat_income_id() : uncat_expense_id();
        if (!target) {
            skipped++;
            continue;
        }
        // The reconciliation state is captured before the batch writes anything for this row, so
        // recon_apply_consequences compares against the pre-change splits.
        std::vector<ReconciledSplit> captured = recon_capture(tx);
        if (!open) {
            if (!begin()) return api_set_error(resp, 500, "db error");
            open = true;
            batch = next_batch_id();
        }
        // A reviewed_at of -1 stands for "never reviewed". An escaped reviewed_by is at most 63×6
        // = 378 bytes, so the whole record fits in 1024 bytes.
        char snapshot[1024];
        snprintf(snapshot, sizeof snapshot,
                 "{\"old_reviewed_at\":%lld,\"old_name_reviewed\":%d,\"old_reviewed_by\":\"%s\",\"splits\":[{\"id\":%lld,"
                 "\"old_account_id\":%lld}]}",
                 static_cast<long long>(before.reviewed ? before.reviewed_at : -1), static_cast<int>(before.name_reviewed),
                 snapshot_text(before.reviewed_by).c_str(), static_cast<long long>(category[0].id),
                 static_cast<long long>(category[0].account));
        int64_t ev = append_action_log("tx_bulk_categorize", "tx", tx, tx, batch, snapshot, nullptr,
                                       "Categorized transactions");
        if (!ev) return fail(resp);
        if (!first_event) first_event = ev;
        // The split is written only when its account differs from the target. The transaction is
        // still marked, logged and counted as categorized when the account already matches.
        if (target != category[0].account) {  // the one categorizable split
            Stmt st(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
            st.bind(1, target).bind(2, category[0].id);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        {
            // Categorizing stamps the current time with reviewed_by 'manual'. Uncategorizing
            // clears both fields, which leaves the row unreviewed.
            Stmt st(db_conn(), uncategorize ? "UPDATE transactions SET reviewed_at=NULL, reviewed_by='' WHERE id=?"
                                            : "UPDATE transactions SET reviewed_at=strftime('%s','now'), "
                                              "reviewed_by='manual' WHERE id=?");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        TxState after = load_tx_state(tx);
        int o = 0;
        // The split change is recorded with target as its after value, without reading the split
        // back.
        record_int_change(ev, "split", category[0].id, "account_id", true, category[0].account, true, target, o);
        record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, after.reviewed,
                          after.reviewed_at, o);
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed,
                          o);
        record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
        recon_apply_consequences(ev, tx, captured, true, o);
        categorized++;
    }
    if (open && !finish_batch(first_event, resp)) return;
    api_reset(resp, 200);
    api_appendf(resp, "{\"categorized\":%d,\"skipped\":%d}", categorized, skipped);
}

// --- name ------------------------------------------------------------------------

void bulk_name(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    std::vector<int64_t> ids;
    if (read_ids(body, ids, resp)) return;
    int64_t name = json_read_int(body, "name_id", 0);
    // A negative name_id is treated as 0, which clears the payee by binding NULL. Any positive id
    // must exist in names.
    if (name < 0) name = 0;
    if (name && !db_scalar_int("SELECT COUNT(*) FROM names WHERE id=?", name, 0))
        return api_set_error(resp, 400, "name not found");
    // Uses the non-strict document lock. An empty result answers a plain ok without opening a
    // request transaction.
    std::vector<int64_t> txs = actionable(ids, false);
    if (txs.empty()) {
        api_reset(resp, 200);
        return api_append_ok(resp);
    }
    if (!begin()) return api_set_error(resp, 500, "db error");
    int64_t batch = next_batch_id(), first_event = 0;
    // The same text is logged as the new value for every row, and it is "0" when the payee is
    // cleared.
    std::string new_value = std::to_string(name);
    for (int64_t tx : txs) {
        TxState before = load_tx_state(tx);
        Splits splits = load_splits(tx, false);
        std::vector<ReconciledSplit> captured = recon_capture(tx);
        char snapshot[96];
        // An old_name_id of -1 stands for "no payee". Two numbers fit easily in the 96-byte
        // buffer.
        snprintf(snapshot, sizeof snapshot, "{\"old_name_id\":%lld,\"old_name_reviewed\":%d}",
                 static_cast<long long>(before.has_name ? before.name_id : -1), static_cast<int>(before.name_reviewed));
        int64_t ev = append_action_log("tx_bulk_name", "tx", tx, tx, batch, snapshot, new_value.c_str(),
                                       "Set payee of transactions");
        if (!ev) return fail(resp);
        if (!first_event) first_event = ev;
        {
            // name_reviewed becomes 1 even when the payee is cleared.
            Stmt st(db_conn(), "UPDATE transactions SET name_id=?, name_reviewed=1 WHERE id=?");
            if (name) st.bind(1, name); else st.bind_null(1);
            st.bind(2, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        // categorize_transaction runs after the payee changes. Whatever it alters in the splits or
        // in reviewed_by is caught by comparing against the splits and state loaded before the
        // write. A negative result rolls back the batch.
        if (categorize_transaction(tx) < 0) return fail(resp);
        TxState after = load_tx_state(tx);
        int o = 0;
        record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, after.has_name,
                          after.name_id, o);
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed,
                          o);
        record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
        record_moves(ev, splits, o);
        recon_apply_consequences(ev, tx, captured, true, o);
    }
    if (!finish_batch(first_event, resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

// --- review ----------------------------------------------------------------------

// Accepts the suggestions as they stand: the rule, map or payee marker stays in
// reviewed_by and now counts as accepted. A transaction reviewed before keeps
// its time of review.
void bulk_review(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    std::vector<int64_t> ids;
    if (read_ids(body, ids, resp)) return;
    bool approve_names = json_read_bool(body, "approve_names", 0) == 1;
    std::vector<int64_t> txs = actionable(ids, false);
    if (txs.empty()) {
        api_reset(resp, 200);
        return api_append_ok(resp);
    }
    if (!begin()) return api_set_error(resp, 500, "db error");
    int64_t batch = next_batch_id(), first_event = 0;
    for (int64_t tx : txs) {
        TxState before = load_tx_state(tx);
        char snapshot[96];
        snprintf(snapshot, sizeof snapshot, "{\"old_reviewed_at\":%lld,\"old_name_reviewed\":%d}",
                 static_cast<long long>(before.reviewed ? before.reviewed_at : -1), static_cast<int>(before.name_reviewed));
        int64_t ev =
            append_action_log("tx_bulk_review", "tx", tx, tx, batch, snapshot, nullptr, "Reviewed transactions");
        if (!ev) return fail(resp);
        if (!first_event) first_event = ev;
        {
            // A row that was already reviewed matches no row here, yet the step still returns
            // SQLITE_DONE. Such a row therefore still gets its log row and change records.
            Stmt st(db_conn(),
                    "UPDATE transactions SET reviewed_at=strftime('%s','now') WHERE id=? AND reviewed_at IS NULL");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        if (approve_names) {
            // Only transactions that have a payee get name_reviewed set. Those without one keep
            // their current value.
            Stmt st(db_conn(), "UPDATE transactions SET name_reviewed=1 WHERE id=? AND name_id IS NOT NULL");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        TxState after = load_tx_state(tx);
        int o = 0;
        record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, after.reviewed,
                          after.reviewed_at, o);
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed,
                          o);
    }
    if (!finish_batch(first_event, resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

// --- approve names ------------------------------------------------------------------

void bulk_approve_names(const ApiRequest& req, ApiResponse& resp) {
    std::vector<int64_t> ids;
    if (read_ids(api_body_text(req), ids, resp)) return;
    std::vector<int64_t> txs = actionable(ids, false);
    if (txs.empty()) {
        api_reset(resp, 200);
        return api_append_ok(resp);
    }
    if (!begin()) return api_set_error(resp, 500, "db error");
    // This is a plain operation rather than the action log: events are added to it only for
    // transactions that actually changed.
    int64_t op = open_operation("transaction.review_name.bulk", "Reviewed payees");
    if (!op) return fail(resp);
    for (int64_t tx : txs) {
        TxState before = load_tx_state(tx);
        Splits splits = load_splits(tx, false);
        std::vector<ReconciledSplit> captured = recon_capture(tx);
        {
            Stmt st(db_conn(), "UPDATE transactions SET name_reviewed=1 WHERE id=?");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        // Re-categorization runs only when the transaction had a payee before the update.
        if (before.has_name && categorize_transaction(tx) < 0) return fail(resp);
        TxState after = load_tx_state(tx);
        // A transaction left fully unchanged gets no event. If none changed, the operation stays
        // empty for discard_empty_operation below.
        if (after.name_reviewed == before.name_reviewed && after.reviewed_by == before.reviewed_by && !moved(splits))
            continue;
        int64_t ev = add_event(op, "transaction.review_name", "transaction", tx);
        int o = 0;
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed,
                          o);
        record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
        record_moves(ev, splits, o);
        recon_apply_consequences(ev, tx, captured, true, o);
    }
    // The undo version is set on the operation before discard_empty_operation may drop it; the
    // commit then keeps whatever remains.
    set_undo_version(op, 1);
    discard_empty_operation(op);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

// --- clear suggestions --------------------------------------------------------------

// Withdraws what was suggested and not accepted: an unconfirmed payee, a rule's
// category (back to uncategorized) and the suggestion's marker. Reviewed
// transactions are left as they are.
void bulk_clear_suggestions(const ApiRequest& req, ApiResponse& resp) {
    std::vector<int64_t> ids;
    if (read_ids(api_body_text(req), ids, resp)) return;
    std::vector<int64_t> txs = actionable(ids, false);
    if (txs.empty()) {
        api_reset(resp, 200);
        return api_append_ok(resp);
    }
    if (!begin()) return api_set_error(resp, 500, "db error");
    int64_t op = open_operation("transaction.clear_suggestion.bulk", "Cleared suggestions");
    if (!op) return fail(resp);
    for (int64_t tx : txs) {
        TxState before = load_tx_state(tx);
        // Reviewed rows are skipped before any load. The SQL guards on reviewed_at IS NULL repeat
        // the same rule at write time.
        if (before.reviewed) continue;
        Splits splits = load_splits(tx, false);
        std::vector<ReconciledSplit> captured = recon_capture(tx);
        {
            // Only an unconfirmed payee is cleared. A payee with name_reviewed=1 stays, and so
            // does a row with no payee.
            Stmt st(db_conn(), "UPDATE transactions SET name_id=NULL, name_reviewed=0 WHERE id=? AND reviewed_at IS "
                               "NULL AND name_id IS NOT NULL AND name_reviewed=0");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        // The prefix test reads reviewed_by from before, because the marker is cleared further
        // down. Unlike categorize, every non-transfer split outside asset and liability accounts
        // is moved, not just a single one.
        if (before.reviewed_by.rfind("rule:", 0) == 0) {
            Stmt st(db_conn(), "UPDATE splits SET account_id=? WHERE tx_id=? AND is_transfer_split=0 AND account_id "
                               "NOT IN (SELECT id FROM accounts WHERE type IN ('asset','liability'))");
            st.bind(1, before.tx_type == "income" ? uncat_income_id() : uncat_expense_id()).bind(2, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        {
            // The marker is cleared after the category reset, which has already read it from
            // before.
            Stmt st(db_conn(), "UPDATE transactions SET reviewed_by='' WHERE id=? AND reviewed_at IS NULL");
            st.bind(1, tx);
            if (st.step() != SQLITE_DONE) return fail(resp);
        }
        TxState after = load_tx_state(tx);
        // When the payee, its confirmation, the marker and every split's account are unchanged,
        // the row gets no event.
        if (after.has_name == before.has_name && after.name_id == before.name_id &&
            after.name_reviewed == before.name_reviewed && after.reviewed_by == before.reviewed_by && !moved(splits))
            continue;
        int64_t ev = add_event(op, "transaction.clear_suggestion", "transaction", tx);
        int o = 0;
        record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, after.has_name,
                          after.name_id, o);
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed,
                          o);
        record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
        record_moves(ev, splits, o);
        recon_apply_consequences(ev, tx, captured, true, o);
    }
    set_undo_version(op, 1);
    discard_empty_operation(op);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

// One entry in the route table: an exact request path paired with the handler that serves it.
struct BulkRoute {
    const char* path;
    void (*handler)(const ApiRequest&, ApiResponse&);
};

// Paths are matched byte for byte with strcmp, and the first entry that matches wins.
const BulkRoute kRoutes[] = {
    {"/api/transactions/bulk-delete", bulk_delete},
    {"/api/transactions/bulk-categorize", bulk_categorize},
    {"/api/transactions/bulk-name", bulk_name},
    {"/api/transactions/bulk-review", bulk_review},
    {"/api/transactions/bulk-approve-names", bulk_approve_names},
    {"/api/transactions/bulk-clear-suggestions", bulk_clear_suggestions},
};

}  // namespace

// Returns true whenever the path belongs to this table, whether the request was handled, refused
// with 405 or failed, and false so the caller can try other routes. A non-POST method is refused
// before any body is read.
bool bulk_route(const ApiRequest& req, ApiResponse& resp) {
    for (const BulkRoute& r : kRoutes) {
        if (strcmp(req.path, r.path) != 0) continue;
        if (!api_is_post(req)) {
            api_set_error(resp, 405, "method not allowed");
            return true;
        }
        // A std::bad_alloc from any handler, including the vectors in read_ids, ends in fail,
        // which rolls back an open request transaction and answers 500 "out of memory". Other
        // exception types are not caught here.
        try {
            r.handler(req, resp);
        } catch (const std::bad_alloc&) {
            fail(resp, "out of memory");
        }
        return true;
    }
    return false;
}

}  // namespace kesta
