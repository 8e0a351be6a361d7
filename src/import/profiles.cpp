// Import profiles (/api/profiles), the per-account memory of the profile and
// options last used for each file type (/api/accounts/{id}/profile_pref), and
// the date-format guesser (/api/import/detect-date-format).

#include "import/profiles.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "import/csv.h"

namespace kesta {

namespace {

// The columns handed to record_table_diff for profile audits; the profile snapshot query selects
// each of them.
const std::vector<std::string> kProfileColumns = {"name",        "date_col",  "amount_col",    "desc_col",
                                                  "date_format", "skip_rows", "negate_amount", "credit_col"};

// Expects a row in kProfileSelect's column order. A NULL date_format is shown as the default
// format, as load_profile does.
void append_profile(ApiResponse& resp, const Stmt& st) {
    api_appendf(resp, "{\"id\":%lld,\"name\":", static_cast<long long>(st.col_int(0)));
    api_append_json_string(resp, st.col_text(1));
    const char* names[] = {"date_col", "amount_col", "desc_col"};
    for (int i = 0; i < 3; i++) {
        api_appendf(resp, ",\"%s\":", names[i]);
        api_append_json_string(resp, st.col_text(2 + i));
    }
    api_append_raw(resp, ",\"date_format\":");
    api_append_json_string(resp, st.col_null(5) ? "%Y-%m-%d" : st.col_text(5));
    api_appendf(resp, ",\"skip_rows\":%lld,\"negate_amount\":%lld,\"credit_col\":", static_cast<long long>(st.col_int(6)),
                static_cast<long long>(st.col_int(7)));
    api_append_json_string(resp, st.col_text(8));
    api_append_raw(resp, "}");
}

// COALESCE turns NULL text into ""; date_format stays raw so append_profile can supply the
// default.
const char* kProfileSelect =
    "SELECT id,COALESCE(name,''),COALESCE(date_col,''),COALESCE(amount_col,''),COALESCE(desc_col,''),date_format,"
    "skip_rows,negate_amount,COALESCE(credit_col,'') FROM import_profiles";

// The array sizes are passed as the buffer limits to json_read_string.
struct ProfileInput {
    char name[128] = "", date_col[64] = "", amount_col[64] = "", desc_col[64] = "", date_format[64] = "",
         credit_col[64] = "";
    int64_t skip_rows = 1;
    bool negate = false;
};

// An absent or empty date_format becomes the default. skip_rows defaults to 1, and negate is set
// only when the value reads as 1.
ProfileInput read_profile(const char* body) {
    ProfileInput in;
    json_read_string(body, "name", in.name, sizeof in.name);
    json_read_string(body, "date_col", in.date_col, sizeof in.date_col);
    json_read_string(body, "amount_col", in.amount_col, sizeof in.amount_col);
    json_read_string(body, "desc_col", in.desc_col, sizeof in.desc_col);
    if (!json_read_string(body, "date_format", in.date_format, sizeof in.date_format) || !in.date_format[0])
        strcpy(in.date_format, "%Y-%m-%d");
    json_read_string(body, "credit_col", in.credit_col, sizeof in.credit_col);
    in.skip_rows = json_read_int(body, "skip_rows", 1);
    in.negate = json_read_bool(body, "negate_amount", 0) == 1;
    return in;
}

// True for an empty string or one of spaces only; other whitespace counts as content.
bool blank(const char* s) {
    for (; *s; s++)
        if (*s != ' ') return false;
    return true;
}

// create_profile passes 0 here, so its snapshot holds only rows with id 0 as they were before the
// insert.
std::string profile_snapshot_sql(int64_t id) {
    return "SELECT id,global_id,name,date_col,amount_col,desc_col,date_format,skip_rows,negate_amount,credit_col "
           "FROM import_profiles WHERE id=" + std::to_string(id);
}

// Snapshots only the preferences that point at this profile.
std::string pref_snapshot_sql(int64_t profile) {
    return "SELECT rowid AS id,global_id,profile_id FROM account_profile_pref WHERE profile_id=" +
           std::to_string(profile);
}

// Records a profile change against the snapshots; returns the field changes written.
int record_profile_change(int64_t op, const char* action, int64_t id) {
    // The profile diff runs first, then each preference snapshotted before the change is compared
    // with its live row.
    int n = record_table_diff(op, action, "import_profile", "import_profiles", "temp.audit_profile_before",
                              ("id=" + std::to_string(id)).c_str(), kProfileColumns);
    // Preferences are found by rowid; compare by it.
    std::string sql = "SELECT b.id, b.profile_id, p.profile_id, p.rowid IS NULL FROM temp.audit_profile_pref_before b "
                      "LEFT JOIN account_profile_pref p ON p.rowid=b.id";
    Stmt st(db_conn(), sql.c_str());
    while (st && st.row()) {
        // Skipped while the preference still exists with the same profile. A missing row and a
        // profile_id set to NULL both show as NULL, so delete_profile's clearing is logged with an
        // empty after-value.
        if (!st.col_null(2) && st.col_int(1) == st.col_int(2)) continue;
        int64_t row = st.col_int(0);
        int64_t ev = add_event(op, action, "profile_pref", row);
        std::string before = std::to_string(st.col_int(1));
        record_change(ev, "profile_pref", row, "profile_id", before.c_str(),
                      st.col_null(2) ? nullptr : std::to_string(st.col_int(2)).c_str(), 0);
        n++;
    }
    // Dropped here after each audited change, so the next request can create the snapshots again.
    drop_snapshot("audit_profile_before");
    drop_snapshot("audit_profile_pref_before");
    return n;
}

// An operation that recorded nothing is discarded instead of being kept as an empty step.
void finish_operation(int64_t op, int changes) {
    if (changes > 0)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
}

// Sorted by name case-insensitively, with exact name and then id as tie-breaks, so the order is
// stable. A statement that fails to prepare gives "[]".
void list_profiles(ApiResponse& resp) {
    std::string sql = std::string(kProfileSelect) + " ORDER BY LOWER(name), name, id";
    Stmt st(db_conn(), sql.c_str());
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    for (bool first = true; st && st.row(); first = false) {
        if (!first) api_append_raw(resp, ",");
        append_profile(resp, st);
    }
    api_append_raw(resp, "]");
}

// Creation needs the three column names, but credit_col is optional. Validation happens before the
// transaction opens, and the snapshots are taken before the insert so the diff sees the new row.
void create_profile(const ApiRequest& req, ApiResponse& resp) {
    ProfileInput in = read_profile(api_body_text(req));
    if (blank(in.name)) return api_set_error(resp, 400, "name required");
    if (!in.date_col[0]) return api_set_error(resp, 400, "date_col required");
    if (!in.amount_col[0]) return api_set_error(resp, 400, "amount_col required");
    if (!in.desc_col[0]) return api_set_error(resp, 400, "desc_col required");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    snapshot_table("audit_profile_before", profile_snapshot_sql(0));
    snapshot_table("audit_profile_pref_before", pref_snapshot_sql(0));
    Stmt st(db_conn(),
            "INSERT INTO import_profiles(name,date_col,amount_col,desc_col,date_format,skip_rows,negate_amount,"
            "credit_col) VALUES(?,?,?,?,?,?,?,?)");
    st.bind(1, in.name).bind(2, in.date_col).bind(3, in.amount_col).bind(4, in.desc_col).bind(5, in.date_format);
    st.bind(6, in.skip_rows).bind(7, in.negate ? 1 : 0).bind(8, in.credit_col);
    if (st.step() != SQLITE_DONE) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // Read right after the insert, before the audit statements run.
    int64_t id = sqlite3_last_insert_rowid(db_conn());
    int64_t op = open_operation("profile.create", "Created import profile");
    finish_operation(op, record_profile_change(op, "profile.create", id));
    // If the commit fails, the transaction is rolled back and a 500 is returned.
    if (!api_txn_commit()) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    // The row is read again after the commit; if it is not found, the 201 response has no body.
    std::string sql = std::string(kProfileSelect) + " WHERE id=?";
    Stmt row(db_conn(), sql.c_str());
    row.bind(1, id);
    api_reset(resp, 201);
    if (row.row()) append_profile(resp, row);
}

// Only the name is checked, so empty column names are stored as sent. An id with no row updates
// nothing and is not reported as not found.
void update_profile(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    ProfileInput in = read_profile(api_body_text(req));
    if (blank(in.name)) return api_set_error(resp, 400, "name required");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    snapshot_table("audit_profile_before", profile_snapshot_sql(id));
    snapshot_table("audit_profile_pref_before", pref_snapshot_sql(id));
    Stmt st(db_conn(),
            "UPDATE import_profiles SET name=?,date_col=?,amount_col=?,desc_col=?,date_format=?,skip_rows=?,"
            "negate_amount=?,credit_col=? WHERE id=?");
    st.bind(1, in.name).bind(2, in.date_col).bind(3, in.amount_col).bind(4, in.desc_col).bind(5, in.date_format);
    st.bind(6, in.skip_rows).bind(7, in.negate ? 1 : 0).bind(8, in.credit_col).bind(9, id);
    if (st.step() != SQLITE_DONE) {
        api_txn_rollback();
        return api_set_error(resp, 500, "db error");
    }
    int64_t op = open_operation("profile.update", "Updated import profile");
    finish_operation(op, record_profile_change(op, "profile.update", id));
    api_txn_commit_ok(resp);
}

// Existence is checked before the transaction. The preferences are cleared before the delete,
// inside the same transaction.
void delete_profile(int64_t id, ApiResponse& resp) {
    if (!db_scalar_int("SELECT COUNT(*) FROM import_profiles WHERE id=?", id, 0)) return api_set_error(resp, 404, "not found");
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    snapshot_table("audit_profile_before", profile_snapshot_sql(id));
    snapshot_table("audit_profile_pref_before", pref_snapshot_sql(id));
    // Preferences lose the profile rather than block its deletion.
    Stmt prefs(db_conn(), "UPDATE account_profile_pref SET profile_id=NULL WHERE profile_id=?");
    prefs.bind(1, id);
    // The result is not checked; a failed delete below rolls this update back as well.
    prefs.step();
    Stmt st(db_conn(), "DELETE FROM import_profiles WHERE id=?");
    st.bind(1, id);
    if (st.step() != SQLITE_DONE) {
        api_txn_rollback();
        // record_profile_change is not reached on this path, so the snapshots are dropped here.
        drop_snapshot("audit_profile_before");
        drop_snapshot("audit_profile_pref_before");
        return api_set_error(resp, 409, "This import profile is used by existing imports and cannot be deleted");
    }
    int64_t op = open_operation("profile.delete", "Deleted import profile");
    finish_operation(op, record_profile_change(op, "profile.delete", id));
    api_txn_commit_ok(resp);
}

}  // namespace

// The bare prefix lists or creates profiles. The prefix followed by an id and nothing else updates
// or deletes one. An id of 0 or any trailing path gives 404.
void profiles_route(const ApiRequest& req, ApiResponse& resp) {
    const char* prefix = "/api/profiles";
    if (strcmp(req.path, prefix) == 0) {
        if (api_is_get(req)) return list_profiles(resp);
        if (api_is_post(req)) return create_profile(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, prefix);
    if (!id || path_rest(req.path, prefix)[0]) return api_set_error(resp, 404, "not found");
    if (api_is_put(req)) return update_profile(id, req, resp);
    if (api_is_delete(req)) return delete_profile(id, resp);
    api_set_error(resp, 405, "method not allowed");
}

// Only the first sample is used, cut to the same 63 characters detect_date_format looks at.
void detect_date_format_route(const ApiRequest& req, ApiResponse& resp) {
    if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
    const char* body = api_body_text(req);
    // The first string of the array is the sample.
    std::vector<std::string> samples;
    int n = json_read_string_array(body, "samples", samples, 1);
    if (n < 0) return api_set_error(resp, 400, "samples array required");
    if (n == 0) return api_set_error(resp, 400, "no samples");
    std::string sample = samples[0].substr(0, 63);
    api_reset(resp, 200);
    api_append_raw(resp, "{\"format\":");
    api_append_json_string(resp, detect_date_format(sample).c_str());
    api_append_raw(resp, "}");
}

namespace {

// profile_id is kept as text with a separate NULL flag, so "no profile" and a value stay distinct
// in the change log.
struct Pref {
    bool exists = false;
    int64_t rowid = 0;
    std::string profile_id, ofx_negate, ofx_desc_fields;
    bool profile_null = true;
};

// With no row, exists stays false and every other field keeps its default.
Pref load_pref(int64_t account, const char* file_type) {
    Pref p;
    Stmt st(db_conn(),
            "SELECT rowid,profile_id,ofx_negate,ofx_desc_fields FROM account_profile_pref WHERE account_id=? AND "
            "file_type=?");
    st.bind(1, account).bind(2, file_type);
    if (!st.row()) return p;
    p.exists = true;
    p.rowid = st.col_int(0);
    p.profile_null = st.col_null(1);
    p.profile_id = st.col_text(1);
    p.ofx_negate = st.col_text(2);
    p.ofx_desc_fields = st.col_text(3);
    return p;
}

}  // namespace

// GET answers profile_id 0, ofx_negate 0 and empty desc fields when no preference exists. PUT
// upserts the preference and records what changed.
void profile_pref_route(int64_t account, const ApiRequest& req, ApiResponse& resp) {
    if (api_is_get(req)) {
        char type[16];
        // file_type is tried first, then type.
        if (!query_read_string(req.query, "file_type", type, sizeof type)) query_read_string(req.query, "type", type, sizeof type);
        Pref p = load_pref(account, type);
        api_reset(resp, 200);
        api_appendf(resp, "{\"profile_id\":%lld,\"ofx_negate\":%d,\"ofx_desc_fields\":",
                    static_cast<long long>(p.exists && !p.profile_null ? std::stoll(p.profile_id) : 0),
                    p.exists && p.ofx_negate == "1" ? 1 : 0);
        api_append_json_string(resp, p.exists ? p.ofx_desc_fields.c_str() : "");
        api_append_raw(resp, "}");
        return;
    }
    if (!api_is_put(req)) return api_set_error(resp, 405, "method not allowed");
    const char* body = api_body_text(req);
    char type[16], fields[256];
    json_read_string(body, "file_type", type, sizeof type);
    // PUT accepts only these three file types; GET passes any type straight to the query.
    if (strcmp(type, "csv") != 0 && strcmp(type, "ofx") != 0 && strcmp(type, "qif") != 0)
        return api_set_error(resp, 400, "file_type must be csv, ofx or qif");
    // A profile_id of 0, or none, is stored as NULL.
    int64_t profile = json_read_int(body, "profile_id", 0);
    bool negate = json_read_bool(body, "ofx_negate", 0) == 1;
    json_read_string(body, "ofx_desc_fields", fields, sizeof fields);
    // Read before the write, so the audit can compare old and new values.
    Pref old = load_pref(account, type);
    if (api_txn_begin() != SQLITE_OK) return api_set_error(resp, 500, "db error");
    Stmt st(db_conn(),
            "INSERT INTO account_profile_pref(account_id,file_type,profile_id,ofx_negate,ofx_desc_fields) "
            "VALUES(?,?,?,?,?) ON CONFLICT(account_id,file_type) DO UPDATE SET profile_id=excluded.profile_id,"
            "ofx_negate=excluded.ofx_negate,ofx_desc_fields=excluded.ofx_desc_fields");
    st.bind(1, account).bind(2, type);
    if (profile) st.bind(3, profile); else st.bind_null(3);
    st.bind(4, negate ? 1 : 0).bind(5, fields);
    int rc = st.step();
    if (rc != SQLITE_DONE) {
        api_txn_rollback();
        // The low byte of rc is the primary result code, so extended constraint codes such as
        // foreign-key failures also give 400.
        return api_set_error(resp, (rc & 0xff) == SQLITE_CONSTRAINT ? 400 : 500,
                             (rc & 0xff) == SQLITE_CONSTRAINT ? "account or profile not found" : "db error");
    }
    // Read again after the write, so the log records the values as stored.
    Pref now = load_pref(account, type);
    int64_t op = open_operation("profile.preference", "Changed import profile preference");
    int64_t ev = add_event(op, "profile.preference", "profile_pref", now.rowid);
    int o = 0;
    const char* now_profile = now.profile_null ? nullptr : now.profile_id.c_str();
    // A new preference logs every field with a NULL before-value, plus exists going from 0 to 1.
    // An existing one logs only the fields that changed. o both orders the changes and counts
    // them, so a PUT that repeats the stored values leaves o at 0, and the operation is discarded.
    if (!old.exists) {
        std::string acct = std::to_string(account);
        record_change(ev, "profile_pref", now.rowid, "exists", "0", "1", o++);
        record_change(ev, "profile_pref", now.rowid, "account_id", nullptr, acct.c_str(), o++);
        record_change(ev, "profile_pref", now.rowid, "file_type", nullptr, type, o++);
        record_change(ev, "profile_pref", now.rowid, "profile_id", nullptr, now_profile, o++);
        record_change(ev, "profile_pref", now.rowid, "ofx_negate", nullptr, now.ofx_negate.c_str(), o++);
        record_change(ev, "profile_pref", now.rowid, "ofx_desc_fields", nullptr, now.ofx_desc_fields.c_str(), o++);
    } else {
        if (old.profile_null != now.profile_null || old.profile_id != now.profile_id)
            record_change(ev, "profile_pref", now.rowid, "profile_id", old.profile_null ? nullptr : old.profile_id.c_str(),
                          now_profile, o++);
        if (old.ofx_negate != now.ofx_negate)
            record_change(ev, "profile_pref", now.rowid, "ofx_negate", old.ofx_negate.c_str(), now.ofx_negate.c_str(), o++);
        if (old.ofx_desc_fields != now.ofx_desc_fields)
            record_change(ev, "profile_pref", now.rowid, "ofx_desc_fields", old.ofx_desc_fields.c_str(),
                          now.ofx_desc_fields.c_str(), o++);
    }
    finish_operation(op, o);
    api_txn_commit_ok(resp);
}

}  // namespace kesta
