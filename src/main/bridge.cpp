// The bridge messages both hosts share: menus, switching, the recent list.

#include "main/bridge.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "main/host_state.h"
#include "main/host_ui.h"
#include "main/recent.h"
#include "main/switch.h"

namespace kesta {

namespace {

// These caps apply to the argument bytes after the prefix. A longer argument is ignored, but the
// message still counts as handled.
constexpr size_t kLargeArgMax = 1048574;  // under 1 MiB
constexpr size_t kAddArgMax = 65534;      // under 64 KiB
// A UUID in text form is 36 characters; open_shared copies at most this many bytes.
constexpr size_t kSharedIdBytes = 36;

constexpr const char* kSupportAddress = "support@kesta.app";
constexpr const char* kVersion = "1.4.2";

// The argument after prefix, or null when msg does not start with it.
const char* after(const char* msg, size_t len, const char* prefix) {
    // Checking len first means a prefix longer than the message never matches.
    size_t n = strlen(prefix);
    return len >= n && strncmp(msg, prefix, n) == 0 ? msg + n : nullptr;
}

void percent_encode(std::string& out, const char* text) {
    // Unreserved characters pass unchanged. Every other byte, including each byte of a multibyte
    // UTF-8 character, becomes %XX in upper-case hex. For example, a space becomes %20 and a line
    // break becomes %0A.
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr("-._~", *p)) {
            out += char(*p);
        } else {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        }
    }
}

void open_shared(const char* arg) {
    // Ignored while a switch is in progress, so a second switch cannot start over the first.
    if (host_switching()) return;
    char id[kSharedIdBytes + 1];
    // A longer argument is cut to its first 36 bytes before validation.
    size_t n = strnlen(arg, kSharedIdBytes);
    memcpy(id, arg, n);
    id[n] = '\0';
    if (!host_uuid_text_ok(id)) {
        // On a bad identifier, kHideOverlayScript runs, the error is shown and no switch is
        // attempted.
        host_ui_run_script(kHideOverlayScript);
        host_ui_message(HostIcon::Error, "The shared-company identifier was not valid.");
        return;
    }
    switch_to_shared(id);
}

void set_active_path(const char* path) {
    // Empty paths and paths over kHostCompanyPathChars characters are ignored rather than cut,
    // because a cut path would name another file. Paths starting with kCloudPrefix, in any case,
    // are ignored as well.
    if (!path[0] || host_utf8_chars(path) > kHostCompanyPathChars) return;
    if (strncasecmp(path, kCloudPrefix, strlen(kCloudPrefix)) == 0) return;
    host_set_company_path(path);
}

void run_menu_script(const char* script, bool focus) {
    // Only the new-company menu passes true, focusing the view before its script runs.
    if (focus) host_ui_focus_view();
    host_ui_run_script(script);
}

}  // namespace

const char* host_about_text() { return "Kesta\nVersion 1.4.2\n\nFast, local-first accounting software."; }

const char* host_support_mail_uri() {
    // Built once on the first call and kept in a function-local static, so the returned pointer
    // stays valid for the rest of the program.
    static const std::string uri = [] {
        std::string u = std::string("mailto:") + kSupportAddress + "?subject=";
        percent_encode(u, "Kesta Issue Report");
        u += "&body=";
        std::string body = "Please describe what happened and what you expected to happen:\n\n\n---\nKesta ";
        body += kVersion;
        percent_encode(u, body.c_str());
        return u;
    }();
    return uri.c_str();
}

// Messages are tested in this order. Exact names use strcmp, which needs msg to be NUL-terminated;
// prefixed messages go through after, which also respects len.
bool host_bridge_message(const char* msg, size_t len) {
    if (!msg) return false;
    const char* arg;
    if (strcmp(msg, "menu:file-open") == 0) {
        if (!host_switching()) host_open_company_dialog();
    } else if ((arg = after(msg, len, "platform:recent:"))) {
        // arg - msg is the prefix length, so the cap measures only the argument.
        if (len - size_t(arg - msg) <= kLargeArgMax) recent_shared_message(arg);
    } else if ((arg = after(msg, len, "platform:recent-refresh:"))) {
        if (len - size_t(arg - msg) <= kLargeArgMax) recent_refresh_message(arg);
    } else if ((arg = after(msg, len, "recent:remove:"))) {
        recent_remove_message(arg);
    } else if ((arg = after(msg, len, "db:active-path:"))) {
        set_active_path(arg);
    } else if ((arg = after(msg, len, "recent:add:"))) {
        // The add message has the smaller cap, kAddArgMax.
        if (len - size_t(arg - msg) <= kAddArgMax) recent_add_message(arg);
    } else if ((arg = after(msg, len, "platform:open:"))) {
        open_shared(arg);
    } else if (strcmp(msg, "menu:file-exit") == 0) {
        host_ui_close_window();
    } else if (strcmp(msg, "nav:launcher") == 0) {
        if (!host_switching()) switch_to_launcher();
    } else if (strcmp(msg, "menu:file-new") == 0) {
        run_menu_script("showNewCompanyModal()", true);
    } else if (strcmp(msg, "menu:file-import") == 0) {
        run_menu_script("setView('import')", false);
    } else if (strcmp(msg, "menu:file-backup") == 0) {
        run_menu_script("openBackup()", false);
    } else if (strcmp(msg, "menu:file-settings") == 0) {
        run_menu_script("openSettings()", false);
    } else if (strcmp(msg, "menu:help-about") == 0) {
        host_ui_message(HostIcon::Info, host_about_text(), "About Kesta");
    } else if (strcmp(msg, "menu:help-report") == 0) {
        host_ui_open_uri(host_support_mail_uri());
    } else if ((arg = after(msg, len, "menu:file-recent:"))) {
        // Everything after the prefix is passed as the file path to switch to.
        switch_to_file(arg);
    } else {
        // Unrecognized messages return false so the host can handle its own.
        return false;
    }
    return true;
}

}  // namespace kesta
