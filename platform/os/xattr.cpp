/*
 * Wraps the Linux extended attribute calls so that a failure comes back as a negative errno
 * instead of -1. Reading takes two calls, one for the size and one for the bytes, with a bounded
 * number of retries.
 */
#include "platform/os/xattr.h"

#include <cerrno>

#include <sys/xattr.h>

namespace kelvoro::os {

int GetXattr(const QByteArray& nativePath, const char* name, QByteArray& value)
{
    // The value may change between asking for its size and reading it: ask
    // again when it grew.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(nativePath.constData(), name, nullptr, 0);
        if (size < 0)
            return -errno;
        value.resize(size);
        const ssize_t n = ::getxattr(nativePath.constData(), name, value.data(), static_cast<size_t>(size));
        if (n >= 0) {
            // The value may have shrunk since its size was asked; this drops the unused tail.
            value.resize(n);
            return 0;
        }
        if (errno != ERANGE)
            return -errno;
    }
    // The value outgrew the buffer on all four attempts.
    return -ERANGE;
}

int SetXattr(const QByteArray& nativePath, const char* name, const QByteArray& value)
{
    if (::setxattr(nativePath.constData(), name, value.constData(), static_cast<size_t>(value.size()), 0) != 0)
        return -errno;
    return 0;
}

int RemoveXattr(const QByteArray& nativePath, const char* name)
{
    if (::removexattr(nativePath.constData(), name) != 0)
        return -errno;
    return 0;
}

} // namespace kelvoro::os
