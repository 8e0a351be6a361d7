// POSIX implementation of the platform interface.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kesta {

// Copies s with its NUL only when it fits, e.g. a 5-character string needs cap of at least 6;
// otherwise it returns -1 and leaves out untouched.
static int put(char* out, size_t cap, const std::string& s) {
    if (s.size() + 1 > cap) return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

int platform_user_data_base(char* out, size_t cap) {
    const char* xdg = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as other programs do.
    if (xdg && xdg[0] == '/') return put(out, cap, xdg);
    const char* home = getenv("HOME");
    if (!home || !home[0]) return -1;
    return put(out, cap, std::string(home) + "/.local/share");
}

int platform_make_dir(const char* path) {
    // EEXIST counts as success whatever kind of entry already exists. platform_runtime_dir checks
    // the type afterwards with lstat.
    if (mkdir(path, 0700) == 0 || errno == EEXIST) return 0;
    return -1;
}

int platform_runtime_dir(const char* app_data, char* out, size_t cap) {
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    // Only the last component is created, so the parent ($XDG_RUNTIME_DIR or app_data) must
    // already exist or the call returns -1.
    std::string dir = xdg && xdg[0] == '/' ? std::string(xdg) + "/kesta" : std::string(app_data) + "/run";
    if (platform_make_dir(dir.c_str()) != 0) return -1;
    struct stat st;
    // Only a folder of our own that nobody else can enter.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return -1;
    // A pre-existing folder with any group or other permission bit set is narrowed back to 0700.
    if ((st.st_mode & 0077) && chmod(dir.c_str(), 0700) != 0) return -1;
    return put(out, cap, dir);
}

int platform_random_bytes(void* buf, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(buf);
    while (n) {
        // getrandom may deliver fewer bytes than asked. The loop advances by what came and asks
        // again for the rest.
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += got;
        n -= size_t(got);
    }
    return 0;
}

long platform_read_file(const char* path, char* buf, size_t cap) {
    if (!cap) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    // One byte is reserved for the NUL. A file longer than cap - 1 is cut, and a read error midway
    // returns the bytes read so far.
    while (total + 1 < cap) {
        ssize_t n = read(fd, buf + total, cap - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += size_t(n);
    }
    close(fd);
    buf[total] = '\0';
    return long(total);
}

int platform_write_file_atomic(const char* path, const void* bytes, size_t len) {
    // The temporary sits in the same folder as the target so the rename stays on one file system.
    // O_TRUNC clears any ".tmp" left by an earlier run.
    std::string tmp = std::string(path) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const char* p = static_cast<const char*>(bytes);
    size_t left = len;
    bool ok = true;
    while (left && ok) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure, so the loop cannot spin without progress.
        ok = n > 0;
        if (ok) {
            p += n;
            left -= size_t(n);
        }
    }
    ok = ok && fsync(fd) == 0;
    // close runs even after a failed write or fsync so the descriptor is released, and its own
    // error also counts.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // The parent folder is taken as in folder_of: "name" gives "." and "/name" gives "/". Its
    // fsync is best effort and never changes the 0 result.
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

}  // namespace kesta
