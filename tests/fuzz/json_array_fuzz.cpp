// The array walkers (objects, strings, integers, strict id lists; by name and
// of the text itself), and the member readers on each element they hand out.

#include <cstdint>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::NameAndText in(data, size);
    for (const char* name : {in.name.c_str(), static_cast<const char*>(nullptr)}) {
        JsonObjectArray it;
        std::vector<std::string> strings;
        json_read_string_array(in.text.c_str(), name, strings, 16);
        std::vector<int64_t> ids;
        if (json_read_id_list(in.text.c_str(), name, ids, 16)) {
            if (ids.size() > 16) __builtin_trap();
            for (size_t i = 0; i < ids.size(); i++) {
                if (ids[i] < 1) __builtin_trap();
                for (size_t j = 0; j < i; j++)
                    if (ids[i] == ids[j]) __builtin_trap();
            }
        }
        if (!json_array_open(it, in.text.c_str(), name, 16)) continue;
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
