/*
 * Saves, reads, backs up and restores settings files so that a reader finds a whole file. A save
 * goes through a locked temporary file that takes the target's name only once its data is on disk;
 * backup and restore leave the copying to os::CopyFileAtomically. Leftover temporary files are
 * cleared at the start of a save and of a restore. Failures are raised as exceptions or shown
 * through a replaceable message box function, the one piece of state shared between threads.
 */
#include "core/persist/backup_file.h"

#include "platform/os/file_io.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "core/persist/object_text.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

namespace {

std::mutex& BoxMutex()
{
    static std::mutex m;
    return m;
}

// Read or replace the function only while BoxMutex() is held.
TMessageBoxFunction& BoxFunction()
{
    static TMessageBoxFunction fn;
    return fn;
}

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Closes its descriptor on leaving the scope, also when an exception passes. A negative value, be
// it -1 or an error code from os::OpenRegularFile, is not closed. A copy would close the same
// descriptor twice, so pass it by reference.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};


[[noreturn]] void RaiseWrite(const QString& fileName, int err)
{
    throw EWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, SysErrorMessageText(err)), err);
}

} // namespace


void SetSettingsMessageBox(TMessageBoxFunction fn)
{
    std::lock_guard<std::mutex> lock(BoxMutex());
    BoxFunction() = std::move(fn);
}

int SettingsMessageBox(const QString& text, const QString& caption, int flags)
{
    // The function is copied under the lock and called after it is released, so a box that stays
    // open blocks no other thread, and the function may itself call SetSettingsMessageBox.
    TMessageBoxFunction fn;
    {
        std::lock_guard<std::mutex> lock(BoxMutex());
        fn = BoxFunction();
    }
    return fn ? fn(text, caption, flags) : MyMessageBox(text, caption, flags);
}

QString BackupFileName(const QString& fileName) { return fileName + QLatin1String(".bak"); }

void WriteFileAtomically(const QString& fileName, const QByteArray& data, const TSaveOptions& options)
{
    const QByteArray target = Native(fileName);
    const QByteArray temp = target + ".tmp";

    mode_t mode = 0666;
    bool explicitMode = false;
    if (options.mode >= 0) {
        mode = mode_t(options.mode) & 07777;
        explicitMode = true;
    } else {
        // Without a requested mode the bits of the file being replaced are kept. If stat fails,
        // mode stays 0666 and open takes the umask off it.
        struct stat st {};
        if (::stat(target.constData(), &st) == 0) {
            mode = st.st_mode & 07777;
            explicitMode = true;
        }
    }

    // What interrupted saves and copies left behind goes; the temporary file
    // is created afresh, never through a link planted in its place.
    RemoveLeftoverTempFiles(fileName);
    Fd out;
    // With a known mode the file starts with the owner's bits at most: for 0644 it is created as
    // 0600 and widened by fchmod below, which the umask does not affect. O_EXCL makes the open
    // fail while another save's temporary file is still there.
    out.fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    explicitMode ? (mode & 0600) : mode);
    if (out.fd < 0)
        RaiseWrite(fileName, errno);
    // Held until the rename, so a load or save elsewhere leaves the file alone.
    ::flock(out.fd, LOCK_EX);
    // An error or an exception from stepHook in here removes the temporary file and leaves the
    // target untouched.
    try {
        if (explicitMode && ::fchmod(out.fd, mode) != 0)
            RaiseWrite(fileName, errno);
        if (options.stepHook)
            options.stepHook(TSaveStep::TempOpened);
        if (!os::WriteAll(out.fd, data.constData(), size_t(data.size())))
            RaiseWrite(fileName, errno);
        if (options.stepHook)
            options.stepHook(TSaveStep::TempWritten);
        // Must come before the rename: otherwise a power loss could leave the new name on a file
        // whose data never reached the disk.
        if (::fsync(out.fd) != 0)
            RaiseWrite(fileName, errno);
        if (options.stepHook)
            options.stepHook(TSaveStep::TempSynced);
        if (::rename(temp.constData(), target.constData()) != 0)
            RaiseWrite(fileName, errno);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    // Makes the rename itself last. It stands outside the try because the temporary name is gone
    // by now; an exception from the hook below leaves the new file in place.
    os::SyncFolderOf(target);
    if (options.stepHook)
        options.stepHook(TSaveStep::Renamed);
}

QByteArray ReadSettingsFile(const QString& fileName)
{
    const QByteArray path = Native(fileName);
    // Only a regular file is read, and the open never waits: a FIFO without
    // a writer, a device, a socket or a folder is refused as missing.
    Fd in;
    in.fd = os::OpenRegularFile(path);
    if (in.fd < 0)
        throw EStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SysErrorMessageText(-in.fd)));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        throw EStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SysErrorMessageText(errno)));
    // Checked before reserve, so an oversized file costs no memory. The loop checks again, since
    // the file can grow while it is read.
    if (st.st_size > kMaxSettingsFileSize)
        throw EStreamError(QStringLiteral("File \"%1\" is too large (%2 bytes).").arg(fileName).arg(qlonglong(st.st_size)));
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR)
                continue;
            throw EStreamError(QStringLiteral("Stream read error \"%1\". %2").arg(fileName, SysErrorMessageText(errno)));
        }
        if (n == 0)
            break;
        if (data.size() + n > kMaxSettingsFileSize)
            throw EStreamError(QStringLiteral("File \"%1\" is too large.").arg(fileName));
        data.append(buf, n);
    }
    return data;
}


void BackupFile(const QString& fileName)
{
    const QString backup = BackupFileName(fileName);
    // Returns 0 or an errno value. A failure is only shown, because the save before it has already
    // succeeded.
    const int err = os::CopyFileAtomically(fileName, backup);
    if (err != 0)
        SettingsMessageBox(QStringLiteral("Copy failed: %1 (%2)").arg(backup, SysErrorMessageText(err)), QString(),
                           MB_ICONERROR);
}

void RemoveLeftoverTempFiles(const QString& fileName)
{
    os::RemoveUnlessLocked(Native(fileName) + ".tmp");
    os::RemoveLeftoverCopies(fileName);
    os::RemoveLeftoverCopies(BackupFileName(fileName));
}

void RestoreFromBackup(const QString& fileName, bool raiseErrors)
{
    RemoveLeftoverTempFiles(fileName);
    // An empty file, a missing one and one that cannot be opened for another reason, such as
    // EACCES, ask for a restore. The inner block closes the descriptor before the copy replaces
    // the file.
    bool needsRestore = false;
    {
        const QByteArray path = Native(fileName);
        Fd in;
        in.fd = os::OpenRegularFile(path);
        struct stat st {};
        if (in.fd >= 0)
            needsRestore = ::fstat(in.fd, &st) == 0 && st.st_size == 0;
        else if (in.fd == -ENOENT)
            // Missing, or there but no regular file (a folder, a FIFO, a
            // device): only a missing one is restored; the load reports the
            // other as unreadable.
            needsRestore = ::stat(path.constData(), &st) != 0;
        else
            needsRestore = true;
    }
    if (!needsRestore)
        return;
    const QString backup = BackupFileName(fileName);
    // Without a backup nothing is raised or shown here; the load that follows meets the missing or
    // empty file itself.
    if (!QFile::exists(backup))
        return;
    const int err = os::CopyFileAtomically(backup, fileName);
    // Success and the errors listed with it end quietly; any other code, for example ENOSPC, is
    // reported below.
    switch (err) {
    case 0:
    case EIO:
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return;
    default:
        break;
    }
    const QString reason = SysErrorMessageText(err);
    if (raiseErrors)
        throw EWriteError(QStringLiteral("Cannot restore \"%1\" from \"%2\". %3").arg(fileName, backup, reason));
    SettingsMessageBox(QStringLiteral("Unable to load file %1 (%2). Failed to restore file from backup. Loading default settings.")
                           .arg(fileName, reason),
                       QStringLiteral("Error"), MB_ICONERROR);
}

} // namespace kelvoro
