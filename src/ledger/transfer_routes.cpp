// Transfer routes: linking two transactions as a transfer, unlinking them,
// turning a transfer back into ordinary transactions, editing a transfer held
// in one transaction, and the candidates for a link. Every change that can
// move, re-amount or drop a reconciled split runs inside the reconciliation
// guard (capture before, consequences after, in the same operation).

#include "ledger/transfer_routes.h"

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
#include "ledger/transactions.h"
#include "ledger/transfers.h"
#include "ledger/tx_state.h"
#include "recon/recon.h"

namespace kesta {

namespace {

// Routing shape for the bare collection path; path_read_id and path_rest also parse ids and
// trailing text relative to it.
constexpr const char* kPrefix = "/api/transfers";
// Half-width of the link-candidate date window when the query gives no "days"; a given value is
// clamped into 0..kMaxDays before use.
constexpr int64_t kDefaultDays = 5;
constexpr int64_t kMaxDays = 36500;  // a window wider than a century finds nothing more
// Caps the candidate rows through LIMIT ?12; the linked peer is written separately, so a response
// can carry one object more than this.
constexpr int kMaxCandidates = 20;

// True when the id has a row in active_transactions; counting rows makes a missing id come out as
// false.
bool active(int64_t tx) { return db_scalar_int("SELECT COUNT(*) FROM active_transactions WHERE id=?", tx, 0) > 0; }

// The linked partner's id, with a NULL transfer_id read as 0, so callers can test the result as a
// boolean.
int64_t partner_of(int64_t tx) {
    return db_scalar_int("SELECT COALESCE(transfer_id,0) FROM transactions WHERE id=?", tx, 0);
}

// Success means SQLITE_DONE only; a statement that returns a row or reports an error counts as
// failed.
bool step_ok(Stmt& st) { return st.step() == SQLITE_DONE; }


// --- link and unlink -------------------------------------------------------------

// What is left of a side once its transfer and uncategorized splits go: the
// sum of the money split and the other category splits. False on overflow.
bool kept_sum(int64_t tx, int64_t money, int64_t& sum) {
    // Selects exactly the splits the DELETE in link_transfer leaves behind: the money split (?2)
    // plus non-transfer splits not on either uncategorized account. Example: a side with money
    // -510 and a fee category split +10 keeps -500.
    Stmt st(db_conn(),
            "SELECT COALESCE(SUM(amount_cents),0) FROM splits WHERE tx_id=?1 AND "
            "(id=?2 OR (is_transfer_split=0 AND account_id NOT IN (?3,?4)))");
    st.bind(1, tx).bind(2, money).bind(3, uncat_expense_id()).bind(4, uncat_income_id());
    // COALESCE makes the aggregate always return one row, so no row here means the query itself
    // failed.
    if (!st.row()) return false;
    sum = st.col_int(0);
    return true;
}

// Validates everything before capturing reconciliation state and opening the request transaction:
// ids, document locks, money splits on both sides, neither side already linked, and what each side
// keeps cancelling out. Only then are splits deleted, peers pointed at each other and transfer_id
// set, all inside one undoable operation.
void link_transfer(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t a = json_read_int(body, "tx_id_a", 0), b = json_read_int(body, "tx_id_b", 0);
    if (a <= 0 || b <= 0) return api_set_error(resp, 400, "tx_id_a and tx_id_b required");
    if (a == b) return api_set_error(resp, 400, "cannot link transaction to itself");
    if (!active(a) || !active(b)) return api_set_error(resp, 404, "transaction not found");
    // A non-null message means the transaction is locked by its document; nothing has been written
    // yet, so returning is enough.
    for (int64_t tx : {a, b})
        if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    int64_t money_a = transfer_money_split(a), money_b = transfer_money_split(b);
    if (!money_a || !money_b) return api_set_error(resp, 400, "no asset/liability split found");
    if (partner_of(a) || partner_of(b))
        return api_set_error(resp, 409, "One of these transactions is already linked. Unlink it first.");
    // Checked before anything is written, on what each side keeps.
    int64_t sum_a = 0, sum_b = 0, total = 0;
    // The kept sums must cancel exactly: side A keeping -500 and side B keeping +500 gives total 0
    // and links; +499 on B is rejected. The overflow builtin stops two huge sums from wrapping
    // around to zero.
    if (!kept_sum(a, money_a, sum_a) || !kept_sum(b, money_b, sum_b) || __builtin_add_overflow(sum_a, sum_b, &total) ||
        total != 0)
        return api_set_error(resp, 400, "These amounts don't match, so they can't be linked as a transfer.");

    // Reconciled splits are captured before the transaction begins, so transfer_apply_recon can
    // compare them against the state after the writes.
    std::vector<ReconciledSplit> captured_a = recon_capture(a), captured_b = recon_capture(b);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    std::vector<int64_t> sides = {a, b};
    // Before-images are taken ahead of every write, so transfer_record_diff records each deleted
    // or changed split and transaction.
    transfer_snapshot(sides);
    bool ok = true;
    // Each side carries its peer, so one loop body serves both directions of the link.
    struct Side {
        int64_t tx, money, peer, peer_money;
    } both[] = {{a, money_a, b, money_b}, {b, money_b, a, money_a}};
    // Both sides are cleared before either is pointed at its peer; the money splits are excluded
    // from the DELETE, so the ids stored as peer pointers survive.
    for (const Side& s : both) {
        Stmt del(db_conn(),
                 "DELETE FROM splits WHERE tx_id=? AND id!=? AND (is_transfer_split=1 OR account_id IN (?,?))");
        del.bind(1, s.tx).bind(2, s.money).bind(3, uncat_expense_id()).bind(4, uncat_income_id());
        // With ok false the && short-circuits, so after the first failed step the remaining
        // statements are prepared but never run.
        ok = ok && step_ok(del);
    }
    for (const Side& s : both) {
        // Each money split points at the other side's money split.
        Stmt peer(db_conn(), "UPDATE splits SET transfer_peer_split_id=? WHERE id=?");
        peer.bind(1, s.peer_money).bind(2, s.money);
        ok = ok && step_ok(peer);
        // A side left with only its money split becomes a plain 'transfer'; one that also keeps
        // category splits, such as a fee, keeps its tx_type and only gains transfer_id.
        bool alone = db_scalar_int("SELECT COUNT(*) FROM splits WHERE tx_id=?", s.tx, 0) < 2;
        Stmt st(db_conn(), alone ? "UPDATE transactions SET tx_type='transfer', transfer_id=? WHERE id=?"
                                 : "UPDATE transactions SET transfer_id=? WHERE id=?");
        st.bind(1, s.peer).bind(2, s.tx);
        ok = ok && step_ok(st);
    }
    // The operation is opened after the writes; reconciliation consequences and the snapshot diff
    // are then recorded on it, and finish_undoable_operation commits, or rolls everything back
    // when ok is false.
    int64_t op = open_operation("transfer.link", "Linked transfer");
    transfer_apply_recon(op, "transfer.link", a, captured_a);
    transfer_apply_recon(op, "transfer.link", b, captured_b);
    transfer_record_diff(op, "transfer.link", sides);
    finish_undoable_operation(op, ok, resp);
}

void unlink_transfer(int64_t tx, ApiResponse& resp) {
    // An inactive transaction, or one with no partner, gives 0 and a 404.
    int64_t partner = active(tx) ? partner_of(tx) : 0;
    if (!partner) return api_set_error(resp, 404, "not found or not linked");
    std::vector<int64_t> sides = {tx, partner};
    std::vector<int64_t> balance = {tx};
    // Both sides are snapshotted and unlinked, but only an active partner is balanced; an inactive
    // partner just loses its link and peer pointers.
    if (active(partner)) balance.push_back(partner);
    std::vector<ReconciledSplit> captured_tx = recon_capture(tx), captured_partner = recon_capture(partner);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    transfer_snapshot(sides);
    // The unlink helper returns no status, so the operation below is always finished as
    // successful.
    transfer_unlink_sides(tx, partner, balance);
    int64_t op = open_operation("transfer.unlink", "Unlinked transfer");
    transfer_apply_recon(op, "transfer.unlink", tx, captured_tx);
    transfer_apply_recon(op, "transfer.unlink", partner, captured_partner);
    transfer_record_diff(op, "transfer.unlink", sides);
    finish_undoable_operation(op, true, resp);
}

// --- remove a transfer -------------------------------------------------------------

// Turns one side back into an ordinary transaction. Its money amount here is
// that of its first non-transfer split on an asset or liability account: the
// side's own bank line, whatever its transfer splits hold.
bool remove_side(int64_t tx) {
    // has_money separates "no money split" from an amount of 0, although both lead to the income
    // branch below.
    bool has_money = false;
    int64_t money = 0;
    {
        Stmt st(db_conn(),
                "SELECT s.amount_cents FROM splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? AND "
                "s.is_transfer_split=0 AND a.type IN ('asset','liability') ORDER BY s.id LIMIT 1");
        st.bind(1, tx);
        if (st.row()) {
            has_money = true;
            money = st.col_int(0);
        }
    }
    // Only a negative money amount counts as outgoing; a missing, zero or positive one sends the
    // transfer splits to uncategorized income and makes the type 'income'.
    bool outgoing = has_money && money < 0;
    int64_t target = outgoing ? uncat_expense_id() : uncat_income_id();
    bool ok = true;
    {
        // Transfer splits on asset or liability accounts move to the uncategorized target; those
        // on other accounts keep their account and lose only the flag. Example: checking -500 with
        // a transfer split +500 on savings becomes checking -500 and uncategorized expense +500.
        Stmt st(db_conn(),
                "UPDATE splits SET is_transfer_split=0, account_id=CASE WHEN account_id IN (SELECT id FROM accounts "
                "WHERE type IN ('asset','liability')) THEN ? ELSE account_id END WHERE tx_id=? AND is_transfer_split=1");
        st.bind(1, target).bind(2, tx);
        ok = step_ok(st);
    }
    {
        // Every peer pointer goes, the money split's too: a pointer left behind
        // would name a split of a transaction this one is no longer linked to.
        Stmt st(db_conn(),
                "UPDATE splits SET transfer_peer_split_id=NULL WHERE tx_id=? AND transfer_peer_split_id IS NOT NULL");
        st.bind(1, tx);
        ok = ok && step_ok(st);
    }
    // Runs after the conversion, so it adds a split only when the converted side still does not
    // sum to zero.
    transfer_balance_side(tx);
    // The type is set from the money direction even when nothing else changed, and the link is
    // dropped.
    Stmt st(db_conn(), "UPDATE transactions SET tx_type=?, transfer_id=NULL WHERE id=?");
    st.bind(1, outgoing ? "expense" : "income").bind(2, tx);
    return ok && step_ok(st);
}

// --- edit a transfer held in one transaction ---------------------------------------

struct TwoSplits {
    // Data of at most the first two splits; count holds the total number of splits, so callers can
    // reject a transaction with more than two.
    int64_t id[2] = {0, 0}, account[2] = {0, 0}, amount[2] = {0, 0};
    int count = 0;
};

// The transaction's splits, non-transfer first, then by id; counts them all.
TwoSplits load_two(int64_t tx) {
    TwoSplits t;
    Stmt st(db_conn(), "SELECT id,account_id,amount_cents FROM splits WHERE tx_id=? ORDER BY is_transfer_split,id");
    st.bind(1, tx);
    while (st.row()) {
        // Rows past the second are counted but not stored.
        if (t.count < 2) {
            t.id[t.count] = st.col_int(0);
            t.account[t.count] = st.col_int(1);
            t.amount[t.count] = st.col_int(2);
        }
        t.count++;
    }
    return t;
}

// Ids of zero or below are rejected without a query; unparsable text read through strtoll arrives
// here as 0.
bool account_exists(int64_t id) { return id > 0 && db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", id, 0) > 0; }

// --- link candidates -----------------------------------------------------------------

// A YYYYMMDD date moved by a number of calendar days.
int64_t add_days(int64_t date, int64_t days) {
    // Going through day numbers carries month and year boundaries: 20240301 moved by -1 gives
    // 20240229, and 20231231 moved by +1 gives 20240101.
    return date_from_day_number(date_day_number(date) + days);
}

// The whole days between a transaction's date and ?1 (never negative), in SQL.
#define DAY_NUMBER(d) "julianday(printf('%04d-%02d-%02d'," d "/10000," d "/100%100," d "%100))"
#define DATE_DIFF "CAST(ABS(ROUND(" DAY_NUMBER("t.date") "-" DAY_NUMBER("?1") ")) AS INTEGER)"

// One candidate object per row: the transaction, its money split's amount and
// account, the distance in days and whether it already takes part in a transfer.
const char* const kCandidateColumns =
    "SELECT t.id,t.date,t.memo,COALESCE(ms.amount_cents,0),COALESCE(ma.name,''),"
    DATE_DIFF ",(t.transfer_id IS NOT NULL OR EXISTS (SELECT 1 FROM splits x WHERE x.tx_id=t.id AND "
    "x.is_transfer_split=1)) FROM active_transactions t "
    "LEFT JOIN splits ms ON ms.id=(SELECT s.id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE "
    "s.tx_id=t.id AND a.type IN ('asset','liability') ORDER BY s.id LIMIT 1) "
    "LEFT JOIN accounts ma ON ma.id=ms.account_id ";

#undef DATE_DIFF
#undef DAY_NUMBER

// force_transfer marks the linked peer as a transfer whatever column 6 holds; the memo and account
// name go through JSON string escaping.
void append_candidate(ApiResponse& resp, Stmt& st, bool force_transfer) {
    api_appendf(resp, "{\"tx_id\":%lld,\"date\":%lld,\"memo\":", static_cast<long long>(st.col_int(0)),
                static_cast<long long>(st.col_int(1)));
    api_append_json_string(resp, st.col_text(2));
    api_appendf(resp, ",\"amount_cents\":%lld,\"account_name\":", static_cast<long long>(st.col_int(3)));
    api_append_json_string(resp, st.col_text(4));
    api_appendf(resp, ",\"date_diff\":%lld,\"is_transfer\":%s}", static_cast<long long>(st.col_int(5)),
                force_transfer || st.col_int(6) ? "true" : "false");
}

// kRoutes is searched in order; a route matches only when both the shape and the method are equal.
struct Route {
    const char* method;
    const char* path;  // exact path, "{id}" for "/api/transfers/<id>"
    void (*handler)(const ApiRequest&, ApiResponse&);
};

// The id was already checked as nonzero by transfers_route before this handler is chosen.
void unlink_route(const ApiRequest& req, ApiResponse& resp) { unlink_transfer(path_read_id(req.path, kPrefix), resp); }

// DELETE on the bare collection gets a 404, not the 405 that an unlisted method gets.
void no_id(const ApiRequest&, ApiResponse& resp) { api_set_error(resp, 404, "not found"); }

const Route kRoutes[] = {
    {"POST", "/api/transfers", link_transfer},
    {"DELETE", "/api/transfers", no_id},
    {"DELETE", "{id}", unlink_route},
};

}  // namespace

// Classifies the path as the bare prefix, as prefix plus an id with nothing after it, or as
// neither. Examples: DELETE /api/transfers/7 unlinks 7; GET /api/transfers gives 405; DELETE
// /api/transfers/7/x gives 404.
void transfers_route(const ApiRequest& req, ApiResponse& resp) {
    const char* shape = nullptr;
    if (strcmp(req.path, kPrefix) == 0)
        shape = kPrefix;
    else if (path_read_id(req.path, kPrefix) && !path_rest(req.path, kPrefix)[0])
        shape = "{id}";
    if (!shape) return api_set_error(resp, 404, "not found");
    for (const Route& r : kRoutes)
        if (strcmp(r.path, shape) == 0 && strcmp(r.method, req.method) == 0) return r.handler(req, resp);
    api_set_error(resp, 405, "method not allowed");
}

void remove_transfer(int64_t tx, const ApiRequest&, ApiResponse& resp) {
    // The transaction need not be linked; an unlinked one is converted on its own.
    if (!active(tx)) return api_set_error(resp, 404, "not found");
    int64_t partner = partner_of(tx);
    std::vector<int64_t> sides = {tx};
    // An inactive partner is left untouched here, unlike in unlink_transfer.
    if (partner && active(partner)) sides.push_back(partner);
    // A document's own transaction would lose the type that ties it to its document.
    for (int64_t side : sides)
        if (const char* lock = document_lock(side, false)) return api_set_error(resp, 409, lock);
    // Captures are kept in the same order as sides, so the loop after the writes pairs them by
    // index.
    std::vector<std::vector<ReconciledSplit>> captured;
    for (int64_t side : sides) captured.push_back(recon_capture(side));
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    transfer_snapshot(sides);
    bool ok = true;
    // Putting remove_side first makes every side run even after an earlier failure, which then
    // still fails the operation.
    for (int64_t side : sides) ok = remove_side(side) && ok;
    int64_t op = open_operation("transfer.remove", "Removed transfer");
    for (size_t i = 0; i < sides.size(); i++) transfer_apply_recon(op, "transfer.remove", sides[i], captured[i]);
    transfer_record_diff(op, "transfer.remove", sides);
    finish_undoable_operation(op, ok, resp);
}

void patch_transfer(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    if (!active(tx)) return api_set_error(resp, 404, "not found");
    if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    // A negative has_memo rejects an over-long memo; a positive one means a memo was supplied and
    // is written below.
    char memo[8001], text_1[32], text_2[32], amount_text[32];
    int has_memo = json_read_bounded_string(body, "memo", memo, sizeof memo, 2000);
    if (has_memo < 0) return api_set_error(resp, 400, "Descriptions must be 2000 characters or fewer");
    // Accounts and amount arrive as strings parsed with strtoll, so text that does not parse
    // becomes 0.
    bool has_1 = json_read_string(body, "account_1", text_1, sizeof text_1);
    bool has_2 = json_read_string(body, "account_2", text_2, sizeof text_2);
    bool has_amount = json_read_string(body, "amount_cents", amount_text, sizeof amount_text);
    int64_t account_1 = has_1 ? strtoll(text_1, nullptr, 10) : 0;
    int64_t account_2 = has_2 ? strtoll(text_2, nullptr, 10) : 0;
    // Splits are rewritten only when both accounts are given and differ; an amount without both
    // accounts, or two equal accounts, leaves the splits as they are.
    bool rewrite = has_1 && has_2 && account_1 != account_2;
    int64_t partner = partner_of(tx);
    TwoSplits before = load_two(tx);
    int64_t amount = 0;
    if (rewrite) {
        // Rewriting two splits is only sound on a transaction that balances on
        // them alone; a linked side balances with its partner.
        if (partner) return api_set_error(resp, 409, "Unlink this transfer before changing its amount");
        if (before.count != 2)
            return api_set_error(resp, 400, "Only a transfer of two splits can have its accounts or amount changed here");
        if (!account_exists(account_1) || !account_exists(account_2))
            return api_set_error(resp, 400, "account not found");
        // Without an amount the first split's current amount is kept; the sign is dropped because
        // direction comes from the accounts. INT64_MIN is refused because negating it overflows,
        // and strtoll clamps out-of-range text to the int64 limits.
        amount = has_amount ? strtoll(amount_text, nullptr, 10) : before.amount[0];
        if (amount == INT64_MIN) return api_set_error(resp, 400, "amount_cents is outside the supported range");
        if (amount < 0) amount = -amount;
    }
    // Memos are read before the update so that the audit can compare old and new values.
    std::string partner_memo = partner ? load_tx_state(partner).memo : "";
    TxState state = load_tx_state(tx);
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    bool ok = true;
    // One statement updates both the transaction and its partner, found through transfer_id; an
    // unlinked transaction matches only itself.
    if (has_memo > 0) {
        Stmt st(db_conn(),
                "UPDATE transactions SET memo=? WHERE id=? OR id=(SELECT transfer_id FROM transactions WHERE id=?)");
        st.bind(1, memo).bind(2, tx).bind(3, tx);
        ok = step_ok(st);
    }
    if (rewrite) {
        // account_1 is where the money leaves, account_2 where it arrives; the
        // first split keeps its side of the movement.
        bool first_out = before.amount[0] <= 0;
        int64_t acc[2] = {first_out ? account_1 : account_2, first_out ? account_2 : account_1};
        int64_t amt[2] = {first_out ? -amount : amount, first_out ? amount : -amount};
        for (int i = 0; i < 2; i++) {
            Stmt st(db_conn(), "UPDATE splits SET account_id=?, amount_cents=? WHERE id=?");
            st.bind(1, acc[i]).bind(2, amt[i]).bind(3, before.id[i]);
            ok = ok && step_ok(st);
        }
    }
    int64_t ev = open_operation_with_event("transfer.update", "Updated transfer", "transaction", tx);
    // The call returns an event id, so the operation id is read back from that event for
    // finish_undoable_operation.
    int64_t op = db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", ev, 0);
    if (partner) link_entity(ev, "transaction", partner, "related");
    // A single ordinal counter is shared by every recorded change, keeping them in write order.
    int o = 0;
    record_tx_text(ev, tx, "memo", state.memo, load_tx_state(tx).memo, o);
    if (partner) record_tx_text(ev, partner, "memo", partner_memo, load_tx_state(partner).memo, o);
    if (rewrite) {
        for (int i = 0; i < 2; i++) {
            Stmt st(db_conn(), "SELECT account_id,amount_cents FROM splits WHERE id=?");
            st.bind(1, before.id[i]);
            // A split that is gone is skipped rather than recorded.
            if (!st.row()) continue;
            record_int_change(ev, "split", before.id[i], "account_id", true, before.account[i], true, st.col_int(0), o);
            record_int_change(ev, "split", before.id[i], "amount_cents", true, before.amount[i], true, st.col_int(1), o);
        }
    }
    // Reconciliation consequences go on the same event as the field changes.
    recon_apply_consequences(ev, tx, captured, true, o);
    finish_undoable_operation(op, ok, resp);
}

void link_candidates(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    int64_t date = 0, partner = 0;
    {
        Stmt st(db_conn(), "SELECT date,COALESCE(transfer_id,0) FROM active_transactions WHERE id=?");
        st.bind(1, tx);
        // Only active transactions have candidates.
        if (!st.row()) return api_set_error(resp, 404, "not found");
        date = st.col_int(0);
        partner = st.col_int(1);
    }
    int64_t days = query_read_int(req.query, "days", kDefaultDays);
    if (days < 0) days = 0;
    if (days > kMaxDays) days = kMaxDays;
    int64_t split_id = query_read_int(req.query, "split_id", 0);

    // This transaction's money split, and the split whose account the partner should hold.
    int64_t money_split = transfer_money_split(tx), money_account = 0, money_amount = 0;
    if (money_split) {
        Stmt st(db_conn(), "SELECT account_id,amount_cents FROM splits WHERE id=?");
        st.bind(1, money_split);
        if (st.row()) {
            money_account = st.col_int(0);
            money_amount = st.col_int(1);
        }
    }
    // An explicit split_id must belong to this transaction, or the request is a 404; without one,
    // the first transfer split is the target.
    int64_t target_account = 0, target_amount = 0;
    {
        Stmt st(db_conn(), split_id > 0 ? "SELECT account_id,amount_cents FROM splits WHERE id=?2 AND tx_id=?1"
                                        : "SELECT account_id,amount_cents FROM splits WHERE tx_id=?1 AND "
                                          "is_transfer_split=1 ORDER BY id LIMIT 1");
        st.bind(1, tx);
        if (split_id > 0) st.bind(2, split_id);
        if (st.row()) {
            target_account = st.col_int(0);
            target_amount = st.col_int(1);
        } else if (split_id > 0) {
            return api_set_error(resp, 404, "split not found");
        }
    }
    // No target split: the partner should carry the opposite of the money amount, so -500 gives
    // +500; INT64_MIN is kept as it is because negating it overflows.
    if (!target_account) target_amount = money_amount == INT64_MIN ? money_amount : -money_amount;

    // The JSON is written by hand: linked_peer, an object or null, then the candidates array.
    api_reset(resp, 200);
    api_append_raw(resp, "{\"linked_peer\":");
    bool peer_written = false;
    if (partner) {
        // ?1 is this transaction's date, so the peer's date_diff is measured from it.
        Stmt st(db_conn(), (std::string(kCandidateColumns) + "WHERE t.id=?2").c_str());
        st.bind(1, date).bind(2, partner);
        if (st.row()) {
            append_candidate(resp, st, true);
            peer_written = true;
        }
    }
    if (!peer_written) api_append_raw(resp, "null");
    api_append_raw(resp, ",\"candidates\":[");
    // The window covers date minus days through date plus days, in calendar days.
    int64_t from = add_days(date, -days), to = add_days(date, days);
    std::string sql = std::string(kCandidateColumns) + "WHERE t.id<>?2 AND t.date BETWEEN ?3 AND ?4 AND ";
    // A candidate must hold a split on the target account, and either that account at the target
    // amount or, when this transaction has a money split (?9), a split of the money amount on the
    // money account or on an uncategorized account.
    if (target_account) {
        sql += "EXISTS (SELECT 1 FROM splits s WHERE s.tx_id=t.id AND s.account_id=?5) AND EXISTS (SELECT 1 FROM "
               "splits s WHERE s.tx_id=t.id AND ((s.account_id=?5 AND s.amount_cents=?6) OR (?9 AND "
               "s.amount_cents=?8 AND (s.account_id=?7 OR s.account_id IN (?10,?11)))))";
    } else {
        // Without a target only unlinked transactions qualify, with an asset or liability split of
        // the target amount; when this transaction has no money split, ?9 is 0 and no row matches.
        sql += "?9 AND t.transfer_id IS NULL AND EXISTS (SELECT 1 FROM splits s JOIN accounts a ON a.id=s.account_id "
               "WHERE s.tx_id=t.id AND a.type IN ('asset','liability') AND s.amount_cents=?6)";
    }
    // Closest date first; among equal distances the newest id comes first.
    sql += " ORDER BY 6, t.id DESC LIMIT ?12";
    Stmt st(db_conn(), sql.c_str());
    st.bind(1, date).bind(2, tx).bind(3, from).bind(4, to).bind(6, target_amount).bind(9, money_split ? 1 : 0);
    if (target_account) {
        st.bind(5, target_account).bind(7, money_account).bind(8, money_amount);
        st.bind(10, uncat_expense_id()).bind(11, uncat_income_id());
    }
    st.bind(12, kMaxCandidates);
    bool first = true;
    while (st.row()) {
        if (!first) api_append_raw(resp, ",");
        first = false;
        append_candidate(resp, st, false);
    }
    api_append_raw(resp, "]}");
}

}  // namespace kesta
