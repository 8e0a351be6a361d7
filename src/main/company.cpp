// Opening the first company and the title's company name.

#include "main/company.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/stmt.h"
#include "api/router.h"
#include "main/host_state.h"
#include "main/host_ui.h"
#include "main/recent.h"

namespace kesta {

namespace {

// company_name as read last, on the main thread, and whether a shared company was open.
char g_company_name[kHostCompanyNameChars * 4 + 1] = "";
bool g_shared = false;
// Set while a request thread that holds the API lock sets the title.
thread_local bool t_holds_api_lock = false;

// Under the API lock.
void read_company_name() {
    g_shared = api_shared_company_id()[0] != '\0';
    if (strcmp(host_company_path(), ":memory:") == 0 && !db_conn()) {
        g_company_name[0] = '\0';
        return;
    }
    settings_get("company_name", g_company_name, sizeof g_company_name);
}

int write_company_name(const char* name) {
    Stmt st(db_conn(),
            "INSERT INTO settings(key,value) VALUES('company_name',?1) "
            "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return -1;
    st.bind(1, name);
    return st.step() == SQLITE_DONE ? 0 : -1;
}

void set_error(HostStart& out, const char* text) {
    snprintf(out.startup_error, sizeof out.startup_error, "%s", text && text[0] ? text : "Failed to open database.");
}

}  // namespace

int host_open_first_company(const char* path, const char* name, HostStart& out) {
    recent_load();
    recent_prune_missing();
    std::lock_guard<std::mutex> api(host_api_lock());
    host_bump_company_generation();
    out = HostStart{};
    int rc = 0;
    const char* open_path = ":memory:";
    if (!path || !path[0]) {
        out.welcome = true;
        if (db_open(":memory:") != 0) rc = -1;
    } else if (host_utf8_chars(path) > kHostCompanyPathChars) {
        // A cut path would name another file; refuse it instead.
        set_error(out, "Company path is too long.");
        db_open(":memory:");
        rc = -1;
    } else if (db_open(path) == 0) {
        open_path = path;
    } else {
        set_error(out, db_last_error());
        fprintf(stderr, "db_open: %s\n", out.startup_error);
        db_open(":memory:");
        rc = -1;
    }
    // The canonical path, so later comparisons do not depend on the working folder.
    char canonical[PATH_MAX];
    if (strcmp(open_path, ":memory:") != 0 && realpath(open_path, canonical)) open_path = canonical;
    host_set_company_path(open_path);
    if (name && db_conn() && write_company_name(name) != 0) fprintf(stderr, "kesta: could not save the company name\n");
    read_company_name();
    if (rc == 0 && strcmp(open_path, ":memory:") != 0) recent_touch(open_path, g_company_name, "");
    return rc;
}

void host_current_title(char* out, size_t cap) {
    std::unique_lock<std::mutex> api(host_api_lock(), std::defer_lock);
    if (t_holds_api_lock || api.try_lock()) read_company_name();
    if (g_shared) {
        snprintf(out, cap, "%s", "Kesta — Shared Cloud");
        return;
    }
    host_title_for(g_company_name, host_company_path(), out, cap);
}

void host_set_title_under_api_lock() {
    t_holds_api_lock = true;
    host_ui_set_title();
    t_holds_api_lock = false;
}

void host_note_company_name(const char* name) {
    host_copy_utf8(g_company_name, sizeof g_company_name, name ? name : "", kHostCompanyNameChars * 4);
}

bool host_close_company_if_free() {
    std::unique_lock<std::mutex> api(host_api_lock(), std::try_to_lock);
    if (!api.owns_lock()) return false;
    db_close();
    return true;
}

}  // namespace kesta
