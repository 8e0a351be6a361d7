// The review queue (/api/review): imported and bank-feed transactions wait
// here as 'pending' until the user accepts or excludes them, with their
// suggested payee, category and a matching open document; picking a category
// or a payee teaches the books a mapping and carries it to similar rows. Also
// the bank's amount updates of accepted transactions.

#include "review/review.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/company_seed.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "db/system_accounts.h"
#include "rules/rules.h"

namespace kesta {

namespace {

constexpr size_t kMaxDocuments = 2000;
// Caps how many documents subset_summing tries, so the search visits at most 2^12 − 1 = 4095 bit
// masks; append_match also keeps no more than this many of one payee's own documents.
constexpr size_t kMaxSubset = 12;

// Gives the column as a std::string, the type the Document fields hold.
std::string text(const Stmt& st, int i) { return st.col_text(i); }

// True only when the setting exists and its text starts with '1'; a missing or empty setting
// counts as off.
bool setting_on(const char* key) {
    std::string v;
    return settings_get_copy(key, v) && !v.empty() && v[0] == '1';
}

// Account 0 (no split, or no value) never counts; otherwise true for either of the two system
// uncategorized accounts, expense or income.
bool is_uncategorized(int64_t account) {
    return account && (account == uncat_expense_id() || account == uncat_income_id());
}

}  // namespace

// Turns a bank category code into the account name used for it: a listed code gets its fixed label
// (both fee codes share one), any other is title-cased word by word at the underscores, e.g.
// "HOME_AND_GARDEN" becomes "Home And Garden".
std::string bank_category_label(const std::string& code) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"FOOD_AND_DRINK", "Food & Drink"},
        {"TRANSPORTATION", "Transportation"},
        {"TRAVEL", "Travel"},
        {"GENERAL_MERCHANDISE", "General Shopping"},
        {"GENERAL_SERVICES", "General Services"},
        {"ENTERTAINMENT", "Entertainment"},
        {"PERSONAL_CARE", "Personal Care"},
        {"MEDICAL", "Medical"},
        {"RENT_AND_UTILITIES", "Rent & Utilities"},
        {"HOME_IMPROVEMENT", "Home Improvement"},
        {"EDUCATION", "Education"},
        {"PROFESSIONAL_SERVICES", "Professional Services"},
        {"LOAN_PAYMENTS", "Loan Payments"},
        {"BANK_CHARGES", "Bank Fees & Charges"},
        {"BANK_FEES", "Bank Fees & Charges"},
        {"GOVERNMENT_AND_NON_PROFIT", "Government & Non-Profit"},
        {"INCOME", "Income"},
        {"TRANSFER_IN", "Transfer In"},
        {"TRANSFER_OUT", "Transfer Out"},
    };
    for (auto& [c, l] : kLabels)
        if (code == c) return l;
    std::string out;
    bool start = true;
    for (char ch : code) {
        // Stops once the label reaches 127 characters, so a very long code gives a bounded name.
        if (out.size() >= 127) break;
        if (ch == '_') {
            out += ' ';
            start = true;
            continue;
        }
        out += static_cast<char>(start ? toupper(static_cast<unsigned char>(ch)) : tolower(static_cast<unsigned char>(ch)));
        start = false;
    }
    return out;
}

namespace {

// --- match suggestions -----------------------------------------------------------

struct Document {
    // For a held payment this is the transaction id, and number holds its reference.
    int64_t id;
    std::string number;
    int64_t name_id;
    std::string name;
    // Cents still open: remaining balance for invoices and bills, the sum left in the undeposited
    // account for held payments; always above zero.
    int64_t amount;
};

// Held payments sit apart from invoices because append_match tries them first for incoming money.
struct OpenDocuments {
    std::vector<Document> invoices, bills, held;
};

// Loads every open document once per list request so each queue row is matched against the same
// in-memory sets, each list ordered by date and capped at 2000 rows.
OpenDocuments load_documents() {
    OpenDocuments d;
    // Remaining = line totals + tax − payments, computed per invoice by subqueries; only sent, not
    // deleted invoices with something left appear, ordered by issue date then number.
    Stmt inv(db_conn(),
             "SELECT i.id,i.number,i.name_id,COALESCE(n.name,''),(SELECT COALESCE(SUM(amount_cents),0) FROM invoice_lines "
             "WHERE invoice_id=i.id)+i.tax_cents-(SELECT COALESCE(SUM(amount_cents),0) FROM invoice_payments WHERE "
             "invoice_id=i.id) AS remaining FROM invoices i LEFT JOIN names n ON n.id=i.name_id WHERE i.status='sent' "
             "AND i.deleted_at IS NULL AND remaining>0 ORDER BY i.issue_date, lower(i.number), i.number, i.id LIMIT 2000");
    while (inv.row()) d.invoices.push_back({inv.col_int(0), text(inv, 1), inv.col_int(2), text(inv, 3), inv.col_int(4)});
    // Bills carry no tax term: remaining is line totals minus payments, for posted, not deleted
    // bills.
    Stmt bills(db_conn(),
               "SELECT b.id,b.ref,b.name_id,COALESCE(n.name,''),(SELECT COALESCE(SUM(amount_cents),0) FROM bill_lines "
               "WHERE bill_id=b.id)-(SELECT COALESCE(SUM(amount_cents),0) FROM bill_payments WHERE bill_id=b.id) AS "
               "remaining FROM bills b LEFT JOIN names n ON n.id=b.name_id WHERE b.status='posted' AND b.deleted_at IS "
               "NULL AND remaining>0 ORDER BY b.bill_date, lower(b.ref), b.ref, b.id LIMIT 2000");
    while (bills.row())
        d.bills.push_back({bills.col_int(0), text(bills, 1), bills.col_int(2), text(bills, 3), bills.col_int(4)});
    // Held payments exist only when the company has an account with the undeposited role; an id of
    // 0 leaves the held list empty.
    int64_t undeposited = role_account_id("undeposited");
    if (undeposited) {
        // A held payment is a live, accepted or never-reviewed transaction with a positive sum in
        // the undeposited account and no deposit item taking it yet.
        Stmt held(db_conn(),
                  "SELECT t.id,t.reference,COALESCE(t.name_id,0),COALESCE(n.name,''),SUM(s.amount_cents) AS held FROM "
                  "transactions t JOIN splits s ON s.tx_id=t.id AND s.account_id=? LEFT JOIN names n ON n.id=t.name_id "
                  "WHERE t.deleted_at IS NULL AND (t.review_status IS NULL OR t.review_status='accepted') AND NOT "
                  "EXISTS(SELECT 1 FROM deposit_items d WHERE d.payment_tx_id=t.id) GROUP BY t.id HAVING held>0 "
                  "ORDER BY t.date, t.id LIMIT 2000");
        held.bind(1, undeposited);
        while (held.row())
            d.held.push_back({held.col_int(0), text(held, 1), held.col_int(2), text(held, 3), held.col_int(4)});
    }
    return d;
}

// The first subset (in increasing bit-mask order) of the documents whose
// amounts sum to target; empty when none.
std::vector<const Document*> subset_summing(const std::vector<const Document*>& docs, int64_t target) {
    // Only the first kMaxSubset documents take part; later ones are never tried.
    size_t n = std::min(docs.size(), kMaxSubset);
    // Mask bit i selects docs[i]; e.g. amounts 500, 300, 200 with target 700 test mask 1 (500), 2
    // (300), 3 (800), 4 (200), then 5 (500+200) and return documents 0 and 2.
    for (uint32_t mask = 1; mask < (1u << n); mask++) {
        int64_t sum = 0;
        for (size_t i = 0; i < n; i++)
            if (mask & (1u << i)) sum += docs[i]->amount;
        if (sum != target) continue;
        std::vector<const Document*> out;
        for (size_t i = 0; i < n; i++)
            if (mask & (1u << i)) out.push_back(docs[i]);
        return out;
    }
    return {};
}

// Picks at most one suggestion for a queue row and writes it as the row's "match" field, or null
// when no rule fits; amount is the bank split's signed amount and is compared by magnitude.
void append_match(ApiResponse& resp, const OpenDocuments& d, int64_t amount, const std::string& tx_type, int64_t payee) {
    int64_t a = amount < 0 ? -amount : amount;
    const std::vector<Document>* candidates = nullptr;
    const char* kind = nullptr;
    std::vector<const Document*> match;
    // Outgoing money on an expense row looks among bills; incoming money on an income row looks at
    // held payments first and only then at invoices; any other combination gives no match.
    if (amount < 0 && tx_type == "expense") {
        candidates = &d.bills;
        kind = "bills";
    } else if (amount > 0 && tx_type == "income") {
        // A single held payment of exactly the amount wins before any combination is tried.
        for (const Document& h : d.held)
            if (h.amount == a) {
                match = {&h};
                break;
            }
        // A deposit of several payments needs at least two held items; the subset search covers
        // the first 12 of them.
        if (match.empty() && d.held.size() >= 2) {
            std::vector<const Document*> all;
            for (const Document& h : d.held) all.push_back(&h);
            match = subset_summing(all, a);
        }
        if (!match.empty()) {
            kind = "deposit";
        } else {
            candidates = &d.invoices;
            kind = "invoices";
        }
    }
    // For bills or invoices, documents of the row's payee are preferred: an exact one, else a
    // combination of up to 12 of them.
    if (candidates) {
        std::vector<const Document*> own;
        if (payee)
            for (const Document& c : *candidates)
                if (c.name_id == payee && own.size() < kMaxSubset) own.push_back(&c);
        // When the payee has open documents but none fit, no other payee's document is tried.
        if (!own.empty()) {
            for (const Document* c : own)
                if (c->amount == a) {
                    match = {c};
                    break;
                }
            if (match.empty() && own.size() >= 2) match = subset_summing(own, a);
        } else {
            // Without a payee (or none of its documents), a match is given only when exactly one
            // document of the kind has the amount; two equal amounts leave the row unmatched.
            const Document* only = nullptr;
            int exact = 0;
            for (const Document& c : *candidates)
                if (c.amount == a) {
                    only = &c;
                    exact++;
                }
            if (exact == 1) match = {only};
        }
    }
    if (match.empty()) {
        api_append_raw(resp, ",\"match\":null");
        return;
    }
    // kind is set whenever match is non-empty, since a match comes only from the held or candidate
    // branches, which set it.
    api_appendf(resp, ",\"match\":{\"kind\":\"%s\",\"documents\":[", kind);
    for (size_t i = 0; i < match.size(); i++) {
        api_appendf(resp, "%s{\"id\":%lld,\"number\":", i ? "," : "", static_cast<long long>(match[i]->id));
        api_append_json_string(resp, match[i]->number.c_str());
        api_appendf(resp, ",\"name_id\":%lld,\"name\":", static_cast<long long>(match[i]->name_id));
        api_append_json_string(resp, match[i]->name.c_str());
        api_appendf(resp, ",\"amount_cents\":%lld}", static_cast<long long>(match[i]->amount));
    }
    api_append_raw(resp, "]}");
}

// --- the list --------------------------------------------------------------------------

void list_queue(ApiResponse& resp) {
    // Open documents are loaded once before the rows, not per row.
    OpenDocuments docs = load_documents();
    int64_t ue = uncat_expense_id(), ui = uncat_income_id();
    // The bank split is the transaction's lowest-id split and the offset (category) split its
    // highest-id one; connection_id is looked up only for bank-feed rows (with an external id),
    // else 0.
    Stmt st(db_conn(),
            "SELECT t.id,t.date,t.memo,t.merchant_name,t.plaid_category,t.possible_duplicate,COALESCE(t.duplicate_of,0),"
            "COALESCE(t.name_id,0),COALESCE(n.name,''),COALESCE(b.amount_cents,0),COALESCE(b.account_id,0),"
            "COALESCE(ba.name,''),COALESCE(o.account_id,0),COALESCE(oa.name,''),COALESCE(t.import_id,0),"
            "COALESCE(im.filename,''),CASE WHEN t.external_id IS NOT NULL THEN COALESCE((SELECT connection_id FROM "
            "bank_accounts WHERE kesta_account_id=b.account_id LIMIT 1),0) ELSE 0 END,"
            "COALESCE((SELECT c.institution_name FROM bank_connections c WHERE c.id=im.conn_id),''),t.tx_type "
            "FROM transactions t LEFT JOIN names n ON n.id=t.name_id "
            "LEFT JOIN splits b ON b.id=(SELECT MIN(id) FROM splits WHERE tx_id=t.id) "
            "LEFT JOIN accounts ba ON ba.id=b.account_id "
            "LEFT JOIN splits o ON o.id=(SELECT MAX(id) FROM splits WHERE tx_id=t.id) "
            "LEFT JOIN accounts oa ON oa.id=o.account_id LEFT JOIN imports im ON im.id=t.import_id "
            "WHERE t.review_status='pending' AND t.deleted_at IS NULL ORDER BY t.date DESC, t.id DESC");
    api_reset(resp, 200);
    api_append_raw(resp, "{\"rows\":[");
    // first is true only on the first pass, so every later object is preceded by a comma.
    for (bool first = true; st.row(); first = false) {
        api_appendf(resp, "%s{\"id\":%lld,\"date\":%lld,\"memo\":", first ? "" : ",", static_cast<long long>(st.col_int(0)),
                    static_cast<long long>(st.col_int(1)));
        api_append_json_string(resp, st.col_text(2));
        api_append_raw(resp, ",\"merchant_name\":");
        api_append_json_string(resp, st.col_text(3));
        api_append_raw(resp, ",\"plaid_category\":");
        api_append_json_string(resp, st.col_text(4));
        api_append_raw(resp, ",\"plaid_label\":");
        std::string code = st.col_text(4);
        // An empty bank category code gives an empty label instead of being passed to
        // bank_category_label.
        api_append_json_string(resp, code.empty() ? "" : bank_category_label(code).c_str());
        api_appendf(resp, ",\"possible_duplicate\":%lld,\"duplicate_of\":", static_cast<long long>(st.col_int(5)));
        Stmt dup(db_conn(),
                 "SELECT t.id,t.date,t.memo,COALESCE(n.name,''),t.review_status IS 'pending' FROM transactions t LEFT "
                 "JOIN names n ON n.id=t.name_id WHERE t.id=? AND t.deleted_at IS NULL");
        dup.bind(1, st.col_int(6));
        // The duplicate object appears only when the row is flagged, names a transaction and that
        // transaction still exists undeleted; in_review tells whether it is itself still pending.
        if (st.col_int(5) && st.col_int(6) && dup.row()) {
            api_appendf(resp, "{\"id\":%lld,\"date\":%lld,\"memo\":", static_cast<long long>(dup.col_int(0)),
                        static_cast<long long>(dup.col_int(1)));
            api_append_json_string(resp, dup.col_text(2));
            api_append_raw(resp, ",\"payee\":");
            api_append_json_string(resp, dup.col_text(3));
            api_appendf(resp, ",\"in_review\":%s}", dup.col_int(4) ? "true" : "false");
        } else {
            api_append_raw(resp, "null");
        }
        api_appendf(resp, ",\"name_id\":%lld,\"payee\":", static_cast<long long>(st.col_int(7)));
        api_append_json_string(resp, st.col_text(8));
        api_appendf(resp, ",\"amount_cents\":%lld,\"bank_account_id\":%lld,\"bank_account\":",
                    static_cast<long long>(st.col_int(9)), static_cast<long long>(st.col_int(10)));
        api_append_json_string(resp, st.col_text(11));
        // offset_uncategorized lets the client tell that the row still needs a category; an offset
        // of 0 is never flagged.
        int64_t offset = st.col_int(12);
        api_appendf(resp, ",\"offset_account_id\":%lld,\"offset_account_name\":", static_cast<long long>(offset));
        api_append_json_string(resp, st.col_text(13));
        api_appendf(resp, ",\"offset_uncategorized\":%s,\"import_id\":%lld,\"filename\":",
                    offset && (offset == ue || offset == ui) ? "true" : "false", static_cast<long long>(st.col_int(14)));
        api_append_json_string(resp, st.col_text(15));
        api_appendf(resp, ",\"connection_id\":%lld,\"institution\":", static_cast<long long>(st.col_int(16)));
        api_append_json_string(resp, st.col_text(17));
        api_append_raw(resp, ",\"tx_type\":");
        api_append_json_string(resp, st.col_text(18));
        // Column 9 is the bank split amount and column 7 the payee id (0 when none), which steer
        // append_match.
        append_match(resp, docs, st.col_int(9), st.col_text(18), st.col_int(7));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "],\"updates\":[");
    // Amount updates belong to live transactions already out of the queue (accepted or never
    // reviewed); old_amount_cents is the bank split's current amount and new_amount_cents the
    // bank's value waiting to be applied.
    Stmt up(db_conn(),
            "SELECT t.id,t.date,t.memo,COALESCE(n.name,''),COALESCE(b.amount_cents,0),t.pending_amount_cents,"
            "(SELECT COUNT(*) FROM splits WHERE tx_id=t.id),EXISTS(SELECT 1 FROM splits WHERE tx_id=t.id AND "
            "reconciliation_id IS NOT NULL),COALESCE(a.name,'') FROM transactions t LEFT JOIN names n ON "
            "n.id=t.name_id LEFT JOIN splits b ON b.id=(SELECT MIN(id) FROM splits WHERE tx_id=t.id) LEFT JOIN accounts "
            "a ON a.id=b.account_id WHERE t.pending_amount_cents IS NOT NULL AND t.deleted_at IS NULL AND "
            "(t.review_status IS NULL OR t.review_status='accepted') ORDER BY t.date DESC, t.id DESC");
    for (bool first = true; up.row(); first = false) {
        api_appendf(resp, "%s{\"id\":%lld,\"date\":%lld,\"memo\":", first ? "" : ",", static_cast<long long>(up.col_int(0)),
                    static_cast<long long>(up.col_int(1)));
        api_append_json_string(resp, up.col_text(2));
        api_append_raw(resp, ",\"payee\":");
        api_append_json_string(resp, up.col_text(3));
        api_appendf(resp, ",\"old_amount_cents\":%lld,\"new_amount_cents\":%lld,\"splits\":%lld,\"reconciled\":%s,"
                          "\"bank_account\":",
                    static_cast<long long>(up.col_int(4)), static_cast<long long>(up.col_int(5)),
                    static_cast<long long>(up.col_int(6)), up.col_int(7) ? "true" : "false");
        api_append_json_string(resp, up.col_text(8));
        api_append_raw(resp, "}");
    }
    api_append_raw(resp, "]}");
}

// --- accepting -------------------------------------------------------------------------

struct TxReview {
    // offset_split and offset_account describe the highest-id split; bank_amount is the lowest-id
    // split's amount.
    int64_t id = 0, name_id = 0, reviewed_at = 0, name_reviewed = 0, offset_split = 0, offset_account = 0;
    // has_name and reviewed keep whether the column was NULL, so that a NULL and a stored value
    // are told apart when changes are recorded.
    bool has_name = false, reviewed = false;
    std::string reviewed_by, merchant, category, tx_type;
    int64_t bank_amount = 0;
};

// Reads the review-related state of one transaction; an unknown id returns the defaults with id 0.
TxReview load_review(int64_t tx) {
    TxReview r;
    Stmt st(db_conn(),
            "SELECT t.id,t.name_id,t.reviewed_at,t.name_reviewed,t.reviewed_by,t.merchant_name,t.plaid_category,"
            "t.tx_type,(SELECT MAX(id) FROM splits WHERE tx_id=t.id),(SELECT account_id FROM splits WHERE id=(SELECT "
            "MAX(id) FROM splits WHERE tx_id=t.id)),(SELECT amount_cents FROM splits WHERE id=(SELECT MIN(id) FROM splits "
            "WHERE tx_id=t.id)) FROM transactions t WHERE t.id=?");
    st.bind(1, tx);
    if (!st.row()) return r;
    r.id = st.col_int(0);
    r.has_name = !st.col_null(1);
    r.name_id = st.col_int(1);
    r.reviewed = !st.col_null(2);
    r.reviewed_at = st.col_int(2);
    r.name_reviewed = st.col_int(3);
    r.reviewed_by = st.col_text(4);
    r.merchant = st.col_text(5);
    r.category = st.col_text(6);
    r.tx_type = st.col_text(7);
    r.offset_split = st.col_int(8);
    r.offset_account = st.col_int(9);
    r.bank_amount = st.col_int(10);
    return r;
}

// True only for a transaction that is pending and not deleted.
bool pending(int64_t tx) {
    return db_scalar_int("SELECT COUNT(*) FROM transactions WHERE id=? AND review_status='pending' AND deleted_at IS NULL",
                         tx, 0) > 0;
}

// Records a change only when something differs: e.g. absent → absent or 5 → 5 records nothing,
// while absent → 7 records a null old value and 7 as new.
void record_int_change(int64_t ev, const char* type, int64_t id, const char* field, bool had, int64_t a, bool has,
                       int64_t b, int ordinal) {
    if (had == has && (!had || a == b)) return;
    record_change_int(ev, type, id, field, had ? &a : nullptr, has ? &b : nullptr, ordinal);
}

// Upserts the bank category's mapping and records it as an event of the operation.
void store_category_map(int64_t op, const char* action, const std::string& category, int64_t account) {
    // The old mapping is read before the upsert so the event can say whether the row was created
    // or only its account changed.
    int64_t old_row = 0, old_account = 0;
    bool old_null = true;
    {
        Stmt st(db_conn(), "SELECT rowid,account_id FROM plaid_category_map WHERE plaid_category=?");
        st.bind(1, category);
        if (st.row()) {
            old_row = st.col_int(0);
            old_null = st.col_null(1);
            old_account = st.col_int(1);
        }
    }
    Stmt up(db_conn(),
            "INSERT INTO plaid_category_map(plaid_category,account_id) VALUES(?,?) ON CONFLICT(plaid_category) DO UPDATE "
            "SET account_id=excluded.account_id");
    up.bind(1, category).bind(2, account);
    up.step();
    int64_t row = 0;
    {
        // The rowid is read again after the upsert because an insert creates it and the event
        // needs it as the row's id.
        Stmt st(db_conn(), "SELECT rowid FROM plaid_category_map WHERE plaid_category=?");
        st.bind(1, category);
        row = st.row() ? st.col_int(0) : 0;
    }
    int64_t ev = add_event(op, action, "category_map", row);
    std::string a = std::to_string(account);
    // A new mapping is recorded as its existence plus each field, ordinals 0 to 2; an existing one
    // records only a changed account, or nothing if it was the same.
    if (!old_row) {
        record_change(ev, "category_map", row, "exists", "0", "1", 0);
        record_change(ev, "category_map", row, "plaid_category", nullptr, category.c_str(), 1);
        record_change(ev, "category_map", row, "account_id", nullptr, a.c_str(), 2);
    } else {
        record_int_change(ev, "category_map", row, "account_id", !old_null, old_account, true, account, 0);
    }
}

// Returns the payee whose name equals the merchant ignoring case, creating one of type 'other'
// when none does; 0 when the insert fails.
int64_t payee_for_merchant(int64_t op, const std::string& merchant) {
    Stmt st(db_conn(), "SELECT id FROM names WHERE name=? COLLATE NOCASE LIMIT 1");
    st.bind(1, merchant);
    if (st.row()) return st.col_int(0);
    Stmt ins(db_conn(), "INSERT INTO names(name,type) VALUES(?,'other')");
    ins.bind(1, merchant);
    if (ins.step() != SQLITE_DONE) return 0;
    int64_t id = sqlite3_last_insert_rowid(db_conn());
    int64_t ev = add_event(op, "review.accept.payee.create", "name", id);
    Stmt row(db_conn(),
             "SELECT name,type,address1,address2,city,state,zip,phone,email,contact_name,ssn,CAST(eligible_1099 AS TEXT),"
             "CAST(created_at AS TEXT) FROM names WHERE id=?");
    row.bind(1, id);
    if (row.row()) {
        const char* cols[] = {"name",  "type",  "address1", "address2",     "city", "state",         "zip",
                              "phone", "email", "contact_name", "ssn", "eligible_1099", "created_at"};
        // Creation is recorded as existence 0 → 1 and then each of the 13 selected columns with
        // ordinals 1 to 13, matching the cols list.
        record_change(ev, "name", id, "exists", "0", "1", 0);
        for (int i = 0; i < 13; i++) record_change(ev, "name", id, cols[i], nullptr, row.col_text(i), i + 1);
    }
    return id;
}

// Finds the account for the row's bank category: its mapped account, else a top-level account
// named by the category's label, else a new one; 0 only when the insert fails.
int64_t account_for_category(int64_t op, const TxReview& r) {
    Stmt map(db_conn(), "SELECT account_id FROM plaid_category_map WHERE plaid_category=? AND account_id>0");
    map.bind(1, r.category);
    if (map.row()) return map.col_int(0);
    std::string label = bank_category_label(r.category);
    int64_t account = 0;
    {
        Stmt st(db_conn(), "SELECT id FROM accounts WHERE name=? AND parent_id IS NULL ORDER BY id LIMIT 1");
        st.bind(1, label);
        if (st.row()) account = st.col_int(0);
    }
    if (!account) {
        Stmt ins(db_conn(), "INSERT INTO accounts(name,type) VALUES(?,?)");
        // A new account is typed from the transaction: income rows give an income account, every
        // other type an expense account.
        ins.bind(1, label).bind(2, r.tx_type == "income" ? "income" : "expense");
        if (ins.step() != SQLITE_DONE) return 0;
        account = sqlite3_last_insert_rowid(db_conn());
        apply_tax_pct_default(account);
        int64_t ev = add_event(op, "review.accept.account.create", "account", account);
        Stmt row(db_conn(),
                 "SELECT name,description,type,CAST(parent_id AS TEXT),system_role,CAST(tax_pct AS TEXT),"
                 "CAST(created_at AS TEXT) FROM accounts WHERE id=?");
        row.bind(1, account);
        if (row.row()) {
            const char* cols[] = {"name", "description", "type", "parent_id", "system_role", "tax_pct", "created_at"};
            record_change(ev, "account", account, "exists", "0", "1", 0);
            for (int i = 0; i < 7; i++)
                record_change(ev, "account", account, cols[i], nullptr, row.col_null(i) ? nullptr : row.col_text(i), i + 1);
        }
    }
    // Reached for an account found by name or newly made, so the category is mapped from now on; a
    // mapping already present returned earlier without this.
    store_category_map(op, "review.accept.category-map", r.category, account);
    return account;
}

// Accepts one pending transaction on the operation. save_rule: 1, 0, or -1 (absent).
void accept_one(int64_t op, int64_t tx, int save_rule) {
    // before is the snapshot every recorded change is compared with, taken before any of the
    // automatic steps.
    TxReview before = load_review(tx);
    // Auto payee applies only when the row has no payee yet and the bank gave a merchant name.
    if (setting_on("auto_create_payees") && !before.has_name && !before.merchant.empty()) {
        int64_t payee = payee_for_merchant(op, before.merchant);
        if (payee) {
            Stmt st(db_conn(), "UPDATE transactions SET name_id=? WHERE id=?");
            st.bind(1, payee).bind(2, tx);
            st.step();
        }
    }
    // Auto category applies only when the offset split is still uncategorized and the bank gave a
    // category.
    if (setting_on("auto_create_accounts") && is_uncategorized(before.offset_account) && !before.category.empty()) {
        int64_t account = account_for_category(op, before);
        if (account) {
            Stmt mv(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
            mv.bind(1, account).bind(2, before.offset_split);
            mv.step();
            // The "map:<account>" marker is set only on rows never reviewed by hand (reviewed_at
            // NULL), so a manual choice keeps its own marker.
            Stmt mark(db_conn(), "UPDATE transactions SET reviewed_by=? WHERE id=? AND reviewed_at IS NULL");
            mark.bind(1, "map:" + std::to_string(account)).bind(2, tx);
            mark.step();
        }
    }
    // Reloaded so the rule below sees the payee and account just set.
    TxReview now = load_review(tx);
    // An explicit save_rule of 1 or 0 decides; only when it was absent (-1) does the
    // auto_save_payee_rules setting apply.
    bool save = save_rule == 1 || (save_rule < 0 && setting_on("auto_save_payee_rules"));
    if (save && now.has_name && now.offset_account && !is_uncategorized(now.offset_account)) {
        // The default is stored for the direction of the account: income accounts for positive
        // amounts, any other for negative.
        bool income = db_scalar_int("SELECT type='income' FROM accounts WHERE id=?", now.offset_account, 0) != 0;
        set_payee_default(op, now.name_id, now.offset_account, income ? "positive" : "negative");
    }
    Stmt st(db_conn(), "UPDATE transactions SET review_status='accepted' WHERE id=?");
    st.bind(1, tx);
    st.step();
    // Reloaded once more so the change records compare the first snapshot with the final state;
    // ordinals 0 to 5 keep their order.
    now = load_review(tx);
    int64_t ev = add_event(op, "review.accept", "transaction", tx);
    record_change(ev, "transaction", tx, "review_status", "pending", "accepted", 0);
    record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, now.has_name, now.name_id, 1);
    record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, now.reviewed,
                      now.reviewed_at, 2);
    if (before.reviewed_by != now.reviewed_by)
        record_change(ev, "transaction", tx, "reviewed_by", before.reviewed_by.c_str(), now.reviewed_by.c_str(), 3);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, now.name_reviewed, 4);
    if (before.offset_split)
        record_int_change(ev, "split", before.offset_split, "account_id", true, before.offset_account, true,
                          now.offset_account, 5);
}

// Excluding is a soft delete: deleted_at is set to now and returned, so the recorded value is
// exactly the one stored.
void exclude_one(int64_t op, int64_t tx) {
    Stmt st(db_conn(), "UPDATE transactions SET deleted_at=strftime('%s','now') WHERE id=? RETURNING deleted_at");
    st.bind(1, tx);
    // No returned row means no such transaction, and nothing is recorded.
    if (!st.row()) return;
    std::string at = std::to_string(st.col_int(0));
    // Steps the statement on to its end before any other statement runs.
    while (st.row()) {
    }
    int64_t ev = add_event(op, "review.exclude", "transaction", tx);
    record_change(ev, "transaction", tx, "deleted_at", nullptr, at.c_str(), 0);
}

// The pending transactions a bulk route acts on.
std::vector<int64_t> select_pending(const char* body) {
    std::vector<int64_t> out;
    const char* base = "SELECT t.id FROM transactions t WHERE t.review_status='pending' AND t.deleted_at IS NULL";
    // Up to 100000 ids are read from the body.
    std::vector<int64_t> ids(100000);
    size_t n = json_read_int_array(body, "ids", ids.data(), ids.size());
    // A list given, even an empty one, selects only what it names: an empty
    // selection must never widen to the whole queue.
    JsonObjectArray list;
    if (json_array_open(list, body, "ids", 1)) {
        for (size_t i = 0; i < n; i++)
            if (pending(ids[i])) out.push_back(ids[i]);
        return out;
    }
    std::string sql = base;
    int64_t value = 0;
    if ((value = json_read_int(body, "import_id", 0))) {
        sql += " AND t.import_id=?";
    } else if ((value = json_read_int(body, "connection_id", 0))) {
        // A connection selects bank-feed rows whose bank split (lowest-id split) is on an account
        // linked to that connection.
        sql += " AND t.external_id IS NOT NULL AND (SELECT account_id FROM splits WHERE id=(SELECT MIN(id) FROM splits "
               "WHERE tx_id=t.id)) IN (SELECT kesta_account_id FROM bank_accounts WHERE connection_id=?)";
    } else if ((value = json_read_int(body, "account_id", 0))) {
        sql += " AND (SELECT account_id FROM splits WHERE id=(SELECT MIN(id) FROM splits WHERE tx_id=t.id))=?";
    }
    sql += " ORDER BY t.id";
    Stmt st(db_conn(), sql.c_str());
    // value is the one id filter chosen above; with none, the query has no parameter to bind.
    if (value) st.bind(1, value);
    while (st.row()) out.push_back(st.col_int(0));
    return out;
}

bool begin(ApiResponse& resp) {
    if (api_txn_begin() == SQLITE_OK) return true;
    api_set_error(resp, 500, "db error");
    return false;
}

// A failed commit is rolled back here, so callers just return after setting nothing else.
bool commit(ApiResponse& resp) {
    if (api_txn_commit()) return true;
    api_txn_rollback();
    api_set_error(resp, 500, "db error");
    return false;
}

// The selection is made before the transaction opens; an empty selection still commits and answers
// accepted 0 without opening an operation.
void accept_all(const ApiRequest& req, ApiResponse& resp) {
    std::vector<int64_t> txs = select_pending(api_body_text(req));
    if (!begin(resp)) return;
    if (!txs.empty()) {
        // All accepted rows share one operation, and accept_one runs with save_rule -1 so the
        // auto_save_payee_rules setting decides per row.
        int64_t op = open_operation("review.accept.bulk", "Accepted imported transactions");
        for (int64_t tx : txs) accept_one(op, tx, -1);
        set_undo_version(op, 1);
    }
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_appendf(resp, "{\"accepted\":%d}", static_cast<int>(txs.size()));
}

void exclude_all(const ApiRequest& req, ApiResponse& resp) {
    std::vector<int64_t> txs = select_pending(api_body_text(req));
    if (!begin(resp)) return;
    if (!txs.empty()) {
        int64_t op = open_operation("review.exclude.bulk", "Excluded imported transactions");
        for (int64_t tx : txs) exclude_one(op, tx);
        set_undo_version(op, 1);
    }
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_appendf(resp, "{\"excluded\":%d}", static_cast<int>(txs.size()));
}

// Formats cents with a sign and two decimals, e.g. -1234 gives "-$12.34" and 5 gives "$0.05"; the
// magnitude is taken as unsigned so the most negative value is formatted too.
std::string dollars(int64_t cents) {
    char buf[48];
    uint64_t m = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    snprintf(buf, sizeof buf, "%s$%llu.%02llu", cents < 0 ? "-" : "", static_cast<unsigned long long>(m / 100),
             static_cast<unsigned long long>(m % 100));
    return buf;
}

// Same criteria as the updates list: a pending bank amount on a live, accepted or never-reviewed
// transaction.
bool has_update(int64_t tx) {
    return db_scalar_int("SELECT COUNT(*) FROM transactions WHERE id=? AND pending_amount_cents IS NOT NULL AND "
                         "deleted_at IS NULL AND (review_status IS NULL OR review_status='accepted')",
                         tx, 0) > 0;
}

// Applies the bank's new amount to a two-split transaction and stamps any reconciliation holding
// its splits as amended, recording each change under one action log event.
void accept_update(int64_t tx, ApiResponse& resp) {
    if (!has_update(tx)) return api_set_error(resp, 404, "not found");
    // A document lock returns its message, which becomes the 409 error text.
    if (const char* lock = document_lock(tx, true)) return api_set_error(resp, 409, lock);
    std::vector<std::pair<int64_t, int64_t>> splits;  // id, amount
    {
        Stmt st(db_conn(), "SELECT id,amount_cents FROM splits WHERE tx_id=? ORDER BY id");
        st.bind(1, tx);
        while (st.row()) splits.emplace_back(st.col_int(0), st.col_int(1));
    }
    // Only a plain two-split transaction can take the amount directly; anything else must be
    // adjusted by hand.
    if (splits.size() != 2)
        return api_set_error(resp, 409, "transaction is split — adjust it manually, then dismiss the update");
    int64_t pending_amount = db_scalar_int("SELECT pending_amount_cents FROM transactions WHERE id=?", tx, 0);
    std::vector<std::tuple<int64_t, bool, int64_t>> recons;  // id, amended, amended_at
    {
        // Reconciliations and their amended state are read before the updates so the old values
        // can be recorded.
        Stmt st(db_conn(),
                "SELECT DISTINCT r.id,r.amended_at IS NOT NULL,COALESCE(r.amended_at,0) FROM reconciliations r JOIN splits "
                "s ON s.reconciliation_id=r.id WHERE s.tx_id=? ORDER BY r.id");
        st.bind(1, tx);
        while (st.row()) recons.emplace_back(st.col_int(0), st.col_int(1) != 0, st.col_int(2));
    }
    if (!begin(resp)) return;
    // The first (bank) split takes the new amount and the second its negation, keeping the
    // transaction at zero: e.g. 4250 gives 4250 and −4250.
    Stmt a(db_conn(), "UPDATE splits SET amount_cents=? WHERE id=?");
    a.bind(1, pending_amount).bind(2, splits[0].first);
    a.step();
    Stmt b(db_conn(), "UPDATE splits SET amount_cents=? WHERE id=?");
    b.bind(1, -pending_amount).bind(2, splits[1].first);
    b.step();
    for (auto& [rec, amended, at] : recons) {
        Stmt m(db_conn(), "UPDATE reconciliations SET amended_at=strftime('%s','now') WHERE id=?");
        m.bind(1, rec);
        m.step();
    }
    Stmt clear(db_conn(), "UPDATE transactions SET pending_amount_cents=NULL WHERE id=?");
    clear.bind(1, tx);
    clear.step();
    // The detail text shows the bank split's old amount and the new one, e.g. "Amount $40.00 →
    // $42.50".
    std::string detail = "Amount " + dollars(splits[0].second) + " → " + dollars(pending_amount);
    int64_t ev = append_action_log("sync.amount", "transaction", tx, tx, 0, nullptr, nullptr, detail.c_str());
    // o numbers the changes of the event in the order they are recorded.
    int o = 0;
    record_int_change(ev, "split", splits[0].first, "amount_cents", true, splits[0].second, true, pending_amount, o++);
    record_int_change(ev, "split", splits[1].first, "amount_cents", true, splits[1].second, true, -pending_amount, o++);
    std::string p = std::to_string(pending_amount);
    record_change(ev, "transaction", tx, "pending_amount_cents", p.c_str(), nullptr, o++);
    for (size_t i = 0; i < recons.size() && i < 2; i++) {
        auto [rec, amended, at] = recons[i];
        // The stamped time is read back from the row so the recorded new value matches what was
        // stored.
        int64_t now = db_scalar_int("SELECT amended_at FROM reconciliations WHERE id=?", rec, 0);
        record_int_change(ev, "reconciliation", rec, "amended_at", amended, at, true, now, o++);
    }
    set_undo_version_by_event(ev, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

// Drops the bank's amount without touching the splits, recording the dropped value so it can be
// restored.
void dismiss_update(int64_t tx, ApiResponse& resp) {
    if (!has_update(tx)) return api_set_error(resp, 404, "not found");
    int64_t pending_amount = db_scalar_int("SELECT pending_amount_cents FROM transactions WHERE id=?", tx, 0);
    if (!begin(resp)) return;
    Stmt clear(db_conn(), "UPDATE transactions SET pending_amount_cents=NULL WHERE id=?");
    clear.bind(1, tx);
    clear.step();
    int64_t ev = open_operation_with_event("review.amount.dismiss", "Dismissed bank amount update", "transaction", tx);
    std::string p = std::to_string(pending_amount);
    record_change(ev, "transaction", tx, "pending_amount_cents", p.c_str(), nullptr, 0);
    set_undo_version_by_event(ev, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

void pick_category(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    const char* body = api_body_text(req);
    int64_t account = json_read_int(body, "account_id", 0);
    // The account must be a positive id of an existing account.
    if (account < 1 || !db_scalar_int("SELECT COUNT(*) FROM accounts WHERE id=?", account, 0))
        return api_set_error(resp, 400, "valid account_id required");
    // A scope longer than the buffer cannot equal "one", so only an exact "one" limits the choice
    // to this row.
    char scope[16];
    json_read_string(body, "scope", scope, sizeof scope);
    TxReview before = load_review(tx);
    // A transaction without splits has no offset split to move.
    if (!before.offset_split) return api_set_error(resp, 500, "no offset split");
    // Learning only when the bank category has no mapping to an account yet.
    bool learn = false;
    // Picking an uncategorized account, or a row without a bank category, never teaches a mapping.
    if (!before.category.empty() && !is_uncategorized(account)) {
        Stmt st(db_conn(), "SELECT COUNT(*) FROM plaid_category_map WHERE plaid_category=? AND account_id>0");
        st.bind(1, before.category);
        learn = st.row() && st.col_int(0) == 0;
    }
    // The other pending rows of the same bank category still on an uncategorized account.
    std::vector<std::pair<int64_t, int64_t>> others;  // transaction, its category split
    // Other rows count only while their category split is still on one of the uncategorized
    // accounts, so earlier choices are not overwritten.
    if (learn) {
        Stmt st(db_conn(),
                "SELECT t.id,(SELECT MAX(id) FROM splits WHERE tx_id=t.id) FROM transactions t WHERE t.id<>? AND "
                "t.review_status='pending' AND t.deleted_at IS NULL AND t.plaid_category=? AND (SELECT account_id FROM "
                "splits WHERE id=(SELECT MAX(id) FROM splits WHERE tx_id=t.id)) IN (?,?) ORDER BY t.id");
        st.bind(1, tx).bind(2, before.category).bind(3, uncat_expense_id()).bind(4, uncat_income_id());
        while (st.row()) others.emplace_back(st.col_int(0), st.col_int(1));
    }
    bool one = strcmp(scope, "one") == 0;
    if (!begin(resp)) return;
    Stmt mv(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
    mv.bind(1, account).bind(2, before.offset_split);
    mv.step();
    // The chosen row is stamped as reviewed by hand now, which also keeps later "map:" markers off
    // it.
    Stmt rv(db_conn(), "UPDATE transactions SET reviewed_at=strftime('%s','now'),reviewed_by='manual' WHERE id=?");
    rv.bind(1, tx);
    rv.step();
    int64_t op = open_operation("review.category", "Selected category during import review");
    int64_t ev = add_event(op, "review.category", "transaction", tx);
    TxReview now = load_review(tx);
    record_int_change(ev, "split", before.offset_split, "account_id", true, before.offset_account, true, account, 0);
    record_int_change(ev, "transaction", tx, "reviewed_at", before.reviewed, before.reviewed_at, now.reviewed,
                      now.reviewed_at, 1);
    if (before.reviewed_by != now.reviewed_by)
        record_change(ev, "transaction", tx, "reviewed_by", before.reviewed_by.c_str(), now.reviewed_by.c_str(), 2);
    int propagated = 0, propagatable = 0;
    // With scope "one" nothing is learned or moved; propagatable tells the client how many rows a
    // mapping would have changed.
    if (learn && one) {
        propagatable = static_cast<int>(others.size());
    } else if (learn) {
        // Otherwise the mapping is stored and every collected row gets the account, each with its
        // own event under the same operation.
        store_category_map(op, "review.category.mapping", before.category, account);
        std::string marker = "map:" + std::to_string(account);
        for (auto [other, split] : others) {
            TxReview o_before = load_review(other);
            Stmt m(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
            m.bind(1, account).bind(2, split);
            m.step();
            propagated++;
            // Rows already reviewed by hand keep their reviewed_by; the rest are marked with the
            // mapping that moved them.
            Stmt r(db_conn(), "UPDATE transactions SET reviewed_by=? WHERE id=? AND reviewed_at IS NULL");
            r.bind(1, marker).bind(2, other);
            r.step();
            TxReview o_now = load_review(other);
            int64_t e = add_event(op, "review.category.propagated", "transaction", other);
            record_int_change(e, "split", split, "account_id", true, o_before.offset_account, true, account, 0);
            if (o_before.reviewed_by != o_now.reviewed_by)
                record_change(e, "transaction", other, "reviewed_by", o_before.reviewed_by.c_str(),
                              o_now.reviewed_by.c_str(), 1);
        }
    }
    set_undo_version(op, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_appendf(resp, "{\"ok\":true,\"propagated\":%d,\"propagatable\":%d}", propagated, propagatable);
}

void pick_payee(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    // A name_id below 1 (or missing) clears the payee instead of setting one.
    int64_t name = json_read_int(api_body_text(req), "name_id", 0);
    TxReview before = load_review(tx);
    if (name < 1) {
        if (!begin(resp)) return;
        // Clearing also empties the merchant name and resets name_reviewed, so the row no longer
        // carries the bank's merchant.
        Stmt st(db_conn(), "UPDATE transactions SET name_id=NULL, merchant_name='', name_reviewed=0 WHERE id=?");
        st.bind(1, tx);
        st.step();
        int64_t ev = open_operation_with_event("review.payee", "Cleared payee during import review", "transaction", tx);
        record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, false, 0, 0);
        if (!before.merchant.empty())
            record_change(ev, "transaction", tx, "merchant_name", before.merchant.c_str(), "", 1);
        record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, 0, 2);
        set_undo_version_by_event(ev, 1);
        if (!commit(resp)) return;
        api_reset(resp, 200);
        api_append_ok(resp);
        return;
    }
    if (!db_scalar_int("SELECT COUNT(*) FROM names WHERE id=?", name, 0)) return api_set_error(resp, 400, "name not found");
    bool learn = false;
    std::vector<int64_t> others;
    // Learning happens only when the merchant has no map entry at all; then every other pending
    // row with that merchant and no payee takes the chosen name.
    if (!before.merchant.empty()) {
        Stmt known(db_conn(), "SELECT COUNT(*) FROM plaid_merchant_map WHERE merchant=?");
        known.bind(1, before.merchant);
        learn = known.row() && known.col_int(0) == 0;
        if (learn) {
            Stmt st(db_conn(),
                    "SELECT id FROM transactions WHERE id<>? AND review_status='pending' AND deleted_at IS NULL AND "
                    "name_id IS NULL AND merchant_name=? ORDER BY id");
            st.bind(1, tx).bind(2, before.merchant);
            while (st.row()) others.push_back(st.col_int(0));
        }
    }
    if (!begin(resp)) return;
    int64_t op = open_operation("review.payee", "Selected payee during import review");
    int64_t ev = add_event(op, "review.payee", "transaction", tx);
    int propagated = 0;
    if (learn) {
        Stmt map(db_conn(), "INSERT INTO plaid_merchant_map(merchant,name_id) VALUES(?,?) ON CONFLICT(merchant) DO UPDATE "
                            "SET name_id=excluded.name_id");
        map.bind(1, before.merchant).bind(2, name);
        map.step();
        for (int64_t other : others) {
            Stmt st(db_conn(), "UPDATE transactions SET name_id=? WHERE id=?");
            st.bind(1, name).bind(2, other);
            st.step();
            propagated++;
            int64_t e = add_event(op, "review.payee.propagated", "transaction", other);
            record_int_change(e, "transaction", other, "name_id", false, 0, true, name, 0);
        }
    }
    // name_reviewed=1 marks the payee as chosen by hand.
    Stmt set(db_conn(), "UPDATE transactions SET name_id=?, name_reviewed=1 WHERE id=?");
    set.bind(1, name).bind(2, tx);
    set.step();
    // Only an uncategorized offset takes the payee's default account, picked by the bank amount's
    // sign: negative amounts use the "negative" default, zero and positive the "positive" one.
    if (is_uncategorized(before.offset_account)) {
        int64_t def = payee_default_account(name, before.bank_amount < 0 ? "negative" : "positive");
        if (def) {
            Stmt mv(db_conn(), "UPDATE splits SET account_id=? WHERE id=?");
            mv.bind(1, def).bind(2, before.offset_split);
            mv.step();
            // As with mappings, a row reviewed by hand keeps its marker; otherwise "name:<id>"
            // records which payee set the account.
            Stmt mark(db_conn(), "UPDATE transactions SET reviewed_by=? WHERE id=? AND reviewed_at IS NULL");
            mark.bind(1, "name:" + std::to_string(name)).bind(2, tx);
            mark.step();
        }
    }
    TxReview now = load_review(tx);
    record_int_change(ev, "transaction", tx, "name_id", before.has_name, before.name_id, now.has_name, now.name_id, 0);
    if (before.merchant != now.merchant)
        record_change(ev, "transaction", tx, "merchant_name", before.merchant.c_str(), now.merchant.c_str(), 1);
    record_int_change(ev, "transaction", tx, "name_reviewed", true, before.name_reviewed, true, now.name_reviewed, 2);
    if (before.reviewed_by != now.reviewed_by)
        record_change(ev, "transaction", tx, "reviewed_by", before.reviewed_by.c_str(), now.reviewed_by.c_str(), 3);
    if (before.offset_split)
        record_int_change(ev, "split", before.offset_split, "account_id", true, before.offset_account, true,
                          now.offset_account, 4);
    // The new merchant map entry is recorded under this row's event as the field
    // merchant_map_name_id, with no old value.
    if (learn) {
        std::string n = std::to_string(name);
        record_change(ev, "transaction", tx, "merchant_map_name_id", nullptr, n.c_str(), 5);
    }
    set_undo_version(op, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_appendf(resp, "{\"ok\":true,\"propagated\":%d}", propagated);
}

void accept_route(int64_t tx, const ApiRequest& req, ApiResponse& resp) {
    // save_rule is read as text: "1" gives 1, any other present value (such as "yes") gives 0, and
    // absence gives -1.
    char save_text[16];
    int save = json_read_string(api_body_text(req), "save_rule", save_text, sizeof save_text)
                   ? (strtoll(save_text, nullptr, 10) == 1 ? 1 : 0)
                   : -1;
    if (!begin(resp)) return;
    int64_t op = open_operation("review.accept", "Accepted imported transaction");
    accept_one(op, tx, save);
    set_undo_version(op, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

void exclude_route(int64_t tx, ApiResponse& resp) {
    if (!begin(resp)) return;
    int64_t op = open_operation("review.exclude", "Excluded imported transaction");
    exclude_one(op, tx);
    set_undo_version(op, 1);
    if (!commit(resp)) return;
    api_reset(resp, 200);
    api_append_ok(resp);
}

}  // namespace

// Dispatches by path: the queue list and count, the two bulk routes, then actions on one
// transaction id under /api/review/<id>/…; a wrong method gives 405 and anything unknown 404.
void review_route(const ApiRequest& req, ApiResponse& resp) {
    const char* path = req.path;
    const char* prefix = "/api/review";
    if (strcmp(path, prefix) == 0) {
        if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
        return list_queue(resp);
    }
    if (strcmp(path, "/api/review/count") == 0) {
        if (!api_is_get(req)) return api_set_error(resp, 405, "method not allowed");
        // The badge count adds the pending rows and the waiting amount updates, using the same
        // criteria as the two lists.
        int64_t n = db_scalar_int(
            "SELECT (SELECT COUNT(*) FROM transactions WHERE review_status='pending' AND deleted_at IS NULL)+(SELECT "
            "COUNT(*) FROM transactions WHERE pending_amount_cents IS NOT NULL AND deleted_at IS NULL AND (review_status "
            "IS NULL OR review_status='accepted'))",
            0);
        api_reset(resp, 200);
        api_appendf(resp, "{\"count\":%lld}", static_cast<long long>(n));
        return;
    }
    if (strcmp(path, "/api/review/accept-all") == 0 || strcmp(path, "/api/review/exclude-all") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        // path[12] is the first character after "/api/review/", 'a' for accept-all and 'e' for
        // exclude-all.
        return path[12] == 'a' ? accept_all(req, resp) : exclude_all(req, resp);
    }
    // A path without a usable id (0) answers 404.
    int64_t tx = path_read_id(path, prefix);
    if (!tx) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(path, prefix);
    struct Tail {
        const char* tail;
        bool post;  // else PATCH
        // update marks the amount-update actions, which act on accepted rows and check for an
        // update themselves instead of requiring a pending row.
        bool update;
    } tails[] = {{"/accept", true, false},         {"/exclude", true, false},        {"/accept-update", true, true},
                 {"/dismiss-update", true, true}, {"/category", false, false},      {"/payee", false, false}};
    for (const Tail& t : tails) {
        if (strcmp(rest, t.tail) != 0) continue;
        if (t.post ? !api_is_post(req) : !api_is_patch(req)) return api_set_error(resp, 405, "method not allowed");
        // Queue actions answer 404 for a row that is not pending or is deleted, so accept_one and
        // exclude_one only ever see pending rows from here.
        if (!t.update && !pending(tx)) return api_set_error(resp, 404, "not found");
        if (strcmp(t.tail, "/accept") == 0) return accept_route(tx, req, resp);
        if (strcmp(t.tail, "/exclude") == 0) return exclude_route(tx, resp);
        if (strcmp(t.tail, "/accept-update") == 0) return accept_update(tx, resp);
        if (strcmp(t.tail, "/dismiss-update") == 0) return dismiss_update(tx, resp);
        if (strcmp(t.tail, "/category") == 0) return pick_category(tx, req, resp);
        return pick_payee(tx, req, resp);
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
