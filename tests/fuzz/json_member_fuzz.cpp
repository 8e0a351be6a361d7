// Every JSON member reader on arbitrary text and member names.

#include <cstring>
#include <string>

#include "api/json_check.h"
#include "api/json_read.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::NameAndText in(data, size);
    const char* text = in.text.c_str();
    const char* name = in.name.c_str();
    // Small buffers on the heap so that any write past them is caught too.
    for (size_t cap : {size_t{0}, size_t{1}, size_t{5}, size_t{64}}) {
        char* buf = static_cast<char*>(malloc(cap ? cap : 1));
        bool cut = false;
        json_read_string(text, name, buf, cap, &cut);
        json_read_bounded_string(text, name, buf, cap, 3);
        free(buf);
    }
    json_read_int(text, name, -1);
    json_read_bool(text, name, -1);
    int64_t ids[4];
    json_read_int_array(text, name, ids, 4);
    json_count_chars(text);
    json_has_member(text, name);
    // From UTF-8 text, values read (cut or not, escapes decoded) are UTF-8:
    // never half a character, never a lone surrogate.
    if (utf8_valid(text, strlen(text))) {
        for (size_t cap : {size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{64}}) {
            char buf[64];
            if (json_read_string(text, name, buf, cap) && !utf8_valid(buf, strlen(buf))) __builtin_trap();
        }
    }
    return 0;
}
