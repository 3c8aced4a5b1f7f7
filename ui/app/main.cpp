// Kelvoro: the broadcast logger's main program.
//
// The start is one ordered list of calls and the end the same list backwards;
// nothing with side effects runs in a static initialiser.
#include "core/base/paths.h"
#include "core/gui/message_box_widget.h"
#include "core/gui/window_utils.h"
#include "core/log/log_route.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/shared_settings.h"
#include "core/threads/main_thread.h"
#include "playout/engine/engine_messages.h"
#include "playout/playout_units.h"
#include "recorder/data_module.h"
#include "recorder/startup_guards.h"
#include "recorder/watchdog_client.h"
#include "tags/library/tagger.h"
#include "tags/manager/tag_manager.h"
#include "ui/app/crash_handlers.h"
#include "ui/app/playout_links.h"
#include "ui/app/termination_signals.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/archive_browser.h"
#include "ui/dialogs/prelisten_window.h"
#include "ui/dialogs/scheduler_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/main_window/main_form.h"
#include "ui/main_window/recorder_start.h"
#include "ui/update/check_update_dialog.h"
#include "ui/update/setup_download.h"
#include "ui/update/update_check.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace kelvoro;

namespace {

// The windows the main window opens. An entry left empty is a window this
// build does not have: its commands say so.
TMainFormDialogs Dialogs()
{
    TMainFormDialogs d;
    d.Settings = [](QWidget* parent) { ShowSettingsDialog(parent); };
    d.Scheduler = [](QWidget* parent) { ShowSchedulerDialog(parent); };
    d.Archive = [](QWidget* parent) { ShowArchiveBrowser(parent); };
    d.Prelisten = [](QWidget* parent) { ShowPrelistenWindow(parent); };
    d.FocusPrelisten = [] { TPrelistenFrm::Focus(); };
    d.TranslateChildWindows = [] {
        if (TSchedulerFrm* scheduler = SchedulerFrm())
            scheduler->Translate();
        if (TArchiveFrm* archive = ArchiveFrm())
            archive->Translate();
    };
    d.About = [](QWidget*) { ShowAbout(); };
    d.CheckForUpdates = [](QWidget* parent, std::function<void()> closeProgram) {
        OpenCheckUpdateWindow(parent, closeProgram);
    };
    d.SilentUpdateCheck = [](std::function<void(const QString&, const QString&)> done) {
        CheckLatestSilent(QString::fromLatin1(kKelvoroSoftware), [done](TCheckLatestThrd*) {
            const TUpdateCheckResult result = GetUpdateCheckResult();
            done(result.InstalledVer, result.LatestVer);
        });
    };
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    // An update check or a stream's connect thread may still be in OpenSSL
    // when the program exits: its state stays until the process is gone
    // instead of being freed by an exit handler under their feet.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // The application object first: the refusal box and the event loop need it.
    TKelvoroApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvoro"));
    QApplication::setQuitOnLastWindowClosed(false);
    InstallWidgetMessageBox();
    InstallLogRoute();

    // A termination signal closes the main window as Exit does, without the
    // question; before the window exists it just ends the event loop.
    TTerminationSignals terminationSignals([](int) {
        if (auto* form = qobject_cast<TMainForm*>(MainForm()))
            form->CloseProgram();
        else
            QCoreApplication::exit(0);
    });

    // Settings: the shared ones, then the recorder's (data folder, language).
    InitSharedSettings();
    InitRecorderSettings();
    InitAudioStartup();

    int rc = 0;
    if (!CheckSingleInstance()) {
        std::fprintf(stderr, "Kelvoro is already running.\n");
    } else {
        TheWatchdogClient().Listen();
        InstallCrashHandlers(DataFolder, JoinPath(DataFolder, QStringLiteral("Log.txt")),
                             TCrashHooks{
                                 [] { return TheWatchdogClient().GuardRunning(); },
                                 [](int value) { SetWatchdogPingReply(value); },
                                 [](const QString& line) { LogFromAnyThread(line); },
                             });
        ResolveDefaultLoopback();
        QApplication::setApplicationDisplayName(QStringLiteral("Kelvoro"));

        // The long-lived objects: the data module, then the main window.
        auto dataModule = std::make_unique<TdmMain>();
        // Recording first: a program started again after a crash or a kill
        // records again before its window and what only the windows need
        // are made and loaded (the window shows what was started).
        StartRecorderFirst();

        // The tag library: loaded at every start; a missing one is reported once.
        InitTagger();
        // The tag manager's lock and container names. The recorder keeps no track
        // database: dmSQLite stays empty and the storage selector unset.
        InitTagManager();
        // The playout units: their globals, and what their playlists read track
        // information (the tag manager) and measure lengths with.
        InitPlayoutUnits();
        // What the tag manager asks of the playout units (which entries are no
        // files, where storage failures are reported) and what the playlists
        // read track information and measure lengths with.
        LinkTagManagerAndPlayout();
        // The engines' message thread: it sleeps for the whole run unless an
        // engine plays.
        InitEngineUnit();

        auto mainForm = std::make_unique<TMainForm>(Dialogs());
        // The program ends with its main window, not with its last window:
        // the tray icon and hidden windows must not end it.
        QObject::connect(mainForm.get(), &TMainForm::Closed, &app, [] { QCoreApplication::exit(0); });
        // The end of the desktop session closes the program like a signal.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, mainForm.get(), [&mainForm](QSessionManager&) {
            mainForm->CloseProgram();
        });
        mainForm->show();

        rc = app.exec();

        // Exit left a source that does not answer open: what it must save is
        // saved, and the teardown below would wait for the source with no
        // end, so the program ends here.
        if (mainForm->SourceLeftOpen()) {
            mainForm->EndLog();
            TheWatchdogClient().CloseListener();
            ReleaseSingleInstance();
            std::fflush(nullptr);
            std::_Exit(rc);
        }

        // Backwards: the window (program log, liveness socket), the data module.
        mainForm.reset();
        dataModule.reset();
        ReleaseSingleInstance();
    }
    FreeEngineUnit();
    FreePlayoutUnits();
    FreeTagManager();
    FreeTagger();
    FreeRecorderSettings();
    FreeSharedSettings();
    ReleaseMainThreadQueue();
    return rc;
}
