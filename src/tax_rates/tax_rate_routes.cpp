// /api/tax-rates: the named sales-tax rates documents and customers choose
// from. Listing, creating, editing, archiving, restoring and deleting one, and
// keeping at most one active rate the company default. Documents copy a rate's
// name and value when they take it, so nothing here touches documents.
//
// Every change is recorded by comparing a snapshot of the rate and of the
// current default, taken after the request transaction opens, with the rows
// afterwards: moving the default then shows on both rates.

#include "tax_rates/tax_rate_routes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// Only the bare collection path is compared exactly. The id routes are parsed relative to this
// prefix by path_read_id and path_rest in tax_rates_route.
constexpr const char* kPrefix = "/api/tax-rates";
// The limit counts characters through json_count_chars, measured after trimming. The same limit is
// spelled out in the 400 message, so the two must change together.
constexpr size_t kNameMaxChars = 120;
// rate_e4 is the percentage times 10000, held as an integer: 7.25 % is stored as 72500. The
// accepted range 0..1000000 includes both ends.
constexpr int64_t kRateMaxE4 = 1000000;  // 100 %

// These are the columns the audit diff compares and the snapshot copies; id and global_id are
// added separately in take_snapshot. A column not listed here can change without any history
// entry.
const std::vector<std::string>& audited_columns() {
    static const std::vector<std::string> kColumns = {"name", "rate_e4", "is_default", "archived_at", "created_at"};
    return kColumns;
}

// These six columns are read by append_rate as 0..5. Each caller appends its own in-use expression
// as column 6, then its FROM clause, which is why the text ends in a comma.
constexpr const char* kRateSelect = "SELECT r.id,r.name,r.rate_e4,r.is_default,r.archived_at,r.created_at,";
// Deleted documents still name the rate, so they count.
constexpr const char* kInUseOne =
    "(EXISTS(SELECT 1 FROM invoices WHERE tax_rate_id=r.id) OR "
    "EXISTS(SELECT 1 FROM estimates WHERE tax_rate_id=r.id) OR "
    "EXISTS(SELECT 1 FROM customer_credits WHERE tax_rate_id=r.id) OR "
    "EXISTS(SELECT 1 FROM names WHERE default_tax_rate_id=r.id))";

// The request body for create and update after validation, with the name already trimmed.
struct RateInput {
    std::string name;
    int64_t rate_e4 = 0;
    // The value comes from json_read_bool with -1 as its default, so 0 and 1 mean false and true.
    // Update keeps the stored flag on -1; create treats anything but 1 as not default.
    int is_default = -1;  // -1: not given
};

// The stored row read before a write. It decides the 404, whether archive or restore has anything
// to do, and whether the rate may hold the default.
struct RateState {
    std::string name;
    bool is_default = false, archived = false;
};

// An integer member, written as a JSON number or a numeric string. False when
// absent, null, or not a whole number that fits.
bool read_integer(const char* body, const char* name, int64_t& out) {
    // A value too long for these 32 bytes sets cut and is refused rather than read truncated.
    char buf[32];
    bool cut = false;
    if (!json_read_string(body, name, buf, sizeof buf, &cut) || cut) return false;
    // One leading minus is allowed. "" and "-" leave p empty and are refused. Any other character,
    // such as a plus sign, a dot, an exponent or a space, fails the digit loop, so "12.0" is
    // rejected.
    const char* p = buf[0] == '-' ? buf + 1 : buf;
    if (!*p) return false;
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    // errno is cleared so that a stale ERANGE cannot reject a good value. strtoll clamps on
    // overflow and sets ERANGE, so "9999999999999999999" returns false.
    errno = 0;
    out = strtoll(buf, nullptr, 10);
    return errno != ERANGE;
}

// False when resp holds the refusal.
bool read_rate_input(const char* body, RateInput& in, ApiResponse& resp) {
    std::string raw;
    // A name that json_read_text cannot read gets the same 400 as an over-long one. A name of only
    // spaces trims to empty and gets the "required" refusal below.
    bool ok = json_read_text(body, "name", raw);
    in.name = trim_white_space(raw);
    if (!ok || json_count_chars(in.name.c_str()) > kNameMaxChars) {
        api_set_error(resp, 400, "tax rate names must be 120 characters or fewer");
        return false;
    }
    if (in.name.empty()) {
        api_set_error(resp, 400, "tax rate name required");
        return false;
    }
    // rate_e4 is required on every write, update included; unlike is_default it has no
    // keep-current form. Negative values parse fine and are stopped by the range check.
    if (!read_integer(body, "rate_e4", in.rate_e4) || in.rate_e4 < 0 || in.rate_e4 > kRateMaxE4) {
        api_set_error(resp, 400, "rate_e4 must be between 0 and 1000000 (0% to 100%)");
        return false;
    }
    in.is_default = json_read_bool(body, "is_default", -1);
    return true;
}

// Returns false both when the prepare fails and when no row matches; every caller answers 404
// either way.
bool load_state(int64_t id, RateState& s) {
    // archived_at IS NOT NULL yields 0 or 1, so column 2 reads as a flag.
    Stmt st(db_conn(), "SELECT name,is_default,archived_at IS NOT NULL FROM tax_rates WHERE id=?");
    if (!st) return false;
    st.bind(1, id);
    if (!st.row()) return false;
    s.name = st.col_text(0);
    s.is_default = st.col_int(1) != 0;
    s.archived = st.col_int(2) != 0;
    return true;
}

// Compared as the partial unique index compares active names.
bool active_name_taken(const std::string& name, int64_t except_id) {
    // NOCASE makes "VAT" and "vat" collide. Archived rows are skipped, so an archived rate may
    // share a name with an active one. except_id lets a rate keep its own name; create passes 0,
    // which no row has because ids start at 1.
    Stmt st(db_conn(),
            "SELECT EXISTS(SELECT 1 FROM tax_rates WHERE archived_at IS NULL AND name=? COLLATE NOCASE AND id<>?)");
    // A prepare failure reports the name as free, and the write goes on to meet the database's own
    // constraints.
    if (!st) return false;
    st.bind(1, std::string_view(name)).bind(2, except_id);
    return st.row() && st.col_int(0) != 0;
}

// Writes one JSON object with no leading separator, so callers place the commas. Column 4 is null
// or unix seconds; column 6 is the in-use flag.
void append_rate(ApiResponse& resp, const Stmt& st) {
    api_appendf(resp, "{\"id\":%lld,\"name\":", static_cast<long long>(st.col_int(0)));
    api_append_json_string(resp, st.col_text(1));
    api_appendf(resp, ",\"rate_e4\":%lld,\"is_default\":%s,\"archived_at\":", static_cast<long long>(st.col_int(2)),
                st.col_int(3) ? "true" : "false");
    if (st.col_null(4)) api_append_raw(resp, "null"); else api_append_int(resp, st.col_int(4));
    api_appendf(resp, ",\"created_at\":%lld,\"in_use\":%s}", static_cast<long long>(st.col_int(5)),
                st.col_int(6) ? "true" : "false");
}

// The rate is re-read from storage, so the answer shows what was actually saved, including
// created_at set by the database. status applies only when the row is found; otherwise the answer
// is 404, or 500 if the prepare fails.
void answer_rate(int64_t id, uint32_t status, ApiResponse& resp) {
    static const std::string sql = std::string(kRateSelect) + kInUseOne + " FROM tax_rates r WHERE r.id=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return api_set_error(resp, 500, "db error");
    st.bind(1, id);
    if (!st.row()) return api_set_error(resp, 404, "tax rate not found");
    api_reset(resp, status);
    append_rate(resp, st);
}

void list_rates(const ApiRequest& req, ApiResponse& resp) {
    char which[8];
    // archived=1 lists only archived rates, archived=all lists both, and any other value or none
    // lists active rates.
    query_read_string(req.query, "archived", which, sizeof which);
    const char* filter = "r.archived_at IS NULL";
    if (strcmp(which, "1") == 0) filter = "r.archived_at IS NOT NULL";
    // The filter "1" is always true in SQLite, which keeps the WHERE clause valid.
    if (strcmp(which, "all") == 0) filter = "1";
    // The ids in use, gathered once: the referring columns have no index.
    std::string sql = std::string(kRateSelect) +
                      "u.rid IS NOT NULL FROM tax_rates r LEFT JOIN (SELECT tax_rate_id AS rid FROM invoices "
                      "WHERE tax_rate_id IS NOT NULL UNION SELECT tax_rate_id FROM estimates WHERE tax_rate_id IS NOT "
                      "NULL UNION SELECT tax_rate_id FROM customer_credits WHERE tax_rate_id IS NOT NULL UNION SELECT "
                      "default_tax_rate_id FROM names WHERE default_tax_rate_id IS NOT NULL) u ON u.rid=r.id WHERE " +
                      std::string(filter) + " ORDER BY r.is_default DESC, lower(r.name), r.id";
    // The ORDER BY puts the default rate first, then sorts names case-insensitively, with id
    // breaking ties.
    Stmt st(db_conn(), sql.c_str());
    if (!st) return api_set_error(resp, 500, "db error");
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (bool first = true; st.row(); first = false) {
        if (!first) api_append_raw(resp, ",");
        append_rate(resp, st);
    }
    api_append_raw(resp, "]");
}

// --- writes ----------------------------------------------------------------

// The before-image of the rate a request changes (none for a create) and of
// every rate holding the default flag, and the largest id, so that the diff
// also sees a row created after it.
bool take_snapshot(int64_t id) {
    // The snapshot carries the identity columns plus every audited column, so the diff can match
    // rows and compare values.
    std::string cols = "id,global_id";
    for (const std::string& c : audited_columns()) cols += "," + c;
    // The id ceiling is stored first, then the rate with every flagged default. A create passes id
    // 0, which matches no row, so only the defaults are captured. snapshot_table returns 0 on
    // success.
    return snapshot_table("audit_tr_max", "SELECT COALESCE(MAX(id),0) AS m FROM tax_rates") == 0 &&
           snapshot_table("audit_tr_before", "SELECT " + cols + " FROM tax_rates WHERE id=" + std::to_string(id) +
                                                 " OR is_default<>0") == 0;
}

// Every path after begin_write reaches this exactly once, through record_rate_change or fail.
void drop_snapshots() {
    drop_snapshot("audit_tr_before");
    drop_snapshot("audit_tr_max");
}

// One operation holding what changed; an operation that found no change is removed.
void record_rate_change(const char* action, const char* summary) {
    // The diff compares the snapshot with the live table and also takes rows above the stored
    // ceiling as new. Because of that, a create or a moved default shows up too.
    int64_t op = open_operation(action, summary);
    int changes = record_table_diff(op, action, "tax_rate", "tax_rates", "audit_tr_before",
                                    "id>(SELECT m FROM temp.audit_tr_max)", audited_columns());
    // An undo version is set only when a field changed. Resubmitting the same name, rate and flag
    // leaves no history entry.
    if (changes > 0)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    // Runs inside the open transaction, before commit, so a failed commit also discards the
    // recorded history.
    drop_snapshots();
}

// The rollback undoes clear_default and the main write together, so the default never ends up
// cleared without the new rate. Use this only once the transaction is open.
void fail(ApiResponse& resp, uint32_t status, const char* message) {
    api_txn_rollback();
    drop_snapshots();
    api_set_error(resp, status, message);
}

// The main write's failure: a constraint says the stored rows forbid it (409).
void fail_write(ApiResponse& resp, int rc, const char* message) {
    // SQLite extended codes keep the primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE (2067)
    // & 0xff is 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return fail(resp, 409, "tax rate conflicts with existing data");
    fail(resp, 500, message);
}

// Callers validate before this call, so their refusals need no rollback. A failed begin also needs
// none, since nothing is open yet.
bool begin_write(int64_t id, const char* message, ApiResponse& resp) {
    if (api_txn_begin() != SQLITE_OK) {
        api_set_error(resp, 500, message);
        return false;
    }
    if (!take_snapshot(id)) {
        fail(resp, 500, message);
        return false;
    }
    return true;
}

// Steps a one-shot write. When the prepare failed, it returns the prepare's code, and the callers
// above skip binding in that case.
int run(Stmt& st) { return st ? st.step() : st.prepare_rc(); }

// Clears the flag on every rate but keep (0: all); false when it failed.
bool clear_default(int64_t keep) {
    Stmt st(db_conn(), "UPDATE tax_rates SET is_default=0 WHERE is_default<>0 AND id<>?");
    if (st) st.bind(1, keep);
    return run(st) == SQLITE_DONE;
}

// On commit failure the transaction is rolled back and 500 is answered. After a commit the answer
// is the stored row.
void finish(int64_t id, uint32_t status, const char* message, ApiResponse& resp) {
    if (!api_txn_commit()) return fail(resp, 500, message);
    answer_rate(id, status, resp);
}

void create_rate(const ApiRequest& req, ApiResponse& resp) {
    const char* message = "failed to create tax rate";
    RateInput in;
    if (!read_rate_input(api_body_text(req), in, resp)) return;
    // This check runs before the transaction. A name that collides later still reaches the insert,
    // where a constraint becomes 409 in fail_write.
    if (active_name_taken(in.name, 0))
        return api_set_error(resp, 409, "an active tax rate with that name already exists");
    bool make_default = in.is_default == 1;
    if (!begin_write(0, message, resp)) return;
    // Ids are never reused: a deleted rate's id still names it in the history.
    int64_t id = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM tax_rates", 0);
    int64_t audited = audit_max_entity_id("tax_rate");
    // The new id is one above both the largest live id and the largest id the audit has seen.
    // Example: rates 1..5 exist and rate 7 was created and then deleted, so MAX is 5, the audit
    // gives 7, and the new id is 8.
    id = (audited > id ? audited : id) + 1;
    // The old flag is cleared first, so the inserted row is the only one carrying the default.
    if (make_default && !clear_default(0)) return fail(resp, 500, "failed to clear previous default tax rate");
    Stmt st(db_conn(), "INSERT INTO tax_rates(id,name,rate_e4,is_default) VALUES(?,?,?,?)");
    if (st) st.bind(1, id).bind(2, std::string_view(in.name)).bind(3, in.rate_e4).bind(4, make_default ? 1 : 0);
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail_write(resp, rc, message);
    // The history is recorded inside the transaction, before finish commits it.
    record_rate_change("tax_rate.create", "Created tax rate");
    finish(id, 201, message, resp);
}

void update_rate(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* message = "failed to update tax rate";
    RateState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "tax rate not found");
    RateInput in;
    if (!read_rate_input(api_body_text(req), in, resp)) return;
    // Only an explicit true is refused. Leaving is_default out on an archived rate falls through
    // with make_default false.
    if (old.archived && in.is_default == 1)
        return api_set_error(resp, 400, "an archived tax rate cannot be set as default");
    // An archived rate's new name is not compared with active ones; unarchive_rate makes that
    // check when it returns.
    if (!old.archived && active_name_taken(in.name, id))
        return api_set_error(resp, 409, "an active tax rate with that name already exists");
    // An active default with is_default left out stays default. Sending false clears the flag and
    // leaves no default at all. An archived rate always gets 0.
    bool make_default = !old.archived && (in.is_default < 0 ? old.is_default : in.is_default == 1);
    if (!begin_write(id, message, resp)) return;
    // Passing its own id leaves this rate's flag alone; the UPDATE below then sets it either way.
    if (make_default && !clear_default(id)) return fail(resp, 500, "failed to clear previous default tax rate");
    Stmt st(db_conn(), "UPDATE tax_rates SET name=?,rate_e4=?,is_default=? WHERE id=?");
    if (st) st.bind(1, std::string_view(in.name)).bind(2, in.rate_e4).bind(3, make_default ? 1 : 0).bind(4, id);
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail_write(resp, rc, message);
    record_rate_change("tax_rate.update", "Updated tax rate");
    finish(id, 200, message, resp);
}

void archive_rate(int64_t id, ApiResponse& resp) {
    const char* message = "failed to archive tax rate";
    RateState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "tax rate not found");
    // Archiving twice answers 200 with the row, opening no transaction and writing no history.
    if (old.archived) return answer_rate(id, 200, resp);
    if (!begin_write(id, message, resp)) return;
    // An archived rate is never the default: archiving the default leaves none.
    Stmt st(db_conn(),
            "UPDATE tax_rates SET archived_at=CAST(strftime('%s','now') AS INTEGER),is_default=0 WHERE id=?");
    if (st) st.bind(1, id);
    if (run(st) != SQLITE_DONE) return fail(resp, 500, message);
    record_rate_change("tax_rate.archive", "Archived tax rate");
    finish(id, 200, message, resp);
}

void unarchive_rate(int64_t id, ApiResponse& resp) {
    const char* message = "failed to restore tax rate";
    RateState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "tax rate not found");
    // Restoring an active rate does nothing and answers 200 with the row.
    if (!old.archived) return answer_rate(id, 200, resp);
    // Needed because archived rates may share active names; restoring one must not create a
    // duplicate among active rates.
    if (active_name_taken(old.name, id))
        return api_set_error(resp, 409, "an active tax rate with that name already exists");
    if (!begin_write(id, message, resp)) return;
    // It comes back as an ordinary rate, whatever it was before.
    Stmt st(db_conn(), "UPDATE tax_rates SET archived_at=NULL,is_default=0 WHERE id=?");
    if (st) st.bind(1, id);
    if (run(st) != SQLITE_DONE) return fail(resp, 500, message);
    record_rate_change("tax_rate.unarchive", "Restored tax rate");
    finish(id, 200, message, resp);
}

void delete_rate(int64_t id, ApiResponse& resp) {
    const char* message = "failed to delete tax rate";
    RateState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "tax rate not found");
    // The statement is built once. It yields 1 when any document or customer references the rate.
    static const std::string in_use = std::string("SELECT ") + kInUseOne + " FROM tax_rates r WHERE r.id=?";
    if (db_scalar_int(in_use.c_str(), id, 0))
        return api_set_error(resp, 409, "this tax rate is in use by a customer or document; archive it instead");
    if (!begin_write(id, message, resp)) return;
    Stmt st(db_conn(), "DELETE FROM tax_rates WHERE id=?");
    if (st) st.bind(1, id);
    if (run(st) != SQLITE_DONE) return fail(resp, 500, message);
    record_rate_change("tax_rate.delete", "Deleted tax rate");
    // The delete commits here instead of through finish, because no row remains to answer with;
    // the reply is a plain ok.
    if (!api_txn_commit()) return fail(resp, 500, message);
    api_reset(resp, 200);
    api_append_ok(resp);
}

}  // namespace

// Accepts GET and POST on the collection; GET, PUT and DELETE on /{id}; and POST on /{id}/archive
// and /{id}/unarchive.
void tax_rates_route(const ApiRequest& req, ApiResponse& resp) {
    if (strcmp(req.path, kPrefix) == 0) {
        if (api_is_get(req)) return list_rates(req, resp);
        if (api_is_post(req)) return create_rate(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, kPrefix);
    // A path with no readable id gets 404 before any method check.
    if (!id) return api_set_error(resp, 404, "not found");
    const char* rest = path_rest(req.path, kPrefix);
    // An empty rest means the path is exactly prefix/{id}.
    if (!rest[0]) {
        if (api_is_get(req)) return answer_rate(id, 200, resp);
        if (api_is_put(req)) return update_rate(id, req, resp);
        if (api_is_delete(req)) return delete_rate(id, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/archive") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        return archive_rate(id, resp);
    }
    if (strcmp(rest, "/unarchive") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        return unarchive_rate(id, resp);
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta
