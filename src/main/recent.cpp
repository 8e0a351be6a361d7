// The recent-companies list, its file and the page's messages that edit it.

#include "main/recent.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "api/json_read.h"
#include "main/app_data.h"
#include "main/host_state.h"
#include "platform/platform.h"

namespace kesta {

namespace {

// Guards g_list; every function that reads or edits the list takes it, and the helpers named
// _locked expect it held.
std::mutex g_mutex;  // the system route reads the list from the request's thread
// Newest first: recent_touch inserts at the front.
std::vector<RecentCompany> g_list;

bool is_cloud(const std::string& path) { return strncasecmp(path.c_str(), kCloudPrefix, strlen(kCloudPrefix)) == 0; }

// At most max UTF-8 characters of s (never half a character).
std::string cut_chars(const std::string& s, size_t max) {
    std::vector<char> buf(s.size() + 1);
    host_copy_utf8(buf.data(), buf.size(), s.c_str(), max);
    return buf.data();
}

// At most max bytes of s, then never ending inside a character.
std::string cut_bytes(const char* s, size_t max) {
    // When the cut falls inside a multi-byte character, n backs up to that character's lead byte
    // so it is dropped whole. Example: max 255 with a two-byte character at bytes 254 and 255
    // keeps 254 bytes. Reading s[max] is in bounds because strnlen found max non-NUL bytes before
    // the terminator.
    size_t n = strnlen(s, max);
    if (n == max && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return std::string(s, n);
}

const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return p;
}

// A string at its opening quote: a backslash takes the next character as it
// is. Returns the position after the closing quote (or the text's end).
const char* read_string(const char* p, std::string* out) {
    // No escape is decoded: a backslash followed by "n" yields "n". append_escaped writes the
    // matching form, so formatted text parses back to the same strings.
    for (p++; *p && *p != '"'; p++) {
        if (*p == '\\' && p[1]) p++;
        if (out) out->push_back(*p);
    }
    return *p ? p + 1 : p;
}

// Skips a value that is not a string: nested brackets are skipped whole;
// stops at the ',' or closing bracket that ends it.
const char* skip_value(const char* p) {
    // Strings are skipped whole, so brackets or commas inside them neither nest nor end the value.
    int depth = 0;
    while (*p) {
        if (*p == '"') {
            p = read_string(p, nullptr);
            continue;
        }
        if (*p == '{' || *p == '[') depth++;
        if (*p == '}' || *p == ']') {
            if (depth == 0) return p;
            depth--;
        }
        if (*p == ',' && depth == 0) return p;
        p++;
    }
    return p;
}

// One object at its '{'; returns the position after its '}'.
const char* read_object(const char* p, RecentCompany& e, bool& has_path) {
    p++;
    while (*p) {
        p = skip_space(p);
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p == '}') return p + 1;
        if (*p != '"') {  // not a key: skip to what ends it
            p = skip_value(p);
            // Returning at the ']' without consuming it lets recent_parse see the array's end.
            if (*p == ']') return p;  // a broken object ends with the array
            continue;
        }
        std::string key;
        p = skip_space(read_string(p, &key));
        // A key with no colon after it is dropped; the next pass deals with whatever follows.
        if (*p != ':') continue;
        p = skip_space(p + 1);
        if (*p != '"') {
            p = skip_value(p);
            if (*p == ']') return p;
            continue;
        }
        std::string value;
        p = read_string(p, &value);
        // Other keys are ignored. has_path is set even for an empty value, and recent_parse drops
        // such an entry.
        if (key == "path") {
            e.path = cut_chars(value, kRecentPathChars);
            has_path = true;
        } else if (key == "name") {
            e.name = cut_chars(value, kRecentNameChars);
        } else if (key == "role") {
            e.role = cut_chars(value, kRecentRoleChars);
        }
    }
    return p;
}

void append_escaped(std::string& out, const std::string& s) {
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

bool recent_file(char* out, size_t cap) { return host_app_data_file("recent.json", out, cap) == 0; }

// The text entries are compared by: a canonical path for files.
std::string path_key(const std::string& path) {
    if (is_cloud(path)) {
        std::string lower = path;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return lower;
    }
    char canonical[PATH_MAX];
    if (realpath(path.c_str(), canonical)) return canonical;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

size_t remove_locked(const std::string& key) {
    size_t removed = 0;
    // Walking backwards lets erase shift only entries already visited; every entry with the key is
    // removed, not just the first.
    for (size_t i = g_list.size(); i-- > 0;)
        if (path_key(g_list[i].path) == key) {
            g_list.erase(g_list.begin() + long(i));
            removed++;
        }
    return removed;
}

int save_locked() {
    char path[kAppDataPathMax + 32];
    if (!recent_file(path, sizeof path)) return -1;
    std::string text = recent_format(g_list);
    return platform_write_file_atomic(path, text.data(), text.size());
}

bool is_role(const std::string& role) { return role == "owner" || role == "bookkeeper" || role == "viewer"; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::vector<RecentCompany> recent_parse(const char* text) {
    std::vector<RecentCompany> out;
    // Null text or text without '[' gives an empty list; text before the first '[' is ignored.
    const char* p = text ? strchr(text, '[') : nullptr;
    if (!p) return out;
    p++;
    // Entries beyond kRecentMax are not read.
    while (*p && out.size() < kRecentMax) {
        p = skip_space(p);
        if (*p == ',') {
            p++;
            continue;
        }
        if (!*p || *p == ']') break;
        if (*p == '"') {  // the older form: a bare path
            std::string path;
            p = read_string(p, &path);
            if (!path.empty()) out.push_back({cut_chars(path, kRecentPathChars), "", ""});
        } else if (*p == '{') {
            RecentCompany e;
            bool has_path = false;
            p = read_object(p, e, has_path);
            if (has_path && !e.path.empty()) out.push_back(std::move(e));
        } else {
            p = skip_value(p);
            if (*p == '}') p++;  // closes nothing here; stopping on it would never end
        }
    }
    return out;
}

std::string recent_format(const std::vector<RecentCompany>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); i++) {
        if (i) out += ",";
        out += "{\"path\":\"";
        append_escaped(out, list[i].path);
        out += "\",\"name\":\"";
        append_escaped(out, list[i].name);
        out += "\"";
        // An empty role is left out; parsing it back leaves role empty, so the round trip keeps
        // it.
        if (!list[i].role.empty()) {
            out += ",\"role\":\"";
            append_escaped(out, list[i].role);
            out += "\"";
        }
        out += "}";
    }
    out += "]\n";
    return out;
}

std::vector<RecentCompany> recent_list() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_list;
}

void recent_set(const std::vector<RecentCompany>& list) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_list = list;
    // Only trims the list; nothing is written to the file.
    if (g_list.size() > kRecentMax) g_list.resize(kRecentMax);
}

int recent_load() {
    char path[kAppDataPathMax + 32];
    if (!recent_file(path, sizeof path)) return -1;
    std::vector<char> text(kRecentReadMax + 1);
    // On a read failure the list in memory is left as it was; parsing happens before the lock is
    // taken.
    if (platform_read_file(path, text.data(), text.size()) < 0) return -1;
    std::vector<RecentCompany> list = recent_parse(text.data());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_list = std::move(list);
    return 0;
}

int recent_save() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return save_locked();
}

bool recent_same_path(const std::string& a, const std::string& b) { return path_key(a) == path_key(b); }

void recent_touch(const char* path, const char* name, const char* role) {
    if (!path || !path[0]) return;
    std::string key = path_key(path);
    // File paths are stored canonical; cloud paths keep their case but are matched by their
    // lowercased key.
    std::string stored = is_cloud(path) ? std::string(path) : key;
    // A path too long is ignored rather than cut, since a cut path would name another file.
    if (host_utf8_chars(stored.c_str()) > kRecentPathChars) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    remove_locked(key);
    // With the list full, the last entry is dropped to make room at the front; the result of
    // saving is not checked.
    if (g_list.size() >= kRecentMax) g_list.resize(kRecentMax - 1);
    g_list.insert(g_list.begin(), RecentCompany{stored, cut_chars(name ? name : "", kRecentNameChars),
                                                cut_chars(role ? role : "", kRecentRoleChars)});
    save_locked();
}

size_t recent_remove(const char* path) {
    if (!path || !path[0]) return 0;
    std::string key = path_key(path);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Does not save; callers decide whether to write.
    return remove_locked(key);
}

void recent_prune_missing() {
    std::lock_guard<std::mutex> lock(g_mutex);
    bool removed = false;
    for (size_t i = g_list.size(); i-- > 0;) {
        struct stat st;
        // Cloud entries are kept; a file entry whose stat fails is removed, and the file is
        // written only when something was removed.
        if (is_cloud(g_list[i].path) || stat(g_list[i].path.c_str(), &st) == 0) continue;
        g_list.erase(g_list.begin() + long(i));
        removed = true;
    }
    if (removed) save_locked();
}

// The standard 8-4-4-4-12 UUID text: hex digits with dashes at 8, 13, 18 and 23, a version digit 1
// to 8 at 14, and a variant digit 8, 9, a or b at 19.
bool host_uuid_text_ok(const char* t) {
    if (!t || strlen(t) != 36) return false;
    for (int i = 0; i < 36; i++) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
    }
    if (t[14] < '1' || t[14] > '8') return false;
    return strchr("89abAB", t[19]) != nullptr;
}

void recent_add_message(const char* json) {
    char path[kHostCompanyPathBytes];
    if (!json_read_string(json, "path", path, sizeof path)) return;
    // In-memory databases, cloud paths, folders and missing files never enter the list.
    if (!path[0] || strcmp(path, ":memory:") == 0 || is_cloud(path)) return;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;  // a folder or a missing path
    char name[kRecentNameChars * 4 + 1] = "";
    // Sized to the whole message so any name in it fits before it is cut to kRecentNameChars.
    std::vector<char> raw(strlen(json) + 1);
    if (json_read_string(json, "name", raw.data(), raw.size())) host_copy_utf8(name, sizeof name, raw.data(), kRecentNameChars);
    // Reloads from the file first, so the edit is applied to what is on disk rather than to the
    // list in memory.
    recent_load();
    recent_touch(path, name, "");
}

void recent_remove_message(const char* path) {
    // Paths of 260 characters or more and cloud paths are ignored.
    if (!path || !path[0] || host_utf8_chars(path) >= 260 || is_cloud(path)) return;
    recent_load();
    if (recent_remove(path) > 0) recent_save();
}

void recent_shared_message(const char* json) {
    char id[40], role[16];
    if (!json_read_string(json, "id", id, sizeof id)) return;
    if (!json_read_string(json, "role", role, sizeof role)) role[0] = '\0';
    // A missing or unknown role rejects the whole message.
    if (!host_uuid_text_ok(id) || !is_role(role)) return;
    std::vector<char> name(strlen(json) + 1);
    if (!json_read_string(json, "name", name.data(), name.size())) name[0] = '\0';
    std::string path = std::string(kCloudPrefix) + id;
    recent_touch(path.c_str(), cut_bytes(name.data(), 255).c_str(), role);
}

// Each line reads id, tab, role, then optionally tab and name. Example: "<id>\towner\tAcme" gives
// role "owner" and name "Acme"; a line without the second tab keeps the role up to the line's end
// and leaves the name as it was.
void recent_refresh_message(const char* lines) {
    if (!lines) return;
    size_t prefix = strlen(kCloudPrefix);
    std::lock_guard<std::mutex> lock(g_mutex);
    bool changed = false;
    for (size_t i = g_list.size(); i-- > 0;) {
        RecentCompany& e = g_list[i];
        if (!is_cloud(e.path)) continue;
        std::string id = e.path.substr(prefix);
        const char* line = nullptr;
        for (const char* p = lines; p && *p;) {
            // The id must match byte for byte and be followed by a tab, so an id that is only a
            // prefix of another does not match.
            if (strncmp(p, id.c_str(), id.size()) == 0 && p[id.size()] == '\t') {
                line = p;
                break;
            }
            p = strchr(p, '\n');
            if (p) p++;
        }
        // Set for every cloud entry, found or not, so the file is rewritten whenever the list
        // holds any cloud company.
        changed = true;
        if (!line) {
            g_list.erase(g_list.begin() + long(i));
            continue;
        }
        const char* role_at = line + id.size() + 1;
        const char* end = role_at + strcspn(role_at, "\n");
        const char* tab = static_cast<const char*>(memchr(role_at, '\t', size_t(end - role_at)));
        std::string role(role_at, size_t((tab ? tab : end) - role_at));
        std::string name = tab ? std::string(tab + 1, size_t(end - tab - 1)) : std::string();
        if (role.size() > 15) role.resize(15);
        name = cut_bytes(name.c_str(), 255);
        if (!name.empty()) e.name = cut_chars(name, kRecentNameChars);
        // An unknown role or an empty name keeps the stored value.
        if (is_role(role)) e.role = role;
    }
    if (changed) save_locked();
}

}  // namespace kesta
