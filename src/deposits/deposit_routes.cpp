// Deposit routes: list the payments waiting on Payments to deposit, gather
// them into a new deposit, match them to a bank transaction already in the
// register, and take a deposit apart again.
//
// Every change validates first (a refusal writes nothing), then opens the
// request transaction with the deposit audit snapshot, writes, records one
// undoable operation and commits.

#include "deposits/deposit_routes.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "api/route_table.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

namespace {

constexpr const char* kPrefix = "/api/deposits";
constexpr const char* kReconciled = "its transaction is reconciled — remove it from the reconciliation first";
constexpr const char* kNotWaiting = "a payment is not waiting in Payments to deposit";
constexpr const char* kPaymentsRequired = "payments required";
constexpr const char* kTaken = "the transaction already pays invoices or bills, or is a deposit, transfer, or credit";
constexpr size_t kMaxPayments = 500;
constexpr size_t kMemoMax = 2000;

bool run(Stmt& st) { return st && st.step() == SQLITE_DONE; }

// --- reading a request -------------------------------------------------------------

// A calendar date within the years a deposit may carry.
bool deposit_date_valid(int64_t date) {
    if (date < 19000101 || date > 99991231) return false;
    int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The payment ids: a non-empty list read strictly, so that a deposit never
// silently leaves out a payment the user picked.
bool read_payments(const char* body, std::vector<int64_t>& out) {
    return json_read_id_list(body, "payments", out, kMaxPayments) && !out.empty();
}

// A transaction t whose money on Payments to deposit may still be deposited:
// live, accepted, and in no deposit either way.
#define WAITING                                                                                           \
    "t.deleted_at IS NULL AND (t.review_status IS NULL OR t.review_status='accepted') AND NOT EXISTS(SELECT " \
    "1 FROM deposit_items d WHERE d.payment_tx_id=t.id OR d.deposit_tx_id=t.id)"

// What the payment holds on Payments to deposit and may still be deposited:
// 0 when it is deleted, not accepted, or already in a deposit either way.
// The unary + keeps the planner on the payment's own splits rather than on
// every split of the account.
int64_t held_amount(int64_t tx, int64_t undeposited) {
    Stmt st(db_conn(),
            "SELECT COALESCE(SUM(s.amount_cents),0) FROM transactions t JOIN splits s ON s.tx_id=t.id AND "
            "+s.account_id=?2 WHERE t.id=?1 AND " WAITING);
    st.bind(1, tx).bind(2, undeposited);
    return st && st.row() ? st.col_int(0) : 0;
}

// The held amount of each payment, in order, and their total. False with the
// refusal written when one is not waiting or the total does not fit.
bool read_held(const std::vector<int64_t>& payments, std::vector<int64_t>& held, int64_t& total,
               bool& overflow, ApiResponse& resp) {
    int64_t undeposited = role_account_id("undeposited");
    total = 0;
    overflow = false;
    for (int64_t p : payments) {
        int64_t amount = undeposited ? held_amount(p, undeposited) : 0;
        if (amount < 1) {
            api_set_error(resp, 409, kNotWaiting);
            return false;
        }
        held.push_back(amount);
        if (__builtin_add_overflow(total, amount, &total)) overflow = true;
    }
    return true;
}

// --- the audit snapshot -------------------------------------------------------------

struct Scope {
    const char* entity;     // audit entity type
    const char* table;      // live table
    const char* condition;  // the rows in question; ?1 the transactions (a JSON array)
    const char* scope;      // the same, and the rows created since (?2, the largest id before)
};

#define TXS "(SELECT value FROM json_each(?1))"
#define SCOPE(c) c, "(" c ") OR id>?2"
const Scope kScopes[] = {
    {"account", "accounts", SCOPE("system_role IN ('undeposited','uncat_income')")},
    {"transaction", "transactions", SCOPE("id IN " TXS)},
    {"split", "splits", SCOPE("tx_id IN " TXS)},
    {"deposit_item", "deposit_items", SCOPE("deposit_tx_id IN " TXS " OR payment_tx_id IN " TXS)},
};
#undef SCOPE
#undef TXS
constexpr size_t kScopeCount = std::size(kScopes);

struct DepositAudit {
    std::string txs;
    int64_t max[kScopeCount] = {};
    RowImages before[kScopeCount];
};

// The transactions given, the deposits that hold any of them and every
// payment those deposits hold: a change to one deposit is seen whole.
DepositAudit deposit_audit_begin(const std::vector<int64_t>& tx_ids) {
    DepositAudit a;
    std::string given = json_id_array(tx_ids);
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(),
                "WITH g(id) AS (SELECT value FROM json_each(?1)), d(id) AS (SELECT id FROM g UNION SELECT "
                "deposit_tx_id FROM deposit_items WHERE payment_tx_id IN g OR deposit_tx_id IN g) "
                "SELECT id FROM d UNION SELECT payment_tx_id FROM deposit_items WHERE deposit_tx_id IN d");
        st.bind(1, std::string_view(given));
        while (st && st.row()) txs.push_back(st.col_int(0));
    }
    a.txs = json_id_array(txs);
    for (size_t i = 0; i < kScopeCount; i++) {
        a.max[i] = db_scalar_int((std::string("SELECT COALESCE(MAX(id),0) FROM ") + kScopes[i].table).c_str(), 0);
        a.before[i] = capture_rows(kScopes[i].entity, kScopes[i].condition, {a.txs});
    }
    return a;
}

// Records, commits and answers what `answer` writes. A failed write rolls
// everything back.
template <class Answer>
void finish(const DepositAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp, Answer answer) {
    if (ok) {
        for (size_t i = 0; i < kScopeCount; i++)
            record_rows_diff(op, action, audit.before[i], kScopes[i].scope, {audit.txs, audit.max[i]});
        if (!discard_empty_operation(op)) set_undo_version(op, 1);
        ok = api_txn_commit();
    }
    if (!ok) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    answer();
}

// --- writing ---------------------------------------------------------------------------

bool insert_split(int64_t tx, int64_t account, int64_t amount) {
    Stmt st(db_conn(), "INSERT INTO splits(id,tx_id,account_id,amount_cents) VALUES(?,?,?,?)");
    st.bind(1, audit_fresh_id("splits", "split")).bind(2, tx).bind(3, account).bind(4, amount);
    return run(st);
}

bool insert_items(int64_t deposit_tx, const std::vector<int64_t>& payments, const std::vector<int64_t>& held) {
    for (size_t i = 0; i < payments.size(); i++) {
        Stmt st(db_conn(), "INSERT INTO deposit_items(id,deposit_tx_id,payment_tx_id,amount_cents) VALUES(?,?,?,?)");
        st.bind(1, audit_fresh_id("deposit_items", "deposit_item")).bind(2, deposit_tx);
        st.bind(3, payments[i]).bind(4, held[i]);
        if (!run(st)) return false;
    }
    return true;
}

// Every split of the transaction but its staging split goes.
bool keep_only_staging(int64_t tx, int64_t staging_split) {
    Stmt st(db_conn(), "DELETE FROM splits WHERE tx_id=? AND id<>?");
    st.bind(1, tx).bind(2, staging_split);
    return run(st);
}

void answer_deposit(ApiResponse& resp, unsigned status, int64_t tx, int64_t amount) {
    api_reset(resp, status);
    api_appendf(resp, "{\"tx_id\":%lld,\"amount_cents\":%lld}", static_cast<long long>(tx),
                static_cast<long long>(amount));
}

// The staging split (lowest id) of a transaction.
struct Staging {
    int64_t id = 0, amount = 0;
    bool bank = false;  // an asset or liability account without a system role
};

bool read_staging(int64_t tx, Staging& s) {
    Stmt st(db_conn(),
            "SELECT s.id,s.amount_cents,COALESCE(a.type IN ('asset','liability') AND a.system_role IS NULL,0) FROM "
            "splits s LEFT JOIN accounts a ON a.id=s.account_id WHERE s.tx_id=? ORDER BY s.id LIMIT 1");
    st.bind(1, tx);
    if (!st || !st.row()) return false;
    s = {st.col_int(0), st.col_int(1), st.col_int(2) != 0};
    return true;
}

// A split of the transaction other than `except` is in a reconciliation.
bool other_split_reconciled(int64_t tx, int64_t except) {
    Stmt st(db_conn(),
            "SELECT EXISTS(SELECT 1 FROM splits WHERE tx_id=? AND id<>? AND reconciliation_id IS NOT NULL)");
    st.bind(1, tx).bind(2, except);
    return st && st.row() && st.col_int(0) != 0;
}

// --- routes ----------------------------------------------------------------------------------

// Rows of (tx_id, date, memo, reference, name, amount) as the payment list
// objects both lists answer.
void append_payment_rows(ApiResponse& resp, Stmt& st) {
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (int n = 0; st && st.row(); n++) {
        api_appendf(resp, "%s{\"tx_id\":%lld,\"date\":%lld,\"memo\":", n ? "," : "",
                    static_cast<long long>(st.col_int(0)), static_cast<long long>(st.col_int(1)));
        api_append_json_string(resp, st.col_text(2));
        api_append_raw(resp, ",\"reference\":");
        api_append_json_string(resp, st.col_text(3));
        api_append_raw(resp, ",\"name\":");
        api_append_json_string(resp, st.col_text(4));
        api_appendf(resp, ",\"amount_cents\":%lld}", static_cast<long long>(st.col_int(5)));
    }
    api_append_raw(resp, "]");
}

void list_waiting(const ApiRequest&, ApiResponse& resp) {
    int64_t undeposited = role_account_id("undeposited");
    Stmt st(db_conn(),
            "SELECT t.id,t.date,t.memo,t.reference,COALESCE(n.name,''),SUM(s.amount_cents) AS held FROM "
            "transactions t JOIN splits s ON s.tx_id=t.id AND s.account_id=? LEFT JOIN names n ON n.id=t.name_id "
            "WHERE " WAITING " GROUP BY t.id HAVING held>0 ORDER BY t.date,t.id");
    st.bind(1, undeposited);
    append_payment_rows(resp, st);
}

// The payments a deposit holds, with the amounts it took from them: what its
// details show before the user takes it apart.
void list_items(int64_t id, const ApiRequest&, ApiResponse& resp) {
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM deposit_items WHERE deposit_tx_id=?)", id, 0))
        return api_set_error(resp, 404, "deposit not found");
    Stmt st(db_conn(),
            "SELECT t.id,t.date,t.memo,t.reference,COALESCE(n.name,''),d.amount_cents FROM deposit_items d "
            "JOIN transactions t ON t.id=d.payment_tx_id LEFT JOIN names n ON n.id=t.name_id "
            "WHERE d.deposit_tx_id=? ORDER BY t.date,t.id");
    st.bind(1, id);
    append_payment_rows(resp, st);
}

#undef WAITING

void create_deposit(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t account = json_read_int(body, "account_id", 0);
    if (account <= 0 || !db_scalar_int("SELECT EXISTS(SELECT 1 FROM accounts WHERE id=? AND type IN "
                                       "('asset','liability') AND system_role IS NULL)",
                                       account, 0))
        return api_set_error(resp, 400, "account_id (bank account) required");
    int64_t date = json_read_int(body, "date", 0);
    if (!deposit_date_valid(date)) return api_set_error(resp, 400, "date required");
    std::vector<char> memo_buf(kMemoMax * 4 + 1);
    int found = json_read_bounded_string(body, "memo", memo_buf.data(), memo_buf.size(), kMemoMax);
    if (found < 0) return api_set_error(resp, 400, "memo is too long (at most 2000 characters)");
    std::string memo = found ? memo_buf.data() : "";
    if (trim_white_space(memo).empty()) memo = "Deposit";
    std::vector<int64_t> payments, held;
    if (!read_payments(body, payments)) return api_set_error(resp, 400, kPaymentsRequired);
    int64_t total = 0;
    bool overflow = false;
    if (!read_held(payments, held, total, overflow, resp)) return;
    if (overflow) return api_set_error(resp, 400, "the payments add up to more than one deposit can hold");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "deposit.create";
    DepositAudit audit = deposit_audit_begin(payments);
    int64_t op = open_operation(action, "Made deposit");
    int64_t tx = audit_fresh_id("transactions", "transaction");
    bool ok;
    {
        Stmt st(db_conn(),
                "INSERT INTO transactions(id,date,memo,tx_type,name_reviewed,reviewed_at,reviewed_by) "
                "VALUES(?,?,?,'deposit',1,strftime('%s','now'),'deposit')");
        st.bind(1, tx).bind(2, date).bind(3, std::string_view(memo));
        ok = run(st);
    }
    int64_t undeposited = role_account_id("undeposited");
    ok = ok && insert_split(tx, account, total) && insert_split(tx, undeposited, -total) &&
         insert_items(tx, payments, held);
    finish(audit, op, action, ok, resp, [&] { answer_deposit(resp, 201, tx, total); });
}

void match_deposit(const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t tx = json_read_int(body, "tx_id", 0);
    if (tx <= 0) return api_set_error(resp, 400, "tx_id required");
    std::vector<int64_t> payments, held;
    if (!read_payments(body, payments)) return api_set_error(resp, 400, kPaymentsRequired);
    for (int64_t p : payments)
        if (p == tx) return api_set_error(resp, 400, "a deposit cannot take itself");
    if (!db_scalar_int("SELECT EXISTS(SELECT 1 FROM transactions WHERE id=? AND deleted_at IS NULL AND "
                       "(review_status IS NULL OR review_status IN ('accepted','pending')))",
                       tx, 0))
        return api_set_error(resp, 404, "transaction not found");
    Staging staging;
    if (!read_staging(tx, staging) || !staging.bank || staging.amount <= 0)
        return api_set_error(resp, 409, "only money coming into a bank account can be a deposit");
    if (document_lock(tx, true) ||
        db_scalar_int("SELECT transfer_id IS NOT NULL FROM transactions WHERE id=?", tx, 0))
        return api_set_error(resp, 409, kTaken);
    if (other_split_reconciled(tx, staging.id)) return api_set_error(resp, 409, kReconciled);
    int64_t total = 0;
    bool overflow = false;
    if (!read_held(payments, held, total, overflow, resp)) return;
    if (overflow || total != staging.amount)
        return api_set_error(resp, 409, "the payments do not add up to the deposit");

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "deposit.match";
    std::vector<int64_t> involved = payments;
    involved.push_back(tx);
    DepositAudit audit = deposit_audit_begin(involved);
    int64_t op = open_operation(action, "Matched deposit to payments");
    bool ok = keep_only_staging(tx, staging.id) && insert_split(tx, role_account_id("undeposited"), -total);
    if (ok) {
        Stmt st(db_conn(),
                "UPDATE transactions SET review_status=CASE WHEN review_status='pending' THEN 'accepted' ELSE "
                "review_status END,reviewed_at=strftime('%s','now'),reviewed_by='deposit' WHERE id=?");
        st.bind(1, tx);
        ok = run(st);
    }
    ok = ok && insert_items(tx, payments, held);
    finish(audit, op, action, ok, resp, [&] { answer_deposit(resp, 200, tx, total); });
}

void remove_deposit(int64_t id, const ApiRequest&, ApiResponse& resp) {
    std::string tx_type;
    {
        Stmt st(db_conn(),
                "SELECT tx_type FROM transactions WHERE id=?1 AND EXISTS(SELECT 1 FROM deposit_items WHERE "
                "deposit_tx_id=?1)");
        st.bind(1, id);
        if (!st || !st.row()) return api_set_error(resp, 404, "deposit not found");
        tx_type = st.col_text(0);
    }
    bool made = tx_type == "deposit";
    Staging staging;
    bool has_staging = read_staging(id, staging);
    // A made deposit goes whole; a matched bank transaction keeps its staging split.
    if (other_split_reconciled(id, made || !has_staging ? 0 : staging.id))
        return api_set_error(resp, 409, kReconciled);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    const char* action = "deposit.remove";
    DepositAudit audit = deposit_audit_begin({id});
    int64_t op = open_operation(action, "Removed deposit");
    // Made inside the snapshot when missing, so that the history holds it.
    int64_t uncat = 0;
    if (!made && has_staging) {
        uncat = uncat_income_id();
        if (!uncat) {
            ensure_system_accounts();
            uncat = uncat_income_id();
        }
    }
    bool ok = made || !has_staging || uncat;
    if (ok) {
        Stmt st(db_conn(), "DELETE FROM deposit_items WHERE deposit_tx_id=?");
        st.bind(1, id);
        ok = run(st);
    }
    if (ok && made) {
        // Deleted as the ledger deletes, so that undo can bring it back.
        Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? AND deleted_at IS NULL");
        st.bind(1, id);
        ok = run(st);
    } else if (ok && has_staging) {
        // The money stays in the register, uncategorized and back in review.
        ok = keep_only_staging(id, staging.id) && insert_split(id, uncat, -staging.amount);
        Stmt st(db_conn(), "UPDATE transactions SET reviewed_at=NULL WHERE id=?");
        st.bind(1, id);
        ok = ok && run(st);
    }
    finish(audit, op, action, ok, resp, [&] {
        api_reset(resp, 200);
        api_append_ok(resp);
    });
}

// --- dispatch ------------------------------------------------------------------------------

const FamilyRoute kRoutes[] = {
    {"GET", "/api/deposits/waiting", list_waiting, nullptr},
    {"POST", "/api/deposits", create_deposit, nullptr},
    {"POST", "/api/deposits/match", match_deposit, nullptr},
    {"GET", "{id}", nullptr, list_items},
    {"POST", "{id}/remove", nullptr, remove_deposit},
};

}  // namespace

void deposits_route(const ApiRequest& req, ApiResponse& resp) { route_family(kRoutes, kPrefix, req, resp); }

}  // namespace kesta
