// Undo of one audit operation. Five phases: admission, checks against the
// current data (nothing written), apply inside a savepoint, checks on the
// result (a failure rolls the savepoint back), record and finish.

#include "undo/undo.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/host_hooks.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"
#include "invoices/fingerprint.h"
#include "rules/rules.h"

namespace kesta {

namespace {

// Action names whose operations may be undone. action_list_sql joins them into the IN list of
// is_undoable, so an operation with any other action is refused with 404 before anything is
// loaded.
const char* const kUndoableActions[] = {
    "transfer.link", "transfer.unlink", "transfer.remove", "transaction.create", "journal.create",
    "transaction.update", "transaction.review", "transaction.review_name", "review.accept", "review.exclude",
    "review.accept.bulk", "review.exclude.bulk", "review.category", "review.payee", "sync.amount",
    "review.amount.dismiss", "account.create", "account.update", "account.tax.update", "account.section.update",
    "account_delete", "collab.conflict.restore", "name.create", "name.update", "name.delete",
    "reconciliation.create", "reconciliation.amend", "reconciliation.delete", "rule.create", "rule.delete",
    "rule.apply", "invoice.create", "invoice.update", "invoice.delete", "invoice.send", "invoice.pay",
    "invoice.apply", "invoice.unpay", "invoice.void", "bill.create", "bill.update", "bill.delete", "bill.post",
    "bill.pay", "bill.apply", "bill.unpay", "bill.void", "deposit.create", "deposit.match", "deposit.remove",
    "config.convert", "estimate.create", "estimate.update", "estimate.delete", "estimate.status",
    "estimate.invoice", "credit.create", "credit.update", "credit.delete", "credit.issue", "credit.void",
    "credit.receive", "credit.apply", "credit.refund", "credit.unapply", "product.create", "product.update",
    "product.archive", "product.unarchive", "product.delete", "tax_rate.create", "tax_rate.update",
    "tax_rate.archive", "tax_rate.unarchive", "tax_rate.delete", "import.create", "import.delete",
    "import.accounts", "import.names", "import.quickbooks", "bank.sync", "bank.account.map", "bank.sync_from",
    "bank.category.map", "config.settings", "config.company", "config.invoice",
    // A change of report basis is marked undoable by its route; a switch of method is not.
    "config.basis", "profile.create",
    "profile.update", "profile.delete", "profile.preference", "tx_delete", "tx_bulk_review",
    "tx_bulk_categorize", "tx_bulk_name", "tx_bulk_delete", "transaction.review_name.bulk",
    "transaction.clear_suggestion.bulk", "split.update", "split.create", "split.replace", "split.cleared",
    "split.cleared_bulk", "split.unreconcile", "transfer.update",
};

// One row of audit_changes belonging to the operation, as load reads it in event, ordinal and id
// order.
struct Change {
    int64_t event_id = 0;
    // Transaction entity linked to the change's event, the 'primary' link preferred; 0 when the
    // event has none, and for splits possibly filled later by resolve_event_transactions.
    int64_t event_tx = 0;
    int64_t entity_id = 0;
    // global_id is the entity's recorded portable identity; an empty value means none was
    // recorded, which blocks re-creating a removed row.
    std::string entity_type, field, global_id;
    std::string old_value, new_value;
    // The null flags are kept apart from the text so that a NULL value and an empty string stay
    // distinct in every comparison.
    bool old_null = true, new_null = true;
    int ordinal = 0;
};

// A refusal: status and message; status 0 means none.
struct Refusal {
    // 409 for conflicts with current data, 500 for internal failures, 404 only from admission.
    unsigned status = 0;
    // Must outlive the refusal: callers pass literals or strings from message_for.
    const char* message = nullptr;
    explicit operator bool() const { return status != 0; }
};
// Status defaults to 409 because most refusals report data that changed since the operation.
Refusal refuse(const char* message, unsigned status = 409) { return Refusal{status, message}; }

// Entity identity as (type, id); the ordering compares type first so Key can be used in std::map
// and std::set.
struct Key {
    std::string type;
    int64_t id;
    bool operator<(const Key& o) const { return type != o.type ? type < o.type : id < o.id; }
};

// Created: the operation made the row, so undo deletes it. Removed: the operation deleted it, so
// undo re-inserts it. Neither: only fields changed.
enum class Disposition { Neither, Created, Removed };

// What one run knows about the operation it undoes.
struct UndoRun {
    // Id of the audit operation being undone.
    int64_t op = 0;
    // Filled once by load and never grown after, so indexes and pointers into it stay valid for
    // the run.
    std::vector<Change> changes;
    // Only entities with an 'exists' change carrying both old and new values get an entry.
    std::map<Key, Disposition> disposition;
    // The latest change of each (entity, field): what the operation left.
    std::map<std::pair<Key, std::string>, size_t> latest;
    // Used to tell whether a reconciliation or other row lies outside the operation.
    std::set<Key> touched;  // every entity with a change
    // (document id, fingerprint) pairs taken before apply in cash books and compared after apply
    // in check_after_apply.
    std::vector<std::pair<int64_t, uint64_t>> invoice_prints, bill_prints;
    // Ids of the accounts with system roles 'ar' and 'ap', 0 when absent; read only when the
    // operation switched the books to accrual.
    int64_t ar = 0, ap = 0;
    // Set when the operation changed the 'bookkeeping' setting to accrual from another value.
    bool conversion = false;
};

// Builds a quoted, comma-separated list such as 'transfer.link','transfer.unlink',... for an SQL
// IN clause; the names hold no quotes, so none are escaped.
std::string action_list_sql() {
    std::string s;
    for (const char* a : kUndoableActions) {
        if (!s.empty()) s += ",";
        s += "'";
        s += a;
        s += "'";
    }
    return s;
}

// Returns the change that last set this field of this entity, or nullptr when the operation never
// changed it.
const Change* latest_change(const UndoRun& run, const std::string& type, int64_t id, const char* field) {
    auto it = run.latest.find({Key{type, id}, field});
    return it == run.latest.end() ? nullptr : &run.changes[it->second];
}

// Entities without an 'exists' change report Neither.
Disposition disposition_of(const UndoRun& run, const std::string& type, int64_t id) {
    auto it = run.disposition.find(Key{type, id});
    return it == run.disposition.end() ? Disposition::Neither : it->second;
}

bool has_change(const UndoRun& run, const std::string& type, int64_t id, const char* field) {
    return latest_change(run, type, id, field) != nullptr;
}

bool touched(const UndoRun& run, const std::string& type, int64_t id) { return run.touched.count(Key{type, id}) > 0; }

// Linear scan over every change; true on the first change of the given type.
bool has_changes_on_type(const UndoRun& run, const char* type) {
    for (const Change& c : run.changes)
        if (c.entity_type == type) return true;
    return false;
}

// Parses a base-10 prefix; text that is not a number gives 0 and trailing characters are ignored,
// e.g. "12abc" gives 12 and "" gives 0.
int64_t to_int(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

// Text of a single column of one row; nullopt when the row is missing or the value is NULL.
std::optional<std::string> column_text(const char* table, const char* key, const char* column, int64_t id) {
    // Table, key and column are pasted into the SQL and only the id is bound, so callers pass
    // fixed names or a field checked by in_whitelist. CAST makes integers compare as text, e.g. 42
    // reads as "42".
    std::string sql = std::string("SELECT CAST(") + column + " AS TEXT) FROM " + table + " WHERE " + key + "=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return std::nullopt;
    st.bind(1, id);
    if (!st.row() || st.col_null(0)) return std::nullopt;
    return std::string(st.col_text(0));
}

// True when at least one row of the entity's table has this key.
bool row_exists(const AuditEntity& e, int64_t id) {
    std::string sql = std::string("SELECT COUNT(*) FROM ") + e.table + " WHERE " + e.key + "=?";
    return db_scalar_int(sql.c_str(), id, 0) > 0;
}

// A field counts only if it is one of the columns audit_entity_columns lists for the type; this
// gates the field names pasted into SQL by check_current_values and write_back.
bool in_whitelist(const std::string& type, const std::string& field) {
    for (const std::string& c : audit_entity_columns(type.c_str()))
        if (c == field) return true;
    return false;
}

// Fingerprint of an invoice's cash-relevant content, compared before and after apply.
uint64_t invoice_print(int64_t id) { return invoice_cash_fingerprint(id); }

// Same fingerprint for bills, through the bill document family.
uint64_t bill_print(int64_t id) { return doc_cash_fingerprint(kBillFamily, id); }

// --- phase 1 -------------------------------------------------------------------

Refusal load(UndoRun& run) {
    // Counts the changes first so an oversized operation is refused before any row is read into
    // memory.
    int64_t count = db_scalar_int(
        "SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=?",
        run.op, 0);
    // The default status 409 applies here.
    if (count > kUndoMaxChanges) return refuse("operation has too many changes to undo safely");
    // The subquery picks the event's transaction link, sorting relationship='primary' first (true
    // sorts above false under DESC), else 0. The ORDER BY keeps recorded order, which apply walks
    // backwards.
    Stmt st(db_conn(),
            "SELECT c.event_id,COALESCE((SELECT entity_id FROM audit_event_entities x WHERE x.event_id=c.event_id "
            "AND x.entity_type='transaction' ORDER BY relationship='primary' DESC LIMIT 1),0), c.entity_type,"
            "c.entity_id,c.field,c.old_value,c.new_value,c.ordinal,c.entity_global_id FROM audit_changes c "
            "JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=? ORDER BY e.id,c.ordinal,c.id");
    if (!st) return refuse("undo failed", 500);
    st.bind(1, run.op);
    // The size cap repeats the count check, bounding the vector even if rows were added between
    // the two queries.
    while (st.row() && static_cast<int64_t>(run.changes.size()) < kUndoMaxChanges) {
        Change c;
        c.event_id = st.col_int(0);
        c.event_tx = st.col_int(1);
        c.entity_type = st.col_text(2);
        c.entity_id = st.col_int(3);
        c.field = st.col_text(4);
        c.old_null = st.col_null(5);
        c.old_value = st.col_text(5);
        c.new_null = st.col_null(6);
        c.new_value = st.col_text(6);
        c.ordinal = static_cast<int>(st.col_int(7));
        c.global_id = st.col_text(8);
        run.changes.push_back(std::move(c));
    }
    // An operation with no recorded changes has nothing to reverse and is refused rather than
    // reported as undone.
    if (run.changes.empty()) return refuse("operation changes cannot be safely undone");
    for (size_t i = 0; i < run.changes.size(); i++) {
        const Change& c = run.changes[i];
        Key k{c.entity_type, c.entity_id};
        run.touched.insert(k);
        // Later changes overwrite earlier ones, so latest ends with the final change of each
        // field: changes 3 and 7 on one split's amount leave 7.
        run.latest[{k, c.field}] = i;
        // Only the first qualifying 'exists' change decides: old "0" gives Created, any other old
        // value Removed. A row created and then deleted by one operation stays Created.
        if (c.field == "exists" && !c.old_null && !c.new_null && !run.disposition.count(k))
            run.disposition[k] = c.old_value == "0" ? Disposition::Created : Disposition::Removed;
    }
    return {};
}

// --- phase 2 -------------------------------------------------------------------

// Split changes recorded without a transaction get the split's current one, or
// the one the operation recorded for it.
void resolve_event_transactions(UndoRun& run) {
    // Only split changes whose event had no transaction link are filled: first from the split's
    // current tx_id, and if the row is gone, from the operation's own tx_id change, old value
    // preferred and new value when the old is NULL.
    for (Change& c : run.changes) {
        if (c.entity_type != "split" || c.event_tx) continue;
        if (auto tx = column_text("splits", "id", "tx_id", c.entity_id)) {
            c.event_tx = to_int(*tx);
            continue;
        }
        if (const Change* t = latest_change(run, "split", c.entity_id, "tx_id"))
            c.event_tx = to_int(!t->old_null ? t->old_value : t->new_value);
    }
}

// True when the split sits in a reconciliation the operation did not touch.
bool reconciled_elsewhere(const UndoRun& run, int64_t split) {
    // A split with no reconciliation is not reconciled anywhere.
    auto rec = column_text("splits", "id", "reconciliation_id", split);
    if (!rec) return false;
    // When the operation itself moved the split's reconciliation, undo puts that back, so it is
    // not counted as reconciled since.
    if (has_change(run, "split", split, "reconciliation_id")) return false;
    // A reconciliation the operation touched is handled by the undo itself; only an untouched one
    // blocks.
    return !touched(run, "reconciliation", to_int(*rec));
}

// Compares the value each changed field was left at with what the database holds now, so undo
// never overwrites an edit made after the operation. Any difference refuses with 409.
Refusal check_current_values(const UndoRun& run) {
    for (const auto& [key_field, index] : run.latest) {
        const Change& c = run.changes[index];
        const Key& k = key_field.first;
        Disposition d = disposition_of(run, k.type, k.id);
        // Fields of a row the operation deleted cannot be read; only its 'exists' change is
        // checked.
        if (d == Disposition::Removed && c.field != "exists") continue;
        const AuditEntity* e = entity_table(c.entity_type.c_str());
        if (!e) return refuse("current data no longer matches the operation");
        // Presence must match the recorded new state; if the row is present and an identity was
        // recorded, global_id must also match so a different row that took the same id is not
        // treated as the original.
        if (c.field == "exists") {
            bool exists = row_exists(*e, c.entity_id);
            bool want = !c.new_null && c.new_value == "1";
            if (exists != want) return refuse("current data no longer matches the operation");
            if (want && !c.global_id.empty()) {
                auto gid = column_text(e->table, e->key, "global_id", c.entity_id);
                if (!gid || *gid != c.global_id) return refuse("current data no longer matches the operation");
            }
            continue;
        }
        std::optional<std::string> now;
        // These two fields are not columns of transactions: they are read through the category or
        // merchant mapping of the transaction, and the LEFT JOIN yields NULL when no mapping
        // exists.
        if (c.entity_type == "transaction" &&
            (c.field == "category_map_account_id" || c.field == "merchant_map_name_id")) {
            bool category = c.field == "category_map_account_id";
            std::string sql = category ? "SELECT CAST(m.account_id AS TEXT) FROM transactions t LEFT JOIN "
                                         "plaid_category_map m ON m.plaid_category=t.plaid_category WHERE t.id=?"
                                       : "SELECT CAST(m.name_id AS TEXT) FROM transactions t LEFT JOIN "
                                         "plaid_merchant_map m ON m.merchant=t.merchant_name WHERE t.id=?";
            Stmt st(db_conn(), sql.c_str());
            st.bind(1, c.entity_id);
            if (st.row() && !st.col_null(0)) now = std::string(st.col_text(0));
        } else if (c.entity_type == "name" &&
                   (c.field == "default_expense_account_id" || c.field == "default_income_account_id")) {
            // A payee default is always read as a number, so a recorded NULL can never match and
            // refuses.
            if (c.new_null) return refuse("current data no longer matches the operation");
            // Expense defaults use the "negative" side and income defaults the "positive" side;
            // the account id is compared as decimal text.
            int64_t current = payee_default_account(
                c.entity_id, c.field == "default_expense_account_id" ? "negative" : "positive");
            now = std::to_string(current);
        } else {
            // Every other field must be whitelisted, its row must exist with the recorded
            // identity, and then the column is read as text.
            if (!in_whitelist(c.entity_type, c.field)) return refuse("current data no longer matches the operation");
            if (!row_exists(*e, c.entity_id)) return refuse("current data no longer matches the operation");
            if (!c.global_id.empty()) {
                auto gid = column_text(e->table, e->key, "global_id", c.entity_id);
                if (!gid || *gid != c.global_id) return refuse("current data no longer matches the operation");
            }
            now = column_text(e->table, e->key, c.field.c_str(), c.entity_id);
        }
        // Equal when both are NULL, or both are non-null with the same text: new "1500" and now
        // "1500" match, new NULL and a missing value match, new NULL and now "0" do not.
        bool same = now.has_value() ? (!c.new_null && *now == c.new_value) : c.new_null;
        if (!same) return refuse("current data no longer matches the operation");
    }
    return {};
}

// All checks here run before the transaction and write nothing. Their order matters: step 5 fills
// event_tx for split changes, which steps 6 and 10 read, while steps 2 and 3 use the values as
// loaded.
Refusal check_before_apply(UndoRun& run) {
    // 1. Rows the operation removed must be re-creatable under their identity.
    for (const Change& c : run.changes)
        if (c.field == "exists" && c.old_value == "1" && !c.old_null && c.new_value == "0" && c.global_id.empty())
            return refuse("removed entity lacks portable identity");

    // 2. Transactions deleted since.
    // A transaction whose changes are all of external_id is left out.
    std::set<int64_t> event_txs;
    // Changes of external_id alone do not tie their transaction into this check.
    for (const Change& c : run.changes)
        if (c.event_tx && c.field != "external_id") event_txs.insert(c.event_tx);
    for (int64_t tx : event_txs) {
        // If the operation itself set or cleared deleted_at, undo restores it, so the current
        // state is not an obstacle.
        if (has_change(run, "transaction", tx, "deleted_at")) continue;
        // column_text gives nullopt both for a NULL deleted_at and for a missing row, so only a
        // transaction with deleted_at set refuses.
        if (column_text("transactions", "id", "deleted_at", tx))
            return refuse("transaction was deleted after this operation; undo the deletion first");
    }

    // 3. Deposits.
    int64_t undeposited = db_scalar_int("SELECT COALESCE((SELECT id FROM accounts WHERE system_role='undeposited' "
                                        "LIMIT 1),0)",
                                        0);
    // Without an undeposited-funds account there are no deposits to protect, so the whole step is
    // skipped.
    if (undeposited) {
        std::string und = std::to_string(undeposited);
        // The deposit rows this operation made or took away do not hold its
        // transactions: undoing a deposit or a match takes the deposit apart,
        // as removing it would. Only a deposit made by another operation refuses.
        std::string own = "[";
        for (const auto& [key, d] : run.disposition)
            if (key.type == "deposit_item" && d != Disposition::Neither)
                own += (own.size() > 1 ? "," : "") + std::to_string(key.id);
        own += "]";
        // True when a deposit item outside the operation names the transaction as its deposit or
        // its payment; a 0 transaction is never in a deposit.
        auto in_deposit = [&own](int64_t tx) {
            if (!tx) return false;
            Stmt st(db_conn(),
                    "SELECT EXISTS(SELECT 1 FROM deposit_items WHERE (deposit_tx_id=?1 OR payment_tx_id=?1) AND id NOT "
                    "IN (SELECT value FROM json_each(?2)))");
            st.bind(1, tx).bind(2, std::string_view(own));
            return st && st.row() && st.col_int(0) != 0;
        };
        // Creating or deleting a transaction that a deposit holds refuses.
        for (const Change& c : run.changes) {
            if (c.entity_type == "transaction" && (c.field == "exists" || c.field == "deleted_at") &&
                in_deposit(c.entity_id))
                return refuse("part of a deposit — remove the deposit from Payments to deposit first");
            // A split of a deposited transaction refuses when it is, was or will be in the
            // undeposited account: an account change from undeposited to elsewhere hits through
            // its old value.
            if (c.entity_type != "split" || !in_deposit(c.event_tx)) continue;
            auto current = column_text("splits", "id", "account_id", c.entity_id);
            const Change* acct = latest_change(run, "split", c.entity_id, "account_id");
            bool hit = acct ? ((current && *current == und) || acct->old_value == und || acct->new_value == und)
                            : (current && *current == und);
            if (hit) return refuse("part of a deposit — remove the deposit from Payments to deposit first");
        }
        // Bringing back a removed deposit would put a payment deposited again
        // since into two deposits.
        for (const auto& [key, d] : run.disposition) {
            if (key.type != "deposit_item" || d != Disposition::Removed) continue;
            const Change* payment = latest_change(run, "deposit_item", key.id, "payment_tx_id");
            if (payment && !payment->old_null && in_deposit(strtoll(payment->old_value.c_str(), nullptr, 10)))
                return refuse("part of a deposit — remove the deposit from Payments to deposit first");
        }
    }

    // 4. Current values.
    if (Refusal r = check_current_values(run)) return r;

    // 5. Transactions of split changes recorded without one.
    resolve_event_transactions(run);

    // 6. Splits reconciled since.
    std::set<int64_t> split_ids;
    for (const Change& c : run.changes)
        if (c.entity_type == "split") split_ids.insert(c.entity_id);
    // A split matters when undo deletes it or restores its account, amount or cleared flag.
    for (int64_t s : split_ids) {
        bool relevant = disposition_of(run, "split", s) == Disposition::Created ||
                        has_change(run, "split", s, "account_id") || has_change(run, "split", s, "amount_cents") ||
                        has_change(run, "split", s, "cleared");
        if (relevant && reconciled_elsewhere(run, s))
            return refuse("split was reconciled after this operation — remove it from the reconciliation first");
    }

    // 7. Review status and dates of reconciled transactions.
    for (const Change& c : run.changes) {
        if (c.entity_type != "transaction") continue;
        // Undo would restore a review status other than 'accepted', or restore an earlier date.
        bool status = c.field == "review_status" && !c.old_null && c.old_value != "accepted";
        bool date = c.field == "date" && !c.old_null;
        if (!status && !date) continue;
        Stmt st(db_conn(),
                "SELECT s.id, r.statement_date FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id "
                "WHERE s.tx_id=?");
        st.bind(1, c.entity_id);
        while (st.row()) {
            int64_t split = st.col_int(0);
            if (!reconciled_elsewhere(run, split)) continue;
            // A status change refuses for any split reconciled elsewhere; a date only when the
            // restored date lies after that statement, e.g. statement 100 and old date 105 refuse,
            // old date 95 passes.
            if (status || st.col_int(1) < to_int(c.old_value))
                return refuse("transaction was reconciled after this operation — remove it from the reconciliation "
                              "first");
        }
    }

    // 8, 9. Reconciliation order.
    for (const auto& [key, d] : run.disposition) {
        if (key.type != "reconciliation") continue;
        int64_t account = 0, date = 0;
        if (d == Disposition::Created) {
            Stmt st(db_conn(), "SELECT account_id, statement_date FROM reconciliations WHERE id=?");
            st.bind(1, key.id);
            if (!st.row()) continue;
            account = st.col_int(0);
            date = st.col_int(1);
        } else if (d == Disposition::Removed) {
            const Change* a = latest_change(run, "reconciliation", key.id, "account_id");
            const Change* sd = latest_change(run, "reconciliation", key.id, "statement_date");
            if (!a || !sd || a->old_null || sd->old_null) continue;
            account = to_int(a->old_value);
            date = to_int(sd->old_value);
        } else {
            continue;
        }
        // Later means a later statement date, or the same date with a higher id, on the same
        // account.
        Stmt later(db_conn(),
                   "SELECT id FROM reconciliations WHERE account_id=? AND id<>? AND "
                   "(statement_date>? OR (statement_date=? AND id>?))");
        later.bind(1, account).bind(2, key.id).bind(3, date).bind(4, date).bind(5, key.id);
        while (later.row()) {
            // A later reconciliation the operation created is deleted by the same undo, so it does
            // not block.
            if (disposition_of(run, "reconciliation", later.col_int(0)) == Disposition::Created) continue;
            return refuse(d == Disposition::Created ? "Only the most recent reconciliation can be undone."
                                                    : "Cannot restore an older reconciliation beneath a newer one.");
        }
    }

    // 10. A split going back into a reconciliation must not be dated after its statement.
    for (const Change& c : run.changes) {
        // Only splits that undo puts back into a real reconciliation (old id above 0) are checked.
        if (c.entity_type != "split" || c.field != "reconciliation_id" || c.old_null || to_int(c.old_value) <= 0)
            continue;
        int64_t rec = to_int(c.old_value);
        int64_t statement = 0;
        // The statement date comes from the reconciliation row, or from the operation's recorded
        // old value when the operation deleted it.
        if (auto d = column_text("reconciliations", "id", "statement_date", rec)) {
            statement = to_int(*d);
        } else if (const Change* sd = latest_change(run, "reconciliation", rec, "statement_date")) {
            statement = to_int(sd->old_value);
        }
        int64_t tx_date = 0;
        // The date the transaction will have after undo: the operation's old date if it changed
        // it, else the current date.
        if (const Change* d = latest_change(run, "transaction", c.event_tx, "date"); d && !d->old_null)
            tx_date = to_int(d->old_value);
        if (!tx_date)
            if (auto d = column_text("transactions", "id", "date", c.event_tx)) tx_date = to_int(*d);
        // A statement date of 0 means none was found and the check is skipped.
        if (statement && statement < tx_date) return refuse("transaction date is after the reconciliation statement date");
    }

    // 11. A created credit that has been used since.
    for (const auto& [key, d] : run.disposition) {
        // Any use of a credit the operation created blocks, unless that use was also created by
        // the operation and so is deleted with it.
        if (key.type != "customer_credit" || d != Disposition::Created) continue;
        Stmt st(db_conn(), "SELECT id FROM credit_applications WHERE credit_id=?");
        st.bind(1, key.id);
        while (st.row())
            if (disposition_of(run, "credit_application", st.col_int(0)) != Disposition::Created)
                return refuse("the credit has been used; remove where it was applied first");
    }

    // 12. Cash books: documents with payments whose lines must not change.
    char method[16];
    // Books count as accrual only when the setting reads exactly "accrual"; any other value, or
    // none, means cash.
    bool accrual = settings_get("bookkeeping", method, sizeof method) && strcmp(method, "accrual") == 0;
    if (!accrual) {
        // For one document kind, collects documents the operation touched directly or through
        // their lines, keeps those that have payments and records their fingerprint now. If the
        // operation changed any payment of that kind, the kind is skipped.
        auto remember = [&run](const char* doc, const char* line, const char* parent_col, const char* payment,
                               const char* pay_sql, auto print, auto& out) {
            if (has_changes_on_type(run, payment)) return;
            std::set<int64_t> docs;
            for (const Change& c : run.changes) {
                int64_t id = 0;
                if (c.entity_type == doc) {
                    id = c.entity_id;
                } else if (c.entity_type == line) {
                    // The line table is the type name plus "s"; when the line is gone, its parent
                    // comes from the recorded parent change, old value preferred.
                    std::string table = std::string(line) + "s";
                    if (auto p = column_text(table.c_str(), "id", parent_col, c.entity_id))
                        id = to_int(*p);
                    else if (const Change* pc = latest_change(run, line, c.entity_id, parent_col))
                        id = to_int(!pc->old_null ? pc->old_value : pc->new_value);
                }
                // At most 64 documents are fingerprinted, each once, and only those with at least
                // one payment.
                if (id && docs.size() < 64 && !docs.count(id) && db_scalar_int(pay_sql, id, 0)) {
                    docs.insert(id);
                    out.emplace_back(id, print(id));
                }
            }
        };
        remember("invoice", "invoice_line", "invoice_id", "invoice_payment",
                 "SELECT EXISTS(SELECT 1 FROM invoice_payments WHERE invoice_id=?)", invoice_print, run.invoice_prints);
        remember("bill", "bill_line", "bill_id", "bill_payment",
                 "SELECT EXISTS(SELECT 1 FROM bill_payments WHERE bill_id=?)", bill_print, run.bill_prints);
    } else {
        // 13. A conversion to accrual books.
        for (const Change& c : run.changes) {
            // Picks a settings change to "accrual" from a different or NULL value.
            if (c.entity_type != "setting" || c.field != "value" || c.new_value != "accrual" ||
                (!c.old_null && c.old_value == "accrual"))
                continue;
            // Settings are addressed by rowid; only the 'bookkeeping' key marks a conversion.
            auto key = column_text("settings", "rowid", "key", c.entity_id);
            if (key && *key == "bookkeeping") {
                run.conversion = true;
                run.ar = db_scalar_int("SELECT COALESCE((SELECT id FROM accounts WHERE system_role='ar'),0)", 0);
                run.ap = db_scalar_int("SELECT COALESCE((SELECT id FROM accounts WHERE system_role='ap'),0)", 0);
            }
        }
    }
    return {};
}

// --- phase 3 -------------------------------------------------------------------

bool is_constraint(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

// Constraint failures become 409 conflicts; anything else is a 500.
Refusal write_failure(int rc) {
    return is_constraint(rc) ? refuse("undo conflicts with current data") : refuse("undo failed", 500);
}

// Ids of rows of the type the operation created, in change-table order (or reversed).
std::vector<int64_t> rows_with(const UndoRun& run, const char* type, Disposition want, bool reverse = false) {
    // Returns ids with the wanted disposition from 'exists' changes, in recorded order or
    // reversed.
    std::vector<int64_t> ids;
    std::set<int64_t> seen;
    auto visit = [&](const Change& c) {
        if (c.entity_type != type || c.field != "exists") return;
        // seen removes ids with several 'exists' changes; the first change met fixes the id's
        // position.
        if (disposition_of(run, type, c.entity_id) != want || !seen.insert(c.entity_id).second) return;
        ids.push_back(c.entity_id);
    };
    if (reverse)
        for (auto it = run.changes.rbegin(); it != run.changes.rend(); ++it) visit(*it);
    else
        for (const Change& c : run.changes) visit(c);
    return ids;
}

// Maps SQLITE_DONE to SQLITE_OK so callers treat any nonzero result as failure; a failed prepare
// returns its own code.
int delete_row(const AuditEntity& e, int64_t id) {
    std::string sql = std::string("DELETE FROM ") + e.table + " WHERE " + e.key + "=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return st.prepare_rc();
    st.bind(1, id);
    int rc = st.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Refusal delete_created(const UndoRun& run) {
    // Deletion order puts lines, payments and items ahead of the tables they point at, such as
    // invoice lines before invoices and splits before transactions.
    const char* order[] = {"deposit_item", "invoice_payment", "invoice_line", "invoice",      "bill_payment",
                           "bill_line",    "bill",            "credit_application", "credit_line", "customer_credit",
                           "estimate_line", "estimate",       "product",      "tax_rate",     "split",
                           "transaction",  "import",          "category_map", "setting",      "profile_pref",
                           "import_profile"};
    for (const char* type : order)
        for (int64_t id : rows_with(run, type, Disposition::Created))
            if (int rc = delete_row(*entity_table(type), id)) return write_failure(rc);
    // Children before parents: the later rows of the table were created under the earlier ones.
    for (int64_t id : rows_with(run, "account", Disposition::Created, true))
        if (int rc = delete_row(*entity_table("account"), id)) return write_failure(rc);
    // A created payee's expense and income defaults are cleared first, then any failure to delete
    // it is reported as the payee being in use.
    for (int64_t id : rows_with(run, "name", Disposition::Created)) {
        set_payee_default(0, id, 0, "negative");
        set_payee_default(0, id, 0, "positive");
        if (delete_row(*entity_table("name"), id) != SQLITE_OK) return refuse("created payee is now in use");
    }
    // Conditions go before the rules they belong to.
    for (const char* type : {"rule_condition", "rule"})
        for (int64_t id : rows_with(run, type, Disposition::Created))
            if (int rc = delete_row(*entity_table(type), id)) return write_failure(rc);
    // Created reconciliations are deleted last, after the splits and accounts above.
    for (int64_t id : rows_with(run, "reconciliation", Disposition::Created))
        if (delete_row(*entity_table("reconciliation"), id) != SQLITE_OK)
            return refuse("created reconciliation could not be removed");
    return {};
}

// How a removed row of one type is re-inserted: the columns listed are filled at insert from
// recorded old values, and a missing value refuses with a message naming the label.
struct Skeleton {
    const char* type;
    const char* label;  // as the messages name it
    std::vector<const char*> columns;
};

const std::vector<Skeleton>& skeletons() {
    static const std::vector<Skeleton> kSkeletons = {
        {"name", "payee", {"name"}},
        {"bill_line", "bill line", {"bill_id", "account_id"}},
        {"bill_payment", "bill payment", {"bill_id", "tx_id", "amount_cents"}},
        {"deposit_item", "deposit item", {"deposit_tx_id", "payment_tx_id", "amount_cents"}},
        {"rule", "rule", {"action_type"}},
        {"rule_condition", "rule condition", {"rule_id", "field", "operator"}},
        {"reconciliation", "reconciliation", {"account_id", "statement_date", "statement_balance_cents"}},
        {"account", "account", {"name", "type"}},
        {"product", "product", {"name"}},
        {"tax_rate", "tax rate", {"name"}},
        {"import_profile", "import profile", {"name", "date_col", "amount_col", "desc_col"}},
        {"category_map", "category mapping", {"plaid_category"}},
        {"import", "import", {}},
        {"transaction", "transaction", {"date"}},
        {"split", "split", {"account_id", "amount_cents"}},
        {"invoice_line", "invoice line", {"invoice_id", "account_id"}},
        {"estimate_line", "estimate line", {"estimate_id", "account_id"}},
        {"invoice_payment", "invoice payment", {"invoice_id", "tx_id", "amount_cents"}},
        {"credit_application", "credit use", {"credit_id", "tx_id", "amount_cents"}},
        {"credit_line", "credit memo line", {"credit_id", "account_id"}},
    };
    return kSkeletons;
}

// Messages are built once per label and kept for the process: refusals carry pointers.
const char* message_for(const char* label, const char* what) {
    // Map nodes never move and entries are never erased, so each returned pointer stays valid for
    // the process, e.g. "removed payee lacks reconstruction data".
    static std::map<std::string, std::string> cache;
    std::string key = std::string("removed ") + label + " " + what;
    // emplace leaves an existing entry as it is, so a repeated message reuses the first string.
    auto it = cache.emplace(key, key).first;
    return it->second.c_str();
}

// Re-inserts each removed row under its original key and global_id with its skeleton columns;
// apply then writes back its other recorded fields.
Refusal recreate_removed(const UndoRun& run) {
    for (const Skeleton& sk : skeletons()) {
        const AuditEntity* e = entity_table(sk.type);
        for (int64_t id : rows_with(run, sk.type, Disposition::Removed)) {
            const Change* exists = latest_change(run, sk.type, id, "exists");
            std::string gid = exists ? exists->global_id : "";
            // A category mapping cannot be re-created without its recorded identity.
            if (strcmp(sk.type, "category_map") == 0 && gid.empty())
                return refuse("removed category mapping lacks portable identity");
            std::vector<std::string> names, values;
            for (const char* col : sk.columns) {
                // The first recorded change of the column replaces the latest one; if the
                // operation never changed the column, refusal follows.
                const Change* c = latest_change(run, sk.type, id, col);
                // The earliest recorded old value is the row as it was before the operation.
                for (const Change& ch : run.changes)
                    if (ch.entity_type == sk.type && ch.entity_id == id && ch.field == col) {
                        c = &ch;
                        break;
                    }
                if (!c || c->old_null) return refuse(message_for(sk.label, "lacks reconstruction data"));
                names.push_back(col);
                values.push_back(c->old_value);
            }
            // A split also needs its transaction, taken from the first change of the split that
            // carries one.
            if (strcmp(sk.type, "split") == 0) {
                int64_t tx = 0;
                for (const Change& ch : run.changes)
                    if (ch.entity_type == "split" && ch.entity_id == id && ch.event_tx) {
                        tx = ch.event_tx;
                        break;
                    }
                if (!tx) return refuse(message_for(sk.label, "lacks reconstruction data"));
                names.push_back("tx_id");
                values.push_back(std::to_string(tx));
            }
            // A product or tax rate that was archived before the operation gets its archived_at
            // back at insert.
            if (strcmp(sk.type, "product") == 0 || strcmp(sk.type, "tax_rate") == 0) {
                const Change* archived = nullptr;
                for (const Change& ch : run.changes)
                    if (ch.entity_type == sk.type && ch.entity_id == id && ch.field == "archived_at") {
                        archived = &ch;
                        break;
                    }
                if (archived && !archived->old_null && !archived->old_value.empty()) {
                    names.push_back("archived_at");
                    values.push_back(archived->old_value);
                }
            }
            // Builds e.g. INSERT INTO <table>(<key>,global_id,account_id,amount_cents,tx_id)
            // VALUES(?,?,?,?,?).
            std::string sql = std::string("INSERT INTO ") + e->table + "(" + e->key + ",global_id";
            for (const std::string& n : names) sql += "," + n;
            sql += ") VALUES(?,?";
            for (size_t i = 0; i < names.size(); i++) sql += ",?";
            sql += ")";
            Stmt st(db_conn(), sql.c_str());
            if (!st) return refuse(message_for(sk.label, "could not be restored"));
            st.bind(1, id).bind(2, gid.c_str());
            // Skeleton values are bound as text starting at parameter 3, after key and global_id.
            for (size_t i = 0; i < values.size(); i++) st.bind(static_cast<int>(i) + 3, values[i].c_str());
            if (st.step() != SQLITE_DONE) return refuse(message_for(sk.label, "could not be restored"));
        }
    }
    return {};
}

// Transfer links and a tax rate's default flag going back to 1 are written in the second pass of
// apply, after every other field.
bool second_pass(const Change& c) {
    return c.field == "transfer_id" || c.field == "transfer_peer_split_id" ||
           (c.entity_type == "tax_rate" && c.field == "is_default" && !c.old_null && c.old_value == "1");
}

// Writes a change's old value back. Mapping fields go to the category or merchant map keyed by the
// transaction, payee defaults through set_payee_default, and any other field, once whitelisted,
// through a single-column UPDATE.
Refusal write_back(const UndoRun& run, const Change& c) {
    const char* old_value = c.old_null ? nullptr : c.old_value.c_str();
    if (c.entity_type == "transaction" && c.field == "category_map_account_id") {
        // An old NULL means there was no mapping, so the mapping for the transaction's category is
        // deleted.
        if (!old_value) {
            Stmt st(db_conn(), "DELETE FROM plaid_category_map WHERE plaid_category=(SELECT plaid_category FROM "
                               "transactions WHERE id=?)");
            st.bind(1, c.entity_id);
            int rc = st.step();
            return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
        }
        // Otherwise the old account is put back, inserting the mapping or updating the existing
        // one.
        Stmt st(db_conn(), "INSERT INTO plaid_category_map(plaid_category,account_id) SELECT plaid_category,? FROM "
                           "transactions WHERE id=? ON CONFLICT(plaid_category) DO UPDATE SET account_id=excluded.account_id");
        st.bind(1, old_value).bind(2, c.entity_id);
        int rc = st.step();
        return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
    }
    if (c.entity_type == "transaction" && c.field == "merchant_map_name_id") {
        if (!old_value) {
            Stmt st(db_conn(),
                    "DELETE FROM plaid_merchant_map WHERE merchant=(SELECT merchant_name FROM transactions WHERE id=?)");
            st.bind(1, c.entity_id);
            int rc = st.step();
            return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
        }
        Stmt st(db_conn(), "INSERT INTO plaid_merchant_map(merchant,name_id) SELECT merchant_name,? FROM transactions "
                           "WHERE id=? ON CONFLICT(merchant) DO UPDATE SET name_id=excluded.name_id");
        st.bind(1, old_value).bind(2, c.entity_id);
        int rc = st.step();
        return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
    }
    if (c.entity_type == "name" && (c.field == "default_expense_account_id" || c.field == "default_income_account_id")) {
        // An old NULL cannot be passed on as an account id and ends the undo with 500.
        if (!old_value) return refuse("undo failed", 500);
        set_payee_default(0, c.entity_id, to_int(old_value),
                          c.field == "default_expense_account_id" ? "negative" : "positive");
        return {};
    }
    const AuditEntity* e = entity_table(c.entity_type.c_str());
    if (!e || !in_whitelist(c.entity_type, c.field)) return refuse("undo failed", 500);
    std::string sql = std::string("UPDATE ") + e->table + " SET " + c.field + "=? WHERE " + e->key + "=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return write_failure(st.prepare_rc());
    // A recorded NULL is written as SQL NULL, not as empty text.
    if (old_value) st.bind(1, old_value); else st.bind_null(1);
    st.bind(2, c.entity_id);
    int rc = st.step();
    (void)run;
    return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
}

// Deletes created rows, re-creates removed ones, then writes old values back newest change first,
// so a field changed twice ends at its first old value: 100 to 200 then 200 to 300 writes 200,
// then 100.
Refusal apply(const UndoRun& run) {
    if (Refusal r = delete_created(run)) return r;
    if (Refusal r = recreate_removed(run)) return r;
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = run.changes.rbegin(); it != run.changes.rend(); ++it) {
            const Change& c = *it;
            // 'exists' changes were handled above; each change runs in just one of the two passes.
            if (c.field == "exists" || second_pass(c) != (pass == 1)) continue;
            // Rows the operation created are already deleted and have nothing to restore.
            if (disposition_of(run, c.entity_type, c.entity_id) == Disposition::Created) continue;
            if (Refusal r = write_back(run, c)) return r;
        }
    }
    // Entries of the older action log tied to the operation's events are flagged undone in the
    // same transaction.
    Stmt st(db_conn(), "UPDATE action_log SET undone=1 WHERE id IN (SELECT legacy_log_id FROM audit_events WHERE "
                       "audit_operation_id=? AND legacy_log_id IS NOT NULL)");
    st.bind(1, run.op);
    int rc = st.step();
    return rc == SQLITE_DONE ? Refusal{} : write_failure(rc);
}

// --- phase 4 -------------------------------------------------------------------

// A credit brought back (or taken away) by the undo while its uses remain:
// checked before the foreign keys, whose refusal would hide this reason when
// the undone operation also made the account the uses point at.
Refusal check_credits(const UndoRun& run) {
    // Collects every credit the operation touched directly or through an application or line,
    // reading the parent from the row now or from the recorded credit_id.
    std::set<int64_t> credits;
    for (const Change& c : run.changes) {
        if (c.entity_type == "customer_credit") credits.insert(c.entity_id);
        if (c.entity_type == "credit_application" || c.entity_type == "credit_line") {
            const char* table = c.entity_type == "credit_line" ? "credit_lines" : "credit_applications";
            if (auto cr = column_text(table, "id", "credit_id", c.entity_id)) {
                credits.insert(to_int(*cr));
            } else if (const Change* rc = latest_change(run, c.entity_type, c.entity_id, "credit_id")) {
                credits.insert(to_int(!rc->old_null ? rc->old_value : rc->new_value));
            }
        }
    }
    for (int64_t credit : credits) {
        // Refuses when a credit that is not issued or is deleted still has uses, or when an issued
        // credit's uses add up to more than its posting put on the customer credits account:
        // posting -500 allows 500 of uses, 600 refuses.
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM credit_applications a JOIN customer_credits c ON c.id=a.credit_id "
                "WHERE c.id=?1 AND (c.status<>'issued' OR c.deleted_at IS NOT NULL)) OR EXISTS(SELECT 1 FROM "
                "customer_credits c WHERE c.id=?1 AND c.status='issued' AND c.deleted_at IS NULL AND "
                "(SELECT COALESCE(SUM(amount_cents),0) FROM credit_applications WHERE credit_id=c.id) > 0 AND "
                "(SELECT COALESCE(SUM(amount_cents),0) FROM credit_applications WHERE credit_id=c.id) > "
                "-(SELECT COALESCE(SUM(s.amount_cents),0) FROM splits s JOIN accounts a ON a.id=s.account_id "
                "WHERE s.tx_id=c.post_tx_id AND a.system_role='customer_credits'))");
        st.bind(1, credit);
        if (st.row() && st.col_int(0)) return refuse("customer credit has already been used elsewhere");
    }
    return {};
}

// Runs inside the transaction after apply; any refusal here makes undo_operation roll everything
// back.
Refusal check_after_apply(const UndoRun& run) {
    if (Refusal r = check_credits(run); r) return r;
    {
        // foreign_key_check yields one row per violation, including those left deferred; any row
        // refuses. The block ends the statement before the checks that follow.
        Stmt fk(db_conn(), "PRAGMA foreign_key_check");
        if (fk && fk.row()) return refuse("current data has dependent changes that prevent undo");
    }
    // Transactions whose splits were created, deleted, moved or changed in amount, except
    // transactions the operation deleted.
    std::set<int64_t> balance_txs;
    for (const Change& c : run.changes)
        if (c.entity_type == "split" && (c.field == "exists" || c.field == "amount_cents" || c.field == "tx_id") &&
            c.event_tx && disposition_of(run, "transaction", c.event_tx) != Disposition::Removed)
            balance_txs.insert(c.event_tx);
    for (int64_t tx : balance_txs) {
        // A transaction that no longer exists after the undo is skipped.
        if (!db_scalar_int("SELECT COUNT(*) FROM transactions WHERE id=?", tx, 0)) continue;
        // Splits of the transaction and of its transfer peer must add up to zero: 1500 and -1500
        // pass, 1500 alone refuses.
        if (db_scalar_int("SELECT COALESCE(SUM(amount_cents),0) FROM splits WHERE tx_id=?1 OR "
                          "tx_id=(SELECT transfer_id FROM transactions WHERE id=?1)",
                          tx, 0) != 0)
            return refuse("undo would leave an unbalanced transaction");
    }
    for (const Change& c : run.changes) {
        if (c.entity_type != "account" || c.field != "parent_id") continue;
        int64_t parent = db_scalar_int("SELECT COALESCE(parent_id,0) FROM accounts WHERE id=?", c.entity_id, 0);
        // Walks up the parent chain for at most 128 steps; reaching the account itself means a
        // cycle.
        for (int step = 0; parent && step < 128; step++) {
            if (parent == c.entity_id) return refuse("undo would create an account parent cycle");
            parent = db_scalar_int("SELECT COALESCE(parent_id,0) FROM accounts WHERE id=?", parent, 0);
        }
    }
    std::set<int64_t> splits;
    for (const Change& c : run.changes)
        if (c.entity_type == "split" && (c.field == "account_id" || c.field == "reconciliation_id" ||
                                         c.field == "cleared" || c.field == "exists"))
            splits.insert(c.entity_id);
    for (int64_t s : splits) {
        // The expression is 1 when a reconciled split is consistent with its reconciliation; a
        // split with no reconciliation yields no row and passes.
        Stmt st(db_conn(),
                "SELECT s.account_id=r.account_id AND s.cleared=1 AND t.deleted_at IS NULL AND "
                "(t.review_status IS NULL OR t.review_status='accepted') AND t.date<=r.statement_date "
                "FROM splits s JOIN reconciliations r ON r.id=s.reconciliation_id JOIN transactions t ON t.id=s.tx_id "
                "WHERE s.id=?");
        st.bind(1, s);
        if (st.row() && !st.col_int(0)) return refuse("undo would leave a reconciled split in an invalid state");
    }
    for (const Change& c : run.changes) {
        // Only reconciliations the operation amended (amended_at from NULL to a value) are
        // checked, as undo clears the mark.
        if (c.entity_type != "reconciliation" || c.field != "amended_at" || !c.old_null || c.new_null) continue;
        Stmt st(db_conn(),
                "SELECT r.statement_balance_cents, COALESCE((SELECT p.statement_balance_cents FROM reconciliations p "
                "WHERE p.account_id=r.account_id AND (p.statement_date<r.statement_date OR (p.statement_date="
                "r.statement_date AND p.id<r.id)) ORDER BY p.statement_date DESC, p.id DESC LIMIT 1),0), "
                "(SELECT COALESCE(SUM(s.amount_cents),0) FROM splits s JOIN active_transactions t ON t.id=s.tx_id "
                "WHERE s.reconciliation_id=r.id AND t.date<=r.statement_date) "
                "FROM reconciliations r WHERE r.id=? AND r.amended_at IS NULL");
        st.bind(1, c.entity_id);
        if (!st.row()) continue;
        int64_t sum;
        // Previous statement balance plus reconciled splits dated within must equal the statement
        // balance: 1000 plus 250 against 1250 passes; an overflowing sum refuses.
        if (__builtin_add_overflow(st.col_int(1), st.col_int(2), &sum) || sum != st.col_int(0))
            return refuse("reconciliation is still out of balance due to another change");
    }
    // Checked over all invoices and bills, not only those touched: payments must sit on sent
    // invoices and posted bills that are not deleted, and may not exceed invoice lines plus tax or
    // bill lines.
    if (db_scalar_int(
            "SELECT EXISTS(SELECT 1 FROM invoice_payments p JOIN invoices i ON i.id=p.invoice_id WHERE i.status<>'sent' "
            "OR i.deleted_at IS NOT NULL) OR EXISTS(SELECT 1 FROM bill_payments p JOIN bills b ON b.id=p.bill_id WHERE "
            "b.status<>'posted' OR b.deleted_at IS NOT NULL) OR EXISTS(SELECT 1 FROM invoices i WHERE i.deleted_at IS "
            "NULL AND (SELECT COALESCE(SUM(amount_cents),0) FROM invoice_payments WHERE invoice_id=i.id) > "
            "(SELECT COALESCE(SUM(amount_cents),0) FROM invoice_lines WHERE invoice_id=i.id)+i.tax_cents) OR "
            "EXISTS(SELECT 1 FROM bills b WHERE b.deleted_at IS NULL AND (SELECT COALESCE(SUM(amount_cents),0) FROM "
            "bill_payments WHERE bill_id=b.id) > (SELECT COALESCE(SUM(amount_cents),0) FROM bill_lines WHERE "
            "bill_id=b.id))",
            0))
        return refuse("Remove the invoice's payments first");
    // Fingerprints taken before apply must be unchanged; only cash books recorded any.
    for (const auto& [id, print] : run.invoice_prints)
        if (invoice_print(id) != print)
            return refuse("an invoice's lines can't change once it has a payment; remove the payments first");
    for (const auto& [id, print] : run.bill_prints)
        if (bill_print(id) != print)
            return refuse("a bill's lines can't change once it has a payment; remove the payments first");
    // After undoing a switch to accrual, payments that posted to the AR or AP account since then
    // refuse.
    if (run.conversion && (run.ar || run.ap)) {
        Stmt st(db_conn(),
                "SELECT EXISTS(SELECT 1 FROM splits s JOIN transactions t ON t.id=s.tx_id WHERE t.deleted_at IS NULL "
                "AND s.account_id IN (?,?) AND (EXISTS(SELECT 1 FROM invoice_payments p WHERE p.tx_id=t.id) OR "
                "EXISTS(SELECT 1 FROM bill_payments p WHERE p.tx_id=t.id)))");
        st.bind(1, run.ar).bind(2, run.ap);
        if (st.row() && st.col_int(0)) return refuse("Remove payments recorded after conversion before undoing");
    }
    return {};
}

}  // namespace

bool is_undoable(int64_t operation_id) {
    // Built once per process. Needs a positive undo_version, an operation that is not itself a
    // reversal, an admitted action and no earlier undo of it.
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM audit_operations o WHERE o.id=?1 AND o.undo_version>0 AND "
        "o.reverses_operation_id IS NULL AND o.action IN (" +
        action_list_sql() + ") AND NOT EXISTS(SELECT 1 FROM audit_operations r WHERE r.reverses_operation_id=o.id))";
    // A zero or negative id is refused without querying.
    return operation_id > 0 && db_scalar_int(sql.c_str(), operation_id, 0) != 0;
}

// Copies one event into the undo operation: its entity links, and its changes with old and new
// values and reference ids swapped. Returns 0 when add_event fails.
int64_t record_reverse_event(int64_t event_id, int64_t undo_operation_id) {
    int64_t ev = add_event(undo_operation_id, "undo", "", 0);
    if (!ev) return 0;
    Stmt links(db_conn(),
               "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
               "SELECT ?,entity_type,entity_id,entity_global_id,relationship FROM audit_event_entities WHERE event_id=?");
    links.bind(1, ev).bind(2, event_id);
    links.step();
    Stmt changes(db_conn(),
                 "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,new_value,"
                 "reference_type,old_ref_global_id,new_ref_global_id,ordinal) SELECT ?,entity_type,entity_id,"
                 "entity_global_id,field,new_value,old_value,reference_type,new_ref_global_id,old_ref_global_id,ordinal "
                 "FROM audit_changes WHERE event_id=? ORDER BY ordinal,id");
    changes.bind(1, ev).bind(2, event_id);
    changes.step();
    Stmt mark(db_conn(), "UPDATE audit_events SET reverses_event_id=? WHERE id=?");
    mark.bind(1, event_id).bind(2, ev);
    mark.step();
    return ev;
}

// The undo operation's events: one per event of the undone operation, in its
// order, with its entity links and its field changes turned around. Written a
// table at a time, since a bulk action can have tens of thousands of events.
bool record_reverse_events(int64_t operation_id, int64_t undo_operation_id) {
    sqlite3* db = db_conn();
    // New event ids continue above the current maximum.
    int64_t base = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM audit_events", 0);
    // Clears a map left behind by an earlier run on this connection.
    db_exec(db, "DROP TABLE IF EXISTS temp.undo_event_map");
    // Maps each event of the undone operation to base plus its rank by id, so copies keep their
    // order: base 500 with events 41, 42, 47 gives 501, 502, 503.
    Stmt map(db, "CREATE TEMP TABLE undo_event_map AS SELECT id AS old_id, ?1+ROW_NUMBER() OVER (ORDER BY id) AS new_id "
                 "FROM audit_events WHERE audit_operation_id=?2");
    map.bind(1, base).bind(2, operation_id);
    if (map.step() != SQLITE_DONE) return false;
    static const char* const kCopies[] = {
        "INSERT INTO audit_events(id,action,actor_type,actor_id,actor_name,source,operation_id,summary,legacy_log_id,"
        "audit_operation_id,reverses_event_id) SELECT m.new_id,'undo',o.actor_type,o.actor_id,o.actor_name,o.source,"
        "o.external_operation_id,'',NULL,o.id,m.old_id FROM temp.undo_event_map m, audit_operations o WHERE o.id=?1 "
        "ORDER BY m.new_id",
        "INSERT OR IGNORE INTO audit_event_entities(event_id,entity_type,entity_id,entity_global_id,relationship) "
        "SELECT m.new_id,a.entity_type,a.entity_id,a.entity_global_id,a.relationship FROM temp.undo_event_map m "
        "JOIN audit_event_entities a ON a.event_id=m.old_id ORDER BY m.new_id",
        "INSERT INTO audit_changes(event_id,entity_type,entity_id,entity_global_id,field,old_value,new_value,"
        "reference_type,old_ref_global_id,new_ref_global_id,ordinal) SELECT m.new_id,c.entity_type,c.entity_id,"
        "c.entity_global_id,c.field,c.new_value,c.old_value,c.reference_type,c.new_ref_global_id,c.old_ref_global_id,"
        "c.ordinal FROM temp.undo_event_map m JOIN audit_changes c ON c.event_id=m.old_id "
        "ORDER BY m.new_id,c.ordinal,c.id",
    };
    bool ok = true;
    // Events first, then entity links, then changes swapped old for new, so the later copies can
    // join on the ids the first one wrote.
    for (const char* sql : kCopies) {
        Stmt st(db, sql);
        // Only the statement that names ?1 needs the undo operation id bound.
        if (strstr(sql, "?1")) st.bind(1, undo_operation_id);
        if (st.step() != SQLITE_DONE) {
            ok = false;
            break;
        }
    }
    // The temp table is dropped on success and on failure alike.
    db_exec(db, "DROP TABLE IF EXISTS temp.undo_event_map");
    return ok;
}

// Order: admission, loading, and the checks that write nothing all run before the transaction;
// writes and later checks run inside it, so a refusal leaves the data as it was.
void undo_operation(ApiResponse& resp, int64_t operation_id) {
    if (!is_undoable(operation_id)) return api_set_error(resp, 404, "operation is not undoable or was already undone");
    UndoRun run;
    run.op = operation_id;
    if (Refusal r = load(run)) return api_set_error(resp, r.status, r.message);
    if (Refusal r = check_before_apply(run)) return api_set_error(resp, r.status, r.message);

    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "undo failed");
    // Foreign keys are checked at commit or by foreign_key_check, so deletes and re-inserts may
    // pass through states where a reference is briefly broken.
    db_exec(db_conn(), "PRAGMA defer_foreign_keys = ON");
    Refusal r = apply(run);
    if (!r) r = check_after_apply(run);
    if (r) {
        api_txn_rollback();
        // Rules are marked stale on both the refusal and the success path.
        rules_mark_stale();
        return api_set_error(resp, r.status, r.message);
    }
    // The undo becomes an operation of its own, pointing at the one it reverses, so is_undoable
    // refuses the reversed operation from now on.
    int64_t undo_op = open_operation("undo", "Undid operation", operation_id);
    bool recorded = undo_op && record_reverse_events(operation_id, undo_op);
    rules_mark_stale();
    // A failure to record the reversal, or to commit, rolls back the undo and reports a conflict.
    if (!recorded || !api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 409, "undo conflicts with current data");
    }
    // A company name put back retitles the window, as changing it does.
    for (const Change& c : run.changes)
        if (c.entity_type == "setting" && host_hooks().refresh_title) {
            // Runs only after commit; the first setting change whose key is 'company_name'
            // triggers one refresh.
            auto key = column_text("settings", "rowid", "key", c.entity_id);
            if (key && *key == "company_name") {
                host_hooks().refresh_title();
                break;
            }
        }
    api_reset(resp, 200);
    // The reply carries the id of the new undo operation, 0 never reaching here since recording
    // needs it.
    api_appendf(resp, "{\"ok\":true,\"operation_id\":%lld}", static_cast<long long>(undo_op));
}

}  // namespace kesta
