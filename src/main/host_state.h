// The process-wide state both hosts share: the API lock, the company
// generation, the switch-in-progress flag, the in-flight counter of deferred
// requests that use the company file, and the current company path. The host
// owns these; the intake, the jobs and the switch read and change them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kesta {

// Longest company path kept from the command line or a hand-off, in characters.
constexpr size_t kHostCompanyPathChars = 259;
// Room for that many UTF-8 characters (at most 4 bytes each) and the NUL.
constexpr size_t kHostCompanyPathBytes = kHostCompanyPathChars * 4 + 1;
// "Kesta — " and a name of 255 characters of up to 4 bytes each.
constexpr size_t kHostTitleMax = 1039;
constexpr size_t kHostCompanyNameChars = 255;

// Serializes every use of the company-file connection. The main loop only ever
// try_locks it; job, deferred and switch threads wait for it.
std::mutex& host_api_lock();

// Incremented under the API lock whenever the company file is attached,
// detached or replaced; queued work compares it to notice the change.
int32_t host_company_generation();
void host_bump_company_generation();

bool host_switching();
void host_set_switching(bool on);

// Deferred requests of the locked kind that were accepted and have not finished.
std::atomic<int>& host_in_flight();

// ":memory:" when no file is open.
const char* host_company_path();
void host_set_company_path(const char* path);

// True when a and b name the same company file: both resolve (realpath) to the
// same canonical path, compared exactly. File names on Linux differ by case,
// so no case folding. A path that does not resolve matches nothing.
bool host_same_company_file(const char* a, const char* b);

// The window title for the open company: "Kesta — NAME" when company_name is
// non-empty, else "Kesta — FILE" with the file name's last extension dropped,
// else "Kesta — Welcome" for ":memory:". Writes at most cap - 1 bytes.
void host_title_for(const char* company_name, const char* path, char* out, size_t cap);

// Characters of UTF-8 text (bytes that are not continuation bytes).
size_t host_utf8_chars(const char* text);

// Copies at most max_chars UTF-8 characters of src (never half a character).
void host_copy_utf8(char* dst, size_t cap, const char* src, size_t max_chars);

// Escapes text for a double-quoted script string (backslash before '\\' and
// '"'), cut at max_chars characters of escaped text; returns the escaped text.
void host_escape_script_string(const char* text, size_t max_chars, char* out, size_t cap);

}  // namespace kesta
