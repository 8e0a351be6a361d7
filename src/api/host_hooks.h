// Host hooks: the few things local API routes need from the desktop (a save
// dialog, replacing the open company, the recent list, the window title).
// The host installs them once at start; without them those routes answer
// 500 "not available". Each hook runs on the request's thread under the API
// lock and fills the route's response itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/records.h"

namespace kesta {

// Bookkeeping basis asked for by a creation route.
enum class HostBasis { Cash = 0, Accrual = 1, NotGiven = -1 };

struct RecentCompany {
    std::string path, name, role;
};

struct HostHooks {
    void (*refresh_title)() = nullptr;
    void (*new_company)(const char* name, bool choose_location, const char* template_word, HostBasis basis,
                        bool no_reload, ApiResponse& resp) = nullptr;
    void (*first_run_setup)(const char* name, const char* mode, const char* template_word, HostBasis basis,
                            ApiResponse& resp) = nullptr;
    void (*open_sample)(bool accrual, ApiResponse& resp) = nullptr;
    void (*save_sample_as_company)(const char* name, ApiResponse& resp) = nullptr;
    void (*save_file)(const char* suggested_name, const char* bytes, size_t count, ApiResponse& resp) = nullptr;
    void (*save_company_copy)(ApiResponse& resp) = nullptr;
    // The recent-company list, in list order.
    void (*recent_companies)(std::vector<RecentCompany>& out) = nullptr;
};

void host_install_hooks(const HostHooks& hooks);
const HostHooks& host_hooks();

}  // namespace kesta
