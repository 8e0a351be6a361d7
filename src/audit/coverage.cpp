// Audit coverage check. Process-wide state under the API lock: the rows noted
// during the current request and the last report.

#include "audit/coverage.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit/audit.h"
#include "db/change_watch.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// At most this many distinct rows are noted per request; the first new row past it sets overflow
// instead of being stored.
constexpr size_t kCoverageCapacity = 8192;
// Byte budget of a report including its terminating NUL; the loop in audit_coverage_end keeps the
// text under this.
constexpr size_t kReportMax = 2048;

// Holds one changed row: its entity (a pointer into the static entity table, so it never dangles),
// its key, and whether a recorded change covers it.
struct Noted {
    const AuditEntity* entity;
    int64_t id;
    bool covered;
};

// Holds the state of one check. hooked is the connection whose changes count, since is the
// operation-id threshold, rows keeps the order changes arrived in, seen deduplicates them, and
// last_report survives until the next begin.
struct CoverageState {
    sqlite3* hooked = nullptr;
    int64_t since = 0;
    std::vector<Noted> rows;
    std::unordered_set<std::string> seen;  // "table#id"
    bool overflow = false;
    std::string last_report;
};
CoverageState g_cov;

// Keys by table name, not entity type, so rows seen by the hook and rows read from audit_changes
// meet on the same key, e.g. "splits#40".
std::string key_of(const AuditEntity* e, int64_t id) { return std::string(e->table) + "#" + std::to_string(id); }

// True when any column of the row being updated changes (type, length or bytes).
bool update_changes_something(sqlite3* db) {
    // A column whose old or new value cannot be read counts as a change, so the row is noted
    // rather than dropped.
    int n = sqlite3_preupdate_count(db);
    for (int i = 0; i < n; i++) {
        sqlite3_value *a = nullptr, *b = nullptr;
        if (sqlite3_preupdate_old(db, i, &a) != SQLITE_OK || sqlite3_preupdate_new(db, i, &b) != SQLITE_OK)
            return true;
        int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
        if (ta != tb) return true;
        if (ta == SQLITE_NULL) continue;
        // Types are equal here; non-blob values are compared through their text form, so integer 5
        // against integer 5 compares "5" with "5".
        const void* pa = ta == SQLITE_BLOB ? sqlite3_value_blob(a) : sqlite3_value_text(a);
        int la = sqlite3_value_bytes(a);
        const void* pb = tb == SQLITE_BLOB ? sqlite3_value_blob(b) : sqlite3_value_text(b);
        int lb = sqlite3_value_bytes(b);
        // Equal zero lengths mean both values are empty, so memcmp is skipped.
        if (la != lb || (la && memcmp(pa, pb, static_cast<size_t>(la)) != 0)) return true;
    }
    return false;
}

// Pre-update callback. It ignores other connections, tables outside the entity list, updates that
// rewrite identical values, and non-positive keys.
void on_change(sqlite3* db, int op, const char* table, int64_t old_key, int64_t new_key) {
    if (db != g_cov.hooked) return;
    const AuditEntity* e = entity_for_table(table);
    if (!e) return;
    if (op == SQLITE_UPDATE && !update_changes_something(db)) return;
    // A deleted row exists only under its old key; inserts and updates are noted under the new
    // key.
    int64_t id = op == SQLITE_DELETE ? old_key : new_key;
    if (id <= 0) return;
    std::string key = key_of(e, id);
    // The seen check comes before the capacity check, so repeats of already-noted rows never set
    // overflow.
    if (g_cov.seen.count(key)) return;
    if (g_cov.rows.size() >= kCoverageCapacity) {
        g_cov.overflow = true;
        return;
    }
    g_cov.seen.insert(key);
    g_cov.rows.push_back({e, id, false});
}

}  // namespace

void audit_coverage_begin(int64_t since_op_id) {
    g_cov.rows.clear();
    g_cov.seen.clear();
    g_cov.overflow = false;
    g_cov.since = since_op_id;
    g_cov.last_report.clear();
    // hooked is set before the watcher is added, so the first callback already passes the
    // connection check.
    g_cov.hooked = db_conn();
    db_watch_add(on_change);
}

void audit_coverage_end(char* msg, size_t cap) {
    db_watch_remove(on_change);
    g_cov.hooked = nullptr;

    // Covered keys are the distinct (entity type, id) pairs changed by events of operations newer
    // than since. Types are mapped to tables, so ("split", 40) becomes "splits#40".
    Stmt st(db_conn(),
            "SELECT DISTINCT c.entity_type,c.entity_id FROM audit_changes c "
            "JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id>?");
    // If the query fails to prepare, every row keeps covered false and is reported.
    if (st) {
        st.bind(1, g_cov.since);
        std::unordered_set<std::string> covered;
        while (st.row()) {
            const AuditEntity* e = entity_table(st.col_text(0));
            if (e) covered.insert(key_of(e, st.col_int(1)));
        }
        for (Noted& n : g_cov.rows) n.covered = covered.count(key_of(n.entity, n.id)) > 0;
    }

    // Room is kept for the overflow marker so that it is never cut off.
    const char* marker = ",<coverage-overflow>";
    // With overflow set the marker takes 20 bytes, so room = 2048 - 1 - 20 = 2027.
    size_t room = kReportMax - 1 - (g_cov.overflow ? strlen(marker) : 0);
    std::string report;
    for (const Noted& n : g_cov.rows) {
        if (n.covered) continue;
        char item[128];
        snprintf(item, sizeof item, "%s%s#%lld", report.empty() ? "" : ",", n.entity->table,
                 static_cast<long long>(n.id));
        // The list stops at the first item that does not fit, and later rows are left out even
        // when shorter.
        if (report.size() + strlen(item) > room) break;
        report += item;
    }
    // marker + 1 skips the leading comma when no row precedes it, giving "<coverage-overflow>".
    if (g_cov.overflow) report += report.empty() ? marker + 1 : marker;
    g_cov.last_report = report;
    // A zero cap leaves msg untouched; otherwise snprintf cuts at cap - 1 bytes and terminates.
    if (cap) snprintf(msg, cap, "%s", report.c_str());
}

// The pointer stays valid until the next audit_coverage_begin or audit_coverage_end changes
// last_report.
const char* audit_coverage_last_report() { return g_cov.last_report.c_str(); }

}  // namespace kesta
