/*
 * Helpers for tests that have to look at the system from outside the code under test: files, this
 * process's threads, other processes, local sockets and the environment. The thread and process
 * checks read Linux's /proc, so they see what the kernel reports. WaitUntil runs the calling
 * thread's Qt events between checks, while LocalListener and ScopedEnv undo in their destructors
 * what they set up.
 */
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelvoro::test {

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool WriteFileBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

int CountThreadsNamed(const QByteArray& start)
{
    int n = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(start))
            ++n;
    }
    return n;
}

QString Utf16Text(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return {};
    // Skips the two bytes of the mark without looking at them; an odd last byte is dropped, so 7
    // bytes give (7 - 2) / 2 = 2 units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

QStringList ReadUtf16Lines(const QString& path)
{
    QStringList lines = Utf16Text(ReadFileBytes(path)).split(QStringLiteral("\r\n"));
    // The piece after the last CR LF is either empty or an unfinished line. An unreadable file
    // splits into one empty string, so removing it leaves an empty list.
    lines.removeLast();
    return lines;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // One more check at the deadline, so a condition met during the last round still counts.
        if (t.elapsed() >= timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool ProcessRunning(long pid)
{
    const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name stands in parentheses and may itself hold ')', so the last one counts: in "12 (a)b)
    // Z" it is at index 7 and the state at 9.
    const int close = stat.lastIndexOf(')');
    return pid > 0 && close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

LocalListener::LocalListener(const std::string& address, int backlog)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, address.data(), address.size());
    // An abstract name is exactly the bytes counted here; a file path also counts its ending zero,
    // which the zeroed addr supplies.
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (address[0] == '@') {
        addr.sun_path[0] = '\0';
    } else {
        path_ = address;
        len += 1;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd_, backlog) != 0)) {
        ::close(fd_);
        fd_ = -1;
        // With no path kept, Stop cannot unlink a file that belongs to another socket when bind
        // failed.
        path_.clear();
    }
}

LocalListener::~LocalListener()
{
    Stop();
}

void LocalListener::Stop()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
{
    // Copied before the change, since setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace kelvoro::test
