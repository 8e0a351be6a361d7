// Every JSON member reader on arbitrary text and member names.

#include <string>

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
    json_text_before(text, name);
    return 0;
}
