#include "platform/os/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::os {

int OpenRegularFile(const char* nativePath, int extraFlags)
{
    const int access = (extraFlags & O_ACCMODE) ? (extraFlags & O_ACCMODE) : O_RDONLY;
    const int fd = ::open(nativePath, access | (extraFlags & ~O_ACCMODE) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        // ENXIO: a socket, or a FIFO opened for writing with no reader.
        return errno == ENXIO ? -ENOENT : -errno;
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -ENOENT;
    }
    // Regular files never block; clearing the flag keeps later reads plain.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace kelvoro::os
