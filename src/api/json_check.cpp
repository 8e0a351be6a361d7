// JSON grammar and UTF-8 in one pass. String contents, which make up most of a
// large body (an imported statement), are scanned sixteen bytes at a time (eight
// without SSE2) for the next quote, backslash, control byte or non-ASCII byte,
// the only bytes that need a closer look.

#include "api/json_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kesta {

namespace {

using Byte = unsigned char;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when some byte of v is zero.
inline uint64_t has_zero(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Non-zero when some byte of eight needs more than a copy: '"', '\\', a
// control byte below 0x20 or a byte of 0x80 and above. The lowest set bit
// marks the first such byte exactly (later ones may be false alarms).
inline uint64_t needs_look(uint64_t v) {
    return has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v & kHighs) |
           (v & kHighs);
}

// The first byte from p on that needs a look inside a string, or end.
inline const Byte* skip_plain(const Byte* p, const Byte* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A signed compare takes bytes of 0x80 and above as negative: below 0x20 too.
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                   _mm_cmplt_epi8(v, space));
        if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        if (uint64_t hit = needs_look(v)) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return p + __builtin_ctzll(hit) / 8;  // the lowest byte comes first in memory
#else
            return p;  // the exact bit is the lowest, the first byte the highest: look byte by byte
#endif
        }
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80) p++;
    return p;
}

// Length of the UTF-8 sequence at p (its first byte 0x80 or above), or 0
// when it is not well-formed: the ranges of Unicode's table of well-formed
// sequences, which leave out overlong forms, surrogates and values past U+10FFFF.
size_t utf8_sequence(const Byte* p, const Byte* end) {
    Byte c = *p;
    size_t n;
    Byte lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (size_t(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

bool is_hex(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(Byte c) { return c >= '0' && c <= '9'; }
bool is_space(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class Fault { kNone, kJson, kUtf8 };

struct Scanner {
    const Byte* p;
    const Byte* end;

    void skip_space() {
        while (p < end && *p <= ' ' && is_space(*p)) p++;  // one compare for the usual token byte
    }

    // At the opening quote; leaves p after the closing one.
    // At the opening quote; leaves p after the closing one. Inlined into the
    // one loop, so that the scan's constants stay loaded from string to string.
    [[gnu::always_inline]] Fault string() {
        p++;
        for (;;) {
            p = skip_plain(p, end);
            if (p == end) return Fault::kJson;
            if (*p == '"') {
                p++;
                return Fault::kNone;
            }
            if (Fault f = string_byte(); f != Fault::kNone) return f;
        }
    }

    // An escape, a control byte or a non-ASCII character at p, stepped over.
    [[gnu::always_inline]] Fault string_byte() {
        Byte c = *p;
        if (c == '\\') {
            if (end - p < 2) return Fault::kJson;
            Byte e = p[1];
            if (e == 'u') {
                if (end - p < 6 || !is_hex(p[2]) || !is_hex(p[3]) || !is_hex(p[4]) || !is_hex(p[5]))
                    return Fault::kJson;
                p += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
            } else {
                return Fault::kJson;
            }
        } else if (c < 0x20) {
            return Fault::kJson;
        } else if (c >= 0x80) {
            size_t n = utf8_sequence(p, end);
            if (!n) return Fault::kUtf8;
            p += n;
        } else {
            p++;  // a byte the word-wise scan flagged without cause
        }
        return Fault::kNone;
    }

    [[gnu::always_inline]] Fault number() {
        if (*p == '-') p++;
        if (p == end) return Fault::kJson;
        if (*p == '0') {
            p++;
        } else if (is_digit(*p)) {
            while (p < end && is_digit(*p)) p++;
        } else {
            return Fault::kJson;
        }
        if (p < end && *p == '.') {
            p++;
            if (p == end || !is_digit(*p)) return Fault::kJson;
            while (p < end && is_digit(*p)) p++;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            p++;
            if (p < end && (*p == '+' || *p == '-')) p++;
            if (p == end || !is_digit(*p)) return Fault::kJson;
            while (p < end && is_digit(*p)) p++;
        }
        return Fault::kNone;
    }

    Fault literal(const char* word, size_t n) {
        if (size_t(end - p) < n || memcmp(p, word, n) != 0) return Fault::kJson;
        p += n;
        return Fault::kNone;
    }

    // One object member's name and colon; leaves p at the value.
    [[gnu::always_inline]] Fault member_name() {
        skip_space();
        if (p == end || *p != '"') return Fault::kJson;
        if (Fault f = string(); f != Fault::kNone) return f;
        skip_space();
        if (p == end || *p != ':') return Fault::kJson;
        p++;
        return Fault::kNone;
    }

    Fault document() {
        // The open containers, innermost last: '{' or '['. Shallow bodies stay
        // in the fixed part; only deep nesting reaches the heap.
        char fixed[256];
        std::vector<char> deep;
        size_t depth = 0;
        auto push = [&](char c) {
            if (depth < sizeof fixed)
                fixed[depth] = c;
            else
                deep.push_back(c);
            depth++;
        };
        auto top = [&] { return depth <= sizeof fixed ? fixed[depth - 1] : deep.back(); };
        auto pop = [&] {
            if (depth > sizeof fixed) deep.pop_back();
            depth--;
        };

        for (;;) {
            // A value is due.
            skip_space();
            if (p == end) return Fault::kJson;
            Fault f = Fault::kNone;
            switch (*p) {
                case '{':
                case '[': {
                    char open = char(*p++);
                    skip_space();
                    if (p < end && *p == (open == '{' ? '}' : ']')) {  // empty
                        p++;
                        break;
                    }
                    push(open);
                    if (open == '{' && (f = member_name()) != Fault::kNone) return f;
                    continue;
                }
                case '"': f = string(); break;
                case 't': f = literal("true", 4); break;
                case 'f': f = literal("false", 5); break;
                case 'n': f = literal("null", 4); break;
                default: f = *p == '-' || is_digit(*p) ? number() : Fault::kJson; break;
            }
            if (f != Fault::kNone) return f;
            // A value ended: close what it ends, or go on to the next one.
            for (;;) {
                skip_space();
                if (!depth) {
                    return p == end ? Fault::kNone : Fault::kJson;
                }
                if (p == end) return Fault::kJson;
                char open = top();
                if (*p == ',') {
                    p++;
                    if (open == '{' && (f = member_name()) != Fault::kNone) return f;
                    break;
                }
                if (*p != (open == '{' ? '}' : ']')) return Fault::kJson;
                p++;
                pop();
            }
        }
    }
};

}  // namespace

bool utf8_valid(const char* text, size_t len) {
    const Byte* p = reinterpret_cast<const Byte*>(text);
    const Byte* end = p + len;
    while (p < end) {
#ifdef __SSE2__
        while (end - p >= 16 && !_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) p += 16;
#endif
        while (end - p >= 8) {
            uint64_t v;
            memcpy(&v, p, 8);
            if (v & kHighs) break;
            p += 8;
        }
        if (p == end) break;
        if (*p < 0x80) {
            p++;
            continue;
        }
        size_t n = utf8_sequence(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

JsonCheck json_check(const char* text, size_t len) {
    if (!text) return JsonCheck::kNotJson;
    Scanner s{reinterpret_cast<const Byte*>(text), reinterpret_cast<const Byte*>(text) + len};
    switch (s.document()) {
        case Fault::kNone: return JsonCheck::kOk;
        case Fault::kUtf8: return JsonCheck::kNotUtf8;
        case Fault::kJson: break;
    }
    // The grammar stopped early: bytes further on may still not be UTF-8.
    return utf8_valid(text, len) ? JsonCheck::kNotJson : JsonCheck::kNotUtf8;
}

}  // namespace kesta
