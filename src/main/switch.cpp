// Company switching on its worker thread, the finish on the main loop, and the
// start page's reload after a company was replaced.

#include "main/switch.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "main/company.h"
#include "main/host_state.h"
#include "main/host_ui.h"
#include "main/recent.h"

namespace kesta {

namespace {

// run_file refuses a path longer than this many bytes before it takes the API lock, so an
// over-long path never closes the open company.
constexpr size_t kPathMaxBytes = 780;
// At most this many characters of overlay text are escaped; the buffer below allows four bytes per
// character plus the terminator.
constexpr size_t kOverlayChars = 582;

// The running switch thread. Never destroyed as an object: a thread still
// running at exit is left to the exit instead of ending the process early.
std::thread* g_thread = nullptr;
// Guards g_thread and g_thread_running; the condition variable is signalled when thread_main ends,
// and switch_wait waits on it.
std::mutex g_thread_mutex;
std::condition_variable g_thread_cv;
// Set under the mutex before the thread exists and cleared only after the result was posted, so
// switch_wait cannot see a switch as done too early.
bool g_thread_running = false;

// An empty path counts as the in-memory database, as ":memory:" does.
bool is_memory(const std::string& path) { return path.empty() || path == ":memory:"; }

// A path that realpath cannot resolve, such as a missing file, comes back unchanged, so
// comparisons then use the text as given.
std::string canonical(const std::string& path) {
    char out[PATH_MAX];
    if (is_memory(path) || !realpath(path.c_str(), out)) return path;
    return out;
}

void set_message(SwitchRequest& req, const char* text) {
    req.message = text ? text : "";
    if (req.message.size() > kSwitchMessageMax) req.message.resize(kSwitchMessageMax);
}

// Under the API lock: what is open now.
void note_open(SwitchRequest& req) {
    req.open_path = canonical(db_path()[0] ? db_path() : ":memory:");
    std::string name;
    // The company name is read only for an open file database; otherwise it stays empty.
    if (db_conn() && !is_memory(req.open_path)) settings_get_copy("company_name", name);
    req.company_name = name;
}

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The order keeps a failed request harmless: stat and the length checks come before the lock, so a
// missing file or an over-long path leaves the current company open and untouched.
void run_file(SwitchRequest& req) {
    struct stat st;
    if (stat(req.path.c_str(), &st) != 0) {
        req.file_missing = true;
        return;
    }
    if (req.path.size() > kPathMaxBytes || host_utf8_chars(req.path.c_str()) > kHostCompanyPathChars) {
        set_message(req, "Company path is too long.");
        return;
    }
    std::lock_guard<std::mutex> api(host_api_lock());
    host_bump_company_generation();
    std::string remembered = canonical(db_path());
    db_close();
    std::string target = canonical(req.path);
    // The canonical form is opened, so note_open and the recent list see the resolved path.
    if (db_open(target.c_str()) == 0) {
        req.opened = true;
        api_set_shared_company_id("");
        // The Sample Books refresh will run here once Sample Books exist.
    } else {
        set_message(req, db_last_error()[0] ? db_last_error() : "Failed to open database.");
        // Reopening the file that just failed is skipped, as is reopening an in-memory database.
        if (!is_memory(remembered) && !host_same_company_file(remembered.c_str(), target.c_str()) &&
            db_open(remembered.c_str()) == 0) {
            req.previous_reopened = true;
        } else {
            db_open(":memory:");
            // A shared id survives because only a successful open clears it, so the shared company
            // stays current over an empty in-memory database.
            if (api_shared_company_id()[0])
                req.previous_reopened = true;  // the shared company stays
            else
                req.fell_back = true;
        }
    }
    // Called on every outcome, still under the lock, so open_path and company_name describe what
    // is open now.
    note_open(req);
}

void run_launcher(SwitchRequest& req) {
    std::lock_guard<std::mutex> api(host_api_lock());
    host_bump_company_generation();
    api_set_shared_company_id("");
    db_close();
    if (db_open(":memory:") == 0)
        req.opened = true;
    else
        set_message(req, "Could not reset company state.");
    note_open(req);
}

// The in-memory database is opened before the id is checked; on failure the remembered file is
// reopened. When the remembered one was in memory, neither previous_reopened nor fell_back is set.
void run_shared(SwitchRequest& req) {
    std::lock_guard<std::mutex> api(host_api_lock());
    host_bump_company_generation();
    std::string remembered = canonical(db_path());
    db_close();
    if (db_open(":memory:") != 0) {
        set_message(req, "Could not prepare shared-company state.");
    } else if (host_uuid_text_ok(req.company_id.c_str())) {
        api_set_shared_company_id(req.company_id.c_str());
        req.opened = true;
    } else {
        set_message(req, "The shared-company identifier was not valid.");
    }
    if (!req.opened) {
        if (!is_memory(remembered) && db_open(remembered.c_str()) == 0)
            req.previous_reopened = true;
        else if (!is_memory(remembered))
            req.fell_back = true;  // the page must not go on showing a company that is closed
    }
    note_open(req);
}

void deliver(void* arg) { switch_finished(static_cast<SwitchRequest*>(arg)); }

// Runs on the worker thread; switch_finished later frees req on the main loop. When posting fails,
// nobody else owns req, so it is freed here.
void thread_main(SwitchRequest* req) {
    switch_run(*req);
    if (!host_ui_post(deliver, req)) {
        // Nobody will finish it: let requests in again rather than refuse them forever.
        delete req;
        host_set_switching(false);
    }
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    g_thread_running = false;
    g_thread_cv.notify_all();
}

// The pointer is taken out under the mutex and joined outside it, because thread_main locks the
// same mutex at its end and joining while holding it would deadlock.
void join_thread() {
    std::thread* t;
    {
        std::lock_guard<std::mutex> lock(g_thread_mutex);
        t = g_thread;
        g_thread = nullptr;
    }
    if (t && t->joinable()) t->join();
    delete t;
}

// Thread creation failure throws std::system_error, caught here; the switching flag, running flag
// and request are then undone before returning false.
bool start(SwitchRequest* req) {
    join_thread();  // the last one has posted its result; let it end
    host_set_switching(true);
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    g_thread_running = true;
    try {
        g_thread = new std::thread(thread_main, req);
    } catch (const std::exception&) {
        g_thread = nullptr;
        g_thread_running = false;
        host_set_switching(false);
        delete req;
        host_ui_run_script(kHideOverlayScript);
        host_ui_message(HostIcon::Error, "Could not switch company.");
        return false;
    }
    return true;
}

// On allocation failure the overlay is hidden, but only a file switch shows a message.
SwitchRequest* new_request(SwitchKind kind) {
    SwitchRequest* req = new (std::nothrow) SwitchRequest;
    if (!req) {
        host_ui_run_script(kHideOverlayScript);
        if (kind == SwitchKind::File) host_ui_message(HostIcon::Error, "Out of memory opening company file.");
        return nullptr;
    }
    req->kind = kind;
    return req;
}

struct Reload {
    std::string path, name;
};

// Runs on the main loop and owns the Reload it receives.
void deliver_reload(void* arg) {
    Reload* r = static_cast<Reload*>(arg);
    host_reload_start_page(r->path.c_str(), r->name.c_str());
    delete r;
}

}  // namespace

void switch_run(SwitchRequest& req) {
    switch (req.kind) {
    case SwitchKind::File: run_file(req); break;
    case SwitchKind::Launcher: run_launcher(req); break;
    case SwitchKind::Shared: run_shared(req); break;
    }
}

// discard_on_failure makes switch_finished unlink the file when it exists but fails to open; a
// missing file is not touched.
bool switch_to_file(const char* path, bool discard_on_failure) {
    if (host_switching() || !path || !path[0]) return false;
    SwitchRequest* req = new_request(SwitchKind::File);
    if (!req) return false;
    req->path = path;
    req->discard_on_failure = discard_on_failure;
    return start(req);
}

bool switch_to_shared(const char* id) {
    if (host_switching()) return false;
    SwitchRequest* req = new_request(SwitchKind::Shared);
    if (!req) return false;
    req->company_id = id ? id : "";
    return start(req);
}

bool switch_to_launcher() {
    if (host_switching()) return false;
    SwitchRequest* req = new_request(SwitchKind::Launcher);
    return req && start(req);
}

// Runs on the main loop. Switching is cleared before the join; the thread has already posted this
// request, so the join only waits for its last lines.
void switch_finished(SwitchRequest* req) {
    host_set_switching(false);
    join_thread();
    if (req->kind != SwitchKind::Shared) {
        if (req->file_missing) {
            // A missing file leaves the recent list, which is saved only when an entry was
            // removed.
            if (recent_remove(req->path.c_str()) > 0) recent_save();
            host_ui_run_script(kHideOverlayScript);
            host_ui_message(HostIcon::Warning, switch_not_found_text(req->path.c_str()).c_str());
        } else if (req->opened) {
            host_reload_start_page(req->open_path.c_str(), req->company_name.c_str());
        } else {
            if (req->discard_on_failure) unlink(req->path.c_str());
            host_ui_run_script(kHideOverlayScript);
            host_ui_message(HostIcon::Error, req->message.c_str());
            // The title is restored only for a reopened file; with a shared id set, the shared
            // company stayed.
            if (req->previous_reopened && !api_shared_company_id()[0]) {
                host_set_company_path(req->open_path.c_str());
                host_note_company_name(req->company_name.c_str());
                host_ui_set_title();  // the previous company is back
            }
            // fell_back means the in-memory database is open, so the start page becomes the
            // welcome page.
            if (req->fell_back) host_reload_start_page(":memory:", "");
        }
    } else if (req->opened) {
        // A shared company runs over the in-memory database, so the company path is ":memory:" yet
        // the page goes to "/".
        host_set_company_path(":memory:");
        host_note_company_name("");
        host_ui_set_title();
        host_ui_navigate("/");
    } else {
        host_ui_run_script(kHideOverlayScript);
        host_ui_message(HostIcon::Error, req->message.empty() ? "Could not open shared company." : req->message.c_str());
        if (req->fell_back) host_reload_start_page(":memory:", "");
    }
    delete req;
}

// Returns true at once when no switch runs; on timeout the thread is left running and false is
// returned.
bool switch_wait(int timeout_ms) {
    {
        std::unique_lock<std::mutex> lock(g_thread_mutex);
        if (!g_thread_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return !g_thread_running; }))
            return false;
    }
    join_thread();
    return true;
}

void host_reload_start_page(const char* open_path, const char* company_name) {
    if (api_shared_company_id()[0]) {
        // Switches and company routes clear it under the lock; this is the fallback.
        std::unique_lock<std::mutex> api(host_api_lock(), std::try_to_lock);
        if (api.owns_lock()) api_set_shared_company_id("");
    }
    std::string path = open_path && open_path[0] ? open_path : ":memory:";
    host_set_company_path(path.c_str());
    host_note_company_name(company_name ? company_name : "");
    host_ui_set_title();
    // Only file companies are touched in the recent list, with an empty role.
    if (path != ":memory:") recent_touch(path.c_str(), company_name, "");
    host_ui_navigate(path == ":memory:" ? "/welcome.html" : "/");
}

void host_post_reload(const char* open_path, const char* company_name) {
    // If allocation fails nothing happens; if posting fails the Reload is freed here.
    Reload* r = new (std::nothrow) Reload{open_path ? open_path : ":memory:", company_name ? company_name : ""};
    if (r && !host_ui_post(deliver_reload, r)) delete r;
}

std::string switch_overlay_script(const char* path) {
    std::string name = base_name(path ? path : "");
    // One extension is stripped, without regard to case: "/x/Books.KESTA" shows "Opening Books…",
    // while "/x/.db" shows "Opening company…".
    for (const char* ext : {".kesta", ".db"}) {
        size_t n = strlen(ext);
        if (name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ext) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    std::string text = name.empty() ? "Opening company…" : "Opening " + name + "…";
    std::string flat;
    for (char c : text) {
        // Carriage returns are dropped and line feeds become spaces, so the script stays on one
        // line.
        if (c == '\r') continue;
        flat += c == '\n' ? ' ' : c;
    }
    std::string escaped(kOverlayChars * 4 + 1, '\0');
    host_escape_script_string(flat.c_str(), kOverlayChars, escaped.data(), escaped.size());
    return std::string("if(window.showOpeningOverlay)window.showOpeningOverlay(\"") + escaped.c_str() + "\")";
}

std::string switch_not_found_text(const char* path) {
    return std::string("\u201C") + base_name(path ? path : "") + "\u201D could not be found.\nIt may have been moved or deleted.";
}

}  // namespace kesta
