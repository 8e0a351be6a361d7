// Settings store of the open company file.

#include "db/settings.h"

#include <cstring>

#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

int settings_get(const char* key, char* buf, size_t size) {
    if (size) buf[0] = '\0';
    Stmt st(db_conn(), "SELECT value FROM settings WHERE key = ?");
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

}  // namespace kesta
