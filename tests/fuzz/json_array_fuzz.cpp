// The array-of-objects walker, and the member readers on each element it hands out.

#include <string>

#include "api/json_read.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::NameAndText in(data, size);
    for (bool tabs : {false, true}) {
        JsonObjectArray it;
        if (!json_array_open(it, in.text.c_str(), in.name.c_str(), 16, tabs)) continue;
        std::string elem;
        while (json_array_next(it, elem)) {
            if (elem.empty() || elem.front() != '{' || elem.back() != '}') __builtin_trap();
            char buf[32];
            json_read_string(elem.c_str(), "a", buf, sizeof buf);
            json_read_int(elem.c_str(), "amount_cents", 0);
        }
    }
    return 0;
}
