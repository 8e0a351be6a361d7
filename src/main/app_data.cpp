// App-data folder, window placement and theme preference files.

#include "main/app_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>

#include "platform/platform.h"

namespace kesta {

namespace {

// Stays empty until host_app_data_init builds a path that fits, and is reset to empty on failure,
// so host_app_data_file can test the first byte to know whether a folder exists.
char g_app_data[kAppDataPathMax + 1] = "";

// The placement read buffer is this size plus one byte for the terminator.
constexpr size_t kPlacementReadMax = 511;
// Saved sizes below these minimums make host_placement_parse reject the whole file, so a collapsed
// window is not restored.
constexpr long kMinWidth = 320;
constexpr long kMinHeight = 240;

// Finds "key", skips the separators and reads a decimal integer; false when absent.
bool read_number(const char* text, const char* key, long& out) {
    // The key is matched with its quotes, so "x" does not match inside "maximized". The buffer
    // leaves room for a key of at most 29 bytes.
    char quoted[32];
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    // strstr finds the first occurrence, so a repeated key is read from its first place.
    const char* p = strstr(text, quoted);
    if (!p) return false;
    p += strlen(quoted);
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ':') p++;
    const char* start = p;
    // The sign is stepped over only to check that a digit follows. strtoll still starts at start,
    // so the sign is kept: "-20" gives -20.
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    long long v = strtoll(start, &end, 10);
    // This rejects values that fit long long but not long; where both are 64 bits it never
    // rejects.
    if (v < LONG_MIN || v > LONG_MAX) return false;
    out = long(v);
    return true;
}

}  // namespace

int host_app_data_init() {
    char base[PATH_MAX];
    // Cleared first, so a failed call leaves no earlier folder path behind.
    g_app_data[0] = '\0';
    if (platform_user_data_base(base, sizeof base) != 0) return -1;
    int n = snprintf(g_app_data, sizeof g_app_data, "%s/Kesta", base);
    if (n < 0 || size_t(n) >= sizeof g_app_data) {
        g_app_data[0] = '\0';
        return -1;
    }
    // The parent may not exist yet on a fresh account.
    platform_make_dir(base);
    platform_make_dir(g_app_data);
    return 0;
}

const char* host_app_data_dir() { return g_app_data; }

int host_app_data_file(const char* name, char* out, size_t cap) {
    if (!g_app_data[0]) return -1;
    int n = snprintf(out, cap, "%s/%s", g_app_data, name);
    // A truncated path counts as failure, so callers never use a cut name.
    return n < 0 || size_t(n) >= cap ? -1 : 0;
}

int host_placement_parse(const char* text, HostPlacement& out) {
    HostPlacement p;
    if (!text || !read_number(text, "x", p.x) || !read_number(text, "y", p.y) || !read_number(text, "w", p.w) ||
        !read_number(text, "h", p.h))
        return -1;
    // Only the size is checked here; negative x or y values pass.
    if (p.w < kMinWidth || p.h < kMinHeight) return -1;
    long maximized = 0;
    // The optional "maximized" flag is set by any nonzero number. out is written only after every
    // check passes, so a rejected file leaves it untouched.
    if (read_number(text, "maximized", maximized)) p.maximized = maximized != 0;
    out = p;
    return 0;
}

void host_placement_format(const HostPlacement& p, char* out, size_t cap) {
    snprintf(out, cap, "{\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"maximized\":%d}\n", p.x, p.y, p.w, p.h,
             p.maximized ? 1 : 0);
}

int host_placement_load(HostPlacement& out) {
    char path[kAppDataPathMax + 32];
    char text[kPlacementReadMax + 1];
    if (host_app_data_file("window.json", path, sizeof path) != 0) return -1;
    if (platform_read_file(path, text, sizeof text) < 0) return -1;
    return host_placement_parse(text, out);
}

int host_placement_save(const HostPlacement& p) {
    char path[kAppDataPathMax + 32];
    char text[160];
    if (host_app_data_file("window.json", path, sizeof path) != 0) return -1;
    host_placement_format(p, text, sizeof text);
    return platform_write_file_atomic(path, text, strlen(text));
}

bool host_prefs_dark() {
    char path[kAppDataPathMax + 32];
    char text[512];
    long v = 0;
    if (host_app_data_file("prefs.json", path, sizeof path) != 0) return false;
    if (platform_read_file(path, text, sizeof text) < 0) return false;
    // Zero or negative values mean light, as does a missing key.
    return read_number(text, "dark_mode", v) && v >= 1;
}

int host_prefs_set_dark(bool dark) {
    char path[kAppDataPathMax + 32];
    if (host_app_data_file("prefs.json", path, sizeof path) != 0) return -1;
    // The whole file is replaced by this one key, so any other content in prefs.json is lost.
    const char* text = dark ? "{\"dark_mode\":1}\n" : "{\"dark_mode\":0}\n";
    return platform_write_file_atomic(path, text, strlen(text));
}

}  // namespace kesta
