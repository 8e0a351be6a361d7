// The two hosts of the program and what the process entry hands them.
#pragma once

#include "main/host_state.h"

namespace kesta {

struct HostArgs {
    const char* company_path = nullptr;  // null: none given
    const char* company_name = nullptr;  // null: none given
    int port = 0;                        // browser mode; 0 picks a free one
};

// The desktop window (GTK and WebKitGTK); returns the process exit code.
int host_run_window(int argc, char** argv, const HostArgs& args);

// Browser mode: the same intake served on 127.0.0.1; returns the exit code.
int host_run_serve(const HostArgs& args);

}  // namespace kesta
