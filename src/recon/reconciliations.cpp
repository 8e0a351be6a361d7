// Reconciliations (/api/reconciliations and the account's list): completing a
// reconciliation, reading one, re-completing it or changing its balance, and
// deleting the newest one. The session that precedes completing lives in
// session.cpp; the guard around edits of reconciled transactions in guard.cpp.
//
// A completion is exact to the cent: the statement balance must equal the
// previous statement balance plus the cleared splits it stamps. Every check
// comes before the request transaction, so a refusal writes nothing.

#include <cstring>
#include <string>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "ledger/transactions.h"
#include "recon/recon.h"
#include "recon/recon_routes.h"
#include "recon/stamp.h"

namespace kesta {

namespace {

// Members are in brace-initialisation order, with amended_at before amended, and load relies on
// that order.
struct Reconciliation {
    int64_t id = 0, account_id = 0, statement_date = 0, balance = 0, created_at = 0, amended_at = 0;
    bool amended = false;
};

bool load(int64_t id, Reconciliation& r) {
    Stmt st(db_conn(),
            "SELECT id,account_id,statement_date,statement_balance_cents,created_at,amended_at IS NOT NULL,"
            "COALESCE(amended_at,0) FROM reconciliations WHERE id=?");
    st.bind(1, id);
    if (!st.row()) return false;
    // Column 6 goes to amended_at and column 5 to amended, following member order rather than
    // column order.
    r = {st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3), st.col_int(4), st.col_int(6), st.col_int(5) != 0};
    return true;
}

const char* kOverflow = "Cleared transactions balance overflow";
const char* kMismatch = "Cleared transactions do not match the statement balance";

// The balance check shared by completing and re-completing: the statement
// balance must be previous + cleared exactly. Null when it holds, else the
// refusal message (status 400).
const char* balance_refusal(int64_t account, int64_t rec, int64_t date, int64_t balance) {
    // Example: an opening balance of 10000 plus 2550 cleared requires a balance of exactly 12550.
    // A failed cleared sum gives the overflow message, but an overflow of the addition itself
    // gives the mismatch message. complete passes 0 as rec, amend the reconciliation's own id.
    int64_t cleared = 0, expected = 0;
    if (!recon_cleared_sum(account, rec, date, &cleared)) return kOverflow;
    if (__builtin_add_overflow(recon_opening_balance(account, rec), cleared, &expected) || expected != balance)
        return kMismatch;
    return nullptr;
}

// Only for use after api_txn_begin: it rolls back the request transaction before writing the 500.
void fail_db(ApiResponse& resp) {
    api_txn_rollback();
    api_set_error(resp, 500, "db error");
}

void record_int(int64_t ev, int64_t id, const char* field, const int64_t* before, const int64_t* after, int& o) {
    // The ordinal is post-incremented, so successive calls record 0, 1, 2 and so on within the
    // event.
    record_change_int(ev, "reconciliation", id, field, before, after, o++);
}

// POST /api/reconciliations
void complete(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t account = json_read_int(body, "account_id", 0);
    if (account <= 0) return api_set_error(resp, 400, "account_id required");
    int64_t date = json_read_int(body, "statement_date", 0);
    // A date of 0 counts as missing.
    if (!date) return api_set_error(resp, 400, "statement_date required");
    if (!tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");
    // A missing balance reads as 0, which must then pass the balance check like any other value.
    int64_t balance = json_read_int(body, "statement_balance_cents", 0);
    if (!db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 404, "account not found");
    // The account's latest statement date, or 0 when it has none; an equal date is allowed and
    // only an earlier one is refused.
    int64_t latest = db_scalar_int(
        "SELECT statement_date FROM reconciliations WHERE account_id=? ORDER BY statement_date DESC, id DESC LIMIT 1",
        account, 0);
    if (date < latest) return api_set_error(resp, 409, "Statement date cannot be earlier than the latest reconciliation");
    // Passes 0 as the reconciliation id, since the new row does not exist yet.
    if (const char* refusal = balance_refusal(account, 0, date, balance)) return api_set_error(resp, 400, refusal);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t id = 0, created_at = 0;
    {
        Stmt st(db_conn(),
                "INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents) VALUES(?,?,?) "
                "RETURNING id,created_at");
        st.bind(1, account).bind(2, date).bind(3, balance);
        if (!st.row()) return fail_db(resp);
        id = st.col_int(0);
        created_at = st.col_int(1);
        // Steps the INSERT to its end so the statement is finished before the audit writes.
        while (st.row()) {
        }
    }
    int64_t op = open_operation("reconciliation.create", "Completed reconciliation");
    int64_t ev = add_event(op, "reconciliation.create", "reconciliation", id);
    int o = 0;
    const int64_t zero = 0, one = 1;
    // A creation is recorded as exists going from 0 to 1, plus each stored field with no before
    // value, at ordinals 0 to 4.
    record_int(ev, id, "exists", &zero, &one, o);
    record_int(ev, id, "account_id", nullptr, &account, o);
    record_int(ev, id, "statement_date", nullptr, &date, o);
    record_int(ev, id, "statement_balance_cents", nullptr, &balance, o);
    record_int(ev, id, "created_at", nullptr, &created_at, o);
    // Stamping takes three steps in this order: collect the splits, record each stamp on the
    // operation, then stamp them with the new id, which returns the count sent to the client.
    if (recon_collect_to_stamp(account, date) < 0) return fail_db(resp);
    if (recon_record_touched(op, "reconciliation.split.stamp", id, true, false) < 0) return fail_db(resp);
    int64_t stamped = recon_stamp_touched(id);
    if (stamped < 0) return fail_db(resp);
    set_undo_version(op, 1);
    // A failed commit is rolled back through fail_db and answered with 500.
    if (!api_txn_commit()) return fail_db(resp);
    api_reset(resp, 201);
    api_appendf(resp,
                "{\"id\":%lld,\"account_id\":%lld,\"statement_date\":%lld,\"statement_balance_cents\":%lld,"
                "\"splits_stamped\":%lld}",
                static_cast<long long>(id), static_cast<long long>(account), static_cast<long long>(date),
                static_cast<long long>(balance), static_cast<long long>(stamped));
}

// GET /api/reconciliations/{id}: the reconciliation and the splits it stamps,
// by transaction date, then transaction id and split id.
void detail(int64_t id, const ApiRequest&, ApiResponse& resp) {
    Reconciliation r;
    if (!load(id, r)) return api_set_error(resp, 404, "not found");
    api_reset(resp, 200);
    api_appendf(resp,
                "{\"id\":%lld,\"account_id\":%lld,\"statement_date\":%lld,\"statement_balance_cents\":%lld,"
                "\"created_at\":%lld,\"splits\":[",
                static_cast<long long>(r.id), static_cast<long long>(r.account_id),
                static_cast<long long>(r.statement_date), static_cast<long long>(r.balance),
                static_cast<long long>(r.created_at));
    Stmt st(db_conn(),
            "SELECT s.id,s.tx_id,t.date,t.memo,s.amount_cents FROM splits s JOIN transactions t ON t.id=s.tx_id "
            "WHERE s.account_id IN (SELECT id FROM accounts) AND s.reconciliation_id=? ORDER BY t.date,t.id,s.id");
    st.bind(1, id);
    bool first = true;
    while (st.row()) {
        api_appendf(resp, "%s{\"split_id\":%lld,\"tx_id\":%lld,\"date\":%lld,\"memo\":", first ? "" : ",",
                    static_cast<long long>(st.col_int(0)), static_cast<long long>(st.col_int(1)),
                    static_cast<long long>(st.col_int(2)));
        api_append_json_string(resp, st.col_text(3));
        api_appendf(resp, ",\"amount_cents\":%lld}", static_cast<long long>(st.col_int(4)));
        first = false;
    }
    // Closes the splits array and the object, so a reconciliation with no listed splits gives
    // "splits":[].
    api_append_raw(resp, "]}");
}

// PATCH /api/reconciliations/{id}: re-completes an amended reconciliation,
// or changes its balance. Without statement_balance_cents the stored balance
// stands, which re-completes it as it is.
void amend(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    Reconciliation r;
    if (!load(id, r)) return api_set_error(resp, 404, "not found");
    const char* body = api_body_text(req);
    int64_t balance = json_read_int(body, "statement_balance_cents", r.balance);
    // The check uses the reconciliation's own id and statement date, so the opening balance and
    // cleared sum are those of its place in the account's sequence.
    if (const char* refusal = balance_refusal(r.account_id, r.id, r.statement_date, balance))
        return api_set_error(resp, 400, refusal);
    bool changed = balance != r.balance;
    int64_t next = 0;
    if (changed) {
        // With a new balance, finds the reconciliation right after this one in statement date,
        // then id, order; on a shared date the higher id counts as later. It stays 0 when none
        // follows.
        Stmt st(db_conn(),
                "SELECT id FROM reconciliations WHERE account_id=?1 AND (statement_date>?2 OR "
                "(statement_date=?2 AND id>?3)) ORDER BY statement_date, id LIMIT 1");
        st.bind(1, r.account_id).bind(2, r.statement_date).bind(3, r.id);
        if (st.row()) next = st.col_int(0);
    }
    int64_t pending = 0;
    // An unchanged, unamended reconciliation needs work only when some cleared, unstamped split of
    // an active transaction is dated on or before its statement date; otherwise the request
    // succeeds without opening a transaction.
    if (!changed && !r.amended) {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM splits s CROSS JOIN active_transactions t ON t.id=s.tx_id WHERE s.account_id=? "
                "AND s.reconciliation_id IS NULL AND s.cleared=1 AND t.date<=?)");
        st.bind(1, r.account_id).bind(2, r.statement_date);
        if (st.row()) pending = st.col_int(0);
        if (!pending) {  // nothing to store, stamp or record
            api_reset(resp, 200);
            return api_append_ok(resp);
        }
    }

    // Reached with a changed balance, an amended reconciliation, or pending splits to stamp.
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = open_operation("reconciliation.amend", "Re-completed amended reconciliation");
    int64_t ev = add_event(op, "reconciliation.amend", "reconciliation", id);
    int o = 0;
    if (changed) record_int(ev, id, "statement_balance_cents", &r.balance, &balance, o);
    // Re-completing clears amended_at, recorded as its stored time going to null.
    if (r.amended) record_int(ev, id, "amended_at", &r.amended_at, nullptr, o);
    // The splits are collected and their stamps recorded before the UPDATE, and
    // recon_stamp_touched writes the stamps after it.
    if (recon_collect_to_stamp(r.account_id, r.statement_date) < 0) return fail_db(resp);
    if (recon_record_touched(op, "reconciliation.split.stamp", id, true, false) < 0) return fail_db(resp);
    {
        Stmt st(db_conn(), "UPDATE reconciliations SET statement_balance_cents=?, amended_at=NULL WHERE id=?");
        st.bind(1, balance).bind(2, id);
        if (st.step() != SQLITE_DONE) return fail_db(resp);
    }
    // A later reconciliation opened on the old balance no longer adds up.
    if (next) recon_mark_amended(op, "reconciliation.amend", next);
    if (recon_stamp_touched(id) < 0) return fail_db(resp);
    set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

// DELETE /api/reconciliations/{id}: only the newest of its account; its
// splits go back to uncleared.
void remove(int64_t id, const ApiRequest&, ApiResponse& resp) {
    Reconciliation r;
    if (!load(id, r)) return api_set_error(resp, 404, "not found");
    {
        // Refused when the account has a later reconciliation, by statement date and then id, or
        // when the check returns no row.
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM reconciliations WHERE account_id=?1 AND id<>?3 AND (statement_date>?2 OR "
                "(statement_date=?2 AND id>?3)))");
        st.bind(1, r.account_id).bind(2, r.statement_date).bind(3, r.id);
        if (!st.row() || st.col_int(0))
            return api_set_error(resp, 409, "Only the most recent reconciliation can be deleted.");
    }
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t op = open_operation("reconciliation.delete", "Deleted reconciliation");
    int64_t ev = add_event(op, "reconciliation.delete", "reconciliation", id);
    // The row's state is recorded while the row exists, and the splits are unstamped before the
    // DELETE so none is left pointing at a removed reconciliation.
    record_row_state(ev, "reconciliation", id, true);
    if (recon_collect_stamped(id) < 0) return fail_db(resp);
    if (recon_record_touched(op, "reconciliation.split.unstamp", id, false, true) < 0) return fail_db(resp);
    if (recon_stamp_touched(0, true) < 0) return fail_db(resp);
    {
        Stmt st(db_conn(), "DELETE FROM reconciliations WHERE id=?");
        st.bind(1, id);
        if (st.step() != SQLITE_DONE) return fail_db(resp);
    }
    set_undo_version(op, 1);
    api_txn_commit_ok(resp);
}

// The family's routes: the collection, then one reconciliation by id.
struct Route {
    const char* method;
    bool by_id;
    void (*collection)(const ApiRequest&, ApiResponse&);
    void (*one)(int64_t, const ApiRequest&, ApiResponse&);
};

// The bare path takes only POST and an id path takes GET, PATCH and DELETE; any other method for
// either kind of path falls through to 405.
const Route kRoutes[] = {
    {"POST", false, complete, nullptr},
    {"GET", true, nullptr, detail},
    {"PATCH", true, nullptr, amend},
    {"DELETE", true, nullptr, remove},
};

}  // namespace

void reconciliations_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/reconciliations";
    bool collection = strcmp(req.path, prefix) == 0;
    int64_t id = 0;
    if (!collection) {
        if (!path_prefix_match(req.path, prefix)) return api_set_error(resp, 404, "not found");
        // An id read as 0, or anything left after it as in /api/reconciliations/7/x, gives 404.
        id = path_read_id(req.path, prefix);
        if (!id || path_rest(req.path, prefix)[0]) return api_set_error(resp, 404, "not found");
    }
    for (const Route& r : kRoutes) {
        // Skips entries meant for the other kind of path, so GET on the bare path ends in 405 and
        // never calls a null pointer.
        if (r.by_id == collection || strcmp(req.method, r.method) != 0) continue;
        return collection ? r.collection(req, resp) : r.one(id, req, resp);
    }
    api_set_error(resp, 405, "method not allowed");
}

// GET /api/accounts/{id}/reconciliations: newest first; amended_at is 1 for an
// amended reconciliation (the client only shows the mark) and null otherwise.
void account_reconciliations_route(int64_t account, const ApiRequest& req, ApiResponse& resp) {
    // The method is checked before the account, so a POST for an unknown account gets 405, not
    // 404.
    if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
    if (!db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 404, "account not found");
    // The same newest-first order that recon_remove_account_reconciliations and complete's
    // latest-date lookup use.
    Stmt st(db_conn(),
            "SELECT id,account_id,statement_date,statement_balance_cents,created_at,amended_at IS NOT NULL "
            "FROM reconciliations WHERE account_id=? ORDER BY statement_date DESC, id DESC");
    st.bind(1, account);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    bool first = true;
    while (st.row()) {
        api_appendf(resp,
                    "%s{\"id\":%lld,\"account_id\":%lld,\"statement_date\":%lld,\"statement_balance_cents\":%lld,"
                    "\"created_at\":%lld,\"amended_at\":%s}",
                    first ? "" : ",", static_cast<long long>(st.col_int(0)), static_cast<long long>(st.col_int(1)),
                    static_cast<long long>(st.col_int(2)), static_cast<long long>(st.col_int(3)),
                    static_cast<long long>(st.col_int(4)), st.col_int(5) ? "1" : "null");
        first = false;
    }
    api_append_raw(resp, "]");
}

}  // namespace kesta
