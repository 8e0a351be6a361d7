// The intake's body check on arbitrary bytes, judged by a full JSON parser;
// and on the bodies it passes, the member readers against that parser's
// reading of each top-level member.

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/json_check.h"
#include "api/json_read.h"
#include "fuzz_input.h"

namespace {

using namespace kesta;
using nlohmann::json;

bool starts_with(const uint8_t* data, size_t size, const char* prefix) {
    size_t n = strlen(prefix);
    return size >= n && memcmp(data, prefix, n) == 0;
}

// What the parser refuses and the grammar allows: escaped lone surrogates,
// numbers past a double's range.
bool parser_is_stricter(const std::string& body) {
    try {
        json parsed = json::parse(body);
        return parsed.is_discarded();  // never: it parsed
    } catch (const json::exception& e) {
        return e.id == 406 || body.find("\\u") != std::string::npos;
    }
}

// The top-level object's members when each name is used once; false otherwise.
bool unique_top_level(const std::string& body, json& doc) {
    std::set<std::string> keys;
    bool repeated = false;
    json::parser_callback_t watch = [&](int d, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && d == 1 && !keys.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    doc = json::parse(body, watch, false);
    return !doc.is_discarded() && doc.is_object() && !repeated;
}

void compare_members(const char* text, const json& doc) {
    std::vector<char> buf(strlen(text) + 1);
    for (const auto& [key, value] : doc.items()) {
        if (key.empty() || key.size() > 100 || key.find('\0') != std::string::npos) continue;
        const char* name = key.c_str();
        if (!json_has_member(text, name)) __builtin_trap();
        bool cut = false;
        if (json_read_string(text, name, buf.data(), buf.size(), &cut) != 1) __builtin_trap();
        if (value.is_string()) {
            const std::string& want = value.get_ref<const std::string&>();
            if (want.find('\0') != std::string::npos) {
                if (!cut) __builtin_trap();  // \u0000 cannot be held: read as malformed
            } else if (cut || want != buf.data()) {
                __builtin_trap();
            }
        } else if (value.is_boolean()) {
            if (json_read_bool(text, name, -1) != (value.get<bool>() ? 1 : 0)) __builtin_trap();
        } else if (value.is_number_unsigned()) {
            uint64_t v = value.get<uint64_t>();
            if (v <= uint64_t(INT64_MAX) && json_read_int(text, name, -7) != int64_t(v)) __builtin_trap();
        } else if (value.is_number_integer()) {
            if (json_read_int(text, name, -7) != value.get<int64_t>()) __builtin_trap();
        } else if (value.is_array()) {
            size_t objects = 0;
            while (objects < value.size() && value[objects].is_object()) objects++;
            JsonObjectArray it;
            if (!json_array_open(it, text, name, 1000)) __builtin_trap();
            std::string elem;
            size_t seen = 0;
            while (json_array_next(it, elem)) {
                if (json::parse(elem) != value[seen]) __builtin_trap();
                seen++;
            }
            if (seen != std::min<size_t>(objects, 1000)) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    JsonCheck ours = json_check(bytes, size);
    if ((ours == JsonCheck::kNotUtf8) == utf8_valid(bytes, size)) __builtin_trap();
    std::string body(bytes, size);
    bool theirs = json::accept(body);
    if (ours != JsonCheck::kOk) {
        // The parser skips a leading byte-order mark (the intake drops it before
        // the check) and takes a NUL byte for the end of the text.
        if (theirs && !starts_with(data, size, "\xEF\xBB\xBF") && !memchr(data, 0, size)) __builtin_trap();
        return 0;
    }
    if (!theirs) {
        if (!parser_is_stricter(body)) __builtin_trap();
        return 0;
    }
    json doc;
    if (unique_top_level(body, doc)) {
        kesta::fuzz::Text text(data, size);
        compare_members(text.c_str(), doc);
    }
    return 0;
}
