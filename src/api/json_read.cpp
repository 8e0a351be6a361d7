// Name-based readers over request text. A member lookup walks the members of
// one object, stepping over each value without looking into it; nothing is
// allocated except the copy of one array element or string. Nothing here reads
// past the text's NUL: every scan tests for it before looking further.

#include "api/json_read.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "api/limits.h"

namespace kesta {

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

constexpr unsigned char kCont = 0x80;  // continuation bytes are 10xxxxxx

int decode_string(const char* p, char* buf, size_t size, bool* cut);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_space(const char* p) {
    while (is_space(*p)) p++;
    return p;
}

// Past the string whose opening quote is at p; null when the text ends first.
const char* skip_string(const char* p) {
    p++;
    for (;;) {
        // Strings can be long (a whole statement); most bytes need no look.
        p += strcspn(p, "\"\\");
        if (*p == '"') return p + 1;
        if (!*p || !p[1]) return nullptr;
        p += 2;  // the backslash and the byte it escapes
    }
}

// A scalar runs to the next delimiter.
bool ends_bare(char c) { return !c || is_space(c) || c == ',' || c == ']' || c == '}' || c == ':'; }

// Past the value at p, nested values included; null when the text is
// malformed or ends first. Iterative: nesting depth is a count, not a call.
const char* skip_value(const char* p) {
    size_t depth = 0;
    for (;;) {
        p = skip_space(p);
        char c = *p;
        if (c == '"') {
            if (!(p = skip_string(p))) return nullptr;
        } else if (c == '{' || c == '[') {
            depth++;
            p++;
            continue;
        } else if (c == '}' || c == ']') {
            if (!depth) return nullptr;
            depth--;
            p++;
        } else if (c == ',' || c == ':') {
            if (!depth) return nullptr;
            p++;
            continue;
        } else if (!c) {
            return nullptr;
        } else {
            while (!ends_bare(*p) && *p != '"' && *p != '{' && *p != '[') p++;
        }
        if (!depth) return p;
    }
}

// Whether the string at p (at its opening quote, ending at q just past the
// closing one) spells name. Names with escapes are rare; they are decoded.
bool key_is(const char* p, const char* q, const char* name, size_t name_len) {
    const char* k = p + 1;
    size_t n = size_t(q - 1 - k);
    if (!memchr(k, '\\', n)) return n == name_len && memcmp(k, name, n) == 0;
    char key[kQuotedNameMax + 1];
    bool cut = false;
    int r = decode_string(p, key, sizeof key, &cut);
    return r == 1 && !cut && strcmp(key, name) == 0;
}

// The first character of the member's value in the text's top-level object,
// or null when the member is absent.
const char* find_value(const char* text, const char* name) {
    if (!text || !name) return nullptr;
    size_t name_len = strlen(name);
    if (name_len + 2 > kQuotedNameMax) return nullptr;
    const char* p = skip_space(text);
    if (*p != '{') return nullptr;
    p = skip_space(p + 1);
    while (*p == '"') {
        const char* q = skip_string(p);
        if (!q) return nullptr;
        bool match = key_is(p, q, name, name_len);
        p = skip_space(q);
        if (*p != ':') return nullptr;
        p = skip_space(p + 1);
        if (match) return p;
        if (!(p = skip_value(p))) return nullptr;
        p = skip_space(p);
        if (*p != ',') return nullptr;
        p = skip_space(p + 1);
    }
    return nullptr;
}

// Writes code point cp as UTF-8 at out; its length.
size_t put_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(kCont | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(kCont | ((cp >> 6) & 0x3F));
        out[2] = char(kCont | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(kCont | ((cp >> 12) & 0x3F));
    out[2] = char(kCont | ((cp >> 6) & 0x3F));
    out[3] = char(kCont | (cp & 0x3F));
    return 4;
}

// The four hexadecimal digits at p as a number, or -1.
long hex4(const char* p) {
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(p[i]);  // stops at the NUL: it is no digit
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// The length of the UTF-8 character whose first byte is c (1 for a byte that
// cannot start one, so that stray bytes pass one at a time).
size_t char_len(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// Decodes the string whose opening quote is at p into buf (size at least 1).
// 1 when read (to its closing quote, or to the end of a text that ends early),
// -1 at an escape that names no character we can hold; *cut when buf filled
// up first.
int decode_string(const char* p, char* buf, size_t size, bool* cut) {
    *cut = false;
    const size_t limit = size - 1;
    size_t n = 0;
    int result = 1;
    for (p++; *p && *p != '"';) {
        char one[4];
        const char* from = one;
        size_t len = 1;
        // In lenient text a backslash may stand before any byte: before a
        // non-ASCII one it is dropped, so the character is copied whole.
        if (*p == '\\' && static_cast<unsigned char>(p[1]) >= 0x80) p++;
        if (*p == '\\' && p[1]) {
            char e = p[1];
            p += 2;
            switch (e) {
                case 'n': one[0] = '\n'; break;
                case 'r': one[0] = '\r'; break;
                case 't': one[0] = '\t'; break;
                case 'b': one[0] = '\b'; break;
                case 'f': one[0] = '\f'; break;
                case 'u': {
                    long cp = hex4(p);
                    if (cp < 0) {
                        result = -1;
                        break;
                    }
                    p += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        long low = p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            result = -1;
                            break;
                        }
                        p += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
                        result = -1;
                        break;
                    }
                    len = put_utf8(uint32_t(cp), one);
                    break;
                }
                default: one[0] = e; break;  // \" \\ \/ and, in lenient text, any other byte
            }
            if (result < 0) break;
        } else {
            // A raw character is copied whole or not at all.
            from = p;
            len = char_len(static_cast<unsigned char>(*p));
            for (size_t i = 1; i < len; i++)
                if (!p[i] || p[i] == '"') len = i;  // a cut-off sequence in lenient text
            p += len;
        }
        if (n + len > limit) {
            *cut = true;
            break;
        }
        memcpy(buf + n, from, len);
        n += len;
    }
    buf[n] = '\0';
    return result;
}

// Reads the value at p into buf (size at least 1): 1 found, 0 absent (an
// empty bare value), -1 malformed (buf holds what read before the fault).
int read_value(const char* p, char* buf, size_t size, bool* cut) {
    if (*p == '"') return decode_string(p, buf, size, cut);
    *cut = false;
    if (strncmp(p, "null", 4) == 0 && ends_bare(p[4])) {
        buf[0] = '\0';
        return 1;
    }
    const char* end;
    if (*p == '{' || *p == '[') {
        end = skip_value(p);
        if (!end) end = p + strlen(p);  // lenient text: the rest, as it stands
    } else {
        end = p;
        while (!ends_bare(*end)) end++;
    }
    size_t n = size_t(end - p);
    if (n > size - 1) {
        n = size - 1;
        *cut = true;
        while (n && (static_cast<unsigned char>(p[n]) & 0xC0) == kCont) n--;  // not inside a character
    }
    memcpy(buf, p, n);
    buf[n] = '\0';
    return n > 0 ? 1 : 0;
}

}  // namespace

int json_read_string(const char* text, const char* name, char* buf, size_t size, bool* truncated) {
    bool cut = false;
    int found = 0;
    const char* p = find_value(text, name);
    char scratch[1];  // size 0: not even the NUL fits, so the value is read into a scratch byte
    if (p) found = size ? read_value(p, buf, size, &cut) : read_value(p, scratch, 1, &cut);
    if (found < 0) {  // malformed: reads as cut, which handlers refuse
        found = 1;
        cut = true;
    }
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

bool json_has_member(const char* text, const char* name) { return find_value(text, name) != nullptr; }

namespace {

// The first element of the array member (name null: of the text itself), or
// null when there is no such array. *p is then the element or the ']'.
const char* array_start(const char* text, const char* name) {
    const char* p = name ? find_value(text, name) : (text ? skip_space(text) : nullptr);
    if (!p || *p != '[') return nullptr;
    return skip_space(p + 1);
}

// From just past an element to the next one; null at the end of the array
// or at anything that is not a separator.
const char* next_element(const char* p) {
    p = skip_space(p);
    if (*p != ',') return nullptr;
    return skip_space(p + 1);
}

}  // namespace

size_t json_read_int_array(const char* text, const char* name, int64_t* out, size_t max) {
    size_t n = 0;
    for (const char* p = array_start(text, name); p && *p != ']' && n < max; p = next_element(p)) {
        const char* digits = *p == '"' ? p + 1 : p;
        if (*digits == '-' || is_digit(*digits)) out[n++] = strtoll(digits, nullptr, 10);
        if (!(p = skip_value(p))) break;
    }
    return n;
}

bool json_read_id_list(const char* text, const char* name, std::vector<int64_t>& out, size_t max) {
    out.clear();
    const char* p = array_start(text, name);
    if (!p) return false;
    if (*p == ']') return true;
    std::unordered_set<int64_t> seen;
    for (; p; p = next_element(p)) {
        int64_t v = 0;
        const char* start = p;
        for (; is_digit(*p); p++) {
            int digit = *p - '0';
            if (v > (INT64_MAX - digit) / 10) return false;
            v = v * 10 + digit;
        }
        if (p == start || !ends_bare(*p) || v < 1 || out.size() == max || !seen.insert(v).second) return false;
        out.push_back(v);
        if (*skip_space(p) == ']') return true;
    }
    return false;
}

int json_read_string_array(const char* text, const char* name, std::vector<std::string>& out, size_t max) {
    const char* p = array_start(text, name);
    if (!p) return -1;
    int n = 0;
    std::vector<char> buf;
    for (; p && *p != ']' && size_t(n) < max; p = next_element(p)) {
        const char* end = skip_value(p);
        if (!end) break;
        if (*p == '"') {
            buf.resize(size_t(end - p));  // decoding never lengthens a string
            bool cut = false;
            decode_string(p, buf.data(), buf.size(), &cut);
            out.emplace_back(buf.data());
            n++;
        }
        p = end;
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

bool json_array_open(JsonObjectArray& it, const char* text, const char* name, size_t max) {
    it = JsonObjectArray{};
    it.max = max;
    it.pos = array_start(text, name);
    return it.pos != nullptr;
}

bool json_array_next(JsonObjectArray& it, std::string& elem) {
    const char* p = it.pos;
    if (!p) return false;
    if (it.count) p = next_element(p);
    const char* end = p && *p == '{' && it.count < it.max ? skip_value(p) : nullptr;
    if (!end || end[-1] != '}') {  // the end, something else, or an element without its closing brace
        it.pos = nullptr;
        return false;
    }
    elem.assign(p, size_t(end - p));
    it.pos = end;
    it.count++;
    return true;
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

bool json_read_text(const char* body, const char* name, std::string& out) {
    std::vector<char> buf(strlen(body ? body : "") + 1);
    bool cut = false;
    json_read_string(body, name, buf.data(), buf.size(), &cut);
    out = buf.data();
    return !cut;
}

std::string trim_white_space(const std::string& text) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t b = 0, e = text.size();
    while (b < e && white(text[b])) b++;
    while (e > b && white(text[e - 1])) e--;
    return text.substr(b, e - b);
}

}  // namespace kesta
