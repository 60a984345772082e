/*
 * Opens a name only when it is a regular file, checking it by path before opening and again on the
 * descriptor, which is opened without waiting and then made blocking; the stream form wraps that
 * descriptor.
 */
#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void say_if_out_of_descriptors(const std::string& name) {
    // Saved because fprintf may change errno, which the caller reads next.
    const int error = errno;
    if (out_of_descriptors(error)) std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
    errno = error;
}

int open_regular_file(const std::string& path, bool quietly) {
    struct stat st;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOENT;
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (!quietly) say_if_out_of_descriptors(path);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // Catches a file swapped in after stat; any failure here, flag errors included, reads as
    // ENOENT.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

FILE* fopen_regular_file(const std::string& path) {
    int fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    // A failed fdopen leaves fd unowned, so it is closed here.
    if (!f) close(fd);
    return f;
}
