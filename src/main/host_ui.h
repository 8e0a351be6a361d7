// What the portable host code (company switching, the recent list, the
// company dialogs, the menu messages) asks of the window it runs in. Each
// host installs one table: the desktop window with native dialogs, browser
// mode with downloads, an app-data picker and the page's event stream. Tests
// install their own. Everything here is called on the host's main loop,
// except post, which any thread may call.
#pragma once

#include <string>

namespace kesta {

enum class HostIcon { Error, Warning, Info };

// The file dialogs the company routes and menus need, each with its fixed
// filters (host_dialog_filters).
enum class HostDialogKind {
    OpenCompany,  // "menu:file-open"
    SaveCompany,  // a new company file, or the sample saved as a company
    SaveCopy,     // a copy of the open company file
    SaveCsv,      // an exported file
};

struct HostFileFilter {
    const char* label;    // "Kesta Books (*.kesta)"
    const char* pattern;  // "*.kesta"; patterns of one filter are separated by ';'
};

// The filters of a dialog kind, ended by a {nullptr, nullptr} entry.
const HostFileFilter* host_dialog_filters(HostDialogKind kind);

struct HostSaveDialog {
    HostDialogKind kind = HostDialogKind::SaveCsv;
    const char* initial_name = "";  // the proposed file name, without a folder
    const char* default_ext = "";   // "kesta" or "csv": added when the chosen name has no extension
};

// Results of a save dialog.
constexpr int kDialogCancelled = 0;
constexpr int kDialogChosen = 1;    // path holds the chosen file
constexpr int kDialogDownload = 2;  // path holds a scratch file to write; then download_ready hands it over

struct HostUi {
    void (*run_script)(const char* script) = nullptr;
    void (*message_box)(HostIcon icon, const char* title, const char* text) = nullptr;
    // Sets the window and page title for what is open now.
    void (*set_title)() = nullptr;
    // Loads "/" or "/welcome.html" of the app's origin.
    void (*navigate)(const char* page) = nullptr;
    // Any thread: runs fn(arg) on the main loop later. False when it cannot.
    bool (*post)(void (*fn)(void*), void* arg) = nullptr;
    void (*focus_view)() = nullptr;
    void (*close_window)() = nullptr;
    void (*open_uri)(const char* uri) = nullptr;
    // Modal save dialog: kDialogCancelled, kDialogChosen or kDialogDownload.
    int (*save_dialog)(const HostSaveDialog& dialog, std::string& path) = nullptr;
    // The open-company dialog; the host calls host_open_chosen_company when a
    // file is picked (now or later) and nothing on cancel.
    void (*open_dialog)() = nullptr;
    // A file written for kDialogDownload is complete: hand it to the user as name.
    void (*download_ready)(const char* path, const char* name) = nullptr;
};

void host_ui_install(const HostUi& ui);

// Calls into the installed table; each does nothing when the entry is missing.
void host_ui_run_script(const char* script);
void host_ui_message(HostIcon icon, const char* text, const char* title = "Kesta");
void host_ui_set_title();
void host_ui_navigate(const char* page);
bool host_ui_post(void (*fn)(void*), void* arg);
void host_ui_focus_view();
void host_ui_close_window();
void host_ui_open_uri(const char* uri);
void host_ui_download_ready(const char* path, const char* name);

// The save dialog behind the test seam: when KESTA_TEST_DIALOG names a file
// that exists, its first line answers instead of a person ("cancel", or the
// chosen path) and the file is removed, so each answer is used once;
// otherwise the host's dialog runs. A chosen name without an extension gets
// default_ext. Returns as HostUi::save_dialog (cancelled without a host).
int host_choose_save_path(const HostSaveDialog& dialog, std::string& path);

// The open-company dialog behind the same seam.
void host_open_company_dialog();

// A company file was picked in the open dialog: shows the opening overlay for
// it and starts the switch.
void host_open_chosen_company(const char* path);

// Scripts the host runs in the page.
constexpr const char* kHideOverlayScript = "if(window.hideOpeningOverlay)window.hideOpeningOverlay()";

}  // namespace kesta
