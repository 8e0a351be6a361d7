// Process entry: reads the command line and starts the desktop window or,
// with --serve, browser mode.
//
//   kesta [COMPANY_PATH [COMPANY_NAME]]
//   kesta --serve [--port N] [COMPANY_PATH [COMPANY_NAME]]

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/host.h"

using namespace kesta;

static int usage() {
    fputs("usage: kesta [COMPANY_PATH [COMPANY_NAME]]\n"
          "       kesta --serve [--port N] [COMPANY_PATH [COMPANY_NAME]]\n",
          stderr);
    return 2;
}

int main(int argc, char** argv) {
    bool serve = false;
    HostArgs args;
    int i = 1;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--version") == 0) {
            puts("Kesta 0.1.0");
            return 0;
        } else if (strcmp(argv[i], "--serve") == 0) {
            serve = true;
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long port = strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535) return usage();
            args.port = int(port);
        } else if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        } else if (strncmp(argv[i], "--", 2) == 0) {
            return usage();
        } else {
            break;
        }
    }
    // The first argument left is the company path, the second its name; more are ignored.
    static char name[kHostCompanyNameChars * 4 + 1];
    if (i < argc) args.company_path = argv[i];
    if (i + 1 < argc) {
        host_copy_utf8(name, sizeof name, argv[i + 1], kHostCompanyNameChars);
        args.company_name = name;
    }
    if (serve) return host_run_serve(args);
    return host_run_window(argc, argv, args);
}
