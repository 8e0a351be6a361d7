// The window-placement reader on arbitrary "window.json" text: a placement it
// accepts is a usable window that is written on one line and read back equal;
// on a flat JSON object of integers it agrees with a full JSON parser.

#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_input.h"
#include "main/app_data.h"

namespace {

using namespace kesta;
using nlohmann::json;

bool same(const HostPlacement& a, const HostPlacement& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.maximized == b.maximized;
}

// What an object of integer members means; false when the text is anything
// else (nested values, other types, a repeated key, numbers beyond a long).
bool expected(const char* text, int& rc, HostPlacement& want) {
    std::set<std::string> keys;
    bool repeated = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) repeated = true;
        return true;
    };
    json doc = json::parse(text, watch, false);
    if (doc.is_discarded() || !doc.is_object() || repeated) return false;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(LONG_MAX)) return false;
        if (!value.is_number_integer()) return false;
    }
    long* fields[] = {&want.x, &want.y, &want.w, &want.h};
    const char* names[] = {"x", "y", "w", "h"};
    rc = 0;
    for (int i = 0; i < 4; i++) {
        if (!doc.contains(names[i])) rc = -1;
        else *fields[i] = doc[names[i]].get<long>();
    }
    want.maximized = doc.contains("maximized") && doc["maximized"].get<long>() != 0;
    if (want.w < 320 || want.h < 240) rc = -1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Text text(data, size);
    HostPlacement got;
    int rc = host_placement_parse(text.c_str(), got);
    if (rc == 0) {
        if (got.w < 320 || got.h < 240 || (got.maximized != 0 && got.maximized != 1)) __builtin_trap();
        // The buffer the save uses.
        char line[160];
        host_placement_format(got, line, sizeof line);
        size_t n = strlen(line);
        if (n + 1 >= sizeof line || n < 2 || strcmp(line + n - 2, "}\n") != 0 || memchr(line, '\n', n - 1))
            __builtin_trap();
        HostPlacement back;
        if (host_placement_parse(line, back) != 0 || !same(back, got)) __builtin_trap();
    }
    // Escapes could spell a key that the reader's plain search does not see.
    int want_rc = 0;
    HostPlacement want;
    if (!strchr(text.c_str(), '\\') && expected(text.c_str(), want_rc, want) &&
        (rc != want_rc || (rc == 0 && !same(got, want))))
        __builtin_trap();
    return 0;
}
