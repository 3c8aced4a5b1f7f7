/*
 * Keeps an encoder's output reachable through a second hard link, so the data outlives a removal
 * of the first name. A background thread retries the link until the file exists, time runs out or
 * finishing begins. The link's device and inode numbers then serve to find child processes that
 * still hold the file, by a scan of /proc. Finishing stops the linking first, then restores a
 * missing name, then drops the hidden one. Copies and the thread share one locked state.
 */
#include "recorder/recording/kept_output.h"

#include "core/base/paths.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvoro {

QString KeepLinkName(const QString& file, int n)
{
    return FolderPart(file) + QLatin1Char('.') + FileNamePart(file) + (n ? QStringLiteral(".%1").arg(n) : QString())
        + QStringLiteral(".keep");
}

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// The parent pid in /proc/<pid>/stat (the field after the command name).
pid_t ParentOf(const char* pid)
{
    // The command name stands in parentheses and may itself hold blanks or ")", so parsing starts
    // after the last one: "12 (a) b) S 7" gives state S and parent 7. A process that has ended
    // meanwhile gives -1, which matches no pid.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char buf[512];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    int ppid = -1;
    if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return pid_t(ppid);
}

bool HasFileOpen(const char* pid, dev_t dev, ino_t ino)
{
    const std::string dirPath = std::string("/proc/") + pid + "/fd";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st { };
        // stat follows the descriptor's link to the open file itself, so a match is found even
        // after the file's own name was removed.
        if (::stat((dirPath + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

// Owned jointly by the copies and the linking thread, so it outlives the KeptOutput that started
// the thread. The file name is set before anything shares the state and is then read without the
// lock.
struct KeptOutput::State {
    std::mutex lock;
    QString file;
    QString link; // guarded by lock
    bool linked = false; // guarded by lock
    bool finished = false; // guarded by lock: no link is made any more
    // Meaningful only while linked; the hidden name keeps the inode in use, so its number cannot
    // pass to another file meanwhile.
    dev_t dev = 0;
    ino_t ino = 0;

    // With lock held.
    bool TryLinkLocked()
    {
        // A repeated call after success returns true and makes no second link.
        if (linked || finished || file.isEmpty())
            return linked;
        const QByteArray native = Native(file);
        struct stat st { };
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        // A hidden name left by an earlier run may still hold its own data:
        // pick another one rather than touch it.
        for (int n = 0; n < kKeepLinkNames; ++n) {
            const QString candidate = KeepLinkName(file, n);
            if (::link(native.constData(), Native(candidate).constData()) == 0) {
                link = candidate;
                linked = true;
                dev = st.st_dev;
                ino = st.st_ino;
                return true;
            }
            // Only a taken name is worth another number; other errors end this try, and the
            // linking thread starts over 10 ms later.
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
};

KeptOutput::KeptOutput(const QString& fileName)
    : s_(std::make_shared<State>())
{
    s_->file = fileName;
}

void KeptOutput::StartLinking(int timeoutMs)
{
    if (!s_)
        return;
    std::thread([s = s_, timeoutMs] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                // Held for one try only and released before the sleep, so other callers wait no
                // longer than that.
                std::lock_guard g(s->lock);
                if (s->finished || s->TryLinkLocked())
                    return;
            }
            if (std::chrono::steady_clock::now() >= end)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}

bool KeptOutput::TryLink()
{
    if (!s_)
        return false;
    std::lock_guard g(s_->lock);
    return s_->TryLinkLocked();
}

bool KeptOutput::Linked() const
{
    if (!s_)
        return false;
    std::lock_guard g(s_->lock);
    return s_->linked;
}

bool KeptOutput::OpenByChild() const
{
    dev_t dev;
    ino_t ino;
    {
        if (!s_)
            return false;
        // The identity is copied under the lock and the slow scan of /proc runs without it.
        std::lock_guard g(s_->lock);
        if (!s_->linked)
            return false;
        dev = s_->dev;
        ino = s_->ino;
    }
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool open = false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (ParentOf(e->d_name) == self && HasFileOpen(e->d_name, dev, ino)) {
            open = true;
            break;
        }
    }
    ::closedir(proc);
    return open;
}

bool KeptOutput::WaitClosedByChildren(int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so even a zero time-out gets one look; a file without a
        // hidden name counts as closed.
        if (!OpenByChild())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool KeptOutput::RestoreIfMissing()
{
    if (!s_)
        return false;
    std::lock_guard g(s_->lock);
    if (!s_->linked)
        return false;
    struct stat st { };
    const QByteArray file = Native(s_->file);
    // Only a name that is surely absent is restored; lstat counts even a dangling symbolic link as
    // present.
    if (::lstat(file.constData(), &st) == 0 || errno != ENOENT)
        return false;
    // link fails when the name has reappeared since the check, so a new file is not replaced.
    return ::link(Native(s_->link).constData(), file.constData()) == 0;
}

bool KeptOutput::Finish()
{
    if (!s_)
        return false;
    {
        std::lock_guard g(s_->lock);
        // Set under the lock before anything else: a try in progress completes first and its link
        // is removed below, while a later one sees the flag. Without it the thread could leave a
        // hidden name behind.
        s_->finished = true;
    }
    const bool restored = RestoreIfMissing();
    std::lock_guard g(s_->lock);
    if (s_->linked)
        ::unlink(Native(s_->link).constData());
    s_->linked = false;
    return restored;
}

} // namespace kelvoro
