// Register query: filters to SQL, date-ordered paging, running balance, and
// the transaction rows. A page costs a fixed number of queries: one for the
// rows, one for all their splits, and at most two for the running balance.

#include "ledger/register.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/json_read.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "ledger/register_index.h"
#include "reports/cash_view.h"

namespace kesta {

namespace {

// Each list parameter (account_id, name, category) keeps at most this many ids, since read_list
// sizes its stack buffer with it.
constexpr size_t kMaxIds = 64;
// Longest search text kept; register_filter_from_query reads it into a buffer one byte larger for
// the terminator.
constexpr size_t kSearchMax = 127;

using BindValue = std::variant<int64_t, std::string>;

// A WHERE clause built one condition at a time, with the values for its ? placeholders in the
// order they appear; only the search filter binds a value, and every other condition writes its
// integers straight into the text.
struct Where {
    std::string sql;  // " WHERE ..." or ""
    std::vector<BindValue> binds;
    // The first condition opens the clause and each later one is joined with AND, so a condition
    // that contains OR must carry its own parentheses, as the name, uncategorized and kind
    // conditions do.
    void add(const std::string& condition) {
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += condition;
    }
};

// Formats ids as an SQL list, e.g. {3,7} gives "(3,7)"; an empty vector would give "()", so
// callers here only pass non-empty lists.
std::string id_list(const std::vector<int64_t>& ids) {
    std::string s = "(";
    for (size_t i = 0; i < ids.size(); i++) s += (i ? "," : "") + std::to_string(ids[i]);
    return s + ")";
}

// The count the reader returns bounds the copy, so the vector holds only the ids actually written
// into buf.
std::vector<int64_t> read_list(const char* query, const char* name) {
    int64_t buf[kMaxIds];
    size_t n = query_read_int_list(query, name, buf, kMaxIds);
    return std::vector<int64_t>(buf, buf + n);
}

// A flag is set when the parameter is present and non-empty and is neither "0" nor "false", so
// "uncategorized=1" or "=yes" set it while "=0" or an empty value do not.
bool flag(const char* query, const char* name) {
    char v[8];
    return query_read_string(query, name, v, sizeof v) && v[0] && strcmp(v, "0") != 0 && strcmp(v, "false") != 0;
}

// Document and payment types, which the kind filters classify by the account types of their splits
// rather than by tx_type alone.
const char* kDocTypes = "'bill','bill_payment','invoice','payment','deposit','credit_memo','credit_apply','credit_refund'";

// Transactions that touch a large share of the books are found fastest by
// walking transactions in date order; a few are found fastest from the split index.
bool dense(const std::vector<int64_t>& accounts) {
    // The highest transaction id approximates the number of transactions without counting the
    // table.
    int64_t total = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM transactions", 0);
    // An eighth of that plus one, e.g. a highest id of 8000 gives 1001; the inner LIMIT stops the
    // count there, so the check never reads more than probe splits.
    int64_t probe = total / 8 + 1;
    std::string sql = "SELECT COUNT(*) FROM (SELECT 1 FROM splits WHERE account_id IN " + id_list(accounts) +
                      " LIMIT " + std::to_string(probe) + ")";
    // Dense when the accounts have at least probe splits, roughly one per eight transactions; the
    // LIMIT keeps the count from ever exceeding probe.
    return db_scalar_int(sql.c_str(), 0) >= probe;
}

// Each set field adds one condition, and a zero integer, an empty list or an empty string means no
// filter. The category and kind conditions read the basis split source; the account, name,
// reconciliation, cleared and amount conditions always read splits.
Where build_where(const RegisterFilter& f) {
    Where w;
    const char* source = register_split_source(f);
    if (!f.accounts.empty()) {
        std::string ids = id_list(f.accounts);
        // Dense accounts get a per-transaction EXISTS probe checked while walking transactions;
        // sparse ones get the set of their transaction ids read from the split index.
        if (dense(f.accounts))
            // The unary + keeps the planner on the split index by transaction.
            w.add("EXISTS (SELECT 1 FROM splits fa WHERE fa.tx_id=t.id AND +fa.account_id IN " + ids + ")");
        else
            w.add("t.id IN (SELECT DISTINCT tx_id FROM splits WHERE account_id IN " + ids + ")");
    }
    // A name matches either the transaction's own payee or the name on any of its splits.
    if (!f.names.empty()) {
        std::string ids = id_list(f.names);
        w.add("(t.name_id IN " + ids + " OR t.id IN (SELECT tx_id FROM splits WHERE name_id IN " + ids + "))");
    }
    if (!f.categories.empty())
        w.add(std::string("t.id IN (SELECT DISTINCT tx_id FROM ") + source + " WHERE account_id IN " +
              id_list(f.categories) + ")");
    // Zero means unbounded on either side, so a bound at date 0 cannot be asked for.
    if (f.from) w.add("t.date>=" + std::to_string(f.from));
    if (f.to) w.add("t.date<=" + std::to_string(f.to));
    // The same test as uncategorized_condition: a split on either uncategorized account, or a
    // rule, name or map suggestion that has not been reviewed yet.
    if (f.uncategorized) {
        std::string uncat = "(" + std::to_string(uncat_expense_id()) + "," + std::to_string(uncat_income_id()) + ")";
        w.add("(EXISTS (SELECT 1 FROM splits us WHERE us.tx_id=t.id AND us.account_id IN " + uncat +
              ") OR (t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
              "t.reviewed_by LIKE 'map:%')))");
    }
    if (f.unreviewed) w.add("t.name_reviewed=0");
    // Reconciliation filters need accounts. With a reconciliation id, a transaction matches when
    // one of its splits on those accounts is in that reconciliation, or also unreconciled when
    // both are set; unreconciled alone drops transactions with any reconciled split on the
    // accounts.
    if (!f.accounts.empty() && (f.reconciliation_id || f.unreconciled)) {
        std::string ids = id_list(f.accounts);
        if (f.reconciliation_id) {
            std::string rec = std::to_string(f.reconciliation_id);
            w.add("EXISTS (SELECT 1 FROM splits rs WHERE rs.tx_id=t.id AND rs.account_id IN " + ids +
                  " AND (rs.reconciliation_id=" + rec + (f.unreconciled ? " OR rs.reconciliation_id IS NULL" : "") +
                  "))");
        } else {
            w.add("NOT EXISTS (SELECT 1 FROM splits WHERE tx_id=t.id AND account_id IN " + ids +
                  " AND reconciliation_id IS NOT NULL)");
        }
    }
    // The search text is bound, not written into the SQL, and wrapped in % so it matches anywhere
    // in the memo.
    if (!f.search.empty()) {
        w.add("t.memo LIKE ?");
        w.binds.emplace_back("%" + f.search + "%");
    }
    // Chosen kinds are ORed inside "(0 ...)": the leading false lets every branch start with " OR
    // ", and only the chosen kinds can match.
    if (f.expenses || f.incomes || f.transfers || f.journals) {
        // True when the transaction has a split in the basis source on an account whose type is in
        // the given list.
        auto has = [source](const char* types) {
            return std::string("EXISTS (SELECT 1 FROM ") + source +
                   " ks JOIN accounts ka ON ka.id=ks.account_id WHERE ks.tx_id=t.id AND ka.type IN (" + types + "))";
        };
        std::string docs = std::string("t.tx_type IN (") + kDocTypes + ")";
        std::string kind = "(0";
        // Expenses: an expense-typed transaction with an income or expense split, or a document
        // with an expense split.
        if (f.expenses)
            kind += " OR (t.tx_type='expense' AND " + has("'income','expense'") + ") OR (" + docs + " AND " +
                    has("'expense'") + ")";
        // Incomes mirror expenses, with income in place of expense.
        if (f.incomes)
            kind += " OR (t.tx_type='income' AND " + has("'income','expense'") + ") OR (" + docs + " AND " +
                    has("'income'") + ")";
        // Transfers also take expense, income and document transactions whose splits touch no
        // income or expense account.
        if (f.transfers)
            kind += " OR t.tx_type='transfer' OR ((t.tx_type IN ('expense','income') OR " + docs + ") AND NOT " +
                    has("'income','expense'") + ")";
        if (f.journals) kind += " OR t.tx_type='journal'";
        w.add(kind + ")");
    }
    // Suggested: an unreviewed rule, name or map suggestion, or a payee set but not yet reviewed.
    const char* suggestion =
        "((t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
        "t.reviewed_by LIKE 'map:%')) OR (t.name_id IS NOT NULL AND t.name_reviewed=0))";
    // "only" keeps suggested transactions, "" or "all" adds nothing, and any other value, e.g.
    // "none", keeps the rest.
    if (f.suggested == "only")
        w.add(suggestion);
    else if (!f.suggested.empty() && f.suggested != "all")
        w.add(std::string("NOT ") + suggestion);
    // Cleared means any split of the transaction is cleared, on any account, not only the filtered
    // ones.
    const char* cleared = "EXISTS (SELECT 1 FROM splits cs WHERE cs.tx_id=t.id AND cs.cleared=1)";
    if (f.cleared == "yes")
        w.add(cleared);
    else if (!f.cleared.empty() && f.cleared != "all")
        w.add(std::string("NOT ") + cleared);
    if (f.import_id) w.add("t.import_id=" + std::to_string(f.import_id));
    // Both bounds test the same split and compare magnitudes, so with amt_min=2000 a split of
    // -2500 or 2500 matches.
    if (f.amt_min || f.amt_max) {
        std::string c = "t.id IN (SELECT tx_id FROM splits WHERE 1";
        if (f.amt_min) c += " AND ABS(amount_cents)>=" + std::to_string(f.amt_min);
        if (f.amt_max) c += " AND ABS(amount_cents)<=" + std::to_string(f.amt_max);
        w.add(c + ")");
    }
    return w;
}

// Binds the values in order starting at placeholder first (SQLite counts from 1), so the page
// query's LIMIT and OFFSET go right after them.
void bind_all(Stmt& st, const std::vector<BindValue>& binds, int first = 1) {
    int i = first;
    for (const BindValue& b : binds) {
        if (const int64_t* v = std::get_if<int64_t>(&b))
            st.bind(i++, *v);
        else
            st.bind(i++, std::get<std::string>(b).c_str());
    }
}

// extra is ANDed to the filter, or opens the clause when there is none; a statement that fails to
// prepare counts as 0 rather than reporting an error.
int64_t count_where(const Where& w, const char* extra = nullptr) {
    std::string sql = "SELECT COUNT(*) FROM active_transactions t" + w.sql;
    if (extra) sql += std::string(w.sql.empty() ? " WHERE " : " AND ") + extra;
    Stmt st(db_conn(), sql.c_str());
    if (!st) return 0;
    bind_all(st, w.binds);
    return st.row() ? st.col_int(0) : 0;
}

// Rebuilt on each call from the current uncategorized account ids; the thread_local string keeps
// the returned pointer valid until the next call on the same thread, and callers use it at once.
const char* uncategorized_condition() {
    static thread_local std::string c;
    c = "(EXISTS (SELECT 1 FROM splits us WHERE us.tx_id=t.id AND us.account_id IN (" +
        std::to_string(uncat_expense_id()) + "," + std::to_string(uncat_income_id()) +
        ")) OR (t.reviewed_at IS NULL AND (t.reviewed_by LIKE 'rule:%' OR t.reviewed_by LIKE 'name:%' OR "
        "t.reviewed_by LIKE 'map:%')))";
    return c.c_str();
}

// Cuts text to at most n bytes without splitting a UTF-8 character.
std::string cut(const char* text, size_t n) {
    // Text within n bytes is returned whole.
    size_t len = strlen(text);
    if (len <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    // The loop above steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands before a
    // lead byte, e.g. "aé" (61 C3 A9) cut at 2 sees A9, moves to 1 and keeps "a".
    return std::string(text, n);
}

// Columns are read by position, 0 to 18, in row_head, so adding or moving one means renumbering
// there. The deposit name is the payments' payee only when every payment has one and they all
// share it, else ''.
const char* kRowColumns =
    "t.id,t.date,t.memo,COALESCE(t.tx_type,'expense'),COALESCE(t.name_id,0),COALESCE(n.name,''),t.name_reviewed,"
    "t.reference,COALESCE(t.transfer_id,0),t.reviewed_at,t.reviewed_by,"
    "COALESCE((SELECT group_concat(i.number,', ') FROM invoice_payments p JOIN invoices i ON i.id=p.invoice_id "
    "WHERE p.tx_id=t.id),''),"
    "COALESCE((SELECT group_concat(b.ref,', ') FROM bill_payments p JOIN bills b ON b.id=p.bill_id "
    "WHERE p.tx_id=t.id AND b.ref<>''),''),"
    "COALESCE((SELECT c.institution_name FROM imports im JOIN bank_connections c ON c.id=im.conn_id "
    "WHERE im.id=t.import_id),''),"
    "COALESCE((SELECT im.filename FROM imports im WHERE im.id=t.import_id),''),"
    "t.deleted_at,"
    "(SELECT COUNT(*) FROM deposit_items d WHERE d.deposit_tx_id=t.id),"
    "COALESCE((SELECT CASE WHEN COUNT(*)>0 AND COUNT(pt.name_id)=COUNT(*) AND COUNT(DISTINCT pt.name_id)=1 "
    "THEN MAX(pn.name) END FROM deposit_items d JOIN transactions pt ON pt.id=d.payment_tx_id "
    "LEFT JOIN names pn ON pn.id=pt.name_id WHERE d.deposit_tx_id=t.id),''),"
    "CASE t.tx_type WHEN 'invoice' THEN COALESCE((SELECT id FROM invoices WHERE post_tx_id=t.id LIMIT 1),0) "
    "WHEN 'bill' THEN COALESCE((SELECT id FROM bills WHERE post_tx_id=t.id LIMIT 1),0) ELSE 0 END";

// head is a JSON object left open after posted_document_id; the writer appends balance_cents and
// splits and closes it. id and date key the split lookup and the running balance.
struct Row {
    std::string head;  // every member before the splits, ready to write
    int64_t id = 0, date = 0;
};

// The members before balance_cents and splits, from a row of kRowColumns.
std::string row_head(const Stmt& st, bool single, bool fresh = false) {
    // Formats into a scratch response and copies out its bytes; the object is deliberately left
    // without its closing brace.
    ApiResponse r;
    api_reset(r, 200);
    api_appendf(r, "{\"id\":%lld,\"date\":%lld,\"memo\":", static_cast<long long>(st.col_int(0)),
                static_cast<long long>(st.col_int(1)));
    api_append_json_string(r, st.col_text(2));
    api_append_raw(r, ",\"tx_type\":");
    api_append_json_string(r, st.col_text(3));
    api_appendf(r, ",\"name_id\":%lld,\"name\":", static_cast<long long>(st.col_int(4)));
    // Names, applied references and sources are cut to fixed byte lengths at UTF-8 boundaries;
    // memo, tx_type and reference are written whole.
    api_append_json_string(r, cut(st.col_text(5), 800).c_str());
    api_appendf(r, ",\"name_reviewed\":%lld,\"reference\":", static_cast<long long>(st.col_int(6)));
    api_append_json_string(r, st.col_text(7));
    api_appendf(r, ",\"transfer_id\":%lld,\"reviewed_at\":", static_cast<long long>(st.col_int(8)));
    // A fresh row reads as unreviewed: reviewed_at becomes null and reviewed_by empty whatever the
    // columns hold.
    if (st.col_null(9) || fresh) api_append_raw(r, "null"); else api_append_int(r, st.col_int(9));
    api_append_raw(r, ",\"reviewed_by\":");
    api_append_json_string(r, fresh ? "" : cut(st.col_text(10), 63).c_str());
    api_append_raw(r, ",\"applied_invoices\":");
    api_append_json_string(r, cut(st.col_text(11), 255).c_str());
    api_append_raw(r, ",\"applied_bills\":");
    api_append_json_string(r, cut(st.col_text(12), 255).c_str());
    api_append_raw(r, ",\"source_name\":");
    api_append_json_string(r, cut(st.col_text(13), 127).c_str());
    api_append_raw(r, ",\"source_file\":");
    api_append_json_string(r, cut(st.col_text(14), 255).c_str());
    // Only the single-transaction answer carries deleted_at; register rows leave it out.
    if (single) {
        api_append_raw(r, ",\"deleted_at\":");
        if (st.col_null(15)) api_append_raw(r, "null"); else api_append_int(r, st.col_int(15));
    }
    api_appendf(r, ",\"deposit_payments\":%lld,\"deposit_name\":", static_cast<long long>(st.col_int(16)));
    api_append_json_string(r, cut(st.col_text(17), 800).c_str());
    api_appendf(r, ",\"posted_document_id\":%lld", static_cast<long long>(st.col_int(18)));
    return std::string(r.body, r.len);
}

// The rows of the transactions, in the order of ids.
std::vector<Row> load_rows(const std::vector<int64_t>& ids) {
    std::vector<Row> rows;
    // An empty page runs no query.
    if (ids.empty()) return rows;
    std::string sql = std::string("SELECT ") + kRowColumns +
                      " FROM transactions t LEFT JOIN names n ON n.id=t.name_id WHERE t.id IN (SELECT value FROM "
                      "json_each(?))";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return rows;
    // All ids are bound as one JSON array text expanded by json_each, so one statement serves any
    // page size.
    st.bind(1, json_id_array(ids).c_str());
    std::unordered_map<int64_t, Row> by_id;
    while (st.row()) by_id[st.col_int(0)] = Row{row_head(st, false), st.col_int(0), st.col_int(1)};
    // Rows come out in the order of ids, which is the register order the caller chose.
    for (int64_t id : ids) rows.push_back(std::move(by_id[id]));
    return rows;
}

// Splits of the transactions, each as its JSON object, grouped by transaction.
std::unordered_map<int64_t, std::string> splits_of(const std::vector<int64_t>& ids) {
    // One query reads the splits of every listed transaction; ordering by tx_id then id keeps each
    // transaction's splits in id order.
    std::unordered_map<int64_t, std::string> out;
    if (ids.empty()) return out;
    std::string sql =
        "SELECT s.id,s.tx_id,s.account_id,COALESCE(a.name,''),s.amount_cents,s.memo,s.cleared,COALESCE(s.name_id,0),"
        "s.is_transfer_split,COALESCE(s.transfer_peer_split_id,0),COALESCE(ps.account_id,0),"
        "COALESCE(s.reconciliation_id,0) FROM splits s LEFT JOIN accounts a ON a.id=s.account_id "
        "LEFT JOIN splits ps ON ps.id=s.transfer_peer_split_id WHERE s.tx_id IN (SELECT value FROM json_each(?)) "
        "ORDER BY s.tx_id,s.id";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return out;
    st.bind(1, json_id_array(ids).c_str());
    // One scratch response is reset and reused for every split.
    ApiResponse r;
    while (st.row()) {
        api_reset(r, 200);
        api_appendf(r, "{\"id\":%lld,\"account_id\":%lld,\"account_name\":", static_cast<long long>(st.col_int(0)),
                    static_cast<long long>(st.col_int(2)));
        api_append_json_string(r, st.col_text(3));
        api_appendf(r, ",\"amount_cents\":%lld,\"memo\":", static_cast<long long>(st.col_int(4)));
        api_append_json_string(r, st.col_text(5));
        api_appendf(r,
                    ",\"cleared\":%lld,\"name_id\":%lld,\"is_transfer_split\":%lld,\"transfer_peer_split_id\":%lld,"
                    "\"peer_account_id\":%lld,\"reconciliation_id\":%lld}",
                    static_cast<long long>(st.col_int(6)), static_cast<long long>(st.col_int(7)),
                    static_cast<long long>(st.col_int(8)), static_cast<long long>(st.col_int(9)),
                    static_cast<long long>(st.col_int(10)), static_cast<long long>(st.col_int(11)));
        // The first split of a transaction creates its entry; later ones are preceded by a comma,
        // so each string is the inside of a JSON array.
        std::string& s = out[st.col_int(1)];
        if (!s.empty()) s += ",";
        s.append(r.body, r.len);
    }
    return out;
}

// The accounts' balance after each row: the sum of their splits (in the basis
// split source) over every active transaction up to and including it, in date
// and id order.
bool running_balances(const RegisterFilter& f, const std::vector<Row>& rows, std::vector<int64_t>& out) {
    // The balance comes from the index over the filter's accounts in the basis source; no index
    // fails the whole page.
    const RegisterIndex* ix = register_index_for(f.accounts, register_split_source(f));
    if (!ix) return false;
    out.assign(rows.size(), 0);
    for (size_t i = 0; i < rows.size(); i++) {
        // Entries up to and including the row: the last one at or before it.
        size_t pos = ix->lower_bound(rows[i].date, rows[i].id + 1);
        // No entry at or before the row gives a balance of 0.
        out[i] = pos ? ix->rows[pos - 1].balance : 0;
    }
    return true;
}

// True when the account index answers the filter by itself: accounts, with
// at most the date, cleared, suggestion, payee-review and uncategorized filters.
// Each of those reads the splits whatever the basis, so the rows come from
// the index over the splits on either basis.
bool index_filter(const RegisterFilter& f) {
    // Any field tested here sends the query to SQL; date, cleared, suggested, unreviewed and
    // uncategorized are absent because IndexSelection applies them from the index entries.
    return !f.accounts.empty() && f.names.empty() && f.categories.empty() && f.search.empty() && !f.amt_min &&
           !f.amt_max && !f.reconciliation_id && !f.unreconciled && !f.expenses && !f.incomes && !f.transfers &&
           !f.journals && !f.import_id;
}

// Whether the request reads the cash view, which must then be current. Every
// cash-basis request brings it up to date (cheap when nothing changed), so
// that what it shows and what later reads of the view see agree.
bool reads_source(const RegisterFilter& f) { return f.cash_basis; }

// A text filter of the query: "" or "all" is none, `yes` keeps what has the
// mark, anything else what has not.
enum class Mark { any, with, without };
// E.g. with yes="yes": "yes" gives with, "no" gives without, "" or "all" gives any.
Mark mark_of(const std::string& value, const char* yes) {
    if (value.empty() || value == "all") return Mark::any;
    return value == yes ? Mark::with : Mark::without;
}
// any passes everything; otherwise the entry's flag must equal whether the mark was asked for.
bool mark_ok(Mark m, bool has) { return m == Mark::any || (m == Mark::with) == has; }

// The entries of an account index that a filter keeps, in register order.
// The date bounds cut a range of the index; the flag filters, when any, list
// the positions that pass.
class IndexSelection {
public:
    // Index rows are sorted by date then id, so partition_point finds lo_ as the first date at or
    // after from and hi_ as the first date after to, e.g. dates [1,3,3,7] with from=to=3 give
    // lo_=1, hi_=3.
    IndexSelection(const RegisterIndex& ix, const RegisterFilter& f) : ix_(ix) {
        const std::vector<RegisterEntry>& rows = ix.rows;
        auto at_date = [&](auto pred) {
            return static_cast<size_t>(std::partition_point(rows.begin(), rows.end(), pred) - rows.begin());
        };
        lo_ = f.from ? at_date([&](const RegisterEntry& e) { return e.date < f.from; }) : 0;
        hi_ = f.to ? at_date([&](const RegisterEntry& e) { return e.date <= f.to; }) : rows.size();
        // from later than to would put hi_ before lo_; this makes the range empty instead.
        if (hi_ < lo_) hi_ = lo_;
        Mark cleared = mark_of(f.cleared, "yes"), suggested = mark_of(f.suggested, "only");
        // Without a flag filter the selection is the plain range lo_..hi_ and no positions are
        // stored.
        picked_ = f.uncategorized || f.unreviewed || cleared != Mark::any || suggested != Mark::any;
        if (!picked_) return;
        positions_.reserve(hi_ - lo_);
        for (size_t i = lo_; i < hi_; i++) {
            const RegisterEntry& e = rows[i];
            if ((!f.uncategorized || e.uncategorized) && (!f.unreviewed || e.unreviewed) &&
                mark_ok(cleared, e.cleared) && mark_ok(suggested, e.suggested))
                positions_.push_back(static_cast<uint32_t>(i));
        }
    }
    size_t size() const { return picked_ ? positions_.size() : hi_ - lo_; }
    // Maps the i-th selected entry to its index row, through positions_ when flags picked it, else
    // by offset from lo_.
    const RegisterEntry& operator[](size_t i) const { return ix_.rows[picked_ ? positions_[i] : lo_ + i]; }
    // How many selected entries come before position pos of the index.
    size_t before(size_t pos) const {
        // positions_ is filled in index order, so it is sorted and lower_bound counts the picked
        // positions below pos; a range instead clamps, e.g. lo_=10, hi_=20: pos 5 gives 0, 15
        // gives 5, 25 gives 10.
        if (picked_)
            return static_cast<size_t>(std::lower_bound(positions_.begin(), positions_.end(), pos) -
                                       positions_.begin());
        return std::clamp(pos, lo_, hi_) - lo_;
    }
    // One pass over the selection counting entries marked uncategorized.
    int64_t uncategorized() const {
        int64_t n = 0;
        for (size_t i = 0; i < size(); i++) n += (*this)[i].uncategorized ? 1 : 0;
        return n;
    }

private:
    const RegisterIndex& ix_;
    size_t lo_ = 0, hi_ = 0;
    bool picked_ = false;
    std::vector<uint32_t> positions_;  // half the memory of size_t on a million rows
};

// Writes the array of n ids given in register order, newest (last) first.
// Formatted into one buffer: a large account answers a million of them.
template <class IdAt>
void append_ids_newest_first(ApiResponse& resp, size_t n, IdAt id_at) {
    std::string out;
    // An int64 takes at most 20 characters, so 21 per id with its comma plus the two brackets
    // always fits; n=0 writes "[]".
    out.resize(n * 21 + 2);
    char* p = out.data();
    *p++ = '[';
    // Counts i down from n-1 so the newest id comes first; every id after the first written gets a
    // comma before it.
    for (size_t i = n; i-- > 0;) {
        if (i + 1 < n) *p++ = ',';
        p = std::to_chars(p, p + 20, id_at(i)).ptr;
    }
    *p++ = ']';
    // Only the bytes actually written are appended, not the whole reserved buffer.
    api_append_raw(resp, out.data(), static_cast<size_t>(p - out.data()));
}

const RegisterIndex* index_for_filter(const RegisterFilter& f) {
    // The index is always built over splits, whatever the basis; a null result makes callers fall
    // back to SQL.
    return index_filter(f) ? register_index_for(f.accounts, "splits") : nullptr;
}

}  // namespace

// Cash basis reads the cash view; otherwise the splits themselves.
const char* register_split_source(const RegisterFilter& f) { return f.cash_basis ? "cash_view_splits" : "splits"; }

// Parameters absent from the query leave the field at its zero or empty default.
RegisterFilter register_filter_from_query(const char* q) {
    RegisterFilter f;
    f.accounts = read_list(q, "account_id");
    f.names = read_list(q, "name");
    f.categories = read_list(q, "category");
    char buf[kSearchMax + 1];
    if (query_read_string(q, "search", buf, sizeof buf)) f.search = buf;
    char small[8];
    if (query_read_string(q, "suggested", small, sizeof small)) f.suggested = small;
    if (query_read_string(q, "cleared", small, sizeof small)) f.cleared = small;
    f.from = query_read_int(q, "from", 0);
    f.to = query_read_int(q, "to", 0);
    f.amt_min = query_read_int(q, "amt_min", 0);
    f.amt_max = query_read_int(q, "amt_max", 0);
    f.uncategorized = flag(q, "uncategorized");
    f.unreviewed = flag(q, "unreviewed");
    f.reconciliation_id = query_read_int(q, "reconciliation_id", 0);
    f.unreconciled = flag(q, "unreconciled");
    f.expenses = flag(q, "expenses");
    f.incomes = flag(q, "incomes");
    f.transfers = flag(q, "transfers");
    f.journals = flag(q, "journals");
    f.import_id = query_read_int(q, "import_id", 0);
    f.limit = query_read_int(q, "limit", 50);
    // A limit outside 1..1000 falls back to 50, e.g. limit=5000 gives 50, not 1000.
    if (f.limit < 1 || f.limit > 1000) f.limit = 50;
    f.offset = query_read_int(q, "offset", 0);
    // A negative offset starts at the beginning.
    if (f.offset < 0) f.offset = 0;
    char basis[16];
    // Cash basis holds only when basis=cash is asked and books_accrual() is true.
    f.cash_basis = query_read_string(q, "basis", basis, sizeof basis) && strcmp(basis, "cash") == 0 && books_accrual();
    f.from_end = flag(q, "from_end");
    f.include_count = flag(q, "include_count");
    f.running = flag(q, "running");
    return f;
}

// The cash view is refreshed first when read; the page ids come from the index or from SQL, then
// rows, balances and splits are loaded for those ids only and written in order.
void register_list(const RegisterFilter& f, ApiResponse& resp) {
    if (reads_source(f) && !cash_view_refresh()) return api_set_error(resp, 500, "db error");
    int64_t total = 0, uncategorized = 0, offset = f.offset;
    // from_end needs the total to find the last page, so it counts even without include_count.
    bool counted = f.include_count || f.from_end;
    std::vector<int64_t> ids;
    if (const RegisterIndex* ix = index_for_filter(f)) {
        IndexSelection sel(*ix, f);
        total = static_cast<int64_t>(sel.size());
        if (counted) uncategorized = sel.uncategorized();
        // The last page: total=120, limit=50 gives offset 70; total=30 gives 0. The requested
        // offset is ignored.
        if (f.from_end) offset = f.limit < total ? total - f.limit : 0;
        for (int64_t i = offset; i < total && i - offset < f.limit; i++) ids.push_back(sel[static_cast<size_t>(i)].id);
    } else {
        Where w = build_where(f);
        if (counted) {
            // Two counts: every match, and the uncategorized subset of them.
            total = count_where(w);
            uncategorized = count_where(w, uncategorized_condition());
            if (f.from_end) offset = f.limit < total ? total - f.limit : 0;
        }
        // Page ids first, so that the row columns are computed for the page only.
        std::string sql = "SELECT t.id FROM active_transactions t" + w.sql + " ORDER BY t.date,t.id LIMIT ? OFFSET ?";
        Stmt page(db_conn(), sql.c_str());
        if (!page) return api_set_error(resp, 500, "db error");
        bind_all(page, w.binds);
        // LIMIT and OFFSET follow the filter's binds, e.g. with a search bound at 1 they take 2
        // and 3.
        page.bind(static_cast<int>(w.binds.size()) + 1, f.limit).bind(static_cast<int>(w.binds.size()) + 2, offset);
        while (page.row()) ids.push_back(page.col_int(0));
    }
    std::vector<Row> rows = load_rows(ids);
    std::vector<int64_t> balances;
    // Balances need accounts to sum over; without them running is ignored.
    bool with_balance = f.running && !f.accounts.empty();
    // A balance failure fails the whole page, after rows were read.
    if (with_balance && !running_balances(f, rows, balances)) return api_set_error(resp, 500, "running balance failed");
    std::unordered_map<int64_t, std::string> splits = splits_of(ids);

    api_reset(resp, 200);
    // Counted answers wrap the rows in an object with the totals and the offset used; otherwise
    // the answer is the bare array.
    if (counted)
        api_appendf(resp, "{\"total\":%lld,\"uncategorized\":%lld,\"offset\":%lld,\"transactions\":[",
                    static_cast<long long>(total), static_cast<long long>(uncategorized),
                    static_cast<long long>(offset));
    else
        api_append_raw(resp, "[");
    for (size_t i = 0; i < rows.size(); i++) {
        if (i) api_append_raw(resp, ",");
        api_append_raw(resp, rows[i].head.data(), rows[i].head.size());
        if (with_balance) api_appendf(resp, ",\"balance_cents\":%lld", static_cast<long long>(balances[i]));
        api_append_raw(resp, ",\"splits\":[");
        // A transaction with no splits reads an empty string here and writes "splits":[].
        const std::string& s = splits[rows[i].id];
        api_append_raw(resp, s.data(), s.size());
        api_append_raw(resp, "]}");
    }
    api_append_raw(resp, counted ? "]}" : "]");
}

// Gives the same two counts as a counted page, without reading any rows.
void register_count(const RegisterFilter& f, ApiResponse& resp) {
    if (reads_source(f) && !cash_view_refresh()) return api_set_error(resp, 500, "db error");
    if (const RegisterIndex* ix = index_for_filter(f)) {
        IndexSelection sel(*ix, f);
        api_reset(resp, 200);
        api_appendf(resp, "{\"total\":%lld,\"uncategorized\":%lld}", static_cast<long long>(sel.size()),
                    static_cast<long long>(sel.uncategorized()));
        return;
    }
    Where w = build_where(f);
    api_reset(resp, 200);
    api_appendf(resp, "{\"total\":%lld,\"uncategorized\":%lld}", static_cast<long long>(count_where(w)),
                static_cast<long long>(count_where(w, uncategorized_condition())));
}

// Every matching id, newest first, with no paging.
void register_ids(const RegisterFilter& f, ApiResponse& resp) {
    if (reads_source(f) && !cash_view_refresh()) return api_set_error(resp, 500, "db error");
    if (const RegisterIndex* ix = index_for_filter(f)) {
        IndexSelection sel(*ix, f);
        api_reset(resp, 200);
        append_ids_newest_first(resp, sel.size(), [&](size_t i) { return sel[i].id; });
        return;
    }
    Where w = build_where(f);
    // Descending order matches the newest-first output of the index path.
    std::string sql = "SELECT t.id FROM active_transactions t" + w.sql + " ORDER BY t.date DESC,t.id DESC";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return api_set_error(resp, 500, "db error");
    bind_all(st, w.binds);
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (bool first = true; st.row(); first = false) {
        if (!first) api_append_raw(resp, ",");
        api_append_int(resp, st.col_int(0));
    }
    api_append_raw(resp, "]");
}

// The answer is how many matches sort before the transaction in date and id order, i.e. its
// zero-based position, usable as a page offset.
void register_offset(const RegisterFilter& f, int64_t tx_id, ApiResponse& resp) {
    if (reads_source(f) && !cash_view_refresh()) return api_set_error(resp, 500, "db error");
    // An unknown transaction reads as date 0.
    int64_t date = db_scalar_int("SELECT date FROM transactions WHERE id=?", tx_id, 0);
    if (const RegisterIndex* ix = index_for_filter(f)) {
        IndexSelection sel(*ix, f);
        api_reset(resp, 200);
        // lower_bound gives the transaction's index position or where it would sort; before counts
        // the selected entries ahead of it.
        api_appendf(resp, "{\"offset\":%lld}", static_cast<long long>(sel.before(ix->lower_bound(date, tx_id))));
        return;
    }
    Where w = build_where(f);
    // Strictly before in (date, id) order, so the transaction itself is not counted.
    std::string cond = "(t.date<" + std::to_string(date) + " OR (t.date=" + std::to_string(date) +
                       " AND t.id<" + std::to_string(tx_id) + "))";
    api_reset(resp, 200);
    api_appendf(resp, "{\"offset\":%lld}", static_cast<long long>(count_where(w, cond.c_str())));
}

// Reads from transactions rather than active_transactions, so a deleted transaction is still
// answered; on false nothing has been appended.
bool append_transaction_row(ApiResponse& resp, int64_t tx_id, bool fresh) {
    std::string sql = std::string("SELECT ") + kRowColumns +
                      " FROM transactions t LEFT JOIN names n ON n.id=t.name_id WHERE t.id=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return false;
    st.bind(1, tx_id);
    if (!st.row()) return false;
    // single adds deleted_at; fresh blanks the review fields.
    std::string head = row_head(st, true, fresh);
    std::unordered_map<int64_t, std::string> splits = splits_of({tx_id});
    api_append_raw(resp, head.data(), head.size());
    api_append_raw(resp, ",\"splits\":[");
    api_append_raw(resp, splits[tx_id].data(), splits[tx_id].size());
    api_append_raw(resp, "]}");
    return true;
}

}  // namespace kesta
