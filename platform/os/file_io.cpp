/*
 * Copies files so that the target name shows either the old content or the whole new one, and
 * clears away what killed copies left behind. A copy writes into a hidden temporary file in the
 * target's own folder, locks it, syncs it, renames it and then syncs the folder. The cleaner
 * rebuilds the same name pattern from the target and tries the same flock on each match. Pattern
 * and lock are all the two share, so a change to either must be made on both sides.
 */
#include "platform/os/file_io.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::os {

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A return of 0 sets no errno, and going round again could loop for ever, so an error is
        // chosen here.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // A short write of 300 out of 1000 bytes moves p on by 300 and leaves 700 for the next
        // round.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

QByteArray FolderOf(const QByteArray& nativePath)
{
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x", so the result is never
    // empty and can be opened.
    const int slash = nativePath.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : nativePath.left(slash));
}

} // namespace

void SyncFolderOf(const QByteArray& nativePath)
{
    const int fd = ::open(FolderOf(nativePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int CopyFileAtomically(const QString& source, const QString& target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st starts zeroed, so after a failed fstat S_ISDIR is false and errno is taken. It is
        // saved before close, which may overwrite it.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        return err;
    }
    const QByteArray targetName = QFile::encodeName(target);
    const int slash = targetName.lastIndexOf('/');
    // "/x/a.txt" becomes "/x/.a.txt.copy-XXXXXX", and mkostemp fills in the X's in place. Staying
    // in the target's folder matters because rename cannot cross file systems. Without a slash the
    // index is -1, so the folder part is empty and the name is taken whole.
    QByteArray tmpName = targetName.left(slash + 1) + '.' + targetName.mid(slash + 1) + ".copy-XXXXXX";
    const int out = ::mkostemp(tmpName.data(), O_CLOEXEC);  // created 0600, never through a link
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    // Held until the file has its final name: RemoveLeftoverCopies leaves it alone.
    ::flock(out, LOCK_EX);
    int err = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buf.data(), size_t(n))) {
            err = errno;
            break;
        }
    }
    ::close(in);
    // Done after the last write, because writing can clear the set-user-ID and set-group-ID bits.
    if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0)
        err = errno;
    // Also after the last write, which would change the modification time. A failure here does not
    // fail the copy.
    if (err == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // Synced before the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (err == 0 && ::rename(tmpName.constData(), targetName.constData()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(tmpName.constData());
    ::close(out);  // after the rename: the data is synced, the lock must last until here
    if (err == 0)
        SyncFolderOf(targetName);
    return err;
}

void RemoveUnlessLocked(const QByteArray& nativePath)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name, and O_NOFOLLOW makes a
    // symbolic link fail with ELOOP.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            ::unlink(nativePath.constData());  // a link planted under our name
        return;
    }
    struct stat opened {};
    struct stat named {};
    // Locked: a writer is still at work. Once locked by us, the name must
    // still be the file we opened (a writer may have renamed it meanwhile).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::lstat(nativePath.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(nativePath.constData());
    ::close(fd);
}

void RemoveLeftoverCopies(const QString& target)
{
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = FolderOf(targetName);
    const QByteArray prefix = '.' + targetName.mid(targetName.lastIndexOf('/') + 1) + ".copy-";
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // Paths are collected first and removed after closedir, so the folder is not changed by us
    // while it is being read.
    std::vector<QByteArray> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        // For "a.txt" the prefix ".a.txt.copy-" has 12 characters, so only names of exactly 18 go
        // on to the suffix check.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QByteArray suffix = name.mid(prefix.size());
        if (std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            leftovers.push_back(folder + '/' + name);
    }
    ::closedir(dir);
    for (const QByteArray& path : leftovers)
        RemoveUnlessLocked(path);
}

} // namespace kelvoro::os
