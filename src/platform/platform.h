// The few operating-system facilities the portable core needs, behind one
// small interface (this file's implementation is the POSIX one): where per-user
// files live, where a running window can be reached, random bytes, and files
// written so that a crash never leaves half of one.
#pragma once

#include <cstddef>

namespace kesta {

// The folder under which the app-data folder "Kesta" lives: $XDG_DATA_HOME,
// else $HOME/.local/share. Returns 0, or -1 when neither is known.
int platform_user_data_base(char* out, size_t cap);

// A private folder for per-session endpoints: $XDG_RUNTIME_DIR/kesta, else
// app_data/run; created with mode 0700. Returns 0 or -1.
int platform_runtime_dir(const char* app_data, char* out, size_t cap);

// Fills buf with n bytes from the kernel's random source. 0 or -1.
int platform_random_bytes(void* buf, size_t n);

// Creates a folder (mode 0700); an existing one is fine. 0 or -1.
int platform_make_dir(const char* path);

// Reads at most cap - 1 bytes of a file into buf (NUL-terminated); the byte
// count, or -1 when the file cannot be read.
long platform_read_file(const char* path, char* buf, size_t cap);

// Replaces path with the bytes: written beside it, flushed, renamed over it.
// 0 or -1 (the temporary is removed on failure).
int platform_write_file_atomic(const char* path, const void* bytes, size_t len);

}  // namespace kesta
