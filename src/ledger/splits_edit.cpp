// The splits editor of one transaction: adding an empty split, replacing the
// category side (the staging split stays), or replacing every split.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/transactions.h"
#include "ledger/tx_state.h"
#include "recon/recon.h"

namespace kesta {

namespace {

// Caps for the two replace modes. The category-side mode refuses once its count of inserted splits
// passes kModeAMax; kModeBMax is handed to json_array_open in the every-split mode.
constexpr size_t kModeAMax = 255;
constexpr size_t kModeBMax = 256;

// True when the transaction is among active_transactions; both public routes answer 404 otherwise.
bool active(int64_t tx) { return db_scalar_int("SELECT COUNT(*) FROM active_transactions WHERE id=?", tx, 0) > 0; }

// Split columns that the snapshot copies and the diff compares. Both are built from this one list,
// so they always match.
const char* const kSplitFields[] = {"account_id", "amount_cents", "memo", "name_id", "cleared",
                                    "is_transfer_split", "transfer_peer_split_id", "reconciliation_id"};

// Builds id,global_id,tx_id followed by each field, with prefix in front of every name. With "" it
// yields id,global_id,tx_id,account_id,...,reconciliation_id.
std::string snapshot_columns(const char* prefix) {
    std::string s = std::string(prefix) + "id," + prefix + "global_id," + prefix + "tx_id";
    for (const char* f : kSplitFields) s += std::string(",") + prefix + f;
    return s;
}

// Records the splits' differences against the snapshot taken before the edit,
// each split on an event of its own linked to its transaction as root.
void record_split_changes(int64_t op, int64_t tx) {
    // Only this transaction's splits are compared, on tx_id plus every field of the list.
    std::string scope = "tx_id=" + std::to_string(tx);
    std::vector<std::string> columns = {"tx_id"};
    for (const char* f : kSplitFields) columns.push_back(f);
    record_table_diff(op, "split.replace", "split", "splits", "temp.audit_split_before", scope.c_str(), columns);
}

// With three or more splits the payee moves from the transaction to its splits.
void spread_payee(int64_t tx) {
    // With fewer than three splits nothing happens, and the transaction keeps its payee.
    if (db_scalar_int("SELECT COUNT(*) FROM splits WHERE tx_id=?", tx, 0) < 3) return;
    // Copies the transaction's payee, only when name_reviewed=1, onto every payee-less split
    // except the one with the lowest id. ?1 is bound once and reused throughout.
    Stmt st(db_conn(),
            "UPDATE splits SET name_id=(SELECT name_id FROM transactions WHERE id=?1 AND name_reviewed=1) "
            "WHERE tx_id=?1 AND name_id IS NULL AND id<>(SELECT MIN(id) FROM splits WHERE tx_id=?1) "
            "AND (SELECT name_id FROM transactions WHERE id=?1 AND name_reviewed=1) IS NOT NULL");
    st.bind(1, tx);
    st.step();
    // Runs whether or not the copy matched a row: an unreviewed payee is cleared without being
    // copied, and name_reviewed becomes 1.
    Stmt clear(db_conn(), "UPDATE transactions SET name_id=NULL, name_reviewed=1 WHERE id=?");
    clear.bind(1, tx);
    clear.step();
}

// Records the transaction's own changes, the splits' and the reconciliations',
// marks the operation undoable and commits. False (after answering) on failure.
bool finish_replace(int64_t tx, const TxState& before, const std::vector<ReconciledSplit>& captured, bool with_date_memo,
                    ApiResponse& resp) {
    // The operation and its transaction event are opened only after every write, so the after
    // state read below is final.
    int64_t op = open_operation("split.replace", "Replaced transaction splits");
    int64_t ev = add_event(op, "split.replace", "transaction", tx);
    int o = 0;
    TxState after = load_tx_state(tx);
    // Date and memo are recorded only by the every-split mode, the only mode that can write them.
    if (with_date_memo) {
        record_int_change(ev, "transaction", tx, "date", true, before.date, true, after.date, o);
        record_tx_text(ev, tx, "memo", before.memo, after.memo, o);
    }
    record_tx_text(ev, tx, "tx_type", before.tx_type, after.tx_type, o);
    record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, after.reviewed, after.reviewed_at, o);
    record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
    record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, after.has_name, after.name_id, o);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed, o);
    recon_apply_consequences(ev, tx, captured, true, o);
    record_split_changes(op, tx);
    // The split diff reads temp.audit_split_before, so the snapshot is dropped only after it.
    drop_snapshot("audit_split_before");
    set_undo_version(op, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        api_set_error(resp, 500, "db error");
        return false;
    }
    api_reset(resp, 200);
    api_append_ok(resp);
    return true;
}

// Exit for failures after the transaction and the snapshot exist: it rolls back, drops the
// snapshot and answers with the given status.
void refuse_inside(ApiResponse& resp, unsigned status, const char* message) {
    api_txn_rollback();
    drop_snapshot("audit_split_before");
    api_set_error(resp, status, message);
}

// The account && guard keeps 0 from ever counting as uncategorized.
bool is_uncategorized(int64_t account) { return account && (account == uncat_expense_id() || account == uncat_income_id()); }

// Keeps the lowest-id split as staging, optionally sets its amount to total_cents, deletes all
// other splits and inserts one per element with an account. The inserted amounts plus staging must
// sum to zero, e.g. staging -5000 with 3000 and 2000 passes.
void replace_category_side(int64_t tx, const char* body, ApiResponse& resp) {
    int64_t staging = 0, staging_amount = 0;
    {
        // ORDER BY id LIMIT 1 makes the staging split the transaction's lowest id.
        Stmt st(db_conn(), "SELECT id,amount_cents FROM splits WHERE tx_id=? ORDER BY id LIMIT 1");
        st.bind(1, tx);
        if (!st.row()) return api_set_error(resp, 404, "transaction has no splits");
        staging = st.col_int(0);
        staging_amount = st.col_int(1);
    }
    // Both are captured before the transaction opens; finish_replace compares them with the state
    // afterwards.
    TxState before = load_tx_state(tx);
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // Taken before the delete, so the diff still sees every split that is about to go.
    snapshot_table("audit_split_before",
                   "SELECT " + snapshot_columns("") + " FROM splits WHERE tx_id=" + std::to_string(tx));
    // New ids never reuse one that the history still names.
    int64_t next = audit_fresh_id("splits", "split");
    {
        // Deletes every split but staging. A later refusal rolls this back through refuse_inside.
        Stmt del(db_conn(), "DELETE FROM splits WHERE tx_id=? AND id<>?");
        del.bind(1, tx).bind(2, staging);
        del.step();
    }
    char total_text[32];
    // A missing total_cents leaves the staging amount as it was; an unparsable one reads as 0
    // through strtoll.
    if (json_read_string(body, "total_cents", total_text, sizeof total_text)) {
        int64_t total = strtoll(total_text, nullptr, 10);
        if (total != staging_amount) {
            Stmt st(db_conn(), "UPDATE splits SET amount_cents=? WHERE id=?");
            st.bind(1, total).bind(2, staging);
            st.step();
            // The sum below starts from this value, so the new splits must balance the staging
            // split as updated.
            staging_amount = total;
        }
    }
    JsonObjectArray it;
    // SIZE_MAX is passed here; the count is capped by kModeAMax inside the loop instead.
    json_array_open(it, body, "splits", SIZE_MAX);
    std::string elem;
    size_t inserted = 0;
    int64_t sum = staging_amount;
    bool uncategorized = false, overflow = false;
    while (json_array_next(it, elem)) {
        const char* e = elem.c_str();
        int64_t account = json_read_int(e, "account_id", 0);
        // Elements without an account are skipped and count toward neither the cap nor the sum.
        if (!account) continue;
        char memo[2001];
        // A negative result means the memo is over 2000 characters; the buffer holds 2000 plus the
        // terminator.
        if (json_read_bounded_string(e, "memo", memo, sizeof memo, 2000) < 0)
            return refuse_inside(resp, 400, "Split memos must be 2000 characters or fewer");
        // Only elements that passed the account check are counted, so the 256th accepted split is
        // refused.
        if (++inserted > kModeAMax) return refuse_inside(resp, 400, "too many splits");
        int64_t amount = json_read_int(e, "amount_cents", 0);
        // Overflow is remembered rather than refused at once; the check after the loop refuses it
        // together with a non-zero sum.
        overflow |= __builtin_add_overflow(sum, amount, &sum);
        int64_t name = json_read_int(e, "name_id", 0);
        Stmt st(db_conn(),
                "INSERT INTO splits(id,tx_id,account_id,amount_cents,memo,is_transfer_split,name_id) "
                "VALUES(?,?,?,?,?,?,?)");
        // Ids come from next in order, so the new splits get consecutive fresh ids.
        st.bind(1, next++).bind(2, tx).bind(3, account).bind(4, amount).bind(5, memo);
        st.bind(6, json_read_bool(e, "is_transfer_split", 0) == 1 ? 1 : 0);
        if (name) st.bind(7, name); else st.bind_null(7);
        if (st.step() != SQLITE_DONE) return refuse_inside(resp, 500, "db error");
        uncategorized |= is_uncategorized(account);
    }
    // When every element lacks an account, nothing is inserted; the refusal rolls back the
    // deletion too.
    if (!inserted) return refuse_inside(resp, 400, "no valid splits provided");
    if (overflow || sum != 0) return refuse_inside(resp, 400, "The split amounts must add up to the transaction total");
    {
        // A journal keeps its type. Any other type becomes income or expense by the staging
        // amount's sign, with 0 counting as income.
        Stmt st(db_conn(), "UPDATE transactions SET tx_type=CASE WHEN tx_type='journal' THEN tx_type ELSE ? END "
                           "WHERE id=?");
        st.bind(1, staging_amount >= 0 ? "income" : "expense").bind(2, tx);
        st.step();
        // Any inserted split on an uncategorized account clears the review; otherwise the
        // transaction is stamped reviewed manually now.
        Stmt r(db_conn(), uncategorized ? "UPDATE transactions SET reviewed_at=NULL,reviewed_by='' WHERE id=?"
                                        : "UPDATE transactions SET reviewed_at=strftime('%s','now'),"
                                          "reviewed_by='manual' WHERE id=?");
        r.bind(1, tx);
        r.step();
    }
    spread_payee(tx);
    finish_replace(tx, before, captured, false, resp);
}

// One element of the every-split body. split_id 0 means a new split; any other value names an
// existing split of this transaction to overwrite.
struct GivenSplit {
    int64_t split_id, account_id, amount, name_id;
    bool transfer;
    std::string memo;
};

// Validates everything before opening the transaction: at least two splits, each with an account
// and a non-zero amount, no repeated id, a zero total, and every id owned by the transaction. It
// then updates or inserts each split, deletes the rest and may set date and memo.
void replace_every_split(int64_t tx, const char* body, ApiResponse& resp) {
    char date_text[32], memo[8001];
    bool has_date = json_read_string(body, "date", date_text, sizeof date_text);
    int64_t date = has_date ? strtoll(date_text, nullptr, 10) : 0;
    if (has_date && !tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");
    // Negative means over the limit. Only a positive result writes the memo further down.
    int has_memo = json_read_bounded_string(body, "memo", memo, sizeof memo, 2000);
    if (has_memo < 0) return api_set_error(resp, 400, "Descriptions must be 2000 characters or fewer");
    // A transaction with a transfer_id is refused with 409 before the splits are read.
    if (db_scalar_int("SELECT transfer_id IS NOT NULL FROM transactions WHERE id=?", tx, 0))
        return api_set_error(resp, 409, "Unlink this transfer before replacing all splits");
    std::vector<GivenSplit> given;
    JsonObjectArray it;
    json_array_open(it, body, "splits", kModeBMax);
    std::string elem;
    std::set<int64_t> seen;
    int64_t sum = 0;
    while (json_array_next(it, elem)) {
        const char* e = elem.c_str();
        GivenSplit g{json_read_int(e, "split_id", 0), json_read_int(e, "account_id", 0),
                     json_read_int(e, "amount_cents", 0), json_read_int(e, "name_id", 0),
                     json_read_bool(e, "is_transfer_split", 0) == 1, ""};
        char split_memo[2001];
        if (json_read_bounded_string(e, "memo", split_memo, sizeof split_memo, 2000) < 0)
            return api_set_error(resp, 400, "Split memos must be 2000 characters or fewer");
        g.memo = split_memo;
        // Zero amounts are refused here, whereas add_split accepts only zero amounts.
        if (!g.account_id || !g.amount)
            return api_set_error(resp, 400, "every split needs an account and non-zero amount");
        // Only non-zero ids enter seen, so any number of new splits may share id 0.
        if (g.split_id && !seen.insert(g.split_id).second) return api_set_error(resp, 400, "duplicate split id");
        if (__builtin_add_overflow(sum, g.amount, &sum))
            return api_set_error(resp, 400, "split total is outside the supported range");
        given.push_back(std::move(g));
    }
    if (given.size() < 2) return api_set_error(resp, 400, "at least two balanced splits required");
    // Example: 2500 and -2500 pass; 2500 and -2400 sum to 100 and are refused.
    if (sum != 0) return api_set_error(resp, 400, "splits must sum to zero");
    // Ownership is checked before the transaction opens; the UPDATE's tx_id condition repeats the
    // check.
    for (const GivenSplit& g : given) {
        if (!g.split_id) continue;
        Stmt own(db_conn(), "SELECT COUNT(*) FROM splits WHERE id=? AND tx_id=?");
        own.bind(1, g.split_id).bind(2, tx);
        if (!own.row() || own.col_int(0) == 0) return api_set_error(resp, 400, "split does not belong to transaction");
    }
    TxState before = load_tx_state(tx);
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    snapshot_table("audit_split_before",
                   "SELECT " + snapshot_columns("") + " FROM splits WHERE tx_id=" + std::to_string(tx));
    int64_t next = audit_fresh_id("splits", "split");
    std::vector<int64_t> keep;
    bool uncategorized = false;
    for (const GivenSplit& g : given) {
        uncategorized |= is_uncategorized(g.account_id);
        int64_t id = g.split_id;
        // Both statements bind the same seven placeholders in the same order, with id and tx_id
        // last, so one bind sequence serves both.
        Stmt st(db_conn(), id ? "UPDATE splits SET account_id=?,amount_cents=?,memo=?,is_transfer_split=?,name_id=? "
                                "WHERE id=? AND tx_id=?"
                              : "INSERT INTO splits(account_id,amount_cents,memo,is_transfer_split,name_id,id,tx_id) "
                                "VALUES(?,?,?,?,?,?,?)");
        // A fresh id is taken only after the statement is chosen, so the choice rests on the given
        // split_id.
        if (!id) id = next++;
        st.bind(1, g.account_id).bind(2, g.amount).bind(3, g.memo.c_str()).bind(4, g.transfer ? 1 : 0);
        if (g.name_id) st.bind(5, g.name_id); else st.bind_null(5);
        st.bind(6, id).bind(7, tx);
        if (st.step() != SQLITE_DONE) return refuse_inside(resp, 500, "db error");
        keep.push_back(id);
    }
    {
        // keep holds every id written, given or fresh; the transaction's splits outside it are
        // deleted.
        std::string list = "[";
        for (size_t i = 0; i < keep.size(); i++) list += (i ? "," : "") + std::to_string(keep[i]);
        list += "]";
        Stmt del(db_conn(), "DELETE FROM splits WHERE tx_id=? AND id NOT IN (SELECT value FROM json_each(?))");
        del.bind(1, tx).bind(2, list.c_str());
        if (del.step() != SQLITE_DONE) return refuse_inside(resp, 500, "db error");
    }
    {
        Stmt st(db_conn(),
                "UPDATE transactions SET tx_type=CASE WHEN tx_type='journal' THEN tx_type ELSE ? END,"
                "reviewed_at=CASE WHEN ? THEN NULL ELSE strftime('%s','now') END,"
                "reviewed_by=CASE WHEN ? THEN '' ELSE 'manual' END WHERE id=?");
        // The type follows the first given split's sign. Review follows whether any given split is
        // on an uncategorized account.
        st.bind(1, given[0].amount >= 0 ? "income" : "expense").bind(2, uncategorized ? 1 : 0);
        st.bind(3, uncategorized ? 1 : 0).bind(4, tx);
        st.step();
        // The date was already checked by tx_date_valid; neither date nor memo is touched when
        // absent.
        if (has_date) {
            Stmt d(db_conn(), "UPDATE transactions SET date=? WHERE id=?");
            d.bind(1, date).bind(2, tx);
            d.step();
        }
        if (has_memo > 0) {
            Stmt m(db_conn(), "UPDATE transactions SET memo=? WHERE id=?");
            m.bind(1, memo).bind(2, tx);
            m.step();
        }
    }
    // Payee spreading runs on the final set of splits, so it counts the new number of splits.
    spread_payee(tx);
    finish_replace(tx, before, captured, true, resp);
}

}  // namespace

// Adds one split with amount 0 on the given account, so the transaction stays balanced; a non-zero
// amount is refused. Creation is recorded as exists, account, amount and a non-empty memo, and the
// reply is 201 with the new split.
void add_split(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    char memo[2001];
    if (json_read_bounded_string(body, "memo", memo, sizeof memo, 2000) < 0)
        return api_set_error(resp, 400, "Split memos must be 2000 characters or fewer");
    int64_t account = json_read_int(body, "account_id", 0);
    if (!account) return api_set_error(resp, 400, "account_id required");
    if (json_read_int(body, "amount_cents", 0) != 0)
        return api_set_error(resp, 400,
                             "Adding a non-zero split alone would unbalance the transaction; replace splits via PUT "
                             "instead");
    if (!active(tx)) return api_set_error(resp, 404, "transaction not found");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // No id is given, so the database assigns one; sqlite3_last_insert_rowid reads it back.
    Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,memo) VALUES(?,?,0,?)");
    st.bind(1, tx).bind(2, account).bind(3, memo);
    int rc = st.step();
    if (rc != SQLITE_DONE) {
        api_txn_rollback();
        // rc & 0xff reduces an extended result code to its primary code. A constraint failure is
        // answered 400 as an unknown account.
        return api_set_error(resp, (rc & 0xff) == SQLITE_CONSTRAINT ? 400 : 500,
                             (rc & 0xff) == SQLITE_CONSTRAINT ? "account not found" : "db error");
    }
    int64_t split = sqlite3_last_insert_rowid(db_conn());
    int64_t ev = open_operation_with_event("split.create", "Added split", "split", split);
    link_entity(ev, "transaction", tx, "root");
    std::string a = std::to_string(account);
    int o = 0;
    // o++ orders the recorded changes; the memo is recorded only when it is not empty.
    record_change(ev, "split", split, "exists", "0", "1", o++);
    record_change(ev, "split", split, "account_id", nullptr, a.c_str(), o++);
    record_change(ev, "split", split, "amount_cents", nullptr, "0", o++);
    if (memo[0]) record_change(ev, "split", split, "memo", nullptr, memo, o++);
    set_undo_version_by_event(ev, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    api_reset(resp, 201);
    api_appendf(resp, "{\"id\":%lld,\"tx_id\":%lld,\"account_id\":%lld,\"amount_cents\":0,\"memo\":",
                static_cast<long long>(split), static_cast<long long>(tx), static_cast<long long>(account));
    api_append_json_string(resp, memo);
    api_append_raw(resp, "}");
}

// Checks the lock, the splits array and the transaction in that order, then picks the mode.
// replace_all true replaces every split; anything else keeps staging and replaces the category
// side.
void replace_splits(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    JsonObjectArray splits;
    if (!json_array_open(splits, body, "splits", 0)) return api_set_error(resp, 400, "splits array required");
    if (!active(tx)) return api_set_error(resp, 404, "transaction not found");
    if (json_read_bool(body, "replace_all", 0) == 1)
        replace_every_split(tx, body, resp);
    else
        replace_category_side(tx, body, resp);
}

}  // namespace kesta
