// Readers that look values up by name directly in request text: JSON members
// in a body, parameters in a query string, identifiers in a path.
//
// A member is looked up among the members of its own object only: the text's
// top-level object (a body, or one array element), skipping string contents
// and nested values, so member order and text inside values never change what
// is read. The first member of a name counts. Request bodies reach handlers
// only after json_check; on other text (files, replies) the readers stay
// lenient: malformed text is never refused, a member is simply absent or cut
// short. Every reader takes NUL-terminated text and never reads past its NUL;
// a null text reads as "". Buffers of size n receive at most n - 1 bytes and a
// NUL, and a value is only ever cut between two characters.
//
// Strings are decoded: the JSON escapes, \uXXXX to UTF-8 with surrogate pairs.
// A lone surrogate or \u0000 cannot be held in our text, so such a value reads
// as malformed: cut (truncated set) for the string reader, -1 for the bounded
// one, which are the handlers' usual refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kesta {

// 1 when the member was found (buf holds its value, possibly empty), 0 when
// absent. *truncated (optional) is set when the value was cut at buf's size or
// is malformed. A string gives its decoded text, null gives "", any other
// value its JSON text as it stands (42, true, or a whole nested object).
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
// Numbers and strings that begin like a number count; other elements are skipped.
size_t json_read_int_array(const char* text, const char* name, int64_t* out, size_t max);

// The array member as distinct positive integers, at most max, read
// strictly: false when the member is absent or not an array, or holds
// anything else (a string, a fraction, an exponent, zero, a repeat, a number
// too large, more than max). A list is refused whole rather than read in part.
bool json_read_id_list(const char* text, const char* name, std::vector<int64_t>& out, size_t max);

// The strings of the array member in order (other elements skipped), at most
// max; a malformed string is kept as far as it reads. -1 when the member is
// absent or not an array, else how many were stored.
int json_read_string_array(const char* text, const char* name, std::vector<std::string>& out, size_t max);

// True when the object has a member of that name, whatever its value.
bool json_has_member(const char* text, const char* name);

// UTF-8 characters in text: bytes that are not continuation bytes.
size_t json_count_chars(const char* text);

// Walks an array of objects: for each element, its text from '{' to its own
// closing '}' as a string of its own, to read with the member readers.
struct JsonObjectArray {
    const char* pos = nullptr;  // null when the array is absent or finished
    size_t count = 0;
    size_t max = 0;
};
// False when the member is absent or not an array. A null name walks the text
// itself when it is an array (a body that is a list).
bool json_array_open(JsonObjectArray& it, const char* text, const char* name, size_t max);
// Copies the next element into elem; false at ']', at anything that is not an
// object, at an element without its closing brace, or once max elements were read.
bool json_array_next(JsonObjectArray& it, std::string& elem);

// A string member decoded whole, however long (a decoded value is never longer
// than the body); "" when absent. False when the value is malformed.
bool json_read_text(const char* body, const char* name, std::string& out);

// text without the white space (space, tab, line breaks, form feed, vertical
// tab) at either end: names as users mean them.
std::string trim_white_space(const std::string& text);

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
