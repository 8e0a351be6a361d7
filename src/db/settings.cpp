// Settings store of the open company file.

#include "db/settings.h"

#include <cstring>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "platform/random.h"

namespace kesta {

// Clears buf first, so every failure leaves "" when size is nonzero. A size of 0 only tests
// whether the key exists and leaves buf untouched. The copy stops at size - 1 bytes: with size 4,
// a stored "true" comes back as "tru".
int settings_get(const char* key, char* buf, size_t size) {
    if (size) buf[0] = '\0';
    Stmt st(db_conn(), "SELECT value FROM settings WHERE key=?");
    if (!st) return 0;
    st.bind(1, key);
    if (!st.row()) return 0;
    if (size) {
        const char* value = st.col_text(0);
        size_t n = strnlen(value, size - 1);
        memcpy(buf, value, n);
        buf[n] = '\0';
    }
    return 1;
}

// Takes the length from sqlite3_column_bytes rather than stopping at a NUL. A row whose value is
// SQL NULL still returns true, with out left empty.
bool settings_get_copy(const char* key, std::string& out) {
    out.clear();
    Stmt st(db_conn(), "SELECT value FROM settings WHERE key=?");
    if (!st) return false;
    st.bind(1, key);
    if (!st.row()) return false;
    const unsigned char* text = sqlite3_column_text(st.get(), 0);
    if (text) out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st.get(), 0)));
    return true;
}

// The 4-byte buffer keeps at most three characters. "10" stays "10" and fails the comparison,
// while "1" alone passes.
bool settings_flag(const char* key) {
    char value[4];
    return settings_get(key, value, sizeof value) && strcmp(value, "1") == 0;
}

// ON CONFLICT DO UPDATE rewrites the existing row instead of replacing it, so a key keeps its
// rowid. The audit records depend on that rowid.
int settings_set(const char* key, const char* value) {
    Stmt st(db_conn(),
            "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return st.prepare_rc();
    st.bind(1, key).bind(2, value ? value : "");
    int rc = st.step();
    // A finished step returns SQLITE_DONE, which is mapped to SQLITE_OK so callers test a single
    // success code.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int64_t settings_rowid(const char* key) {
    Stmt st(db_conn(), "SELECT rowid FROM settings WHERE key=?");
    if (!st) return 0;
    st.bind(1, key);
    return st.row() ? st.col_int(0) : 0;
}

// The old value is read before the write so it can be compared and recorded. An absent key with a
// null value still counts as a change: "" is stored and the key's creation is recorded.
bool settings_set_recorded(int64_t operation_id, const char* action, const char* key, const char* value) {
    std::string old;
    bool existed = settings_get_copy(key, old);
    const char* now = value ? value : "";
    if (existed && old == now) return false;
    if (settings_set(key, now) != SQLITE_OK) return false;
    int64_t row = settings_rowid(key);
    int64_t event = add_event(operation_id, action, "setting", row);
    // Ordinals number the changes within the event, so a new key gets 0, 1 and then 2 for "value".
    int ordinal = 0;
    if (!existed) {
        record_change(event, "setting", row, "exists", "0", "1", ordinal++);
        record_change(event, "setting", row, "key", nullptr, key, ordinal++);
    }
    record_change(event, "setting", row, "value", existed ? old.c_str() : nullptr, now, ordinal);
    return true;
}

// An empty stored id is treated as missing and replaced. The result of the write is not checked,
// so the new id is returned even if storing it failed.
std::string settings_file_id() {
    std::string id;
    if (settings_get_copy("file_id", id) && !id.empty()) return id;
    id = platform_uuid_v4();
    if (id.empty()) return id;
    settings_set("file_id", id.c_str());
    return id;
}

}  // namespace kesta
