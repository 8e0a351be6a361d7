// The reconcile session (GET /api/accounts/{id}/reconcile): what the user
// ticks off against a statement. A new session lists the account's unstamped
// splits; reopening a reconciliation lists its stamped splits as well. Only
// active transactions count, so a deleted or still-pending transaction never
// appears in the list nor in the cleared sum.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "recon/recon_routes.h"
#include "recon/stamp.h"

namespace kesta {

namespace {

constexpr int64_t kNoLimit = 20991231;

struct SessionRow {
    int64_t date, tx, split, amount;
    size_t memo_at, memo_len;  // in the memo arena
    bool cleared;
};

// Appends "text" followed by the decimal value.
void append_number(ApiResponse& resp, const char* text, int64_t value) {
    char buf[48];
    size_t n = strlen(text);
    memcpy(buf, text, n);
    n = static_cast<size_t>(std::to_chars(buf + n, buf + sizeof buf, value).ptr - buf);
    api_append_raw(resp, buf, n);
}

// The session's splits grouped under their transactions, in transaction date,
// transaction id and split id order. The rows come in index order (the
// unstamped splits through the (account_id, reconciliation_id) index, then
// with rec the stamped ones) and are sorted here: a sort of small fixed rows
// costs less than SQLite's sorter carrying every memo along.
void append_session_splits(ApiResponse& resp, int64_t account, int64_t rec, int64_t to) {
    std::vector<SessionRow> rows;
    std::string memos;
    Stmt st(db_conn(),
            "SELECT t.date,t.id,s.id,s.amount_cents,s.cleared,t.memo FROM splits s "
            "CROSS JOIN active_transactions t ON t.id=s.tx_id WHERE s.account_id=?1 AND s.reconciliation_id IS NULL "
            "AND t.date<=?3 UNION ALL "
            "SELECT t.date,t.id,s.id,s.amount_cents,s.cleared,t.memo FROM splits s "
            "CROSS JOIN active_transactions t ON t.id=s.tx_id WHERE ?2<>0 AND s.account_id=?1 AND s.reconciliation_id=?2 "
            "AND t.date<=?3");
    st.bind(1, account).bind(2, rec).bind(3, to);
    int64_t last_tx = 0;
    size_t last_at = 0, last_len = 0;
    while (st.row()) {
        SessionRow r{st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3), 0, 0, st.col_int(4) != 0};
        if (r.tx != last_tx) {  // splits of one transaction share its memo
            const char* memo = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 5));
            last_len = static_cast<size_t>(sqlite3_column_bytes(st.get(), 5));
            last_at = memos.size();
            if (memo) memos.append(memo, last_len);
            last_tx = r.tx;
        }
        r.memo_at = last_at;
        r.memo_len = last_len;
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
        if (a.date != b.date) return a.date < b.date;
        if (a.tx != b.tx) return a.tx < b.tx;
        return a.split < b.split;
    });
    int64_t current = 0;
    for (const SessionRow& r : rows) {
        if (r.tx != current) {
            append_number(resp, current ? "]},{\"id\":" : "{\"id\":", r.tx);
            append_number(resp, ",\"date\":", r.date);
            api_append_raw(resp, ",\"memo\":");
            api_append_json_string(resp, memos.data() + r.memo_at, r.memo_len);
            api_append_raw(resp, ",\"splits\":[");
            append_number(resp, "{\"id\":", r.split);
            current = r.tx;
        } else {
            append_number(resp, ",{\"id\":", r.split);
        }
        append_number(resp, ",\"amount_cents\":", r.amount);
        api_append_raw(resp, r.cleared ? ",\"cleared\":1}" : ",\"cleared\":0}");
    }
    if (current) api_append_raw(resp, "]}");
}

}  // namespace

void account_reconcile_route(int64_t account, const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
    int64_t to = query_read_int(req.query, "to", kNoLimit);
    if (to <= 0) to = kNoLimit;
    int64_t rec = query_read_int(req.query, "reconciliation_id", 0);
    if (rec < 0) rec = 0;
    bool summary = query_read_int(req.query, "summary", 0) != 0;
    if (!db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 404, "account not found");
    if (rec) {
        Stmt st(db_conn(), "SELECT account_id FROM reconciliations WHERE id=?");
        st.bind(1, rec);
        if (!st.row() || st.col_int(0) != account) return api_set_error(resp, 404, "not found");
    }
    int64_t cleared = 0;
    if (!recon_cleared_sum(account, rec, to, &cleared))
        return api_set_error(resp, 400, "Cleared transactions balance overflow");
    api_reset(resp, 200);
    api_appendf(resp, "{\"opening_balance_cents\":%lld,\"session_cleared\":%lld,\"splits\":[",
                static_cast<long long>(recon_opening_balance(account, rec)), static_cast<long long>(cleared));
    if (!summary) append_session_splits(resp, account, rec, to);
    api_append_raw(resp, "]}");
}

}  // namespace kesta
