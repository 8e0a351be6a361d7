// Name-based readers over request text. Single passes, no allocation except the
// copy of one array element. Nothing here reads past the text's NUL: every scan
// tests for it before looking further.

#include "api/json_read.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "api/limits.h"

namespace kesta {

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Forms "name" with its quotes; false when it does not fit.
static bool quote_name(const char* name, char out[kQuotedNameMax + 1], size_t* out_len) {
    size_t n = strlen(name);
    if (n + 2 > kQuotedNameMax) return false;
    out[0] = '"';
    memcpy(out + 1, name, n);
    out[n + 1] = '"';
    out[n + 2] = '\0';
    *out_len = n + 2;
    return true;
}

// The first character of the member's value, or null when the member is absent.
// Only the first occurrence of the quoted name is tried, at any depth.
static const char* find_value(const char* text, const char* name) {
    if (!text || !name) return nullptr;
    char quoted[kQuotedNameMax + 1];
    size_t qlen;
    if (!quote_name(name, quoted, &qlen)) return nullptr;
    const char* p = strstr(text, quoted);
    if (!p) return nullptr;
    p += qlen;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ':') return nullptr;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

static bool ends_bare(char c) { return c == '\0' || c == '\n' || c == ',' || c == ']' || c == '}'; }

// Reads the value at p into buf. Returns 1 found, 0 absent (an empty bare value).
static int read_value(const char* p, char* buf, size_t size, bool* cut) {
    *cut = false;
    char scratch[1];
    if (size == 0) {  // nothing fits, not even the NUL: read into a scratch byte
        buf = scratch;
        size = 1;
    }
    size_t limit = size - 1;
    size_t n = 0;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (n == limit) {
                *cut = true;
                break;
            }
            char c = *p;
            if (c == '\\' && p[1]) {
                p++;
                c = *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
            }
            buf[n++] = c;
            p++;
        }
        buf[n] = '\0';
        return 1;
    }
    if (strncmp(p, "null", 4) == 0) {
        buf[0] = '\0';
        return 1;
    }
    while (!ends_bare(*p)) {
        if (n == limit) {
            *cut = true;
            break;
        }
        buf[n++] = *p++;
    }
    while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t' || buf[n - 1] == '\r' || buf[n - 1] == '\n'))
        n--;
    buf[n] = '\0';
    return n > 0 ? 1 : 0;
}

int json_read_string(const char* text, const char* name, char* buf, size_t size, bool* truncated) {
    bool cut = false;
    int found = 0;
    const char* p = find_value(text, name);
    if (p) found = read_value(p, buf, size, &cut);
    if (!found && size) buf[0] = '\0';
    if (truncated) *truncated = found && cut;
    return found;
}

int json_read_bounded_string(const char* text, const char* name, char* buf, size_t size,
                             size_t max_chars) {
    bool cut = false;
    if (!json_read_string(text, name, buf, size, &cut)) return 0;
    if (size == 0) return -1;  // not even the NUL fits: nothing was stored
    if (cut || json_count_chars(buf) > max_chars) return -1;
    return 1;
}

int64_t json_read_int(const char* text, const char* name, int64_t def) {
    char value[kIntValueMax + 1];
    if (!json_read_string(text, name, value, sizeof value)) return def;
    if (!value[0] || strcmp(value, "null") == 0) return def;
    return strtoll(value, nullptr, 10);
}

int json_read_bool(const char* text, const char* name, int def) {
    char value[kBoolValueMax + 1];
    if (!json_read_string(text, name, value, sizeof value)) return def;
    if (strcmp(value, "true") == 0 || strcmp(value, "1") == 0) return 1;
    if (strcmp(value, "false") == 0 || strcmp(value, "0") == 0) return 0;
    return def;
}

size_t json_read_int_array(const char* text, const char* name, int64_t* out, size_t max) {
    const char* p = find_value(text, name);
    if (!p || *p != '[') return 0;
    p++;
    size_t n = 0;
    while (*p && *p != ']' && n < max) {
        if (*p == '-' || is_digit(*p)) {
            char* end = nullptr;
            out[n++] = strtoll(p, &end, 10);
            p = end > p ? end : p + 1;
        } else {
            p++;
        }
    }
    return n;
}

size_t json_count_chars(const char* text) {
    size_t n = 0;
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p < 0x80 || *p > 0xBF) n++;
    return n;
}

bool json_array_open(JsonObjectArray& it, const char* text, const char* name, size_t max,
                     bool skip_tab_cr) {
    it = JsonObjectArray{};
    it.max = max;
    it.skip_tab_cr = skip_tab_cr;
    const char* p = find_value(text, name);
    if (!p || *p != '[') return false;
    it.pos = p + 1;
    return true;
}

bool json_array_next(JsonObjectArray& it, std::string& elem) {
    const char* p = it.pos;
    if (!p) return false;
    for (;;) {
        char c = *p;
        if (c == ' ' || c == '\n' || c == ',' || (it.skip_tab_cr && (c == '\t' || c == '\r')))
            p++;
        else
            break;
    }
    if (it.count >= it.max || *p != '{') {
        it.pos = nullptr;
        return false;
    }
    const char* q = p;
    int depth = 0;
    for (; *q; q++) {
        if (*q == '{') {
            depth++;
        } else if (*q == '}') {
            if (--depth == 0) break;
        }
    }
    if (!*q) {  // no closing brace: never hand out half an element
        it.pos = nullptr;
        return false;
    }
    elem.assign(p, static_cast<size_t>(q - p + 1));
    it.pos = q + 1;
    it.count++;
    return true;
}

std::string json_text_before(const char* text, const char* name) {
    if (!text) return std::string();
    char quoted[kQuotedNameMax + 1];
    size_t qlen;
    const char* p = name && quote_name(name, quoted, &qlen) ? strstr(text, quoted) : nullptr;
    return p ? std::string(text, static_cast<size_t>(p - text)) : std::string(text);
}

// The raw value after "name=" at the start of the query or after an '&'.
static const char* query_find(const char* query, const char* name, size_t name_len) {
    for (const char* p = query; p;) {
        if (strncmp(p, name, name_len) == 0 && p[name_len] == '=') return p + name_len + 1;
        p = strchr(p, '&');
        if (p) p++;
    }
    return nullptr;
}

// Decodes a raw value up to '&' or the end; '+' is a space, %XX a byte.
static void query_decode(const char* v, char* buf, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    while (*v && *v != '&' && n < size - 1) {
        int hi, lo;
        if (*v == '+') {
            buf[n++] = ' ';
            v++;
        } else if (*v == '%' && (hi = hex_value(v[1])) >= 0 && (lo = hex_value(v[2])) >= 0) {
            buf[n++] = static_cast<char>(hi * 16 + lo);
            v += 3;
        } else {
            buf[n++] = *v++;
        }
    }
    buf[n] = '\0';
}

int query_read_string(const char* query, const char* name, char* buf, size_t size) {
    const char* v = query && name ? query_find(query, name, strlen(name)) : nullptr;
    if (!v) {
        if (size) buf[0] = '\0';
        return 0;
    }
    query_decode(v, buf, size);
    return 1;
}

int64_t query_read_int(const char* query, const char* name, int64_t def) {
    char value[kQueryIntBuffer];
    if (!query_read_string(query, name, value, sizeof value)) return def;
    return strtoll(value, nullptr, 10);
}

size_t query_read_int_list(const char* query, const char* name, int64_t* out, size_t max) {
    if (!query || !name) return 0;
    size_t name_len = strlen(name);
    size_t n = 0;
    const char* p = query;
    while (n < max) {
        const char* v = query_find(p, name, name_len);
        if (!v) break;
        char value[kIntValueMax + 1];
        query_decode(v, value, sizeof value);
        if (value[0]) out[n++] = strtoll(value, nullptr, 10);
        p = strchr(v, '&');
        if (!p) break;
        p++;
    }
    return n;
}

int64_t path_read_id(const char* path, const char* prefix) {
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0 || path[n] != '/' || !is_digit(path[n + 1])) return 0;
    const char* p = path + n + 1;
    int64_t value = 0;
    for (; is_digit(*p); p++) {
        int d = *p - '0';
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return 0;  // no such record
        value = value * 10 + d;
    }
    if (*p && *p != '/') return 0;
    return value;
}

const char* path_rest(const char* path, const char* prefix) {
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0 || path[n] != '/') return "";
    const char* slash = strchr(path + n + 1, '/');
    return slash ? slash : "";
}

bool path_prefix_match(const char* path, const char* prefix) {
    size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

}  // namespace kesta
