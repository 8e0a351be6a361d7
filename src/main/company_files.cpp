// Creating companies, saving exported files and company copies for the
// company routes. Every failure leaves a company open: the one that was open
// is reopened before the error is answered, and build files are removed.

#include "main/company_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/router.h"
#include "db/company_seed.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "main/app_data.h"
#include "main/company.h"
#include "main/host_state.h"
#include "main/host_ui.h"
#include "main/recent.h"
#include "main/switch.h"
#include "platform/file_move.h"

namespace kesta {

namespace {

// A limit in characters. The buffer that uses it allows four bytes per character plus a
// terminator.
constexpr size_t kSuggestedNameChars = 259;
// The longest file name kept when a copy name falls back to the file's own name.
constexpr size_t kFileNameBytes = 255;

// An empty path is treated as ":memory:" throughout this file.
bool is_memory(const std::string& path) { return path.empty() || path == ":memory:"; }

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string canonical(const std::string& path) {
    char out[PATH_MAX];
    // Returns the path unchanged when it is in memory or when realpath fails, for example for a
    // file that does not exist yet.
    if (is_memory(path) || !realpath(path.c_str(), out)) return path;
    return out;
}

// The file and the journal files SQLite keeps beside it.
void remove_with_companions(const std::string& path) {
    // Each unlink result is ignored, so absent journal files are not an error.
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
}

// True when another process has the company file open: every SQLite
// connection in WAL mode holds a read lock on byte 128 of the "-shm" file for
// as long as it is open. Replacing such a file would leave that process
// writing to a file nobody can find again.
bool open_elsewhere(const std::string& path) {
    int fd = open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    // No "-shm" file means no WAL connection, so the file counts as free.
    if (fd < 0) return false;
    struct flock probe = {};
    // F_GETLK asks whether a write lock on that byte could be taken. l_type comes back as F_UNLCK
    // only when no other process holds a conflicting lock; POSIX does not report locks held by the
    // calling process.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;
    probe.l_len = 1;
    bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// An empty db_path is reported as ":memory:".
std::string current_open_path() { return canonical(db_path()[0] ? db_path() : ":memory:"); }

// Under the API lock, after a failed attempt: opens the remembered company
// again (else an empty in-memory one) and, when that is not what the window
// shows, has it reload.
void reopen(const std::string& remembered) {
    // An empty remembered path goes straight to a fresh in-memory company.
    std::string open = ":memory:";
    if (!is_memory(remembered) && db_open(remembered.c_str()) == 0)
        open = remembered;
    else
        db_open(":memory:");
    // A reload is posted only when the reopened company differs from the window's, both as a file
    // and as text. For example, a failed create that reopens the file already shown posts no
    // reload.
    if (!host_same_company_file(open.c_str(), host_company_path()) && open != host_company_path()) {
        std::string name;
        // The name comes from the reopened file; an in-memory company gets an empty name.
        if (open != ":memory:") settings_get_copy("company_name", name);
        host_post_reload(open.c_str(), name.c_str());
    }
}

void answer_cancelled(ApiResponse& resp) {
    api_reset(resp, 200);
    api_append_raw(resp, "{\"cancelled\":true}");
}

void answer_ok(ApiResponse& resp) {
    api_reset(resp, 200);
    api_append_ok(resp);
}

void answer_path(ApiResponse& resp, const char* path) {
    api_reset(resp, 200);
    api_append_raw(resp, "{\"path\":");
    api_append_json_string(resp, path);
    api_append_raw(resp, "}");
}

// The company is replaced: a shared company no longer is open; the window
// learns of the new one now (no_reload) or through the reload.
void announce(const std::string& path, const char* name, bool no_reload) {
    // Cleared before the title is rebuilt, because the title reads the shared id to choose its
    // text.
    api_set_shared_company_id("");
    std::string open = canonical(path);
    if (no_reload) {
        // The path and name are set before the title is rebuilt so that the title uses them.
        // Everything here runs under the caller's API lock.
        host_set_company_path(open.c_str());
        host_note_company_name(name);
        host_set_title_under_api_lock();
        recent_touch(open.c_str(), name, "");
    } else {
        host_post_reload(open.c_str(), name);
    }
}

bool reserved_device(const std::string& s) {
    // The match is case-insensitive and covers the whole name: "con" and "Lpt3" match, while
    // "CON1" and "COM0" do not.
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : kNames)
        if (strcasecmp(s.c_str(), n) == 0) return true;
    if (s.size() == 4 && (strncasecmp(s.c_str(), "COM", 3) == 0 || strncasecmp(s.c_str(), "LPT", 3) == 0))
        return s[3] >= '1' && s[3] <= '9';
    return false;
}

// Writes count bytes to path: 0, -1 when it cannot be created, -2 when the write fails.
int write_bytes(const char* path, const char* bytes, size_t count) {
    // Binary mode writes the bytes unchanged.
    FILE* f = fopen(path, "wb");
    if (!f) return -1;
    // Zero bytes still create an empty file. A failed fclose also counts as a failed write, since
    // buffered data is flushed there.
    bool ok = count == 0 || fwrite(bytes, 1, count, f) == count;
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : -2;
}

void not_available(ApiResponse& resp) { api_set_error(resp, 500, "not available"); }

// These two routes always answer 500 "not available".
void hook_open_sample(bool, ApiResponse& resp) { not_available(resp); }
void hook_save_sample(const char*, ApiResponse& resp) { not_available(resp); }
void hook_refresh_title() { host_set_title_under_api_lock(); }
// Replaces the caller's vector with the current recent list.
void hook_recent(std::vector<RecentCompany>& out) { out = recent_list(); }

}  // namespace

std::string host_sanitize_name(const char* name) {
    std::string out;
    size_t chars = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : "");
    // Stops after kSanitizedNameChars characters. Each UTF-8 sequence and each underscore counts
    // as one character.
    while (*p && chars < kSanitizedNameChars) {
        unsigned char c = *p;
        // Control bytes are dropped without a replacement.
        if (c < 32) {
            p++;
            continue;
        }
        // Characters not allowed in file names, including space, become a single underscore. Runs
        // collapse and a leading one is skipped: "A: B" becomes "A_B".
        if (strchr(" \"*/:<>?\\|", c)) {
            p++;
            if (out.empty() || out.back() == '_') continue;
            out += '_';
            chars++;
            continue;
        }
        // The lead byte gives the sequence length. The copy stops at a terminator, so a sequence
        // cut at the end never reads past it.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        for (size_t k = 0; k < len && p[k]; k++) out += char(p[k]);
        p += strnlen(reinterpret_cast<const char*>(p), len);
        chars++;
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    if (reserved_device(out)) out.insert(out.begin(), '_');
    return out;
}

std::string host_company_file_stem(const char* name) {
    std::string stem = host_sanitize_name(name);
    // An empty result, such as a name made only of symbols, becomes "Company".
    return stem.empty() ? "Company" : stem;
}

std::string host_unique_company_path(const std::string& stem) {
    const char* dir = host_app_data_dir();
    // With no app-data folder the result is empty, which callers treat as failure.
    if (!dir || !dir[0]) return "";
    std::string folder = dir;
    // The predicate tells unique_name whether folder/n.kesta already exists.
    std::string name = unique_name(stem, [&](const std::string& n) { return exists(folder + "/" + n + ".kesta"); });
    return folder + "/" + name + ".kesta";
}

std::string host_copy_file_name(const char* company_name, const char* path, time_t when) {
    std::string base = host_sanitize_name(company_name);
    // Without a usable company name, the base is the file name after the last slash. It is
    // truncated to 255 bytes and loses its last extension.
    if (base.empty()) {
        const char* slash = strrchr(path ? path : "", '/');
        std::string file = slash ? slash + 1 : (path ? path : "");
        if (file.size() > kFileNameBytes) file.resize(kFileNameBytes);
        size_t dot = file.rfind('.');
        base = dot == std::string::npos ? file : file.substr(0, dot);
    }
    struct tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    // The stamp uses only digits, hyphens and an underscore, so it stays valid in a file name.
    strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return base + "_" + stamp + ".kesta";
}

void hook_new_company(const char* name, bool choose_location, const char* template_word, HostBasis basis,
                      bool no_reload, ApiResponse& resp) {
    std::string stem = host_company_file_stem(name);
    std::string target;
    if (choose_location) {
        HostSaveDialog dialog{HostDialogKind::SaveCompany, stem.c_str(), "kesta"};
        // Cancelling answers {"cancelled":true} before the open company is touched.
        if (host_choose_save_path(dialog, target) != kDialogChosen) return answer_cancelled(resp);
    } else {
        // Without a dialog, the file goes in the app-data folder under a name no existing file
        // uses.
        target = host_unique_company_path(stem);
        if (target.empty()) return api_set_error(resp, 500, "could not create database");
    }
    // Remembered so that any failure below can reopen it. An in-memory company is remembered as
    // empty, so reopen starts a fresh one.
    std::string remembered = current_open_path();
    if (is_memory(remembered)) remembered.clear();
    bool existed = exists(target);
    // Only overwriting an existing chosen file builds beside it first, so the old company survives
    // until the new one is complete.
    bool use_temp = choose_location && existed;
    std::string build = use_temp ? target + ".new-company.tmp" : target;
    // Leftovers from an earlier attempt are cleared first.
    if (use_temp) remove_with_companions(build);

    host_bump_company_generation();
    db_close();
    if (db_open(build.c_str()) != 0) {
        // On failure, only files this call created are removed; an existing target that was opened
        // in place is kept.
        if (use_temp || !existed) remove_with_companions(build);
        reopen(remembered);
        return api_set_error(resp, 500, "could not create database");
    }
    // The accrual flag is true unless the basis is Cash.
    company_initialize(name, basis != HostBasis::Cash, template_word);
    if (use_temp) {
        db_close();
        // The build's journal files are removed after closing, so only the main file is moved onto
        // the target.
        unlink((build + "-wal").c_str());
        unlink((build + "-shm").c_str());
        // The target is not replaced while another process holds it open.
        if (open_elsewhere(target) || platform_move_file(build.c_str(), target.c_str(), true) != 0) {
            remove_with_companions(build);
            reopen(remembered);
            return api_set_error(resp, 500, "Could not overwrite the existing file (it may be open elsewhere).");
        }
        // Journal files left beside the target belong to the replaced company, so they are removed
        // before the new file is opened.
        unlink((target + "-wal").c_str());
        unlink((target + "-shm").c_str());
        if (db_open(target.c_str()) != 0) {
            // If the remembered company was the target itself, that file now holds the new
            // company, so an in-memory company is opened instead.
            reopen(host_same_company_file(remembered.c_str(), target.c_str()) ? std::string() : remembered);
            return api_set_error(resp, 500, "could not open new database");
        }
    }
    // The answer is filled before announce, which then updates the title and recent list or posts
    // a reload.
    answer_ok(resp);
    announce(target, name, no_reload);
}

void hook_first_run_setup(const char* name, const char* mode, const char* template_word, HostBasis basis,
                          ApiResponse& resp) {
    std::string stem = host_company_file_stem(name);
    const char* dir = host_app_data_dir();
    if (!dir || !dir[0]) return api_set_error(resp, 500, "could not create database");
    // The default target is the stem in the app-data folder, with no uniqueness check.
    std::string target = std::string(dir) + "/" + stem + ".kesta";
    std::string open = current_open_path();
    bool memory = is_memory(open);
    // Only an in-memory start with mode "empty" picks an unused name.
    if (memory && strcmp(mode ? mode : "", "empty") == 0) target = host_unique_company_path(stem);

    host_bump_company_generation();
    db_close();
    // A file-backed company is renamed to the target and then initialized in place.
    if (!memory) {
        std::string path = open;
        if (!host_same_company_file(open.c_str(), target.c_str())) {
            // A different existing file is never overwritten. The old company is reopened and the
            // route answers 409.
            if (exists(target)) {
                reopen(open);
                return api_set_error(resp, 409, "a file with that name already exists — choose a different company name");
            }
            // When the rename fails the company keeps its old name.
            if (platform_move_file(open.c_str(), target.c_str(), false) == 0) path = target;
        }
        if (db_open(path.c_str()) != 0) {
            // When neither name can be reopened, an empty in-memory company is opened and the
            // window is told to reload.
            db_open(":memory:");
            host_post_reload(":memory:", "");
            return api_set_error(resp, 500, "could not reopen database");
        }
        // target now names the file actually open, renamed or not, so announce reports that file.
        target = path;
    } else if (db_open(target.c_str()) != 0) {
        db_open(":memory:");
        return api_set_error(resp, 500, "could not create database");
    }
    company_initialize(name, basis != HostBasis::Cash, template_word, true);
    answer_ok(resp);
    announce(target, name, false);
}

void hook_save_file(const char* suggested_name, const char* bytes, size_t count, ApiResponse& resp) {
    char suggested[kSuggestedNameChars * 4 + 1];
    // The suggested name is cut by characters, not bytes, to at most kSuggestedNameChars.
    host_copy_utf8(suggested, sizeof suggested, suggested_name ? suggested_name : "", kSuggestedNameChars);
    std::string path;
    HostSaveDialog dialog{HostDialogKind::SaveCsv, suggested, "csv"};
    int chosen = host_choose_save_path(dialog, path);
    // Only cancellation is tested here. Both a chosen path and a download path are written below.
    if (chosen == kDialogCancelled) return answer_cancelled(resp);
    int rc = write_bytes(path.c_str(), bytes, count);
    if (rc == -1) return api_set_error(resp, 500, "could not open file for writing");
    if (rc != 0) {
        // After a failed write, a download file is removed, but a path the user chose is left as
        // it is.
        if (chosen == kDialogDownload) unlink(path.c_str());
        return api_set_error(resp, 500, "could not write file");
    }
    if (chosen == kDialogDownload) {
        // For a download, the page gets the suggested name instead of the written path.
        host_ui_download_ready(path.c_str(), suggested);
        return answer_path(resp, suggested);
    }
    answer_path(resp, path.c_str());
}

void hook_save_company_copy(ApiResponse& resp) {
    std::string open = current_open_path();
    // An in-memory company has no file to copy, so the route answers 400.
    if (is_memory(open)) return api_set_error(resp, 400, "no database file to back up");
    std::string company_name;
    settings_get_copy("company_name", company_name);
    std::string suggested = host_copy_file_name(company_name.c_str(), open.c_str(), time(nullptr));
    std::string path;
    HostSaveDialog dialog{HostDialogKind::SaveCopy, suggested.c_str(), "kesta"};
    int chosen = host_choose_save_path(dialog, path);
    if (chosen == kDialogCancelled) return answer_cancelled(resp);
    // A copy over the open file itself would replace it under its own connection.
    if (host_same_company_file(path.c_str(), open.c_str()) || db_copy_to_file(path.c_str(), true) != 0) {
        // A refused copy and a failed copy give the same 500, and a download file is removed.
        if (chosen == kDialogDownload) unlink(path.c_str());
        return api_set_error(resp, 500, "could not write backup copy");
    }
    if (chosen == kDialogDownload) {
        host_ui_download_ready(path.c_str(), suggested.c_str());
        return answer_path(resp, suggested.c_str());
    }
    answer_path(resp, path.c_str());
}

void host_install_company_hooks() {
    // All routes' handlers are gathered in one HostHooks and installed with a single call.
    HostHooks hooks;
    hooks.refresh_title = hook_refresh_title;
    hooks.new_company = hook_new_company;
    hooks.first_run_setup = hook_first_run_setup;
    hooks.open_sample = hook_open_sample;
    hooks.save_sample_as_company = hook_save_sample;
    hooks.save_file = hook_save_file;
    hooks.save_company_copy = hook_save_company_copy;
    hooks.recent_companies = hook_recent;
    host_install_hooks(hooks);
}

}  // namespace kesta
