// Process entry.

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        puts("Kesta 0.1.0");
        return 0;
    }
    fputs("kesta: this build has no window or browser host yet; try --version\n", stderr);
    return 2;
}
