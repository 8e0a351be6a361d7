// The recent-companies list: at most eight company files and shared companies,
// most recent first, kept on the main loop and saved to "recent.json" in the
// app-data folder; and the page's messages that edit it. Company files are
// compared by their canonical path (realpath), exactly: on Linux two names
// that differ in case are two files. Shared companies ("kesta-cloud:" and an
// id) compare without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/host_hooks.h"

namespace kesta {

constexpr size_t kRecentMax = 8;
constexpr size_t kRecentPathChars = 259;
constexpr size_t kRecentNameChars = 127;
constexpr size_t kRecentRoleChars = 15;
constexpr size_t kRecentReadMax = 6303;
constexpr const char* kCloudPrefix = "kesta-cloud:";

// Reads the tolerant "recent.json" form: from the first '[', objects with
// "path", "name" and "role" (other keys skipped), or bare path strings (the
// older form); a backslash takes the next character as it is; elements
// without a path are dropped; at most eight.
std::vector<RecentCompany> recent_parse(const char* text);
// One line: [{"path":..,"name":..[,"role":..]},...] and a line break; only
// '"' and '\\' are escaped.
std::string recent_format(const std::vector<RecentCompany>& list);

// The list in memory (a copy; safe from any thread).
std::vector<RecentCompany> recent_list();
void recent_set(const std::vector<RecentCompany>& list);

// Reads "recent.json" into the list; a missing or unreadable file leaves it
// unchanged. 0 when read, -1 otherwise.
int recent_load();
// Writes the list to "recent.json". 0 or -1.
int recent_save();

// True when a and b name the same recent entry: shared companies by their
// text without regard to case, files by canonical path (a path that does not
// resolve is made absolute and normalized, so a deleted file still matches
// its own entry).
bool recent_same_path(const std::string& a, const std::string& b);

// Puts an entry at the top (dropping others with the same path and, at eight,
// the last) and saves. A file's path is kept in canonical form. A path over
// 259 characters is not listed: cut, it would name another file.
void recent_touch(const char* path, const char* name, const char* role);
// Removes every entry with that path; the count removed (nothing is saved).
size_t recent_remove(const char* path);
// Start-up: drops file entries whose file no longer exists (last to first),
// saving when any went. Shared companies stay.
void recent_prune_missing();

// True for exactly 36 characters with '-' at 8, 13, 18 and 23, hexadecimal
// digits elsewhere, a digit 1 to 8 at 14 and one of 8, 9, a, b at 19.
bool host_uuid_text_ok(const char* text);

// The page's messages (the text after the prefix).
void recent_add_message(const char* json);          // "recent:add:"
void recent_remove_message(const char* path);       // "recent:remove:"
void recent_shared_message(const char* json);       // "platform:recent:"
void recent_refresh_message(const char* lines);     // "platform:recent-refresh:"

}  // namespace kesta
