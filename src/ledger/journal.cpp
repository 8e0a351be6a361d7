// Manual journal entries (/api/journal): a transaction entered line by line,
// on any accounts, as an accountant writes it.

#include "ledger/journal.h"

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
#include "ledger/transactions.h"

namespace kesta {

namespace {

// Upper bound on kept split lines. A request that would add one more line is rejected as a whole.
constexpr size_t kMaxLines = 4096;

// One kept split line. Lines are copied out of the request so every check finishes before any
// database write.
struct Line {
    int64_t account_id, amount;
    std::string memo;
};

// SQLite extended result codes carry the primary code in the low byte, so this matches every
// constraint variant, not only the plain code.
bool is_constraint(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace

// Validates the whole body first. It then inserts the transaction and its splits, writes the audit
// trail and commits, all inside one database transaction. Any failure after begin rolls everything
// back.
void journal_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
    const char* body = api_body_text(req);
    // Each memo buffer holds 2000 characters at up to four bytes each plus a terminator, matching
    // the limit passed to the bounded reader.
    char memo[8001], tx_type[16];
    if (json_read_bounded_string(body, "memo", memo, sizeof memo, 2000) < 0)
        return api_set_error(resp, 400, "Descriptions must be 2000 characters or fewer");
    int64_t date = json_read_int(body, "date", 0);
    if (!date) return api_set_error(resp, 400, "date required");
    if (!tx_date_valid(date)) return api_set_error(resp, 400, "invalid date");
    int64_t name_id = json_read_int(body, "name_id", 0);
    bool cut = false;
    // A missing or empty tx_type falls back to journal. A value too long for the buffer sets cut
    // and is rejected below rather than accepted truncated.
    if (!json_read_string(body, "tx_type", tx_type, sizeof tx_type, &cut) || !tx_type[0])
        strcpy(tx_type, "journal");
    if (cut || (strcmp(tx_type, "expense") != 0 && strcmp(tx_type, "income") != 0 &&
                strcmp(tx_type, "journal") != 0 && strcmp(tx_type, "transfer") != 0))
        return api_set_error(resp, 400, "invalid tx_type");
    JsonObjectArray it;
    if (!json_array_open(it, body, "splits", SIZE_MAX))
        return api_set_error(resp, 400, "splits array required");
    std::vector<Line> lines;
    std::string elem;
    int64_t sum = 0;
    bool uncategorized = false;
    while (json_array_next(it, elem)) {
        const char* e = elem.c_str();
        char line_memo[8001];
        if (json_read_bounded_string(e, "memo", line_memo, sizeof line_memo, 2000) < 0)
            return api_set_error(resp, 400, "Split memos must be 2000 characters or fewer");
        int64_t amount = json_read_int(e, "amount_cents", 0);
        if (amount == INT64_MIN) return api_set_error(resp, 400, "amount_cents is outside the supported range");
        int64_t account = json_read_int(e, "account_id", 0);
        // Lines without an account_id are dropped silently after their memo check. Their amounts
        // do not count toward the zero-sum rule or the line limit.
        if (!account) continue;
        if (lines.size() == kMaxLines) return api_set_error(resp, 400, "Journal entries cannot exceed 4096 split lines");
        // Each add is checked for overflow, so the total never wraps. For example, lines of 500
        // and -500 end with sum at 0, which passes the check below.
        if (__builtin_add_overflow(sum, amount, &sum))
            return api_set_error(resp, 400, "split total is outside the supported range");
        // A line on the uncategorized expense or income account marks the entry unreviewed.
        // reviewed_at then stays NULL and reviewed_by empty, instead of the current time and
        // manual.
        uncategorized |= account == uncat_expense_id() || account == uncat_income_id();
        lines.push_back({account, amount, line_memo});
    }
    // Counted after account-less lines were dropped, so three splits where one has no account
    // still pass with two.
    if (lines.size() < 2) return api_set_error(resp, 400, "at least 2 splits required");
    if (sum != 0) return api_set_error(resp, 400, "splits must sum to zero");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    int64_t tx = 0;
    {
        // Parameters 5 and 6 carry the same uncategorized flag, so both CASE columns switch
        // together. name_reviewed is always 1.
        Stmt st(db_conn(),
                "INSERT INTO transactions(date,memo,tx_type,name_id,name_reviewed,reviewed_at,reviewed_by) "
                "VALUES(?,?,?,?,1,CASE WHEN ? THEN NULL ELSE strftime('%s','now') END,"
                "CASE WHEN ? THEN '' ELSE 'manual' END)");
        st.bind(1, date).bind(2, memo).bind(3, tx_type);
        if (name_id) st.bind(4, name_id); else st.bind_null(4);
        st.bind(5, uncategorized ? 1 : 0).bind(6, uncategorized ? 1 : 0);
        int rc = st.step();
        if (rc != SQLITE_DONE) {
            api_txn_rollback();
            // A constraint failure is reported as a client error (400), anything else as a server
            // error (500).
            return api_set_error(resp, is_constraint(rc) ? 400 : 500,
                                 is_constraint(rc) ? "invalid journal reference" : "db error");
        }
        tx = sqlite3_last_insert_rowid(db_conn());
    }
    // Split row ids in the same order as lines, so the audit loop can pair each id with its line
    // by index.
    std::vector<int64_t> ids;
    for (const Line& l : lines) {
        Stmt st(db_conn(), "INSERT INTO splits(tx_id,account_id,amount_cents,memo) VALUES(?,?,?,?)");
        st.bind(1, tx).bind(2, l.account_id).bind(3, l.amount).bind(4, l.memo.c_str());
        int rc = st.step();
        if (rc != SQLITE_DONE) {
            api_txn_rollback();
            return api_set_error(resp, is_constraint(rc) ? 400 : 500,
                                 is_constraint(rc) ? "split account not found" : "db error");
        }
        ids.push_back(sqlite3_last_insert_rowid(db_conn()));
    }
    // Each field is recorded as going from unset to its stored value, in one event with ascending
    // ordinals o. name_id is recorded only when given, and reviewed_at only when it was set.
    int64_t ev = open_operation_with_event("journal.create", "Created manual journal entry", "transaction", tx);
    int o = 0;
    std::string d = std::to_string(date), n = std::to_string(name_id);
    record_change(ev, "transaction", tx, "exists", "0", "1", o++);
    record_change(ev, "transaction", tx, "date", nullptr, d.c_str(), o++);
    record_change(ev, "transaction", tx, "memo", nullptr, memo, o++);
    record_change(ev, "transaction", tx, "tx_type", nullptr, tx_type, o++);
    if (name_id) record_change(ev, "transaction", tx, "name_id", nullptr, n.c_str(), o++);
    record_change(ev, "transaction", tx, "name_reviewed", nullptr, "1", o++);
    if (!uncategorized) {
        // reviewed_at was computed by SQLite's clock at insert, so it is read back to record the
        // exact stored value.
        std::string at = std::to_string(db_scalar_int("SELECT reviewed_at FROM transactions WHERE id=?", tx, 0));
        record_change(ev, "transaction", tx, "reviewed_at", nullptr, at.c_str(), o++);
    }
    record_change(ev, "transaction", tx, "reviewed_by", nullptr, uncategorized ? "" : "manual", o++);
    for (size_t i = 0; i < lines.size(); i++) {
        std::string a = std::to_string(lines[i].account_id), m = std::to_string(lines[i].amount);
        record_change(ev, "split", ids[i], "exists", "0", "1", o++);
        record_change(ev, "split", ids[i], "account_id", nullptr, a.c_str(), o++);
        record_change(ev, "split", ids[i], "amount_cents", nullptr, m.c_str(), o++);
        record_change(ev, "split", ids[i], "memo", nullptr, lines[i].memo.c_str(), o++);
        record_change(ev, "split", ids[i], "cleared", nullptr, "0", o++);
        record_change(ev, "split", ids[i], "is_transfer_split", nullptr, "0", o++);
    }
    set_undo_version_by_event(ev, 1);
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // The reply echoes the stored header. name_id is 0 rather than null when none was given, and
    // split_count counts only kept lines.
    api_reset(resp, 201);
    api_appendf(resp, "{\"id\":%lld,\"date\":%lld,\"memo\":", static_cast<long long>(tx), static_cast<long long>(date));
    api_append_json_string(resp, memo);
    api_append_raw(resp, ",\"tx_type\":");
    api_append_json_string(resp, tx_type);
    api_appendf(resp, ",\"name_id\":%lld,\"split_count\":%d}", static_cast<long long>(name_id),
                static_cast<int>(lines.size()));
}

}  // namespace kesta
