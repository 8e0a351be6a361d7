// Hand-off between processes: each running window listens on a Unix-domain
// socket (mode 0600, in a 0700 folder); a second process started with a
// company path offers it to each, and the window that has that file open
// answers 1 and comes to the front. The message is the absolute path and a
// NUL; the answer is the byte '1' or '0'.
#pragma once

#include <cstddef>

namespace kesta {

constexpr size_t kHandoffPathMax = 4095;

// Creates the listening socket "kesta-<pid>.sock" in dir. Returns the
// non-blocking descriptor (path written to sock_path), or -1.
int handoff_listen(const char* dir, char* sock_path, size_t cap);

// Accepts one waiting connection on listen_fd, reads the offered path (from
// the same user only, bounded in size and time), answers decide(path, ctx) and
// returns that answer (1 or 0); -1 when nothing usable arrived.
int handoff_serve_one(int listen_fd, int (*decide)(const char* path, void* ctx), void* ctx);

// Offers path (made absolute) to every window listening in dir. Returns 1 when
// one answered 1, else 0. Sockets nobody listens on any more are removed.
int handoff_offer(const char* dir, const char* path);

// Closes the listener and removes its socket file.
void handoff_close(int listen_fd, const char* sock_path);

}  // namespace kesta
