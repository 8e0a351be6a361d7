// The path readers on arbitrary paths and prefixes.

#include <cstring>

#include "api/json_read.h"
#include "fuzz_input.h"

// The id reader must never return a negative value on any input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    fuzz::NameAndText in(data, size);
    const char* path = in.text.c_str();
    const char* prefix = in.name.c_str();
    int64_t id = path_read_id(path, prefix);
    if (id < 0) __builtin_trap();
    const char* rest = path_rest(path, prefix);
    // An empty rest may point anywhere, such as at a shared terminator; a non-empty one must start
    // inside the path's own characters.
    if (rest[0] && (rest < path || rest >= path + strlen(path))) __builtin_trap();
    path_prefix_match(path, prefix);
    return 0;
}
