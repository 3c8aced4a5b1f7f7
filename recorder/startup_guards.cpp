#include "recorder/startup_guards.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/settings/data_folders.h"
#include "core/settings/device_lookup.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/config.h"
#include "platform/audio/wasapi.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelvoro {

namespace {
int g_lockFd = -1;
} // namespace

bool CheckSingleInstance()
{
    if (g_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(JoinPath(DataFolder, QStringLiteral("~tmp")));
    // The file stays; the lock is what counts, and the kernel drops it with
    // the process, so a crashed copy never blocks the next start.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // no lock file possible: run without it
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK)
            return true;
        MyMessageBox(QStringLiteral("Kelvoro is already running."), QStringLiteral("Kelvoro"), MB_ICONINFORMATION);
        return false;
    }
    g_lockFd = fd;
    return true;
}

void ReleaseSingleInstance()
{
    if (g_lockFd >= 0)
        ::close(g_lockFd);
    g_lockFd = -1;
}

void ResolveDefaultLoopback()
{
    if (!Settings || Settings->DevType != 1 || Settings->DevID != QLatin1String(":defloopback"))
        return;
    audio::WasapiDeviceInfo loop;
    const int index = FindDefaultLoopback();
    if (index >= 0 && audio::WasapiGetDeviceInfo(index, &loop)) {
        Settings->DevID = QString::fromStdString(loop.id);
        Settings->DevName = QString::fromStdString(loop.name);
    }
}

void InitAudioStartup()
{
    audio::FxGetVersion();
    audio::SetConfig(audio::CONFIG_DEV_DEFAULT, 1);
}

} // namespace kelvoro
