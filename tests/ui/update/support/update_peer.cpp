// kelvoro_update_peer: takes Kelvoro's place in the end-to-end test of the
// install hand-over (the real main window calls the same entry points). It
// starts its watchdog as Kelvoro does, downloads the update through the real
// download window, clicks Install and answers Yes, and hands over through the
// real watchdog client to the real Kelvoro_guard.
//
// Environment:
//   KV_UPDATE_JOURNAL   the journal (lines appended, fields separated by tabs)
//   KV_UPDATE_DATA      the data folder
//   KV_UPDATE_BASE      where the setup is downloaded from
//   KV_UPDATE_CA        the test CA
//   KV_UPDATE_SWAP      a file copied over the downloaded setup once it has
//                       been handed over (someone swapping it under the guard)
// The first run on a data folder installs; later runs (started again by the
// guard) only start and wait.
// Journal lines: start <pid> <version> | guard <pid> <guard pid> |
//   box <pid> <caption> <text> | close <pid> | exit <pid> <guard running>
#include "core/base/message_box.h"
#include "core/settings/data_folders.h"
#include "core/threads/main_thread.h"
#include "platform/os/file_io.h"
#include "platform/os/watchdog_socket.h"
#include "recorder/watchdog_client.h"
#include "ui/update/download_update_dialog.h"
#include "ui/update/update_servers.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

using namespace kelvoro;

namespace {

int g_journal = -1;

void Journal(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    os::WriteAll(g_journal, bytes.constData(), size_t(bytes.size()));
}

QString Pid()
{
    return QString::number(::getpid());
}

QString Env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Yes to the install question, No to anything else (a failed download asks
// whether to open the web site). Every box is journalled.
int AnswerBox(const QString& text, const QString& caption, int)
{
    Journal(QStringLiteral("box\t%1\t%2\t%3").arg(Pid(), caption, QString(text).replace('\n', ' ')));
    return caption == QLatin1String("Update") ? IDYES : IDNO;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    g_journal = ::open(qgetenv("KV_UPDATE_JOURNAL").constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_journal < 0)
        return 2;
    SetMessageBoxPresenter(&AnswerBox);
    InitProgramFolder();
    DataFolder = Env("KV_UPDATE_DATA");
    QFile version(ProgramFolder + QStringLiteral("version.txt"));
    version.open(QIODevice::ReadOnly);
    Journal(QStringLiteral("start\t%1\t%2").arg(Pid(), QString::fromUtf8(version.readAll()).trimmed()));

    QMainWindow main;
    main.show();
    TheWatchdogClient().Listen();
    TheWatchdogClient().Start(os::ProgramArguments(), true, ProgramFolder);
    Journal(QStringLiteral("guard\t%1\t%2").arg(Pid()).arg(TheWatchdogClient().GuardProcessId()));

    QFile once(DataFolder + QStringLiteral("installed-once"));
    if (!once.exists() && once.open(QIODevice::WriteOnly)) {
        once.close();
        TUpdateServers servers = UpdateServers();
        servers.DownloadBase = Env("KV_UPDATE_BASE");
        servers.ExtraCAFile = Env("KV_UPDATE_CA");
        SetUpdateServers(servers);
        QTimer::singleShot(0, [&] {
            TDownloadUpdateFrm window;
            window.Software = QStringLiteral("kv");
            window.UsrDir = DataFolder;
            window.HandOverCb = [](const QString& programFolder, const QString& dataFolder) {
                const QString error = HandOverToGuard(programFolder, dataFolder);
                const QString swap = Env("KV_UPDATE_SWAP");
                if (error.isEmpty() && !swap.isEmpty()) {
                    QFile::remove(dataFolder + QStringLiteral("Temp/Kelvoro_setup"));
                    QFile::copy(swap, dataFolder + QStringLiteral("Temp/Kelvoro_setup"));
                }
                return error;
            };
            window.CloseProgramCb = [] {
                Journal(QStringLiteral("close\t") + Pid());
                QCoreApplication::quit();
            };
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &window, [&] {
                if (window.btInstall->isEnabled()) {
                    poll.stop();
                    window.btInstall->click();
                }
            });
            poll.start(50);
            window.exec();
        });
    }
    const int rc = app.exec();
    Journal(QStringLiteral("exit\t%1\t%2").arg(Pid()).arg(TheWatchdogClient().GuardRunning() ? 1 : 0));
    TheWatchdogClient().Stop();
    TheWatchdogClient().CloseListener();
    ReleaseMainThreadQueue();
    return rc;
}
