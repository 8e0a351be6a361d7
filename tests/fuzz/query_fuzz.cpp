// The query-string readers on arbitrary queries and parameter names.

#include "api/json_read.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::NameAndText in(data, size);
    // Eight bytes on the heap match the capacity passed, so a write past it is caught.
    char* buf = static_cast<char*>(malloc(8));
    query_read_string(in.text.c_str(), in.name.c_str(), buf, 8);
    free(buf);
    query_read_int(in.text.c_str(), in.name.c_str(), 0);
    // Five slots match the count passed, so a longer list written past them is caught.
    int64_t out[5];
    query_read_int_list(in.text.c_str(), in.name.c_str(), out, 5);
    return 0;
}
