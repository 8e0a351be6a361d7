// File moves on Linux: fsync the file, rename(2) (renameat2 with
// RENAME_NOREPLACE when an existing target must be kept), fsync the folder.

#include "platform/file_move.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kesta {

namespace {

int fsync_path(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    close(fd);
    return rc;
}

std::string folder_of(const char* path) {
    std::string p(path);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace

int platform_move_file(const char* from, const char* to, bool replace) {
    if (fsync_path(from, O_RDONLY) != 0) return -1;
    if (replace) {
        if (rename(from, to) != 0) return -1;
    } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        // Some file systems cannot refuse a replace in one call; a hard link
        // can, and it fails when the target exists.
        if (errno != EINVAL && errno != ENOSYS) return -1;
        if (link(from, to) != 0) return -1;
        unlink(from);
    }
    // The move itself is durable only once the folder is on disk.
    fsync_path(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY);
    return 0;
}

}  // namespace kesta
