/*
 * Replaces a running program by a fresh start of the same executable, with a setup run in between
 * when asked. RunRestartMode waits for the old process, calls RunSetup in the reinstall mode and
 * then spawns the program, whether or not the setup could be started. RunSetup loads the file into
 * a SealedFile, verifies that copy and hands its path to StartElevated. A setup or program that
 * cannot be started is reported in a message box, and the exit code is 0 on every path.
 */
#include "guard/restart_modes.h"

#include "guard/setup_check.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "platform/os/process.h"
#include "platform/os/setup_signature.h"
#include "platform/os/watchdog_socket.h"

#include <QFileInfo>

#include <signal.h>

namespace kelvoro::guard {

namespace {

void SetWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// Starts the sealed setup with administrator rights: through the elevation
// program, or directly when the guard already has them.
bool StartElevated(const SealedFile& setup, const QStringList& args, const GuardContext& ctx, os::ChildProcess& child)
{
    const QString path = QString::fromStdString(setup.ExecPath());
    if (ctx.elevate)
        return RunElevated(nullptr, path, args, &child);
    std::vector<std::string> argv{setup.ExecPath()};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    os::SpawnOptions options;
    options.searchPath = false;
    return os::Spawn(argv, options, child) == 0;
}

} // namespace

bool RunSetup(const std::string& dataFolder, const std::string& exePath, const GuardContext& ctx, QString* why)
{
    const QString folder = QString::fromStdString(dataFolder);
    if (!QFileInfo(folder).isAbsolute()) {
        SetWhy(why, QStringLiteral("No data folder was given."));
        return false;
    }
    const QString installer = WithTrailingSeparator(folder) + QString::fromLatin1(os::kSetupRelativePath);
    const QString programFolder = WithoutTrailingSeparator(QFileInfo(QString::fromStdString(exePath)).absolutePath());

    SealedFile setup;
    // Load returns a negative errno, so the sign is turned for the message.
    if (const int rc = setup.Load(installer.toStdString()); rc != 0) {
        SetWhy(why, QStringLiteral("The setup \"%1\" cannot be read.\n%2").arg(installer, SysErrorMessageText(-rc)));
        return false;
    }
    // The bytes checked here are the ones StartElevated executes, so a change to the downloaded
    // file after Load has no effect on what runs.
    if (!os::VerifySetupSignature(setup.Data(), setup.Size(), installer + QString::fromLatin1(os::kSetupSignatureSuffix),
                              JoinPath(programFolder, QString::fromLatin1(os::kUpdateKeyFileName)), why))
        return false;

    os::ChildProcess child;
    const QStringList args{QStringLiteral("/SILENT"), QStringLiteral("/DIR=") + programFolder};
    if (!StartElevated(setup, args, ctx, child)) {
        // An empty reason makes RunRestartMode show only its general text.
        SetWhy(why, QString());
        return false;
    }
    // The wait is limited to setupWaitMs, by default 360000 ms or six minutes. The result is true
    // however it ends, since it tells that the setup was started, not that it succeeded.
    if (child.Wait(ctx.timings.setupWaitMs) != 0)
        child.Detach();
    return true;
}

int RunRestartMode(const std::vector<std::string>& args, const GuardContext& ctx)
{
    const std::string mode = os::ArgumentAt(args, 1);
    const std::string exe = os::ArgumentAt(args, 3);

    // Only the program itself is waited for or ended: a pid ≤ 1, a process of
    // another user or of another executable counts as already gone.
    os::ForeignProcess old;
    old.Open(os::ParseDecimal(os::ArgumentAt(args, 2), 1), exe);
    if (old.Valid()) {
        if (mode == os::kRestartSwitch) {
            // SIGKILL comes only after the grace time, 2000 ms by default, and the second wait
            // only if the signal could be sent.
            if (old.WaitExit(ctx.timings.restartGraceMs) != 0 && old.Signal(SIGKILL) == 0)
                old.WaitExit(ctx.timings.restartExitWaitMs);
        } else {
            old.WaitExit(ctx.timings.restartExitWaitMs);
        }
    }
    ctx.sleep(ctx.timings.afterExitMs);

    if (mode == os::kRestartReinstallSwitch) {
        QString why;
        if (!RunSetup(os::ArgumentAt(args, 4), exe, ctx, &why)) {
            QString text = QStringLiteral("Unable to start installer.");
            if (!why.isEmpty())
                text += QStringLiteral("\n\n") + why;
            MyMessageBox(text, QStringLiteral("Update"), MB_ICONERROR);
        }
    }

    // The old program may still be closing after all this; a new one
    // started now would find it running and refuse to start.
    if (old.Valid())
        old.WaitExit(ctx.timings.restartExitWaitMs);
    // Tested after the waits and the setup, because these can take minutes in which the user may
    // log out.
    if (!ctx.session.Alive())
        return 0;

    os::SpawnOptions options;
    options.searchPath = false;
    options.newSession = true;  // as the watched program's restart does
    os::ChildProcess child;
    if (const int rc = os::Spawn({exe}, options, child); rc != 0) {
        MyMessageBox(QStringLiteral("Unable to restart %1 (%2)").arg(QString::fromStdString(exe), SysErrorMessageText(-rc)),
                     QStringLiteral("Error"), MB_ICONERROR);
        return 0;
    }
    child.Detach();
    return 0;
}

} // namespace kelvoro::guard
