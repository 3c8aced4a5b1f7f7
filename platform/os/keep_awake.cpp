/*
 * Takes a sleep and idle lock from logind with a blocking D-Bus call and keeps it while one
 * descriptor stays open. Acquire stores a duplicate of the descriptor in the reply; Release, which
 * the destructor also calls, closes it and so ends the lock. FFd is -1 while nothing is held.
 */
#include "platform/os/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace kelvoro::os {

SleepInhibitor::~SleepInhibitor() { Release(); }

bool SleepInhibitor::Acquire(const QString& who, const QString& why)
{
    if (FFd >= 0)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        FError = QStringLiteral("the system D-Bus is not available (%1)").arg(bus.lastError().message());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    // Blocks the calling thread for up to 5000 ms while logind answers.
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        FError = QStringLiteral("logind refused the sleep inhibitor (%1)").arg(reply.error().message());
        return false;
    }
    // The reply's descriptor closes with the reply; keep our own copy.
    const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        FError = QStringLiteral("cannot keep the sleep inhibitor's descriptor");
        return false;
    }
    FFd = fd;
    // Drops the text of an earlier failed attempt, so it does not outlast this success.
    FError.clear();
    return true;
}

void SleepInhibitor::Release()
{
    if (FFd >= 0) {
        ::close(FFd);
        // Without this a second Release, or the destructor, would close a number that may belong
        // to another file by then.
        FFd = -1;
    }
}

} // namespace kelvoro::os
