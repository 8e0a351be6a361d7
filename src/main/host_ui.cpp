// The installed window table, the dialog filters and the dialogs' test seam.

#include "main/host_ui.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/host_state.h"
#include "main/switch.h"
#include "platform/platform.h"

namespace kesta {

namespace {

// Empty until host_ui_install copies a table in, so every call below does nothing before then; the
// caller's table need not outlive the call.
HostUi g_ui;

const HostFileFilter kOpenCompany[] = {
    {"Kesta Books (*.kesta;*.db)", "*.kesta;*.db"}, {"All Files", "*.*"}, {nullptr, nullptr}};
const HostFileFilter kSaveCompany[] = {{"Kesta Books (*.kesta)", "*.kesta"}, {"All Files", "*.*"}, {nullptr, nullptr}};
const HostFileFilter kSaveCsv[] = {{"CSV Files (*.csv)", "*.csv"}, {"All Files", "*.*"}, {nullptr, nullptr}};

// The test seam's answer: 1 with the line in answer, 0 when no answer file waits.
int seam_answer(std::string& answer) {
    const char* file = getenv("KESTA_TEST_DIALOG");
    if (!file || !file[0]) return 0;
    char text[4096];
    // Any read failure falls back to the real dialog.
    long n = platform_read_file(file, text, sizeof text);
    if (n < 0) return 0;
    // The file is removed after reading, so each answer is used once.
    unlink(file);
    // Only the first line counts: the text is cut at the first CR or LF.
    text[strcspn(text, "\r\n")] = '\0';
    answer = text;
    return 1;
}

// Adds ".ext" when the file name has no extension of its own.
void add_default_ext(std::string& path, const char* ext) {
    // Only the last path segment is checked, and a dot anywhere in it, even a leading one, counts
    // as an extension: "a.b/report" with "csv" becomes "a.b/report.csv", and a path ending in '/'
    // is left alone.
    if (!ext || !ext[0]) return;
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base.find('.') != std::string::npos) return;
    path += ".";
    path += ext;
}

}  // namespace

const HostFileFilter* host_dialog_filters(HostDialogKind kind) {
    switch (kind) {
    case HostDialogKind::OpenCompany: return kOpenCompany;
    case HostDialogKind::SaveCompany:
    case HostDialogKind::SaveCopy: return kSaveCompany;
    case HostDialogKind::SaveCsv: return kSaveCsv;
    }
    // Reached only by a value outside the listed kinds, which gets the CSV filters.
    return kSaveCsv;
}

void host_ui_install(const HostUi& ui) { g_ui = ui; }

void host_ui_run_script(const char* script) {
    if (g_ui.run_script) g_ui.run_script(script);
}

void host_ui_message(HostIcon icon, const char* text, const char* title) {
    // The wrapper takes text before title, but the table's entry takes title before text.
    if (g_ui.message_box) g_ui.message_box(icon, title, text);
}

void host_ui_set_title() {
    if (g_ui.set_title) g_ui.set_title();
}

void host_ui_navigate(const char* page) {
    if (g_ui.navigate) g_ui.navigate(page);
}

// False when no post entry is installed or when the entry reports that it cannot post.
bool host_ui_post(void (*fn)(void*), void* arg) { return g_ui.post && g_ui.post(fn, arg); }

void host_ui_focus_view() {
    if (g_ui.focus_view) g_ui.focus_view();
}

void host_ui_close_window() {
    if (g_ui.close_window) g_ui.close_window();
}

void host_ui_open_uri(const char* uri) {
    if (g_ui.open_uri) g_ui.open_uri(uri);
}

void host_ui_download_ready(const char* path, const char* name) {
    if (g_ui.download_ready) g_ui.download_ready(path, name);
}

int host_choose_save_path(const HostSaveDialog& dialog, std::string& path) {
    path.clear();
    std::string answer;
    int rc;
    if (seam_answer(answer)) {
        // A seam answer is either a cancel (an empty line or "cancel") or a chosen path; it never
        // yields a download.
        if (answer.empty() || answer == "cancel") return kDialogCancelled;
        path = answer;
        rc = kDialogChosen;
    } else {
        if (!g_ui.save_dialog) return kDialogCancelled;
        rc = g_ui.save_dialog(dialog, path);
        // A download's scratch path is returned as the host gave it, without a default extension;
        // a download with an empty path counts as cancelled.
        if (rc == kDialogDownload) return path.empty() ? kDialogCancelled : rc;
        // Any code other than chosen, or a chosen result with an empty path, is reported as
        // cancelled.
        if (rc != kDialogChosen || path.empty()) return kDialogCancelled;
    }
    // Applies to seam answers as well as to host dialogs.
    add_default_ext(path, dialog.default_ext);
    return rc;
}

void host_open_company_dialog() {
    std::string answer;
    if (seam_answer(answer)) {
        // A seam answer opens the file at once; a host dialog calls host_open_chosen_company
        // itself when a file is picked.
        if (!answer.empty() && answer != "cancel") host_open_chosen_company(answer.c_str());
        return;
    }
    if (g_ui.open_dialog) g_ui.open_dialog();
}

void host_open_chosen_company(const char* path) {
    // Ignored while a switch is already in progress; the overlay script runs before
    // switch_to_file, so the page shows it while the switch starts.
    if (!path || !path[0] || host_switching()) return;
    host_ui_run_script(switch_overlay_script(path).c_str());
    switch_to_file(path);
}

}  // namespace kesta
