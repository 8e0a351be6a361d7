// Transactions and their splits (/api/transactions): create, read, change,
// delete, mark reviewed; the register's list routes live in register.cpp and
// the split editor in splits_edit.cpp. Every change to an existing transaction
// asks the document lock first and keeps reconciled splits consistent.

#include "ledger/transactions.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/bulk.h"
#include "ledger/register.h"
#include "ledger/transfer_routes.h"
#include "ledger/transfers.h"
#include "ledger/tx_state.h"
#include "recon/recon.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// The smallest int64_t is refused as an amount because the balancing split stores -amount, and
// negating this value overflows int64_t.
constexpr int64_t kMinAmount = INT64_MIN;

// SQLite extended result codes keep the primary code in the low byte, so a foreign-key or unique
// failure still matches SQLITE_CONSTRAINT after the mask.
bool is_constraint(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

std::string to_text(int64_t v) { return std::to_string(v); }

// Maps an audit event to its operation id, giving 0 when the event has no operation.
int64_t operation_of(int64_t event) {
    return db_scalar_int("SELECT COALESCE(audit_operation_id,0) FROM audit_events WHERE id=?", event, 0);
}

// A transaction is treated as live only when it appears in active_transactions; every handler
// below checks this to decide whether to answer 404.
bool active(int64_t tx) { return db_scalar_int("SELECT COUNT(*) FROM active_transactions WHERE id=?", tx, 0) > 0; }

// Validates the whole body before opening the database transaction, then inserts the transaction
// row and exactly two balancing splits. It writes the audit rows and commits, and the reply
// carries the new row with status 201.
void create_transaction(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    // The buffers are larger than the character limits passed to the bounded reader; a negative
    // return means the text is longer than that limit.
    char memo[8001], reference[2001], tx_type[16];
    if (json_read_bounded_string(body, "memo", memo, sizeof memo, 2000) < 0)
        return api_set_error(resp, 400, "Descriptions must be 2000 characters or fewer");
    if (json_read_bounded_string(body, "reference", reference, sizeof reference, 500) < 0)
        return api_set_error(resp, 400, "References must be 500 characters or fewer");
    int64_t date = json_read_int(body, "date", 0);
    if (date == 0) return api_set_error(resp, 400, "date required");
    if (!tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");
    // staging_account_id takes precedence, and account_id is accepted as a fallback; one of them
    // must be non-zero.
    int64_t staging = json_read_int(body, "staging_account_id", 0);
    if (!staging) staging = json_read_int(body, "account_id", 0);
    if (!staging) return api_set_error(resp, 400, "account_id required");
    int64_t amount = json_read_int(body, "amount_cents", 0);
    if (amount == kMinAmount) return api_set_error(resp, 400, "amount_cents is outside the supported range");
    // A missing or empty tx_type becomes "expense", and the choice of default category below
    // depends on it.
    if (!json_read_string(body, "tx_type", tx_type, sizeof tx_type) || !tx_type[0]) strcpy(tx_type, "expense");
    int64_t category = json_read_int(body, "category_account_id", 0);
    if (!category) category = json_read_int(body, "category_id", 0);
    // With no category given, an "income" transaction goes to the uncategorized income account and
    // every other type goes to the uncategorized expense account.
    if (!category) category = strcmp(tx_type, "income") == 0 ? uncat_income_id() : uncat_expense_id();
    int64_t name_id = json_read_int(body, "name_id", 0);
    bool is_transfer = json_read_bool(body, "is_transfer", 0) == 1;
    // Marking a transaction as a transfer forces it to be reviewed.
    bool reviewed = json_read_bool(body, "reviewed", 0) == 1 || is_transfer;

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    // Every failure after the begin must roll back. Constraint failures report the caller's
    // message with 400, and anything else reports 500.
    auto fail = [&](int rc, const char* constraint_message) {
        api_txn_rollback();
        if (is_constraint(rc)) return api_set_error(resp, 400, constraint_message);
        api_set_error(resp, 500, "db error");
    };
    int64_t tx = 0;
    {
        Stmt st(db_conn(),
                "INSERT INTO transactions(date,memo,tx_type,reference,name_id,reviewed_at,reviewed_by) "
                "VALUES(?,?,?,?,?,CASE WHEN ? THEN strftime('%s','now') END,?)");
        st.bind(1, date).bind(2, memo).bind(3, tx_type).bind(4, reference);
        if (name_id) st.bind(5, name_id); else st.bind_null(5);
        st.bind(6, reviewed ? 1 : 0).bind(7, reviewed ? "manual" : "");
        int rc = st.step();
        if (rc != SQLITE_DONE) return fail(rc, "invalid transaction reference");
        tx = sqlite3_last_insert_rowid(db_conn());
    }
    int64_t split_ids[2] = {0, 0};
    // The two splits always sum to zero: an amount of 1500 gives the staging account 1500 and the
    // category -1500.
    const int64_t accounts[2] = {staging, category};
    const int64_t amounts[2] = {amount, -amount};
    const char* messages[2] = {"account not found", "category account not found"};
    for (int i = 0; i < 2; i++) {
        Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,is_transfer_split) VALUES(?,?,?,?)");
        // Only the category split, index 1, carries the transfer flag.
        st.bind(1, tx).bind(2, accounts[i]).bind(3, amounts[i]).bind(4, i == 1 && is_transfer ? 1 : 0);
        int rc = st.step();
        if (rc != SQLITE_DONE) return fail(rc, messages[i]);
        split_ids[i] = sqlite3_last_insert_rowid(db_conn());
    }
    // Each record_change gets the next sequence number o, so the order of these calls is the order
    // of the audit entries. The "exists" 0 to 1 entries mark the rows as created.
    int64_t ev = open_operation_with_event("transaction.create", "Created transaction", "transaction", tx);
    int o = 0;
    std::string d = to_text(date);
    record_change(ev, "transaction", tx, "exists", "0", "1", o++);
    record_change(ev, "transaction", tx, "date", nullptr, d.c_str(), o++);
    record_change(ev, "transaction", tx, "memo", nullptr, memo, o++);
    record_change(ev, "transaction", tx, "tx_type", nullptr, tx_type, o++);
    if (reference[0]) record_change(ev, "transaction", tx, "reference", nullptr, reference, o++);
    std::string n = to_text(name_id);
    if (name_id) record_change(ev, "transaction", tx, "name_id", nullptr, n.c_str(), o++);
    record_change(ev, "transaction", tx, "name_reviewed", nullptr, "1", o++);
    if (reviewed) {
        // The stored reviewed_at is read back because it came from strftime inside SQLite, so the
        // audit holds the exact value written.
        std::string at = to_text(db_scalar_int("SELECT reviewed_at FROM transactions WHERE id=?", tx, 0));
        record_change(ev, "transaction", tx, "reviewed_at", nullptr, at.c_str(), o++);
    }
    record_change(ev, "transaction", tx, "reviewed_by", nullptr, reviewed ? "manual" : "", o++);
    for (int i = 0; i < 2; i++) {
        std::string acct = to_text(accounts[i]), amt = to_text(amounts[i]);
        record_change(ev, "split", split_ids[i], "exists", "0", "1", o++);
        record_change(ev, "split", split_ids[i], "account_id", nullptr, acct.c_str(), o++);
        record_change(ev, "split", split_ids[i], "amount_cents", nullptr, amt.c_str(), o++);
        record_change(ev, "split", split_ids[i], "cleared", nullptr, "0", o++);
        record_change(ev, "split", split_ids[i], "is_transfer_split", nullptr, i == 1 && is_transfer ? "1" : "0", o++);
    }
    set_undo_version_by_event(ev, 1);
    // SQLITE_ERROR is never a constraint code, so a failed commit always rolls back and answers
    // 500.
    if (!api_txn_commit()) return fail(SQLITE_ERROR, "");
    api_reset(resp, 201);
    append_transaction_row(resp, tx, true);
}

// Snapshot of one split taken before a change. account_type is empty when the split's account row
// is missing, because of the LEFT JOIN and COALESCE.
struct SplitRow {
    int64_t id, account_id, amount;
    bool transfer;
    std::string account_type;
};

// Splits come back in id order, capped at limit rows. In SQLite a negative LIMIT means no cap,
// which review_name relies on.
std::vector<SplitRow> load_splits(int64_t tx, int limit = 128) {
    std::vector<SplitRow> out;
    Stmt st(db_conn(),
            "SELECT s.id,s.account_id,s.amount_cents,s.is_transfer_split,COALESCE(a.type,'') FROM splits s "
            "LEFT JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? ORDER BY s.id LIMIT ?");
    st.bind(1, tx).bind(2, limit);
    while (st.row())
        out.push_back({st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3) != 0, st.col_text(4)});
    return out;
}

// Asset and liability accounts are treated as balance-sheet accounts. Every other type is treated
// as a category.
bool balance_sheet(const std::string& type) { return type == "asset" || type == "liability"; }

// Records the differences of the transaction's own columns in the given order.
void record_tx_diff(int64_t ev, int64_t tx, const TxState& a, const TxState& b, int& o) {
    record_tx_text(ev, tx, "memo", a.memo, b.memo, o);
    record_int_change(ev, "transaction", tx, "date", true, a.date, true, b.date, o);
    record_tx_text(ev, tx, "reference", a.reference, b.reference, o);
    record_int_change(ev, "transaction", tx, "name_id", a.has_name, a.name_id, b.has_name, b.name_id, o);
    record_int_change(ev, "transaction", tx, "reviewed_at", a.reviewed, a.reviewed_at, b.reviewed, b.reviewed_at, o);
    record_tx_text(ev, tx, "reviewed_by", a.reviewed_by, b.reviewed_by, o);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, a.name_reviewed, true, b.name_reviewed, o);
}

// Compares each snapshot row with the split's current account and amount. A split that no longer
// exists is skipped rather than recorded.
void record_split_diff(int64_t ev, const std::vector<SplitRow>& before, int& o) {
    for (const SplitRow& s : before) {
        Stmt st(db_conn(), "SELECT account_id,amount_cents FROM splits WHERE id=?");
        st.bind(1, s.id);
        if (!st.row()) continue;
        record_int_change(ev, "split", s.id, "amount_cents", true, s.amount, true, st.col_int(1), o);
        record_int_change(ev, "split", s.id, "account_id", true, s.account_id, true, st.col_int(0), o);
    }
}

// Applies a partial update. Each field is touched only if present in the body. Before opening the
// database transaction it checks existence, then the document locks, then the amount rules.
void patch_transaction(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    char memo[8001], reference[2001], date_text[32], amount_text[32], name_text[32];
    // The return value distinguishes three cases: a negative value means too long, 0 means absent,
    // and a positive value means present.
    int has_memo = json_read_bounded_string(body, "memo", memo, sizeof memo, 2000);
    if (has_memo < 0) return api_set_error(resp, 400, "Descriptions must be 2000 characters or fewer");
    int has_reference = json_read_bounded_string(body, "reference", reference, sizeof reference, 500);
    if (has_reference < 0) return api_set_error(resp, 400, "References must be 500 characters or fewer");
    // Date, amount and payee are read as text so that presence can be told apart from zero. An
    // empty name_id string is how a caller clears the payee.
    bool has_date = json_read_string(body, "date", date_text, sizeof date_text);
    bool has_amount = json_read_string(body, "amount_cents", amount_text, sizeof amount_text);
    bool has_name = json_read_string(body, "name_id", name_text, sizeof name_text);
    bool clear_suggestion = json_read_bool(body, "clear_suggestion", 0) == 1;
    bool clear_review = json_read_bool(body, "clear_review", 0) == 1;
    // strtoll turns non-numeric text into 0, so for the payee such text also counts as a clear,
    // through the name_id == 0 test below.
    int64_t date = has_date ? strtoll(date_text, nullptr, 10) : 0;
    int64_t amount = has_amount ? strtoll(amount_text, nullptr, 10) : 0;
    int64_t name_id = has_name ? strtoll(name_text, nullptr, 10) : 0;
    if (has_date && !tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");

    if (!active(tx)) return api_set_error(resp, 404, "not found");
    std::vector<SplitRow> splits = load_splits(tx);
    // The ordinary lock is always checked. The stricter lock is asked for as well only when the
    // amount really differs from the first split's current amount.
    if (const char* lock = document_lock(tx, false)) return api_set_error(resp, 409, lock);
    if (has_amount && !splits.empty() && amount != splits[0].amount)
        if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    if (has_amount) {
        if (amount == kMinAmount) return api_set_error(resp, 400, "amount_cents is outside the supported range");
        if (db_scalar_int("SELECT transfer_id IS NOT NULL FROM transactions WHERE id=?", tx, 0))
            return api_set_error(resp, 409, "Unlink this transfer before changing its amount");
        // This check also rejects a transaction with no splits, so the splits[0] and splits[1]
        // reads further down always find two rows.
        if (splits.size() != 2)
            return api_set_error(resp, 400,
                                 "Cannot change the total amount of a multi-split transaction directly; edit its "
                                 "splits instead");
    }
    // Reconciliation state and the before-state are captured outside the transaction, so they
    // reflect the rows before any update below.
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    TxState before = load_tx_state(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");

    // A payee being cleared takes back the category it had suggested.
    int64_t revert_split = 0;
    bool clearing_name = has_name && (name_text[0] == '\0' || name_id == 0);
    // rfind with position 0 is a prefix test. Only an unreviewed transaction whose reviewed_by
    // begins with "name:" has its category reset when the payee is cleared.
    if (clearing_name && !before.reviewed && before.reviewed_by.rfind("name:", 0) == 0) {
        // The split to reset is the lowest-id split on an income, expense or equity account; 0
        // means there is nothing to revert.
        revert_split = db_scalar_int(
            "SELECT COALESCE((SELECT s.id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? AND "
            "a.type IN ('income','expense','equity') ORDER BY s.id LIMIT 1),0)",
            tx, 0);
    }
    {
        // The no-op id=id gives every optional clause a leading comma to follow. With no fields
        // present, the update changes nothing but still runs.
        std::string sql = "UPDATE transactions SET id=id";
        if (has_memo > 0) sql += ",memo=:memo";
        if (has_date) sql += ",date=:date";
        if (has_reference > 0) sql += ",reference=:ref";
        if (clear_suggestion) sql += ",reviewed_by=''";
        if (clear_review) sql += ",reviewed_at=NULL";
        sql += " WHERE id=:id";
        Stmt st(db_conn(), sql.c_str());
        sqlite3_stmt* s = st.get();
        // sqlite3_bind_parameter_index returns 0 for a name not in the built SQL, so only the
        // clauses that were appended get bound.
        if (int i = sqlite3_bind_parameter_index(s, ":memo")) st.bind(i, memo);
        if (int i = sqlite3_bind_parameter_index(s, ":date")) st.bind(i, date);
        if (int i = sqlite3_bind_parameter_index(s, ":ref")) st.bind(i, reference);
        st.bind(sqlite3_bind_parameter_index(s, ":id"), tx);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
    }
    if (has_name) {
        // Setting or clearing the payee also marks the name as reviewed. categorize_transaction
        // then re-derives categories for the new payee.
        Stmt st(db_conn(), clearing_name ? "UPDATE transactions SET name_id=NULL, name_reviewed=1 WHERE id=?"
                                         : "UPDATE transactions SET name_id=?, name_reviewed=1 WHERE id=?");
        if (clearing_name) st.bind(1, tx); else st.bind(1, name_id).bind(2, tx);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            // A failure here is reported as a bad reference with 400, not as a server error.
            return api_set_error(resp, 400, "invalid transaction reference");
        }
        categorize_transaction(tx);
    }
    if (has_amount) {
        // The money split is the one on a balance-sheet account that is not a transfer split.
        bool second_is_money = (splits[0].transfer || !balance_sheet(splits[0].account_type)) && !splits[1].transfer &&
                               balance_sheet(splits[1].account_type);
        const SplitRow& money = second_is_money ? splits[1] : splits[0];
        const SplitRow& other = second_is_money ? splits[0] : splits[1];
        Stmt a(db_conn(), "UPDATE splits SET amount_cents=? WHERE id=?");
        a.bind(1, amount).bind(2, money.id);
        a.step();
        Stmt b(db_conn(), "UPDATE splits SET amount_cents=? WHERE id=?");
        b.bind(1, -amount).bind(2, other.id);
        b.step();
    }
    if (revert_split) {
        // A reverted split on an income account moves to uncategorized income. Expense and equity
        // splits move to uncategorized expense. reviewed_by is then emptied so the suggestion mark
        // is gone.
        int64_t target = db_scalar_int("SELECT type='income' FROM accounts WHERE id=(SELECT account_id FROM splits "
                                       "WHERE id=?)",
                                       revert_split, 0)
                             ? uncat_income_id()
                             : uncat_expense_id();
        Stmt st(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
        st.bind(1, target).bind(2, revert_split);
        st.step();
        Stmt r(db_conn(), "UPDATE transactions SET reviewed_by='' WHERE id=?");
        r.bind(1, tx);
        r.step();
    }
    int64_t ev = open_operation_with_event("transaction.update", "Updated transaction", "transaction", tx);
    int o = 0;
    // The after-state is loaded only now, once every update has run, so the diff covers payee
    // recategorization and the revert as well.
    record_tx_diff(ev, tx, before, load_tx_state(tx), o);
    record_split_diff(ev, splits, o);
    recon_apply_consequences(ev, tx, captured, true, o);
    // If no differences were recorded, o is still 0 and the empty audit operation is discarded
    // instead of being given an undo version.
    if (o > 0)
        set_undo_version_by_event(ev, 1);
    else
        discard_empty_operation(operation_of(ev));
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // The category reported back is the first non-transfer split off the balance sheet, or 0 if
    // there is none. It is read after the commit, so it includes any recategorization.
    int64_t category = db_scalar_int(
        "SELECT COALESCE((SELECT s.account_id FROM splits s JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? AND "
        "s.is_transfer_split=0 AND a.type NOT IN ('asset','liability') ORDER BY s.id LIMIT 1),0)",
        tx, 0);
    api_reset(resp, 200);
    api_appendf(resp, "{\"ok\":true,\"category_account_id\":%lld,\"reviewed_by\":", static_cast<long long>(category));
    api_append_json_string(resp, load_tx_state(tx).reviewed_by.c_str());
    api_append_raw(resp, "}");
}

// Deleting is a soft delete that stamps deleted_at. It needs the stricter document lock and
// unlinks any transfer under the same audit operation.
void delete_transaction(int64_t tx, ApiResponse& resp) {
    if (!active(tx)) return api_set_error(resp, 404, "not found");
    if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t ev = append_action_log("tx_delete", "transaction", tx, tx, 0, nullptr, nullptr, "Deleted transaction");
    transfer_unlink_on_delete(operation_of(ev), tx);
    Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? RETURNING deleted_at");
    st.bind(1, tx);
    // RETURNING hands back the stamp just written. No row means the update did not apply, so
    // everything rolls back.
    if (!st.row()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    std::string at = to_text(st.col_int(0));
    // The remaining steps are drained so the UPDATE statement finishes before the audit rows are
    // written.
    while (st.row()) {
    }
    int o = 0;
    record_change(ev, "transaction", tx, "deleted_at", nullptr, at.c_str(), o++);
    recon_apply_consequences(ev, tx, captured, true, o);
    set_undo_version_by_event(ev, 1);
    api_txn_commit_ok(resp);
}

// Marks the transaction reviewed as "manual", and can optionally set the payee and move every
// category split to one account. With is_transfer, those splits become transfer splits and the
// type becomes "transfer".
void review_transaction(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    if (!active(tx)) return api_set_error(resp, 404, "not found");
    bool is_transfer = json_read_bool(body, "is_transfer", 0) == 1;
    // The stricter lock is required only when the review turns the transaction into a transfer.
    if (const char* lock = document_lock(tx, is_transfer)) return api_set_error(resp, 409, lock);
    int64_t account = json_read_int(body, "account_id", 0);
    int64_t payee = json_read_int(body, "name_id", 0);
    TxState before = load_tx_state(tx);
    // approve_payee with no explicit name_id confirms the payee already on the transaction, if it
    // has one.
    if (!payee && json_read_bool(body, "approve_payee", 0) == 1 && before.has_name) payee = before.name_id;
    std::vector<int64_t> categorizable;
    std::vector<SplitRow> splits = load_splits(tx);
    std::vector<ReconciledSplit> captured;
    // Only non-transfer splits off the balance sheet are reassigned. Reconciliation state is
    // captured only in that case, so otherwise recon_apply_consequences receives an empty list.
    if (account) {
        for (const SplitRow& s : splits)
            if (!s.transfer && !balance_sheet(s.account_type)) categorizable.push_back(s.id);
        captured = recon_capture(tx);
    }
    std::string type_before =
        [&] { Stmt st(db_conn(), "SELECT tx_type FROM transactions WHERE id=?"); st.bind(1, tx); return st.row() ? std::string(st.col_text(0)) : std::string(); }();
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    {
        Stmt st(db_conn(), payee ? "UPDATE transactions SET name_reviewed=1, name_id=?, reviewed_at=strftime('%s','now'),"
                                   "reviewed_by='manual' WHERE id=?"
                                 : "UPDATE transactions SET reviewed_at=strftime('%s','now'),reviewed_by='manual' "
                                   "WHERE id=?");
        // The bind positions shift because the payee form has one more parameter.
        if (payee) st.bind(1, payee).bind(2, tx); else st.bind(1, tx);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 400, "invalid transaction reference");
        }
    }
    std::vector<std::pair<int64_t, bool>> transfer_before;
    if (account) {
        for (int64_t s : categorizable) {
            Stmt st(db_conn(), is_transfer ? "UPDATE splits SET account_id=?, is_transfer_split=1 WHERE id=?"
                                           : "UPDATE splits SET account_id=? WHERE id=?");
            st.bind(1, account).bind(2, s);
            if (st.step() != SQLITE_DONE) {
                api_txn_rollback();
                return api_set_error(resp, 500, "db error");
            }
        }
        if (is_transfer) {
            Stmt st(db_conn(), "UPDATE transactions SET tx_type='transfer' WHERE id=?");
            st.bind(1, tx);
            st.step();
        }
    }
    int64_t ev = open_operation_with_event("transaction.review", "Reviewed transaction", "transaction", tx);
    int o = 0;
    TxState after = load_tx_state(tx);
    record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, after.reviewed,
               after.reviewed_at, o);
    record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
    record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, after.has_name, after.name_id, o);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed, o);
    // Every split from the snapshot is diffed, not only the reassigned ones. Unchanged values are
    // passed to record_int_change like changed ones.
    for (const SplitRow& s : splits) {
        Stmt st(db_conn(), "SELECT account_id,is_transfer_split FROM splits WHERE id=?");
        st.bind(1, s.id);
        if (!st.row()) continue;
        record_int_change(ev, "split", s.id, "account_id", true, s.account_id, true, st.col_int(0), o);
        record_int_change(ev, "split", s.id, "is_transfer_split", true, s.transfer, true, st.col_int(1), o);
    }
    {
        Stmt st(db_conn(), "SELECT tx_type FROM transactions WHERE id=?");
        st.bind(1, tx);
        if (st.row()) record_tx_text(ev, tx, "tx_type", type_before, st.col_text(0), o);
    }
    recon_apply_consequences(ev, tx, captured, true, o);
    if (o > 0)
        set_undo_version_by_event(ev, 1);
    else
        discard_empty_operation(operation_of(ev));
    api_txn_commit_ok(resp);
}

// Confirms the current payee and, when one exists, re-runs categorization. Every split move that
// results is recorded, and if nothing changed the audit operation is dropped. Unlike the other
// handlers, it checks the lock before existence.
void review_name(int64_t tx, ApiResponse& resp) {
    if (const char* lock = document_lock(tx, false)) return api_set_error(resp, 409, lock);
    if (!active(tx)) return api_set_error(resp, 404, "not found");
    TxState before = load_tx_state(tx);
    // Every split: re-categorizing may move any of them, and each move is recorded.
    std::vector<SplitRow> splits = load_splits(tx, -1);
    std::vector<ReconciledSplit> captured = recon_capture(tx);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    {
        Stmt st(db_conn(), "UPDATE transactions SET name_reviewed=1 WHERE id=?");
        st.bind(1, tx);
        if (st.step() != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, 500, "db error");
        }
    }
    // Without a payee there is nothing to categorize from, so only the name_reviewed flag changes.
    if (before.has_name && categorize_transaction(tx) < 0) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    int64_t ev = open_operation_with_event("transaction.review_name", "Reviewed payee", "transaction", tx);
    int o = 0;
    TxState after = load_tx_state(tx);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, after.name_reviewed, o);
    record_tx_text(ev, tx, "reviewed_by", before.reviewed_by, after.reviewed_by, o);
    for (const SplitRow& s : splits) {
        Stmt cur(db_conn(), "SELECT account_id FROM splits WHERE id=?");
        cur.bind(1, s.id);
        if (cur.row()) record_int_change(ev, "split", s.id, "account_id", true, s.account_id, true, cur.col_int(0), o);
    }
    recon_apply_consequences(ev, tx, captured, true, o);
    if (o > 0)
        set_undo_version_by_event(ev, 1);
    else
        discard_empty_operation(operation_of(ev));
    api_txn_commit_ok(resp);
}

}  // namespace

// Dates are YYYYMMDD integers between 19000101 and 29991231. The digits are split and the day
// checked against the month's length. A month 02, day 29 value passes only in leap years: 2000
// qualifies, but 1900 does not because it is divisible by 100 and not by 400.
bool tx_date_valid(int64_t date) {
    if (date < 19000101 || date > 29991231) return false;
    int y = static_cast<int>(date / 10000), m = static_cast<int>(date / 100 % 100), d = static_cast<int>(date % 100);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Converts YYYYMMDD to a day count in which the Unix epoch day is 0, so date differences become
// subtraction. The input is assumed to be a valid date.
int64_t date_day_number(int64_t yyyymmdd) {
    int64_t y = yyyymmdd / 10000, m = yyyymmdd / 100 % 100, d = yyyymmdd % 100;
    // January and February are counted as the end of the previous year, so the leap day falls last
    // in the shifted year.
    y -= m <= 2;
    // Years are grouped in 400-year eras of 146097 days. The y - 399 adjustment makes the division
    // round down for negative years.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // The day of the year is counted from March. Month 3 starts at day 0, and month 4 starts at
    // (153*1+2)/5 = 31.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Each year of the era adds 365 days plus one leap day every 4 years, minus one every 100.
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is subtracted so that the epoch day comes out as 0. For example, the first of March
    // of that year traces to 59.
    return era * 146097 + doe - 719468;
}

// Inverse of date_day_number: it turns a day count back into YYYYMMDD, so converting a valid date
// there and back returns the same value.
int64_t date_from_day_number(int64_t z) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Removes the leap days accumulated within the era before dividing by 365, giving the year
    // within the era, from 0 to 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index counted from March, where 0 is March and 10 is January. It is mapped back to 1
    // to 12 below, and the year is increased for January and February.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp + (mp < 10 ? 3 : -9);
    return (y + (m <= 2)) * 10000 + m * 100 + d;
}

// Routes /api/transactions. The collection and the count, ids and bulk paths are tried first, then
// an id is parsed and the rest of the path picks the action. A path matching none of them gets
// 404, and a known path with the wrong method gets 405.
void transactions_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/transactions";
    const char* path = req.path;
    if (strcmp(path, prefix) == 0) {
        if (api_is_get(req)) return register_list(register_filter_from_query(req.query), resp);
        if (api_is_post(req)) return create_transaction(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(path, "/api/transactions/count") == 0) {
        if (api_is_get(req)) return register_count(register_filter_from_query(req.query), resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(path, "/api/transactions/ids") == 0) {
        if (api_is_get(req)) return register_ids(register_filter_from_query(req.query), resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    // When bulk_route handles the request it returns true and routing stops; otherwise the path is
    // parsed as an id.
    if (bulk_route(req, resp)) return;
    int64_t tx = path_read_id(path, prefix);
    if (!tx) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(path, prefix);
    if (!rest[0]) {
        if (api_is_get(req)) {
            api_reset(resp, 200);
            // append_transaction_row returns false for an unknown id, and the response is then
            // replaced by a 404.
            if (!append_transaction_row(resp, tx)) api_set_error(resp, 404, "transaction not found");
            return;
        }
        if (api_is_patch(req)) return patch_transaction(tx, req, resp);
        if (api_is_delete(req)) return delete_transaction(tx, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/offset") == 0) {
        if (api_is_get(req)) return register_offset(register_filter_from_query(req.query), tx, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/splits") == 0) {
        if (api_is_post(req)) return add_split(tx, req, resp);
        if (api_is_put(req)) return replace_splits(tx, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/review") == 0) {
        if (api_is_put(req)) return review_transaction(tx, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/review-name") == 0) {
        if (api_is_put(req)) return review_name(tx, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/transfer") == 0) {
        if (api_is_patch(req)) return patch_transfer(tx, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/remove-transfer") == 0) {
        if (api_is_post(req)) return remove_transfer(tx, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/link-candidates") == 0) {
        if (api_is_get(req)) return link_candidates(tx, req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
