// Process-wide host state shared by the desktop window and browser mode.

#include "main/host_state.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kesta {

namespace {

// Handed out by reference through host_api_lock; this file itself never locks it.
std::mutex g_api_lock;
std::atomic<int32_t> g_generation{0};
std::atomic<bool> g_switching{false};
std::atomic<int> g_in_flight{0};
// Read and written on the main loop only.
char g_company_path[kHostCompanyPathBytes] = ":memory:";

// Cuts by bytes, not characters; a null src gives an empty string, and cap must be at least 1.
// With cap 4, "abcdef" becomes "abc".
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

std::mutex& host_api_lock() { return g_api_lock; }

int32_t host_company_generation() { return g_generation.load(); }
void host_bump_company_generation() { g_generation.fetch_add(1); }

bool host_switching() { return g_switching.load(); }
void host_set_switching(bool on) { g_switching.store(on); }

std::atomic<int>& host_in_flight() { return g_in_flight; }

const char* host_company_path() { return g_company_path; }
void host_set_company_path(const char* path) {
    // Null or empty becomes ":memory:", so host_company_path never returns an empty string; a
    // longer path is cut to kHostCompanyPathBytes - 1 bytes.
    copy_cut(g_company_path, sizeof g_company_path, path && path[0] ? path : ":memory:");
}

bool host_same_company_file(const char* a, const char* b) {
    if (!a || !b || !a[0] || !b[0]) return false;
    char ra[PATH_MAX], rb[PATH_MAX];
    // realpath fails on a file that does not exist, so two identical paths to a missing file do
    // not match.
    if (!realpath(a, ra) || !realpath(b, rb)) return false;
    return strcmp(ra, rb) == 0;
}

size_t host_utf8_chars(const char* text) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++)
        if ((*p & 0xC0) != 0x80) n++;
    return n;
}

// Copies at most max_chars UTF-8 characters of src.
static void copy_chars(char* dst, size_t cap, const char* src, size_t src_len, size_t max_chars) {
    // Stops at the lead byte that would exceed max_chars, or when cap - 1 bytes are used; "héllo"
    // with max_chars 2 gives "hé", since the lead byte of 'l' would be the third.
    size_t chars = 0, i = 0;
    while (i < src_len && i + 1 < cap) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if ((c & 0xC0) != 0x80) {
            if (chars == max_chars) break;
            chars++;
        }
        i++;
    }
    // never end inside a character
    while (i > 0 && i < src_len && (static_cast<unsigned char>(src[i]) & 0xC0) == 0x80) i--;
    memcpy(dst, src, i);
    dst[i] = '\0';
}

void host_title_for(const char* company_name, const char* path, char* out, size_t cap) {
    static const char kPrefix[] = "Kesta — ";
    // 1040 bytes hold 255 characters of up to 4 bytes each (1020) and the NUL.
    char name[kHostTitleMax + 1];
    if (company_name && company_name[0]) {
        copy_chars(name, sizeof name, company_name, strlen(company_name), kHostCompanyNameChars);
    } else if (path && path[0] && strcmp(path, ":memory:") != 0) {
        const char* base = strrchr(path, '/');
        base = base ? base + 1 : path;
        const char* dot = strrchr(base, '.');
        size_t len = dot ? size_t(dot - base) : strlen(base);
        copy_chars(name, sizeof name, base, len, kHostCompanyNameChars);
    } else {
        strcpy(name, "Welcome");
    }
    size_t plen = strlen(kPrefix);
    if (cap == 0) return;
    copy_cut(out, cap, kPrefix);
    // The name is appended only when room is left past the prefix's bytes; its length is bounded
    // by bytes alone, since max_chars is SIZE_MAX.
    if (plen + 1 < cap) copy_chars(out + plen, cap - plen, name, strlen(name), SIZE_MAX);
}

void host_escape_script_string(const char* text, size_t max_chars, char* out, size_t cap) {
    size_t o = 0, chars = 0;
    for (const char* p = text ? text : ""; *p && chars < max_chars; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool lead = (c & 0xC0) != 0x80;
        size_t need = (c == '\\' || c == '"') ? 2 : 1;
        // The lead byte gives the length (from 0xF0 four, from 0xE0 three, else two); a whole
        // character counts as one, is copied only if all of it fits, and stops early at a NUL.
        if (lead && c >= 0x80) {  // a whole multi-byte character or nothing
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (o + len >= cap) break;
            size_t k = 0;
            while (k < len && p[k]) out[o++] = p[k++];
            // The loop's own p++ supplies the last step.
            p += k - 1;
            chars++;
            continue;
        }
        if (o + need >= cap) break;
        if (need == 2) {
            // An escaped pair counts two toward max_chars, so `ab"` with max_chars 3 gives `ab`,
            // because `\"` would make four.
            if (chars + 2 > max_chars) break;
            out[o++] = '\\';
            chars++;
        }
        out[o++] = *p;
        chars++;
    }
    out[o] = '\0';
}

void host_copy_utf8(char* dst, size_t cap, const char* src, size_t max_chars) {
    // Nothing is written when cap is 0; a null src gives an empty string.
    if (!cap) return;
    copy_chars(dst, cap, src ? src : "", src ? strlen(src) : 0, max_chars);
}

}  // namespace kesta
