// The recent-companies reader on arbitrary "recent.json" text: what it keeps
// is within the list's limits and survives being written and read again; on
// well-formed JSON without escapes it agrees with a full JSON parser.

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "main/host_state.h"
#include "main/recent.h"

namespace {

using namespace kesta;
using nlohmann::json;

bool same(const std::vector<RecentCompany>& a, const std::vector<RecentCompany>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].path != b[i].path || a[i].name != b[i].name || a[i].role != b[i].role) return false;
    return true;
}

std::string cut(const std::string& s, size_t chars) {
    std::vector<char> buf(s.size() + 1);
    host_copy_utf8(buf.data(), buf.size(), s.c_str(), chars);
    return buf.data();
}

std::string string_member(const json& obj, const char* key, size_t chars, bool* found = nullptr) {
    auto it = obj.find(key);
    bool is_string = it != obj.end() && it->is_string();
    if (found) *found = is_string;
    return is_string ? cut(it->get<std::string>(), chars) : "";
}

// The list a JSON array gives: string elements are paths, objects give their
// string members, anything else is skipped. False when the text is not a JSON
// array, or repeats a key in an object (which one counts is the reader's choice).
bool expected(const char* text, std::vector<RecentCompany>& out) {
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    json doc = json::parse(text, watch, false);
    if (doc.is_discarded() || !doc.is_array() || repeated) return false;
    for (const json& e : doc) {
        if (out.size() == kRecentMax) break;
        RecentCompany c;
        bool has_path = e.is_string();
        if (e.is_string()) c.path = cut(e.get<std::string>(), kRecentPathChars);
        if (e.is_object()) {
            c.path = string_member(e, "path", kRecentPathChars, &has_path);
            c.name = string_member(e, "name", kRecentNameChars);
            c.role = string_member(e, "role", kRecentRoleChars);
        }
        if (has_path && !c.path.empty()) out.push_back(c);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Text text(data, size);
    std::vector<RecentCompany> list = recent_parse(text.c_str());
    if (list.size() > kRecentMax) __builtin_trap();
    for (const RecentCompany& e : list) {
        if (e.path.empty() || host_utf8_chars(e.path.c_str()) > kRecentPathChars) __builtin_trap();
        if (host_utf8_chars(e.name.c_str()) > kRecentNameChars) __builtin_trap();
        if (host_utf8_chars(e.role.c_str()) > kRecentRoleChars) __builtin_trap();
    }
    if (!same(recent_parse(recent_format(list).c_str()), list)) __builtin_trap();
    // The reader takes a backslash as "the next character as it is", which is
    // not JSON's escapes; without them the two readings must agree.
    std::vector<RecentCompany> want;
    if (!strchr(text.c_str(), '\\') && expected(text.c_str(), want) && !same(list, want)) __builtin_trap();
    return 0;
}
