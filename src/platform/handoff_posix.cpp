// Unix-domain socket hand-off.

#include "platform/handoff.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kesta {

namespace {

constexpr int kIoTimeoutMs = 2000;

// Refuses a path that would not fit with its NUL in sun_path. An over-long runtime folder then
// makes listening or offering fail instead of addressing a truncated name.
bool fill_addr(sockaddr_un& addr, const char* path) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) return false;
    strcpy(addr.sun_path, path);
    return true;
}

// Retries poll when a signal interrupts it. A timeout (rc 0) and a poll error both read as false,
// so callers cannot tell them apart.
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Reads until a NUL or the peer closes; false on timeout or overflow.
bool read_path(int fd, char* buf, size_t cap) {
    // n counts the bytes kept, and one byte of cap is always held back for the terminator. A path
    // that arrives split over several recv calls is gathered until one chunk holds the NUL.
    size_t n = 0;
    while (n + 1 < cap) {
        if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return false;
        ssize_t got = recv(fd, buf + n, cap - 1 - n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        void* nul = memchr(buf + n, '\0', size_t(got));
        n += size_t(got);
        if (nul) return true;
    }
    // When the peer closed before sending a NUL, the bytes so far are terminated and accepted.
    // That holds only if some arrived and the buffer did not fill up.
    buf[n < cap ? n : cap - 1] = '\0';
    return n > 0 && n + 1 < cap;
}

bool send_all(int fd, const char* p, size_t n) {
    while (n) {
        if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in this process. The error comes
        // back as a failed send instead.
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

// The path as the running windows compare it: canonical when it exists.
std::string absolute(const char* path) {
    char buf[PATH_MAX];
    // realpath resolves symlinks and dot segments only when the file exists. Otherwise a relative
    // path is joined to the working folder as written, e.g. "a/b" in /home/u becomes
    // "/home/u/a/b".
    if (realpath(path, buf)) return buf;
    if (path[0] == '/') return path;
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

int offer_one(const std::string& sock, const std::string& path) {
    sockaddr_un addr;
    if (!fill_addr(addr, sock.c_str())) return 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == ECONNREFUSED) unlink(sock.c_str());  // its window is gone
        close(fd);
        return 0;
    }
    int answer = 0;
    char c = 0;
    // The path is sent with its terminating NUL (size + 1), which read_path on the window side
    // waits for. Any reply byte other than '1', or no reply in time, counts as 0.
    if (send_all(fd, path.c_str(), path.size() + 1) && wait_for(fd, POLLIN, kIoTimeoutMs) && recv(fd, &c, 1, 0) == 1)
        answer = c == '1';
    close(fd);
    return answer;
}

}  // namespace

int handoff_listen(const char* dir, char* sock_path, size_t cap) {
    // The pid in the name keeps each process's socket distinct, and handoff_offer finds them all
    // by the kesta-…sock pattern.
    int n = snprintf(sock_path, cap, "%s/kesta-%ld.sock", dir, long(getpid()));
    if (n < 0 || size_t(n) >= cap) return -1;
    sockaddr_un addr;
    if (!fill_addr(addr, sock_path)) return -1;
    // SOCK_NONBLOCK makes accept4 in handoff_serve_one return -1 at once when no connection is
    // waiting.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    unlink(sock_path);  // left by an earlier process with our pid
    // chmod runs after bind because bind creates the file. Any failure of the three steps closes
    // the descriptor and removes the half-made socket file.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(sock_path, 0600) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        unlink(sock_path);
        return -1;
    }
    return fd;
}

int handoff_serve_one(int listen_fd, int (*decide)(const char* path, void* ctx), void* ctx) {
    // The accepted socket is left blocking. Its reads and writes are bounded by the poll timeouts
    // in read_path and send_all instead.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    int result = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    char path[kHandoffPathMax + 1];
    // SO_PEERCRED reports the connecting process's credentials. A peer with another uid gets no
    // reply, decide is never called, and the result stays -1.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid() &&
        read_path(fd, path, sizeof path)) {
        result = decide(path, ctx) ? 1 : 0;
        char c = result ? '1' : '0';
        // A failed reply is ignored; the returned result still reflects what decide said.
        send_all(fd, &c, 1);
    }
    close(fd);
    return result;
}

int handoff_offer(const char* dir, const char* path) {
    if (!dir || !dir[0] || !path || !path[0]) return 0;
    std::string abs = absolute(path);
    // A longer path could not fit the receiver's buffer of kHandoffPathMax + 1 bytes, so it is
    // never offered.
    if (abs.size() > kHandoffPathMax) return 0;
    DIR* d = opendir(dir);
    if (!d) return 0;
    int answer = 0;
    while (dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        // The length test n < 11 requires room for both "kesta-" and ".sock", which keeps the
        // suffix comparison at n - 5 inside the name.
        if (strncmp(e->d_name, "kesta-", 6) != 0 || n < 11 || strcmp(e->d_name + n - 5, ".sock") != 0) continue;
        // Windows are asked one at a time in directory order. The first one to answer 1 ends the
        // search, so later sockets are not contacted.
        if (offer_one(std::string(dir) + "/" + e->d_name, abs)) {
            answer = 1;
            break;
        }
    }
    closedir(d);
    return answer;
}

void handoff_close(int listen_fd, const char* sock_path) {
    if (listen_fd >= 0) close(listen_fd);
    // Each half is skipped when absent, so this also cleans up after a partly failed setup.
    if (sock_path && sock_path[0]) unlink(sock_path);
}

}  // namespace kesta
