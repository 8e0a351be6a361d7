// The host hooks behind the company routes: creating a company (first-run
// setup and new company), saving an exported file, saving a copy of the open
// company file, and the Sample Books pair (not available until Sample Books
// exist). They run on the request's thread under the API lock, ask the user
// through the host's dialogs (host_ui.h) and, when they replace the open
// company, have the page reload on the main loop.
#pragma once

#include <ctime>
#include <string>

#include "api/host_hooks.h"

namespace kesta {

constexpr size_t kSanitizedNameChars = 100;

// A company name as a file name: control characters dropped; space and
// " * / : < > ? \ | become '_' (never leading, never two in a row); at most
// 100 characters; trailing '_' and '.' removed; a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, any case) gets a leading '_'. May be empty.
std::string host_sanitize_name(const char* name);
// The same with "Company" for an empty result: the stem of a company file.
std::string host_company_file_stem(const char* name);

// "<app data>/<stem>.kesta", or with " (2)", " (3)" ... while that file exists.
// "" when there is no app-data folder.
std::string host_unique_company_path(const std::string& stem);

// The suggested name of a copy: "<base>_<YYYY-MM-DD_HH-MM-SS>.kesta" in local
// time, where base is company_name sanitized or, when that is empty, the
// file's name without its extension.
std::string host_copy_file_name(const char* company_name, const char* path, time_t when);

// The hooks themselves (exposed for tests that call them directly).
void hook_new_company(const char* name, bool choose_location, const char* template_word, HostBasis basis,
                      bool no_reload, ApiResponse& resp);
void hook_first_run_setup(const char* name, const char* mode, const char* template_word, HostBasis basis,
                          ApiResponse& resp);
void hook_save_file(const char* suggested_name, const char* bytes, size_t count, ApiResponse& resp);
void hook_save_company_copy(ApiResponse& resp);

// Installs the seven hooks and the recent list for the company routes.
void host_install_company_hooks();

}  // namespace kesta
