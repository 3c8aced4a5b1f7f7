/*
 * Copies a setup file into an anonymous memory file, seals it against change and keeps it mapped
 * for checking and open for execution. Load leaves the object holding a read-only descriptor and
 * the mapping, or empty with a negative errno as the result. The mapping and the path from
 * ExecPath refer to the same copy, until Reset, the next Load or the destructor releases it.
 */
#include "guard/setup_check.h"

#include "platform/os/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace kelvoro::guard {

SealedFile::~SealedFile()
{
    Reset();
}

void SealedFile::Reset()
{
    if (data_ && size_ > 0)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SealedFile::Load(const std::string& path)
{
    Reset();
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -errno;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return -EINVAL;  // only a plain file is a setup
    }
    // Newer kernels want to be told that the memory file may be executed.
    int mem = ::memfd_create("Kelvoro_setup", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    // A kernel that does not know MFD_EXEC answers EINVAL, so the second try leaves it out.
    if (mem < 0 && errno == EINVAL)
        mem = ::memfd_create("Kelvoro_setup", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mem < 0) {
        const int err = errno;
        ::close(in);
        return -err;
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (!os::WriteAll(mem, buf, size_t(n))) {
            err = errno;
            break;
        }
    }
    ::close(in);
    // Sealing must follow the last write, as F_SEAL_WRITE forbids more; F_SEAL_SEAL then fixes the
    // set of seals.
    if (err == 0 && (::fchmod(mem, 0500) != 0
                     || ::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0))
        err = errno;
    // A file still open for writing cannot be started: keep a read-only
    // descriptor of the sealed copy only.
    int ro = -1;
    if (err == 0) {
        // Opening through /proc makes a separate read-only open file, where dup would share the
        // writable one.
        ro = ::open(("/proc/self/fd/" + std::to_string(mem)).c_str(), O_RDONLY | O_CLOEXEC);
        if (ro < 0)
            err = errno;
    }
    ::close(mem);
    if (err != 0)
        return -err;
    fd_ = ro;
    struct stat ms{};
    if (::fstat(fd_, &ms) != 0) {
        err = errno;
        Reset();
        return -err;
    }
    size_ = size_t(ms.st_size);
    // mmap refuses a length of 0, so an empty file loads with success but without a mapping.
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            err = errno;
            Reset();
            return -err;
        }
        data_ = static_cast<unsigned char*>(p);
    }
    return 0;
}

std::string SealedFile::ExecPath() const
{
    if (fd_ < 0)
        return {};
    // Uses the pid because "self" would mean the elevation program's own process there; the path
    // works only while this object keeps fd_ open.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

} // namespace kelvoro::guard
