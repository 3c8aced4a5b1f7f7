#include "recorder/recording/kept_output.h"

#include "core/base/paths.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvoro {

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// The parent pid in /proc/<pid>/stat (the field after the command name).
pid_t ParentOf(const char* pid)
{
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
        struct stat st {};
        if (::stat((dirPath + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

bool KeptOutput::TryLink()
{
    if (linked_ || file_.isEmpty())
        return linked_;
    const QByteArray file = Native(file_);
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const QString folder = FolderPart(file_);
    const QString name = FileNamePart(file_);
    // A hidden name left by an earlier run may still hold its own data: pick
    // another one rather than touch it.
    for (int n = 0; n < 100; ++n) {
        const QString link = folder + QLatin1Char('.') + name + (n ? QStringLiteral(".%1").arg(n) : QString()) +
                             QStringLiteral(".keep");
        if (::link(file.constData(), Native(link).constData()) == 0) {
            link_ = link;
            linked_ = true;
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool KeptOutput::OpenByChild() const
{
    if (!linked_)
        return false;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool open = false;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (ParentOf(e->d_name) == self && HasFileOpen(e->d_name, dev_, ino_)) {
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
        if (!OpenByChild())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool KeptOutput::RestoreIfMissing()
{
    if (!linked_)
        return false;
    struct stat st {};
    const QByteArray file = Native(file_);
    if (::lstat(file.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::link(Native(link_).constData(), file.constData()) == 0;
}

bool KeptOutput::Finish()
{
    if (!linked_)
        return false;
    const bool restored = RestoreIfMissing();
    ::unlink(Native(link_).constData());
    linked_ = false;
    return restored;
}

} // namespace kelvoro
