// Company switching: closing the open company and opening another company
// file, the welcome page's empty in-memory company, or a shared cloud company,
// on a worker thread under the API lock while the intake refuses requests;
// then, back on the main loop, the recent list, the title, the messages and
// the page's reload. Also the reload that follows a company replaced by a
// company route (new company, first-run setup).
#pragma once

#include <string>

namespace kesta {

enum class SwitchKind { File = 0, Launcher = 1, Shared = 2 };

// One switch, owned by the switch thread until it posts the result, then by
// the main loop.
struct SwitchRequest {
    SwitchKind kind = SwitchKind::File;
    std::string path;        // kind File
    std::string company_id;  // kind Shared
    bool opened = false;
    bool file_missing = false;
    bool previous_reopened = false;
    bool fell_back = false;
    std::string message;  // failure text, at most 511 bytes
    // What is open when the thread is done, read under the API lock.
    std::string open_path;
    std::string company_name;
    // A file uploaded for this switch: removed when it could not be opened.
    bool discard_on_failure = false;
};

constexpr size_t kSwitchMessageMax = 511;

// Main loop. Each starts a switch unless one is running (and, for a file, the
// path is empty); true when started.
bool switch_to_file(const char* path, bool discard_on_failure = false);
bool switch_to_shared(const char* id);
bool switch_to_launcher();

// The switch thread's work (exposed for tests that run it in place).
void switch_run(SwitchRequest& req);

// Main loop: the finished switch (the host's post delivers it here).
void switch_finished(SwitchRequest* req);

// Shutdown: waits at most timeout_ms for a running switch thread. True when
// none runs any more (the company file may then be closed).
bool switch_wait(int timeout_ms);

// Main loop: after the open company was replaced. Clears the shared company,
// sets the current path and the title, lists a file among the recent
// companies and loads the welcome page for ":memory:", else the main page.
void host_reload_start_page(const char* open_path, const char* company_name);
// Any thread: the same, later on the main loop.
void host_post_reload(const char* open_path, const char* company_name);

// "if(window.showOpeningOverlay)window.showOpeningOverlay(\"Opening NAME…\")"
// for a company file path.
std::string switch_overlay_script(const char* path);
// The not-found warning for a path.
std::string switch_not_found_text(const char* path);

}  // namespace kesta
