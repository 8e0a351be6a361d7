// The one check every request body of the local API passes before a handler
// sees it: the bytes are UTF-8 and form one well-formed JSON value. The
// readers of json_read.h are lenient by design; this check is what lets them
// be, since nothing malformed reaches a handler from a caller.
#pragma once

#include <cstddef>

namespace kesta {

enum class JsonCheck {
    kOk,
    kNotJson,  // the grammar fails: a bad token, an unclosed value, trailing text
    kNotUtf8,  // a byte sequence that is not UTF-8 (overlong forms and surrogates included)
};

// Checks len bytes (NUL bytes among them are refused, not taken as the end).
// Bytes that are not UTF-8 anywhere win over a grammar fault: such a body is
// not text at all. Iterative, so nesting depth costs heap, never stack.
JsonCheck json_check(const char* text, size_t len);

// True when len bytes are well-formed UTF-8.
bool utf8_valid(const char* text, size_t len);

}  // namespace kesta
