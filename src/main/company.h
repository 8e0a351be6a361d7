// The host's side of the open company: opening the first company at start-up
// (falling back to an in-memory one with a message for later), the company
// name behind the window title, and closing the file at shutdown only when no
// other thread holds it.
#pragma once

#include <cstddef>

namespace kesta {

constexpr size_t kHostStartupErrorMax = 511;

struct HostStart {
    bool welcome = false;  // no path given: start on the welcome page
    char startup_error[kHostStartupErrorMax + 1] = "";
};

// Start-up, on the main thread before any request: loads the recent list and
// drops its missing files, opens path (or ":memory:" without one), writes name
// to company_name when given, sets the current company path and puts an
// opened file at the top of the recent list. Always leaves a company open; a
// failed open keeps its message in out.startup_error. Returns 0 when the
// requested company opened, else -1.
int host_open_first_company(const char* path, const char* name, HostStart& out);

// The window title for what is open now: "Kesta — Shared Cloud" while a
// shared company is open, else from company_name and the path. Reads them
// when the API lock is free, else uses what was read or noted last.
void host_current_title(char* out, size_t cap);

// Sets the window title from inside a request, which already holds the API
// lock: the company name is read now and the title built without trying the
// lock again (a second try on a mutex this thread holds is undefined).
void host_set_title_under_api_lock();

// Main loop: the company name of what was just opened, for the title.
void host_note_company_name(const char* name);

// Closes the company file when the API lock can be taken without waiting;
// true when closed (else the file is left to the process exit).
bool host_close_company_if_free();

}  // namespace kesta
