// The main window's commands: its buttons and menus, the tray icon, the
// Language and Style menus, translation and the style switch.
#include "ui/main_window/main_form.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/application_tag.h"
#include "recorder/data_module.h"
#include "recorder/encoding/encoder_command.h"
#include "ui/controls/screen_reader.h"
#include "ui/controls/static_text.h"
#include "ui/dialogs/web_site.h"
#include "ui/main_window/main_form_icons.h"
#include "ui/main_window/menu_contents.h"
#include "ui/main_window/recorder_start.h"
#include "ui/main_window/taskbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QUrl>

#include <optional>

namespace kelvoro {

namespace {

// The parent owns the action, so no caller deletes it. An empty key sequence leaves the action
// without a shortcut.
QAction* MakeAction(QObject* parent, const char* name, const QString& text, const QKeySequence& keys = {})
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QLatin1String(name));
    if (!keys.isEmpty())
        a->setShortcut(keys);
    return a;
}

QMenu* MakeMenu(QWidget* parent, const char* name, const QString& title)
{
    auto* m = new QMenu(title, parent);
    m->setObjectName(QLatin1String(name));
    return m;
}

// The style sheets switched to during this run, by style name (letter case
// ignored): a style chosen again is not read again.
QHash<QString, QString>& RegisteredStyles()
{
    static QHash<QString, QString> styles;
    return styles;
}

void Log_(const QString& line)
{
    if (Log)
        Log->Add(line);
    else
        LogFromAnyThread(line);
}

} // namespace

// Creates the objects, adds them in display order, then connects them. It has to run before the
// methods here that use these pointers, such as BuildTrayMenu, ApplyTaskbarMode and Translate.
// Style1, mLangList and TrayMenu leave here without items.
void TMainForm::CreateMenus()
{
    KVMenuMain = MakeMenu(this, "KVMenuMain", QStringLiteral("Kelvoro"));
    Settings2 = MakeAction(this, "Settings2", QStringLiteral("Settings..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    Opensettingsfolder1 = MakeAction(this, "Opensettingsfolder1", QStringLiteral("Open settings folder"));
    Archive1 = MakeAction(this, "Archive1", QStringLiteral("Archive"));
    Scheduler1 = MakeAction(this, "Scheduler1", QStringLiteral("Scheduler"), QKeySequence(Qt::CTRL | Qt::Key_S));
    Style1 = MakeMenu(this, "Style1", QStringLiteral("Style"));
    mLangList = MakeMenu(this, "mLangList", QStringLiteral("Language"));
    miAccessibility = MakeAction(this, "miAccessibility", QStringLiteral("Accessibility (Screen Reader)"),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    miAccessibility->setCheckable(true);
    Exit1 = MakeAction(this, "Exit1", QStringLiteral("Exit"));

    KVMenuMain->addAction(Settings2);
    KVMenuMain->addAction(Opensettingsfolder1);
    KVMenuMain->addSeparator()->setObjectName(QStringLiteral("N4"));
    KVMenuMain->addAction(Archive1);
    KVMenuMain->addAction(Scheduler1);
    KVMenuMain->addSeparator()->setObjectName(QStringLiteral("N5"));
    KVMenuMain->addMenu(Style1);
    KVMenuMain->addMenu(mLangList);
    KVMenuMain->addSeparator()->setObjectName(QStringLiteral("N7"));
    KVMenuMain->addAction(miAccessibility);
    KVMenuMain->addSeparator()->setObjectName(QStringLiteral("N3"));
    KVMenuMain->addAction(Exit1);

    Help1 = MakeMenu(this, "Help1", QStringLiteral("Help"));
    Contents1 = MakeAction(this, "Contents1", QStringLiteral("Contents"), QKeySequence(Qt::Key_F1));
    QuickStart1 = MakeAction(this, "QuickStart1", QStringLiteral("Quick Start"));
    CustomerArea1 = MakeAction(this, "CustomerArea1", QStringLiteral("Customer Area"));
    CommunityForums1 = MakeAction(this, "CommunityForums1", QStringLiteral("Community Forums"));
    Support1 = MakeAction(this, "Support1", QStringLiteral("Support"));
    CheckforUpdates1 = MakeAction(this, "CheckforUpdates1", QStringLiteral("Check for Updates"));
    Automaticallycheckforupdates1 =
        MakeAction(this, "Automaticallycheckforupdates1", QStringLiteral("Automatically check for updates"));
    Automaticallycheckforupdates1->setCheckable(true);
    VisitWebSite = MakeAction(this, "VisitWebSite", QStringLiteral("Visit Web site"));
    VisitWebSite->setVisible(false);
    About1 = MakeAction(this, "About1", QStringLiteral("About..."), QKeySequence(Qt::CTRL | Qt::Key_F1));

    Help1->addAction(Contents1);
    Help1->addAction(QuickStart1);
    Help1->addSeparator()->setObjectName(QStringLiteral("N6"));
    Help1->addAction(CustomerArea1);
    Help1->addAction(CommunityForums1);
    Help1->addAction(Support1);
    Help1->addSeparator()->setObjectName(QStringLiteral("misep32"));
    Help1->addAction(CheckforUpdates1);
    Help1->addAction(Automaticallycheckforupdates1);
    Help1->addSeparator()->setObjectName(QStringLiteral("N1"));
    Help1->addAction(VisitWebSite);
    Help1->addSeparator()->setObjectName(QStringLiteral("N2"));
    Help1->addAction(About1);

    // Sits directly in the menu bar, hidden until OnUpdateCheckDone finds a newer version.
    // Automaticallycheckforupdates1Click hides it again when the checks are switched off.
    UpdateAvailable = MakeAction(this, "UpdateAvailable", QStringLiteral("\u2022 A new version is available! \u2022"));
    UpdateAvailable->setVisible(false);

    menuBar()->addMenu(KVMenuMain);
    menuBar()->addMenu(Help1);
    menuBar()->addAction(UpdateAvailable);

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayMenu = MakeMenu(this, "TrayMenu", QString());
    TrayIcon1->setContextMenu(TrayMenu);
    // The other reasons need nothing here: a Context click already opens TrayMenu through
    // setContextMenu.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            WMRestore();
    });

    // The handlers hang on triggered, which a user's choice emits but setChecked does not. Code
    // that sets a check mark, as miAccessibilityClick does after a No, therefore does not start
    // the command again.
    connect(Settings2, &QAction::triggered, this, &TMainForm::Settings2Click);
    connect(Opensettingsfolder1, &QAction::triggered, this, &TMainForm::Opensettingsfolder1Click);
    connect(Archive1, &QAction::triggered, this, &TMainForm::btArchiveClick);
    connect(Scheduler1, &QAction::triggered, this, &TMainForm::btSchedulerClick);
    connect(miAccessibility, &QAction::triggered, this, &TMainForm::miAccessibilityClick);
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    connect(Contents1, &QAction::triggered, this, &TMainForm::Contents1Click);
    connect(QuickStart1, &QAction::triggered, this, &TMainForm::QuickStart1Click);
    connect(CustomerArea1, &QAction::triggered, this, &TMainForm::CustomerArea1Click);
    connect(CommunityForums1, &QAction::triggered, this, &TMainForm::CommunityForums1Click);
    connect(Support1, &QAction::triggered, this, &TMainForm::Support1Click);
    connect(CheckforUpdates1, &QAction::triggered, this, &TMainForm::CheckforUpdates1Click);
    connect(Automaticallycheckforupdates1, &QAction::triggered, this, &TMainForm::Automaticallycheckforupdates1Click);
    connect(VisitWebSite, &QAction::triggered, this, &TMainForm::VisitWebSiteClick);
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);
    connect(UpdateAvailable, &QAction::triggered, this, &TMainForm::CheckforUpdates1Click);
}

// ---- Recording ---------------------------------------------------------------------

void TMainForm::SetAutoRecord(bool value)
{
    // FAutoRecord and the controls change first, so SetScheduleTimers runs with the new mode
    // already in place.
    ShowAutoRecord(value);
    SetScheduleTimers(value);
}

// Keeps FAutoRecord, the check box and the two buttons in step, without touching the schedule
// timers. The manual buttons show only while auto recording is off.
void TMainForm::ShowAutoRecord(bool value)
{
    FAutoRecord = value;
    {
        // Without the blocker, setChecked would emit the box's signals, and a handler connected to
        // them could run in the middle of this update.
        const QSignalBlocker blocker(chAutoRec);
        chAutoRec->setChecked(value);
    }
    btStop->setVisible(!value);
    btRec->setVisible(!value);
}

// A manual start ends auto recording: SetAutoRecord(false) clears the check box and passes false
// to the schedule timers. That happens even when dmMain is null and nothing was started.
void TMainForm::btRecClick()
{
    Log_(QStringLiteral("Manual start"));
    if (dmMain)
        dmMain->StartRecording();
    SetAutoRecord(false);
}

void TMainForm::btStopClick()
{
    Log_(QStringLiteral("Manual stop"));
    // Reset before StopRecording, so code that runs during the stop already finds -1 here.
    CurrentScheduleSlot = -1;
    if (dmMain)
        dmMain->StopRecording();
    SetAutoRecord(false);
}

void TMainForm::chAutoRecClick()
{
    // The log line comes second because it reads FAutoRecord, which SetAutoRecord sets by way of
    // ShowAutoRecord.
    SetAutoRecord(chAutoRec->isChecked());
    Log_(FAutoRecord ? QStringLiteral("Auto recording enabled") : QStringLiteral("Auto recording disabled"));
}

// ---- Other windows -----------------------------------------------------------------

void TMainForm::ShowNotAvailable(const QString& what)
{
    MyMessageBox(QStringLiteral("%1: not available in this build.").arg(what), QStringLiteral("Kelvoro"),
                 MB_ICONINFORMATION);
}

// Other windows open through the callbacks in FDialogs, which may be unset. This command and the
// similar ones below test their entry first and show a message when it is empty.
void TMainForm::btSchedulerClick()
{
    if (FDialogs.Scheduler)
        FDialogs.Scheduler(this);
    else
        ShowNotAvailable(QStringLiteral("Scheduler"));
}

void TMainForm::btArchiveClick()
{
    if (FDialogs.Archive)
        FDialogs.Archive(this);
    else
        ShowNotAvailable(QStringLiteral("Archive"));
}

void TMainForm::btPrelistenClick()
{
    if (FDialogs.Prelisten)
        FDialogs.Prelisten(this);
    else
        ShowNotAvailable(QStringLiteral("Prelisten input"));
}

void TMainForm::Settings2Click()
{
    if (!FDialogs.Settings) {
        ShowNotAvailable(QStringLiteral("Settings"));
        return;
    }
    FDialogs.Settings(this);
    SettingsApplied();
}

// Carries the current Settings over to the silence checker, the taskbar and tray, the caption and
// the labels. With dmMain null only the window is brought up to date.
void TMainForm::SettingsApplied()
{
    if (dmMain)
        dmMain->SilenceChecker.SetEnabled(Settings->UseNotifications);
    ApplyTaskbarMode();
    UpdateCaption();
    // The new encoder and source show at once, not at the next recording or
    // the next tick of the label timers.
    Label3->SetCaption(ParseEncoderCommand(Settings->curencprs).FriendlyName);
    // TmrSourceStatusTimer asks for a device's name only while FSourceName is empty. Without the
    // clear, source type 0 would keep showing the previous device.
    FSourceName.clear();
    TmrSourceStatusTimer();
    LabelsUpdateTimer();
}

void TMainForm::About1Click()
{
    if (FDialogs.About)
        FDialogs.About(this);
    else
        ShowNotAvailable(QStringLiteral("About"));
}

void TMainForm::CheckforUpdates1Click()
{
    if (FDialogs.CheckForUpdates)
        FDialogs.CheckForUpdates(this, [] { kelvoro::CloseProgram(); });
    else
        ShowNotAvailable(QStringLiteral("Check for Updates"));
}

void TMainForm::Automaticallycheckforupdates1Click()
{
    // The timer follows the check mark. Its first tick comes after the interval it has now;
    // tmrUpdateCheckerTimer then sets the regular one.
    const bool on = Automaticallycheckforupdates1->isChecked();
    if (on)
        tmrUpdateChecker.start();
    else
        tmrUpdateChecker.stop();
    if (!on && UpdateAvailable->isVisible())
        UpdateAvailable->setVisible(false);
}

// ---- Folders, help and web pages -----------------------------------------------------

void TMainForm::Opensettingsfolder1Click()
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(DataFolder)))
        Log_(QStringLiteral("Cannot open the folder %1").arg(DataFolder));
}

void TMainForm::OpenHelpPage(const QString& page)
{
    // The page of the chosen language, else the English one.
    QString file;
    // With LangDir "de" and page "index.html" this gives Lang/de/help/index.html in the program
    // folder. A LangDir that is not a plain folder name leaves file empty and does not get into a
    // path.
    if (IsPlainFolderName(Settings->LangDir))
        file = JoinPath(ProgramFolder, QStringLiteral("Lang/") + Settings->LangDir, QStringLiteral("help/") + page);
    // Covers both a rejected folder name and a language without this page. The English path is
    // used untested, so ShowHelpFile's result decides whether a failure is logged.
    if (file.isEmpty() || !QFileInfo::exists(file))
        file = JoinPath(ProgramFolder, QStringLiteral("Lang/en/help"), page);
    if (!ShowHelpFile(file))
        Log_(QStringLiteral("Cannot open the help page %1").arg(file));
}

void TMainForm::Contents1Click()
{
    OpenHelpPage(QStringLiteral("index.html"));
}

void TMainForm::QuickStart1Click()
{
    OpenHelpPage(QStringLiteral("quickstart.html"));
}

void TMainForm::CustomerArea1Click()
{
    QDesktopServices::openUrl(QUrl(WebPageUrl(QStringLiteral("customer/"))));
}

void TMainForm::CommunityForums1Click()
{
    QDesktopServices::openUrl(QUrl(WebPageUrl(QStringLiteral("forum/"))));
}

void TMainForm::Support1Click()
{
    QDesktopServices::openUrl(QUrl(WebPageUrl(QStringLiteral("enu/support.htm"))));
}

void TMainForm::VisitWebSiteClick()
{
    QDesktopServices::openUrl(QUrl(WebSiteUrl()));
}

// ---- Screen reader -------------------------------------------------------------------

void TMainForm::miAccessibilityClick()
{
    // A checkable action has switched its mark before triggered arrives, so this is the state the
    // user wants, not the mode in force.
    const bool checked = miAccessibility->isChecked();
    // Only switching on is confirmed: with the mode already on, the first test is true and the
    // question is skipped. With the mode off, a No leads to the else branch, which takes the new
    // mark away again.
    if (Settings->ScreenReaderMode
        || MyMessageBox(QStringLiteral("Enabling this option improves accessibility for screen reader software like "
                                       "Orca. Enable screen reader accessibility? "),
                        QStringLiteral("Screen reader"), MB_YESNO | MB_ICONQUESTION)
               == IDYES) {
        Settings->ScreenReaderMode = checked;
        ApplyScreenReaderMode();
    } else {
        // Declined: the check mark keeps showing the mode as it is.
        miAccessibility->setChecked(Settings->ScreenReaderMode);
    }
}

void TMainForm::ApplyScreenReaderMode()
{
    if (!Settings->ScreenReaderMode)
        return;
    // Sets this one bit atomically and keeps the tag's other bits. With the mode off, neither the
    // tag nor TAcc is touched.
    ApplicationTag.fetch_or(kScreenReaderTagBit);
    TAcc::Enable(this);
}

// ---- Taskbar and tray ---------------------------------------------------------------------

void TMainForm::ApplyTaskbarMode()
{
    // The window is reached either by its taskbar button or by the tray icon. The icon image is
    // set before show(), as a tray icon without one has nothing to display.
    ApplyTaskbarEntry(this, Settings->ShowButtonOnTaskbar);
    if (Settings->ShowButtonOnTaskbar) {
        TrayIcon1->hide();
    } else {
        TrayIcon1->setIcon(ProgramIcon());
        TrayIcon1->setToolTip(QStringLiteral("Kelvoro"));
        TrayIcon1->show();
    }
}

void TMainForm::BuildTrayMenu()
{
    // The main menu's own actions (not copies), so check marks and
    // translations stay the same in both; Language and Style stay out.
    TrayMenu->clear();
    // QMenu::clear() deletes only actions the menu itself owns. These belong to the form or to
    // KVMenuMain, so rebuilding the tray menu leaves the main menu whole.
    for (QAction* a : KVMenuMain->actions()) {
        // A submenu appears in actions() as its menuAction, so that is what gets compared.
        if (a == Style1->menuAction() || a == mLangList->menuAction())
            continue;
        TrayMenu->addAction(a);
    }
}

// ---- Translation -----------------------------------------------------------------------

void TMainForm::Translate()
{
    TranslateComponent(this, LangFileName, QStringLiteral("Main"), QStringLiteral("Caption"), false);
    // The two items take the text their buttons were just given. Copied before TranslateComponent,
    // it would still be in the previous language.
    Archive1->setText(btArchive->text());
    Scheduler1->setText(btScheduler->text());
    if (FDialogs.TranslateChildWindows)
        FDialogs.TranslateChildWindows();
    UpdateStatusIndicator();
}

void TMainForm::FillLanguageMenu(QMenu* menu)
{
    // One group serves every call, so checking a language unchecks the one before.
    if (!FLanguageGroup) {
        FLanguageGroup = new QActionGroup(this);
        FLanguageGroup->setExclusive(true);
    }
    QStringList problems;
    const QList<TLanguageMenuItem> items =
        LanguageMenuItems(JoinPath(ProgramFolder, QStringLiteral("Lang")), Settings->LangDir, &problems);
    for (const QString& p : problems)
        Log_(p);
    for (const TLanguageMenuItem& item : items) {
        // A bare ampersand in a Qt menu text would turn the next letter into a mnemonic. The
        // untouched folder name goes into the data, where Language1Click finds it.
        auto* a = new QAction(EscapeAmpersands(item.caption), this);
        a->setCheckable(true);
        a->setChecked(item.checked);
        a->setData(item.folder);
        FLanguageGroup->addAction(a);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { Language1Click(a); });
    }
}

void TMainForm::Language1Click(QAction* item)
{
    const QString folder = item->data().toString();
    // The name becomes a folder setting, so one that fails the test is dropped before anything
    // changes.
    if (!IsPlainFolderName(folder))
        return;
    Settings->LangDir = folder;
    // The order matters: Translate reads LangFileName, and LabelsUpdateTimer asks LangString for
    // words that LoadLangStrings has to have loaded by then.
    LangFileName = MakeLangFileName(folder);
    LoadLangStrings();
    Translate();
    LabelsUpdateTimer(); // the days and hours in the new language at once
    item->setChecked(true);
}

void TMainForm::FillStyleMenu(QMenu* menu)
{
    if (!FStyleGroup) {
        FStyleGroup = new QActionGroup(this);
        FStyleGroup->setExclusive(true);
    }
    FStyleFileList.clear();
    const QList<TStyleMenuItem> items = StyleMenuItems(JoinPath(ProgramFolder, QStringLiteral("Style")), Settings->StyleName);
    for (const TStyleMenuItem& item : items) {
        auto* a = new QAction(EscapeAmpersands(item.caption), this);
        a->setCheckable(true);
        a->setChecked(item.checked);
        // The size before the append is the index of the path appended next: the system style gets
        // 0 with an empty path, the first style file gets 1.
        a->setData(int(FStyleFileList.size()));
        FStyleFileList << item.path;
        FStyleGroup->addAction(a);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { SetStyleClick(a); });
        if (FStyleFileList.size() == 1)
            menu->addSeparator(); // after the system style
    }
}

void TMainForm::SetStyleClick(QAction* item)
{
    item->setChecked(true);
    // Queued, so the switch runs from the event loop and not while the click is still being
    // handled. WMSetStyle is found by name at run time, so renaming it or changing its argument
    // types still compiles but breaks this call. The first argument is the index into
    // FStyleFileList.
    QMetaObject::invokeMethod(this, "WMSetStyle", Qt::QueuedConnection, Q_ARG(qlonglong, item->data().toInt()),
                              Q_ARG(qlonglong, 0));
}

// Sets the style sheet of the whole application and records the choice in Settings->StyleName. An
// empty name means the system style. Otherwise the full path is stored, which StyleMenuItems later
// compares to find the item to check.
void TMainForm::ApplyStyle(const QString& fileName)
{
    if (fileName.isEmpty()) {
        qApp->setStyleSheet(QString());
        Settings->StyleName.clear();
        return;
    }
    try {
        // Read even when the name is already registered, so a file that has since gone or become
        // invalid is turned down.
        const std::optional<QString> sheet = ReadStyleFile(fileName);
        if (!sheet) {
            Log_(QStringLiteral("Not a valid style file: %1").arg(fileName));
            return; // nothing changes
        }
        // A style switched to before is taken as it was registered.
        const QString name = QFileInfo(fileName).completeBaseName().toCaseFolded();
        // The key is the base name with case folded: Dark.qss gives "dark". On a hit the text
        // registered earlier is applied, not the one just read, so an edited file shows its
        // changes only in the next run.
        auto& styles = RegisteredStyles();
        auto it = styles.constFind(name);
        if (it == styles.constEnd())
            it = styles.insert(name, *sheet);
        qApp->setStyleSheet(it.value());
        Settings->StyleName = fileName;
    } catch (...) {
        // The setting falls back to the system style before the exception travels on, so a style
        // that failed is not kept as the choice.
        Settings->StyleName.clear();
        throw;
    }
}

} // namespace kelvoro
