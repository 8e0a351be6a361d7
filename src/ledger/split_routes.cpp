// Routes on single splits: account and payee, the cleared toggle and cleared
// in bulk. The cleared marks are what reconciliation works with; a stamped
// (reconciled) split is never silently uncleared: the toggle takes its stamp
// away instead, and the bulk route refuses to uncleared it.

#include "ledger/split_routes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/tx_state.h"
#include "recon/recon.h"

namespace kesta {

namespace {

// Prefix that path_read_id and path_rest strip from the request path, leaving the split id and
// whatever follows it.
constexpr const char* kPrefix = "/api/splits";

// Maps an audit event to the operation that owns it; COALESCE turns an event without an operation
// id into 0.
int64_t operation_of(int64_t event) {
    return db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", event, 0);
}

// True only for a positive id that the counting query finds. Ids of zero or below are rejected
// without a query, so an unparsable JSON number reading as 0 never passes.
bool exists_in(const char* sql, int64_t id) { return id > 0 && db_scalar_int(sql, id, 0) > 0; }


// What load_split reads of one split. has_name tells a NULL payee apart from id 0, and
// reconciliation is 0 when the split carries no stamp.
struct SplitRef {
    int64_t tx = 0, account = 0, name = 0, reconciliation = 0;
    bool has_name = false, cleared = false;
};

// The split, when it belongs to an active transaction.
bool load_split(int64_t id, SplitRef& s) {
    // Joining active_transactions makes a split of an inactive transaction look missing, so every
    // route that loads it answers 404.
    Stmt st(db_conn(),
            "SELECT s.tx_id,s.account_id,s.name_id,s.cleared,COALESCE(s.reconciliation_id,0) FROM splits s "
            "JOIN active_transactions t ON t.id=s.tx_id WHERE s.id=?");
    st.bind(1, id);
    if (!st.row()) return false;
    s.tx = st.col_int(0);
    s.account = st.col_int(1);
    s.has_name = !st.col_null(2);
    s.name = st.col_int(2);
    s.cleared = st.col_int(3) != 0;
    s.reconciliation = st.col_int(4);
    return true;
}

// Sets the split's account, payee or both from string fields in the body. When the account changes
// on an accounting edit or on a transaction with more than two splits, it also resets the
// transaction's review. Before and after values, plus any reconciliation consequences, go into one
// undoable operation.
void update_split(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    char account_text[32], name_text[32];
    bool has_account = json_read_string(body, "account_id", account_text, sizeof account_text);
    bool has_name = json_read_string(body, "name_id", name_text, sizeof name_text);
    if (!has_account && !has_name) return api_set_error(resp, 400, "nothing to update");
    SplitRef before;
    if (!load_split(id, before)) return api_set_error(resp, 404, "not found");
    // A non-null lock message refuses the edit with 409. has_account is passed on, so the lock can
    // depend on whether the account is edited.
    if (const char* lock = document_lock(before.tx, has_account)) return api_set_error(resp, 409, lock);
    // strtoll gives 0 for text that is not a number, which the account check then refuses. For the
    // payee, 0 or a negative id means clearing it to NULL rather than looking it up.
    int64_t account = has_account ? strtoll(account_text, nullptr, 10) : 0;
    int64_t name = has_name ? strtoll(name_text, nullptr, 10) : 0;
    // Checked here: a missing reference would otherwise fail halfway through the write.
    if (has_account && !exists_in("SELECT COUNT(*) FROM accounts WHERE id=?", account))
        return api_set_error(resp, 400, "account not found");
    if (has_name && name >= 1 && !exists_in("SELECT COUNT(*) FROM names WHERE id=?", name))
        return api_set_error(resp, 400, "name not found");
    // Only an explicit true counts as an accounting edit; a missing field reads as 0.
    bool accounting_edit = json_read_bool(body, "accounting_edit", 0) == 1;

    // Reconciliations and the transaction's review fields are captured before the transaction
    // opens, so the audit can compare them with what the update leaves.
    std::vector<ReconciledSplit> captured = recon_capture(before.tx);
    TxState tx_before = load_tx_state(before.tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    bool ok = true;
    {
        // One of three statements, chosen so placeholders bind in order: account first when
        // present, payee next, split id last. i counts the next placeholder, e.g. payee only binds
        // name at 1 and id at 2.
        const char* sql = !has_name      ? "UPDATE splits SET account_id=? WHERE id=?"
                          : !has_account ? "UPDATE splits SET name_id=? WHERE id=?"
                                         : "UPDATE splits SET account_id=?, name_id=? WHERE id=?";
        Stmt st(db_conn(), sql);
        int i = 1;
        if (has_account) st.bind(i++, account);
        if (has_name) {
            if (name >= 1) st.bind(i++, name); else st.bind_null(i++);
        }
        st.bind(i, id);
        ok = st.step() == SQLITE_DONE;
    }
    // With two splits, a plain account change leaves review alone. With three or more, or on an
    // accounting edit, review follows the categories: any split on either uncategorized account
    // clears reviewed_at and reviewed_by; otherwise the transaction is stamped reviewed manually
    // now.
    if (has_account && (accounting_edit || db_scalar_int("SELECT COUNT(*) FROM splits WHERE tx_id=?", before.tx, 0) > 2)) {
        Stmt unc(db_conn(), "SELECT COUNT(*) FROM splits WHERE tx_id=? AND account_id IN (?,?)");
        unc.bind(1, before.tx).bind(2, uncat_expense_id()).bind(3, uncat_income_id());
        bool uncategorized = unc.row() && unc.col_int(0) > 0;
        Stmt st(db_conn(), uncategorized ? "UPDATE transactions SET reviewed_at=NULL, reviewed_by='' WHERE id=?"
                                         : "UPDATE transactions SET reviewed_at=strftime('%s','now'), "
                                           "reviewed_by='manual' WHERE id=?");
        st.bind(1, before.tx);
        // ok && keeps a failed split update from being masked by a successful review update.
        ok = ok && st.step() == SQLITE_DONE;
    }
    // The event is opened after the writes, inside the same transaction, so the after values below
    // can be read back; the transaction is linked as root.
    int64_t ev = open_operation_with_event("split.update", "Updated split", "split", id);
    link_entity(ev, "transaction", before.tx, "root");
    int o = 0;
    SplitRef after;
    load_split(id, after);
    // An account is never NULL, hence true on both sides; the payee passes its has_name flags so a
    // change to or from NULL is recorded.
    if (has_account) record_int_change(ev, "split", id, "account_id", true, before.account, true, after.account, o);
    if (has_name) record_int_change(ev, "split", id, "name_id", before.has_name, before.name, after.has_name, after.name, o);
    TxState tx_after = load_tx_state(before.tx);
    // The review fields are passed whether or not the branch above ran, since the state was loaded
    // on both sides.
    record_int_change(ev, "transaction", before.tx, "reviewed_at", tx_before.reviewed, tx_before.reviewed_at,
                      tx_after.reviewed, tx_after.reviewed_at, o);
    record_tx_text(ev, before.tx, "reviewed_by", tx_before.reviewed_by, tx_after.reviewed_by, o);
    // The reconciliations captured before the write are passed so their consequences land on this
    // same event.
    recon_apply_consequences(ev, before.tx, captured, true, o);
    // The outcome ok and the response go to finish_undoable_operation; this route writes no
    // success reply of its own.
    finish_undoable_operation(operation_of(ev), ok, resp);
}

// Flips a split's cleared mark, unless the split is reconciled: then its reconciliation stamp is
// removed instead and the cleared mark stays as it was.
void toggle_cleared(int64_t id, ApiResponse& resp) {
    SplitRef s;
    if (!load_split(id, s)) return api_set_error(resp, 404, "not found");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    bool ok;
    int64_t ev;
    if (s.reconciliation) {
        // A reconciled split loses its stamp and stays cleared: the statement
        // it was agreed with is marked amended, to be completed again.
        Stmt st(db_conn(), "UPDATE splits SET reconciliation_id=NULL WHERE id=?");
        st.bind(1, id);
        ok = st.step() == SQLITE_DONE;
        ev = open_operation_with_event("split.unreconcile", "Removed reconciliation from split", "split", id);
        link_entity(ev, "transaction", s.tx, "root");
        // The old reconciliation id is recorded as text, with no new value, meaning the stamp was
        // removed.
        std::string rec = std::to_string(s.reconciliation);
        record_change(ev, "split", id, "reconciliation_id", rec.c_str(), nullptr, 0);
        // recon_mark_amended receives the operation rather than the event, together with the
        // reconciliation that lost the split.
        recon_mark_amended(operation_of(ev), "split.unreconcile", s.reconciliation);
    } else {
        // NOT cleared flips the value in SQL. The recorded before and after come from the value
        // loaded above, so they are its two opposite states.
        Stmt st(db_conn(), "UPDATE splits SET cleared = NOT cleared WHERE id=?");
        st.bind(1, id);
        ok = st.step() == SQLITE_DONE;
        ev = open_operation_with_event("split.cleared", "Changed cleared status", "split", id);
        link_entity(ev, "transaction", s.tx, "root");
        record_change(ev, "split", id, "cleared", s.cleared ? "1" : "0", s.cleared ? "0" : "1", 0);
    }
    finish_undoable_operation(operation_of(ev), ok, resp);
}

// Temp table holding the listed splits as they were before a bulk change. record_table_diff
// compares the table against it, and it is dropped before the transaction ends.
constexpr const char* kBulkBefore = "audit_cleared_bulk";

// Sets cleared to one value on every listed split. The reply's count is the number of ids read,
// including ids that match no split.
void cleared_bulk(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    // A missing field reads as -1 and is refused along with any value other than 0 or 1.
    int cleared = json_read_bool(body, "cleared", -1);
    if (cleared != 0 && cleared != 1) return api_set_error(resp, 400, "cleared must be 0 or 1");
    // Every id takes at least a digit and a separator: room for all the body can hold.
    std::vector<int64_t> ids(req.body_len / 2 + 1);
    // The vector shrinks to the number of ids actually read.
    ids.resize(json_read_int_array(body, "split_ids", ids.data(), ids.size()));
    if (ids.empty()) {
        api_reset(resp, 200);
        return api_append_raw(resp, "{\"updated\":0}");
    }
    // The ids become JSON array text, e.g. [4,9,12], which json_each expands inside SQL.
    std::string list = "[";
    for (size_t i = 0; i < ids.size(); i++) {
        if (i) list += ',';
        list += std::to_string(ids[i]);
    }
    list += ']';
    // Unclearing is refused as a whole when any listed split carries a reconciliation stamp. A
    // failed query, where !st.row(), gets the same 409.
    if (cleared == 0) {
        Stmt st(db_conn(), "SELECT EXISTS (SELECT 1 FROM splits WHERE id IN (SELECT value FROM json_each(?)) AND "
                           "reconciliation_id IS NOT NULL)");
        st.bind(1, list.c_str());
        if (!st.row() || st.col_int(0))
            return api_set_error(resp, 409, "Cannot un-clear a reconciled split. Delete the reconciliation first.");
    }
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // The ids are numbers read above, so the list is safe inside the snapshot's text.
    snapshot_table(kBulkBefore, "SELECT id,global_id,tx_id,cleared FROM splits WHERE id IN (SELECT value FROM json_each('" +
                                    list + "'))");
    bool ok = true;
    {
        // One prepared statement is reused, and sqlite3_reset after each step lets it be bound
        // again. A failing id sets ok false, but the loop goes on.
        Stmt st(db_conn(), "UPDATE splits SET cleared=? WHERE id=?");
        for (int64_t id : ids) {
            st.bind(1, cleared).bind(2, id);
            if (st.step() != SQLITE_DONE) ok = false;
            sqlite3_reset(st.get());
        }
    }
    // The operation is opened after the updates. tx_id and cleared of the snapshotted splits are
    // then compared with the table.
    int64_t op = open_operation("split.cleared_bulk", "Changed cleared status");
    record_table_diff(op, "split.cleared_bulk", "split", "splits", (std::string("temp.") + kBulkBefore).c_str(),
                      (std::string("id IN (SELECT id FROM temp.") + kBulkBefore + ")").c_str(), {"tx_id", "cleared"});
    drop_snapshot(kBulkBefore);
    // The snapshot is already dropped at this point, so both the failure exit and the success path
    // leave no temp table.
    if (!ok) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // An operation that discard_empty_operation removes is not marked undoable; any other gets
    // undo version 1.
    if (!discard_empty_operation(op)) set_undo_version(op, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 200);
    api_appendf(resp, "{\"updated\":%lld}", static_cast<long long>(ids.size()));
}

// --- routing ---------------------------------------------------------------------

enum class Shape { None, Bulk, Split, Cleared };

// A dispatch table row: HTTP method, path shape chosen by splits_route, and a handler taking the
// id parsed from the path (0 for the bulk route).
struct Route {
    const char* method;
    Shape shape;
    void (*handler)(int64_t id, const ApiRequest& req, ApiResponse& resp);
};

// Adapters that give the bulk and toggle routes the common handler signature; each ignores the
// arguments it does not use.
void bulk_handler(int64_t, const ApiRequest& req, ApiResponse& resp) { cleared_bulk(req, resp); }
void cleared_handler(int64_t id, const ApiRequest&, ApiResponse& resp) { toggle_cleared(id, resp); }

// Every route is PATCH, so a known path with another method falls through to 405.
const Route kRoutes[] = {
    {"PATCH", Shape::Bulk, bulk_handler},
    {"PATCH", Shape::Split, update_split},
    {"PATCH", Shape::Cleared, cleared_handler},
};

}  // namespace

// Classifies the path first and the method second: an unknown path answers 404, a known one with
// the wrong method 405.
void splits_route(const ApiRequest& req, ApiResponse& resp) {
    Shape shape = Shape::None;
    int64_t id = 0;
    if (strcmp(req.path, "/api/splits/cleared-bulk") == 0) {
        shape = Shape::Bulk;
    } else if ((id = path_read_id(req.path, kPrefix)) != 0) {
        const char* rest = path_rest(req.path, kPrefix);
        // An empty rest means the path ends at the id; any other suffix leaves the shape None.
        if (!rest[0]) shape = Shape::Split;
        else if (strcmp(rest, "/cleared") == 0) shape = Shape::Cleared;
    }
    if (shape == Shape::None) return api_set_error(resp, 404, "not found");
    for (const Route& r : kRoutes)
        if (r.shape == shape && strcmp(r.method, req.method) == 0) return r.handler(id, req, resp);
    api_set_error(resp, 405, "method not allowed");
}

}  // namespace kesta
