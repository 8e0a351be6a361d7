// The per-user app-data folder ("Kesta" under the user's data folder) and the
// small files in it that the host owns: the window placement ("window.json")
// and the theme preference ("prefs.json").
#pragma once

#include <cstddef>

namespace kesta {

constexpr size_t kAppDataPathMax = 259;

// Builds the folder path and creates the folder (failure to create is
// ignored: the files in it then simply fail to save). Returns 0, or -1 when
// no path can be built (the path is then "").
int host_app_data_init();
const char* host_app_data_dir();
// "<app data>/name" into out; 0, or -1 when it does not fit or there is no folder.
int host_app_data_file(const char* name, char* out, size_t cap);

struct HostPlacement {
    long x = 0, y = 0, w = 0, h = 0;
    int maximized = 0;
};

// Reads "window.json" text: each of "x", "y", "w", "h" (and "maximized" when
// present) found by its quoted key, then spaces, tabs, line breaks and colons
// skipped, then a decimal integer. 0 when all four parse with w >= 320 and
// h >= 240; -1 otherwise (the monitor test is the window's).
int host_placement_parse(const char* text, HostPlacement& out);
// The file's one line: {"x":..,"y":..,"w":..,"h":..,"maximized":0|1} and a line break.
void host_placement_format(const HostPlacement& p, char* out, size_t cap);
// Reads at most 511 bytes of "window.json"; 0 when a usable placement was read.
int host_placement_load(HostPlacement& out);
int host_placement_save(const HostPlacement& p);

// The dark-theme flag kept in "prefs.json" ({"dark_mode":1}); a missing or
// unreadable file means light.
bool host_prefs_dark();
int host_prefs_set_dark(bool dark);

}  // namespace kesta
