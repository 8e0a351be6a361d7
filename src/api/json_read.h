// Readers that look values up by name directly in request text: JSON members
// in a body, parameters in a query string, identifiers in a path.
//
// They assume the compact JSON a browser's JSON.stringify writes and are lenient:
// malformed text is never refused, a member is simply absent or cut short.
// Every reader takes NUL-terminated text and never reads past its NUL; a null
// text reads as "". Buffers of size n receive at most n - 1 bytes and a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kesta {

// 1 when the member was found (buf holds its value, possibly empty), 0 when
// absent. *truncated (optional) is set when the value was cut at buf's size.
int json_read_string(const char* text, const char* name, char* buf, size_t size,
                     bool* truncated = nullptr);

// 1 found and within limits; 0 absent; -1 when cut at the buffer size or
// longer than max_chars UTF-8 characters.
int json_read_bounded_string(const char* text, const char* name, char* buf, size_t size,
                             size_t max_chars);

// The member as an integer; def when absent, empty, null or the string "null".
// Conversion stops at the first non-digit: 12.7 reads as 12.
int64_t json_read_int(const char* text, const char* name, int64_t def);

// 1 for true/"true"/1, 0 for false/"false"/0, else def.
int json_read_bool(const char* text, const char* name, int def);

// Integers of the array member, at most max of them; returns how many were stored.
size_t json_read_int_array(const char* text, const char* name, int64_t* out, size_t max);

// UTF-8 characters in text: bytes that are not continuation bytes.
size_t json_count_chars(const char* text);

// Walks an array of flat objects: for each element, its text from '{' to the
// matching '}' (braces counted, strings not considered) as a string of its own.
struct JsonObjectArray {
    const char* pos = nullptr;  // null when the array is absent or finished
    size_t count = 0;
    size_t max = 0;
    bool skip_tab_cr = false;  // journal lines also skip tabs and carriage returns
};
// False when the array is absent (no quoted name, or no '[' after it).
bool json_array_open(JsonObjectArray& it, const char* text, const char* name, size_t max,
                     bool skip_tab_cr = false);
// Copies the next element into elem; false at ']', at anything that is not an
// object, at an element without its closing brace, or once max elements were read.
bool json_array_next(JsonObjectArray& it, std::string& elem);

// The text before the array's quoted name, for reading top-level members of a
// body whose elements reuse their names. The whole text when the name is absent.
std::string json_text_before(const char* text, const char* name);

// --- query strings ---------------------------------------------------------

// 1 when name= was found (value decoded into buf), 0 when absent.
int query_read_string(const char* query, const char* name, char* buf, size_t size);
int64_t query_read_int(const char* query, const char* name, int64_t def);
// Every non-empty name= value in order, at most max; returns how many were stored.
size_t query_read_int_list(const char* query, const char* name, int64_t* out, size_t max);

// --- paths -------------------------------------------------------------------

// The positive integer in the segment after prefix ("/api/accounts/12" -> 12), else 0.
int64_t path_read_id(const char* path, const char* prefix);
// What follows the identifier segment ("/api/invoices/12/email" -> "/email"), else "".
const char* path_rest(const char* path, const char* prefix);
// True when path equals prefix or continues with '/' after it.
bool path_prefix_match(const char* path, const char* prefix);

}  // namespace kesta
