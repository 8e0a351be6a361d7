// The kept cash-basis view: the splits, less those of the postings of invoices
// and bills (temp.cash_view_post) and the receivable and payable splits of
// their paying transactions (temp.cash_view_pay), read straight from `splits`,
// and the payments' summed legs (temp.cash_view_rows).
// A change marks transactions (their splits changed) or documents (their
// lines, payments or posting changed, which moves the shares of every payment
// on them); a refresh recomputes the rows of the marked transactions.

#include "reports/cash_view.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/change_watch.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "reports/cash_spread.h"

namespace kesta {

namespace {

// More marked transactions or documents than this are cheaper to rebuild.
constexpr size_t kMaxPatchTxs = 20000;
constexpr size_t kMaxPatchDocs = 2000;

// The document families, invoices first.
const SpreadKind* const kFamilies[2] = {&kInvoiceSpread, &kBillSpread};

// Column positions of the row values the change watch reads, looked up when
// the view is built (older files may order their columns differently).
struct Columns {
    int split_tx = -1;
    int pay_doc[2] = {-1, -1}, pay_tx[2] = {-1, -1};
    int line_doc[2] = {-1, -1};
    int doc_post[2] = {-1, -1};
    int account_role = -1;
};

struct ViewState {
    bool built = false;
    bool stale = false;  // something changed that needs a rebuild
    uint64_t generation = 0;
    int64_t data_version = -1;
    int64_t counter = 0;  // the marker row's value after our last write
    int64_t seq = 0;      // the last key given to a row of legs
    sqlite3* feed_db = nullptr;  // the connection the legs' feed was added to
    uint64_t feed_generation = 0;
    Columns cols;
    std::string legs_of;  // "(ids)" of the receivable and payable accounts when built
    std::vector<int64_t> leg_accounts;  // the same ids
    std::unordered_set<int64_t> txs;
    std::unordered_set<int64_t> docs[2];
    bool watching = false;
    std::vector<CashViewListener> listeners;
};

ViewState g;

int column_of(const char* table, const char* column) {
    std::string sql = std::string("SELECT cid FROM pragma_table_info('") + table + "','main') WHERE name='" + column + "'";
    return static_cast<int>(db_scalar_int(sql.c_str(), -1));
}

void read_columns(Columns& c) {
    c.split_tx = column_of("splits", "tx_id");
    for (int k = 0; k < 2; k++) {
        const SpreadKind& kind = *kFamilies[k];
        c.pay_doc[k] = column_of(kind.payments_table, kind.document_column);
        c.pay_tx[k] = column_of(kind.payments_table, "tx_id");
        c.line_doc[k] = column_of(kind.lines_table, kind.document_column);
        c.doc_post[k] = column_of(kind.documents_table, "post_tx_id");
    }
    c.account_role = column_of("accounts", "system_role");
}

int64_t value_id(sqlite3_value* v) { return v && sqlite3_value_type(v) == SQLITE_INTEGER ? sqlite3_value_int64(v) : 0; }

// The old and new values of a column of the changing row (0 when absent).
void old_new(sqlite3* db, int op, int col, int64_t& before, int64_t& after) {
    before = after = 0;
    if (col < 0) return;
    sqlite3_value* v = nullptr;
    if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, col, &v) == SQLITE_OK) before = value_id(v);
    v = nullptr;
    if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, col, &v) == SQLITE_OK) after = value_id(v);
}

void mark_tx(int64_t tx) {
    if (!tx || g.stale) return;
    g.txs.insert(tx);
    if (g.txs.size() > kMaxPatchTxs) g.stale = true;
}

void mark_doc(int k, int64_t doc) {
    if (!doc || g.stale) return;
    g.docs[k].insert(doc);
    if (g.docs[k].size() > kMaxPatchDocs) g.stale = true;
}

void on_change(sqlite3* db, int op, const char* table, int64_t old_rowid, int64_t new_rowid) {
    if (!g.built || g.stale) return;
    int64_t a = 0, b = 0;
    if (strcmp(table, "splits") == 0) {
        old_new(db, op, g.cols.split_tx, a, b);
        mark_tx(a);
        mark_tx(b);
        return;
    }
    if (strcmp(table, "transactions") == 0) {
        mark_tx(old_rowid);
        mark_tx(new_rowid);
        return;
    }
    if (strcmp(table, "accounts") == 0) {
        // Only the roles matter: they say which splits are receivable and
        // payable legs, and where tax goes.
        sqlite3_value* before = nullptr;
        sqlite3_value* after = nullptr;
        if (op != SQLITE_INSERT) sqlite3_preupdate_old(db, g.cols.account_role, &before);
        if (op != SQLITE_DELETE) sqlite3_preupdate_new(db, g.cols.account_role, &after);
        bool had = before && sqlite3_value_type(before) != SQLITE_NULL;
        bool has = after && sqlite3_value_type(after) != SQLITE_NULL;
        if (had != has || (had && strcmp(reinterpret_cast<const char*>(sqlite3_value_text(before)),
                                         reinterpret_cast<const char*>(sqlite3_value_text(after))) != 0))
            g.stale = true;
        return;
    }
    for (int k = 0; k < 2; k++) {
        const SpreadKind& kind = *kFamilies[k];
        if (strcmp(table, kind.payments_table) == 0) {
            old_new(db, op, g.cols.pay_tx[k], a, b);
            mark_tx(a);
            mark_tx(b);
            old_new(db, op, g.cols.pay_doc[k], a, b);
            mark_doc(k, a);
            mark_doc(k, b);
            return;
        }
        if (strcmp(table, kind.lines_table) == 0) {
            old_new(db, op, g.cols.line_doc[k], a, b);
            mark_doc(k, a);
            mark_doc(k, b);
            return;
        }
        if (strcmp(table, kind.documents_table) == 0) {
            // The posting it leaves is marked here: the document's row will
            // only name the new one.
            old_new(db, op, g.cols.doc_post[k], a, b);
            mark_tx(a);
            mark_tx(b);
            mark_doc(k, old_rowid);
            mark_doc(k, new_rowid);
            return;
        }
    }
}

std::string cat(std::initializer_list<const char*> parts) {
    std::string s;
    for (const char* p : parts) s += p;
    return s;
}

bool exec(const char* sql) {
    int rc = db_exec(db_conn(), sql);
    if (rc != SQLITE_OK) fprintf(stderr, "cash view: %s\n", sqlite3_errmsg(db_conn()));
    return rc == SQLITE_OK;
}

// Legs as computed, (transaction, account, payee, amount); payee 0 is none.
// Summed per (transaction, account, payee) when written.
struct LegRow {
    int64_t tx, account, name, amount;
    bool same_key(const LegRow& o) const { return tx == o.tx && account == o.account && name == o.name; }
    bool operator<(const LegRow& o) const {
        return tx != o.tx ? tx < o.tx : account != o.account ? account < o.account : name < o.name;
    }
};
using LegSums = std::vector<LegRow>;

// Adds the legs of the family's payments: of every document (docs null) or
// of those listed (a JSON array), keeping only the legs of transactions in
// `only` when given. Lines and payments are read in table order and sorted
// here: much faster than the database's sorter on hundreds of thousands.
bool add_family_legs(int k, const std::string* docs, const std::unordered_set<int64_t>* only, int64_t& tax_account,
                     LegSums& out) {
    const SpreadKind& kind = *kFamilies[k];
    std::string filter_doc = docs ? cat({" WHERE ", kind.document_column, " IN (SELECT value FROM json_each(?))"}) : "";
    std::string filter_id = docs ? " WHERE id IN (SELECT value FROM json_each(?))" : "";
    struct LineRow {
        int64_t doc, order, id, account, amount;
    };
    struct PayRow {
        int64_t doc, id, tx, amount;
    };
    std::vector<LineRow> lines;
    std::vector<PayRow> payments;
    {
        Stmt st(db_conn(), cat({"SELECT ", kind.document_column, ",sort_order,id,account_id,amount_cents FROM ",
                                kind.lines_table, filter_doc.c_str()})
                               .c_str());
        if (!st) return false;
        if (docs) st.bind(1, docs->c_str());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            lines.push_back({st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3), st.col_int(4)});
        if (rc != SQLITE_DONE) return false;
    }
    {
        Stmt st(db_conn(), cat({"SELECT ", kind.document_column, ",id,tx_id,amount_cents FROM ", kind.payments_table,
                                filter_doc.c_str()})
                               .c_str());
        if (!st) return false;
        if (docs) st.bind(1, docs->c_str());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            payments.push_back({st.col_int(0), st.col_int(1), st.col_int(2), st.col_int(3)});
        if (rc != SQLITE_DONE) return false;
    }
    std::sort(lines.begin(), lines.end(), [](const LineRow& x, const LineRow& y) {
        return x.doc != y.doc ? x.doc < y.doc : x.order != y.order ? x.order < y.order : x.id < y.id;
    });
    std::sort(payments.begin(), payments.end(),
              [](const PayRow& x, const PayRow& y) { return x.doc != y.doc ? x.doc < y.doc : x.id < y.id; });
    Stmt documents(db_conn(), cat({"SELECT id,name_id,", kind.taxed ? "tax_cents" : "0", " FROM ",
                                   kind.documents_table, filter_id.c_str(), " ORDER BY id"})
                                  .c_str());
    if (!documents) return false;
    if (docs) documents.bind(1, docs->c_str());
    size_t li = 0, pi = 0;
    std::vector<SpreadLine> spread;
    LegList legs;
    int rc;
    while ((rc = documents.step()) == SQLITE_ROW) {
        int64_t doc = documents.col_int(0), name = documents.col_null(1) ? 0 : documents.col_int(1);
        int64_t tax = documents.col_int(2);
        while (pi < payments.size() && payments[pi].doc < doc) pi++;  // payments without their document
        if (pi == payments.size() || payments[pi].doc != doc) continue;  // nothing paid: no legs
        spread.clear();
        while (li < lines.size() && lines[li].doc < doc) li++;
        for (; li < lines.size() && lines[li].doc == doc; li++)
            if (spread.size() < kSpreadMaxLines) spread.push_back({lines[li].account, lines[li].amount});
        if (tax > 0) {
            if (!tax_account) tax_account = sales_tax_payable_id();
            if (tax_account) spread.push_back({tax_account, tax});
        }
        int64_t earlier = 0;
        for (; pi < payments.size() && payments[pi].doc == doc; pi++) {
            const PayRow& p = payments[pi];
            if (!spread.empty() && (!only || only->count(p.tx))) {
                legs.clear();
                payment_legs_from(spread, earlier, p.amount, kind.sign, legs);
                for (const Leg& l : legs)
                    if (l.amount_cents) out.push_back({p.tx, l.account_id, name, l.amount_cents});
            }
            earlier += p.amount;
        }
    }
    if (rc != SQLITE_DONE) {
        fprintf(stderr, "cash view: %s\n", sqlite3_errmsg(db_conn()));
        return false;
    }
    return true;
}

// The summed legs reach their table through a read-only table-valued
// function over memory: one statement, and no bind call per value (each API
// call takes the connection's mutex, and large books have hundreds of
// thousands of rows).
struct Feed {
    const LegRow* rows = nullptr;
    size_t n = 0;
    int64_t first_seq = 0;
};
Feed g_feed;

struct FeedCursor {
    sqlite3_vtab_cursor base;
    size_t at;
};

int feed_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(tx_id,seq,account_id,amount_cents,name_id)");
    if (rc != SQLITE_OK) return rc;
    *out = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!*out) return SQLITE_NOMEM;
    memset(*out, 0, sizeof(sqlite3_vtab));
    return SQLITE_OK;
}
int feed_disconnect(sqlite3_vtab* vt) {
    sqlite3_free(vt);
    return SQLITE_OK;
}
int feed_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = static_cast<double>(g_feed.n) + 1;
    return SQLITE_OK;
}
int feed_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    FeedCursor* c = static_cast<FeedCursor*>(sqlite3_malloc(sizeof(FeedCursor)));
    if (!c) return SQLITE_NOMEM;
    memset(c, 0, sizeof(FeedCursor));
    *out = &c->base;
    return SQLITE_OK;
}
int feed_close(sqlite3_vtab_cursor* c) {
    sqlite3_free(c);
    return SQLITE_OK;
}
int feed_filter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<FeedCursor*>(c)->at = 0;
    return SQLITE_OK;
}
int feed_next(sqlite3_vtab_cursor* c) {
    reinterpret_cast<FeedCursor*>(c)->at++;
    return SQLITE_OK;
}
int feed_eof(sqlite3_vtab_cursor* c) { return reinterpret_cast<FeedCursor*>(c)->at >= g_feed.n; }
int feed_column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int col) {
    size_t at = reinterpret_cast<FeedCursor*>(c)->at;
    const LegRow& r = g_feed.rows[at];
    switch (col) {
        case 0: sqlite3_result_int64(ctx, r.tx); break;
        case 1: sqlite3_result_int64(ctx, g_feed.first_seq + static_cast<int64_t>(at)); break;
        case 2: sqlite3_result_int64(ctx, r.account); break;
        case 3: sqlite3_result_int64(ctx, r.amount); break;
        default:
            if (r.name)
                sqlite3_result_int64(ctx, r.name);
            else
                sqlite3_result_null(ctx);
    }
    return SQLITE_OK;
}
int feed_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid) {
    *rowid = static_cast<sqlite3_int64>(reinterpret_cast<FeedCursor*>(c)->at);
    return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists on every connection it is added to.
const sqlite3_module kFeedModule = {
    0,      nullptr, feed_connect, feed_best_index, feed_disconnect, nullptr, feed_open, feed_close,
    feed_filter, feed_next, feed_eof, feed_column, feed_rowid, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Writes the sums per (transaction, account, payee), leaving out those of 0,
// in transaction order (the table is keyed so, and appending in order is its
// fastest way in).
bool insert_legs(LegSums& legs) {
    std::sort(legs.begin(), legs.end());
    size_t n = 0;  // summed rows, written over the front of legs
    for (size_t i = 0; i < legs.size();) {
        LegRow sum = legs[i];
        for (i++; i < legs.size() && legs[i].same_key(sum); i++) sum.amount += legs[i].amount;
        if (sum.amount) legs[n++] = sum;
    }
    if (!n) return true;
    sqlite3* db = db_conn();
    if (g.feed_db != db || g.feed_generation != db_generation()) {
        if (sqlite3_create_module_v2(db, "cash_view_feed", &kFeedModule, nullptr, nullptr) != SQLITE_OK) return false;
        g.feed_db = db;
        g.feed_generation = db_generation();
    }
    g_feed = {legs.data(), n, g.seq + 1};
    g.seq += static_cast<int64_t>(n);
    Stmt ins(db, "INSERT INTO temp.cash_view_rows(tx_id,seq,account_id,amount_cents,name_id) "
                 "SELECT tx_id,seq,account_id,amount_cents,name_id FROM cash_view_feed");
    bool ok = ins && ins.step() == SQLITE_DONE;
    g_feed = {};
    if (!ok) fprintf(stderr, "cash view: %s\n", sqlite3_errmsg(db));
    return ok;
}

int64_t role_id(const char* role) {
    return db_scalar_int(cat({"SELECT id FROM accounts WHERE system_role='", role, "' LIMIT 1"}).c_str(), 0);
}

// The transactions documents touch: postings lose every split, paying
// transactions their receivable and payable splits (the view's first half
// leaves those out of `splits`; the accounts are written into the view, which
// is rebuilt when the roles change).
const char* kPostings =
    "SELECT post_tx_id FROM main.invoices WHERE post_tx_id IS NOT NULL UNION ALL "
    "SELECT post_tx_id FROM main.bills WHERE post_tx_id IS NOT NULL";
const char* kPaying = "SELECT tx_id FROM main.invoice_payments UNION ALL SELECT tx_id FROM main.bill_payments";

bool build() {
    g.built = false;
    g.seq = 0;
    read_columns(g.cols);
    // Room for the legs of large books in memory rather than the temporary file.
    exec("PRAGMA temp.cache_size=-65536");
    if (!exec("DROP VIEW IF EXISTS temp.cash_view_splits;"
              "DROP TABLE IF EXISTS temp.cash_view_rows;"
              "DROP TABLE IF EXISTS temp.cash_view_post;"
              "DROP TABLE IF EXISTS temp.cash_view_pay;"
              "CREATE TEMP TABLE cash_view_post(tx_id INTEGER PRIMARY KEY);"
              "CREATE TEMP TABLE cash_view_pay(tx_id INTEGER PRIMARY KEY);"
              // Keyed by transaction; the constant columns cost no bytes and
              // keep the view a union of plain columns, which the planner
              // can push lookups into.
              "CREATE TEMP TABLE cash_view_rows(tx_id INTEGER NOT NULL,seq INTEGER NOT NULL,"
              "account_id INTEGER NOT NULL,amount_cents INTEGER NOT NULL,name_id INTEGER,id INTEGER,"
              "is_transfer_split INTEGER NOT NULL DEFAULT 0,memo TEXT NOT NULL DEFAULT '',"
              "PRIMARY KEY(tx_id,seq)) WITHOUT ROWID;"))
        return false;
    if (!exec(cat({"INSERT OR IGNORE INTO temp.cash_view_post ", kPostings}).c_str()) ||
        !exec(cat({"INSERT OR IGNORE INTO temp.cash_view_pay ", kPaying}).c_str()))
        return false;
    LegSums sums;
    int64_t tax_account = role_id("sales_tax_payable");
    for (int k = 0; k < 2; k++)
        if (!add_family_legs(k, nullptr, nullptr, tax_account, sums)) return false;
    if (!insert_legs(sums)) return false;
    std::string legs_of = "(";
    {
        Stmt st(db_conn(), "SELECT id FROM accounts WHERE system_role IN ('ar','ap') ORDER BY id");
        if (!st) return false;
        g.leg_accounts.clear();
        while (st.row()) {
            legs_of += std::to_string(st.col_int(0)) + ",";
            g.leg_accounts.push_back(st.col_int(0));
        }
        legs_of += "0)";
    }
    g.legs_of = legs_of;
    std::string view =
        "CREATE INDEX temp.cash_view_rows_account ON cash_view_rows(account_id);"
        "CREATE TEMP VIEW cash_view_splits AS "
        "SELECT id,tx_id,account_id,amount_cents,is_transfer_split,memo,name_id FROM main.splits "
        "WHERE tx_id NOT IN (SELECT tx_id FROM temp.cash_view_post) AND (account_id NOT IN " +
        legs_of +
        " OR tx_id NOT IN (SELECT tx_id FROM temp.cash_view_pay)) UNION ALL "
        "SELECT id,tx_id,account_id,amount_cents,is_transfer_split,memo,name_id FROM temp.cash_view_rows;";
    return exec(view.c_str());
}

// Recomputes the rows of the marked transactions, with every transaction of
// the marked documents. False when it cannot (the caller rebuilds).
bool patch(std::unordered_set<int64_t>& txs, const std::unordered_set<int64_t> (&marked_docs)[2]) {
    for (int k = 0; k < 2; k++) {
        if (marked_docs[k].empty()) continue;
        const SpreadKind& kind = *kFamilies[k];
        std::string doc_json = json_id_array(marked_docs[k]);
        Stmt st(db_conn(), cat({"SELECT tx_id FROM ", kind.payments_table, " WHERE ", kind.document_column,
                                " IN (SELECT value FROM json_each(?1)) UNION ALL SELECT post_tx_id FROM ",
                                kind.documents_table,
                                " WHERE id IN (SELECT value FROM json_each(?1)) AND post_tx_id IS NOT NULL"})
                               .c_str());
        if (!st) return false;
        st.bind(1, doc_json.c_str());
        while (st.row()) txs.insert(st.col_int(0));
        if (txs.size() > kMaxPatchTxs) return false;
    }
    if (txs.empty()) return true;
    std::string tx_json = json_id_array(txs);
    const char* steps[] = {
        "DELETE FROM temp.cash_view_post WHERE tx_id IN (SELECT value FROM json_each(?))",
        "DELETE FROM temp.cash_view_pay WHERE tx_id IN (SELECT value FROM json_each(?))",
        "DELETE FROM temp.cash_view_rows WHERE tx_id IN (SELECT value FROM json_each(?))",
        "INSERT OR IGNORE INTO temp.cash_view_post SELECT post_tx_id FROM main.invoices WHERE post_tx_id IN "
        "(SELECT value FROM json_each(?1)) UNION ALL SELECT post_tx_id FROM main.bills WHERE post_tx_id IN "
        "(SELECT value FROM json_each(?1))",
        "INSERT OR IGNORE INTO temp.cash_view_pay SELECT tx_id FROM main.invoice_payments WHERE tx_id IN "
        "(SELECT value FROM json_each(?1)) UNION ALL SELECT tx_id FROM main.bill_payments WHERE tx_id IN "
        "(SELECT value FROM json_each(?1))",
    };
    for (const char* sql : steps) {
        Stmt st(db_conn(), sql);
        if (!st) return false;
        st.bind(1, tx_json.c_str());
        if (st.step() != SQLITE_DONE) return false;
    }
    // Legs: every document paid by a marked transaction, walked whole (the
    // shares of a payment depend on the payments before it).
    LegSums sums;
    int64_t tax_account = role_id("sales_tax_payable");
    for (int k = 0; k < 2; k++) {
        const SpreadKind& kind = *kFamilies[k];
        std::unordered_set<int64_t> docs;
        Stmt st(db_conn(), cat({"SELECT DISTINCT ", kind.document_column, " FROM ", kind.payments_table,
                                " WHERE tx_id IN (SELECT value FROM json_each(?))"})
                               .c_str());
        if (!st) return false;
        st.bind(1, tx_json.c_str());
        while (st.row()) docs.insert(st.col_int(0));
        if (docs.empty()) continue;
        std::string json = json_id_array(docs);
        if (!add_family_legs(k, &json, &txs, tax_account, sums)) return false;
    }
    return insert_legs(sums);
}

void notify(const std::vector<int64_t>* txs) {
    for (CashViewListener l : g.listeners) {
        if (txs)
            l(txs->data(), txs->size(), false);
        else
            l(nullptr, 0, true);
    }
}

int64_t marker() { return db_scalar_int("SELECT n FROM temp.cash_view_state", -1); }

}  // namespace

bool cash_view_refresh(std::string* err) {
    sqlite3* db = db_conn();
    if (!db) return false;
    // The message of the failure, read before the rollback resets it.
    auto failed = [&]() {
        if (err) *err = sqlite3_errmsg(db);
    };
    if (!g.watching) {
        db_watch_add(on_change);
        g.watching = true;
    }
    int64_t version = db_scalar_int("PRAGMA data_version", 0);
    // The temporary tables take part in the connection's transactions: a
    // refresh made inside one that was rolled back is gone with it, which the
    // marker row (rolled back too) tells.
    bool rebuild = !g.built || g.stale || g.generation != db_generation() || g.data_version != version ||
                   marker() != g.counter;
    if (!rebuild && g.txs.empty() && g.docs[0].empty() && g.docs[1].empty()) return true;
    if (!exec("SAVEPOINT cash_view")) {
        failed();
        return false;
    }
    // Marks made from here on (the refresh itself may create the tax account)
    // are kept for the next refresh.
    std::unordered_set<int64_t> txs;
    txs.swap(g.txs);
    std::unordered_set<int64_t> docs[2];
    docs[0].swap(g.docs[0]);
    docs[1].swap(g.docs[1]);
    bool ok = false;
    if (!rebuild) {
        ok = patch(txs, docs);
        if (!ok) rebuild = true;
    }
    if (rebuild) {
        g.stale = false;
        g.txs.clear();
        g.docs[0].clear();
        g.docs[1].clear();
        ok = build();
    }
    int64_t next = g.counter + 1;
    if (ok)
        ok = exec("CREATE TEMP TABLE IF NOT EXISTS cash_view_state(n INTEGER NOT NULL);"
                  "DELETE FROM temp.cash_view_state;") &&
             exec(("INSERT INTO temp.cash_view_state VALUES(" + std::to_string(next) + ")").c_str());
    if (!ok) {
        failed();
        exec("ROLLBACK TO cash_view");
        exec("RELEASE cash_view");
        g.built = false;
        notify(nullptr);
        return false;
    }
    if (!exec("RELEASE cash_view")) {
        failed();
        g.built = false;
        notify(nullptr);
        return false;
    }
    g.counter = next;
    g.built = true;
    g.generation = db_generation();
    g.data_version = version;
    if (rebuild) {
        notify(nullptr);
    } else {
        std::vector<int64_t> changed(txs.begin(), txs.end());
        notify(&changed);
    }
    return true;
}

void cash_view_reset() {
    g.built = false;
    g.stale = false;
    g.txs.clear();
    g.docs[0].clear();
    g.docs[1].clear();
    notify(nullptr);
}

bool cash_view_difference(const CashViewDifference& each, std::string* err) {
    if (!g.built) {
        if (err) *err = "the cash view is not built";
        return false;
    }
    // The complement of the view's filter on the splits, then its own rows.
    std::string sql =
        "SELECT t.date,s.account_id,s.amount_cents,s.is_transfer_split,-1 FROM temp.cash_view_post p "
        "JOIN main.splits s ON s.tx_id=p.tx_id JOIN main.active_transactions t ON t.id=p.tx_id UNION ALL "
        "SELECT t.date,s.account_id,s.amount_cents,s.is_transfer_split,-1 FROM temp.cash_view_pay p "
        "JOIN main.splits s ON s.tx_id=p.tx_id JOIN main.active_transactions t ON t.id=p.tx_id "
        "WHERE p.tx_id NOT IN (SELECT tx_id FROM temp.cash_view_post) AND s.account_id IN " +
        g.legs_of +
        " UNION ALL SELECT t.date,r.account_id,r.amount_cents,r.is_transfer_split,1 FROM temp.cash_view_rows r "
        "JOIN main.active_transactions t ON t.id=r.tx_id";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_conn(), sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            each(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                 sqlite3_column_int(st, 3) != 0, sqlite3_column_int(st, 4));
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok && err) *err = sqlite3_errmsg(db_conn());
    sqlite3_finalize(st);
    return ok;
}

bool cash_view_omits(CashViewOmits& out, const CashViewRow& added, std::string* err) {
    if (!g.built) {
        if (err) *err = "the cash view is not built";
        return false;
    }
    out.leg_accounts = g.leg_accounts;
    const char* steps[] = {"SELECT tx_id FROM temp.cash_view_post", "SELECT tx_id FROM temp.cash_view_pay",
                           "SELECT tx_id,account_id,amount_cents,is_transfer_split FROM temp.cash_view_rows"};
    for (int i = 0; i < 3; i++) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_conn(), steps[i], -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                int64_t tx = sqlite3_column_int64(st, 0);
                if (i == 0)
                    out.whole.insert(tx);
                else if (i == 1)
                    out.legs.insert(tx);
                else
                    added(tx, sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int(st, 3) != 0);
            }
        }
        if (rc != SQLITE_DONE && err) *err = sqlite3_errmsg(db_conn());
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

void cash_view_listen(CashViewListener listener) {
    for (CashViewListener l : g.listeners)
        if (l == listener) return;
    g.listeners.push_back(listener);
}

}  // namespace kesta
