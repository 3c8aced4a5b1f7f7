#pragma once
// TMainForm: the program's main window. It shows the source, the codec, the
// recording time left on the save folder's disk, the recorded time of the
// current file with the recording indicator, the stereo level meter and the
// program log; its buttons and menus start and stop recording, switch the
// schedule (Auto) and open the other windows; a tray icon carries the same
// commands when the taskbar entry is hidden.
//
// The window finishes its set-up only when it is first shown: the show posts
// WM_DEFERRED_INIT to itself and InitializeWindow runs once, step by step;
// a step that fails is logged ("Initialization error: ...") and the next
// step runs, so a cosmetic failure never stops recording, the schedule, the
// watchdog or the silence alerts. The window's private messages are queued
// invocations of its own slots, handled in the order they were posted.
//
// Closing the window (menu, close box, tray, CloseProgram) is the program's
// end: it stops recording, saves the archive index and the settings, ends
// the guard and emits Closed. Main thread only.
#include "core/threads/clock_timer.h"
#include "ui/main_window/dialog_hooks.h"
#include "ui/main_window/remaining_time.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QAction;
class QActionGroup;
class QCheckBox;
class QListWidget;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWindow;

namespace kelvoro {

class Recorder;
class TLogListView;
class TVXButtonAcc;
class TVXLevelGraph2;
class TVXStaticText;

// A small box that paints one thing (the recording indicator or its frame).
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    TPaintBox(QWidget* parent, std::function<void(TPaintBox*, class QPainter&)> paint);
    int Tag = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(TPaintBox*, QPainter&)> FPaint;
};

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // The creation (FormCreate): caption and the data module's Init. The data
    // module (dmMain) and the settings must exist; the window shows and
    // drives the data module's recorder.
    explicit TMainForm(TMainFormDialogs dialogs = {}, QWidget* parent = nullptr);
    // FormDestroy: frees the program log, stops the keep-awake thread and
    // closes the watchdog's liveness socket.
    ~TMainForm() override;

    // ---- Status (status display and timers) ----
    void UpdateStatusIndicator();
    void LabelsUpdateTimer();
    // The level meter's timer reads the level every kVuMeterMs while a bar
    // moves; once the bars have rested for kVuMeterRestTicks readings it reads
    // every kVuMeterRestingMs, until a level moves a bar again.
    void VuMeterTmrTimer();
    static constexpr int kVuMeterMs = 80;
    static constexpr int kVuMeterRestingMs = 250;
    static constexpr int kVuMeterRestTicks = 12;
    void TmrSourceStatusTimer();
    void tmrFirstRunTimer();
    void tmrUpdateCheckerTimer();
    void OnUpdateCheckDone(const QString& installedVer, const QString& latestVer);

    // ---- Set-up and messages ----
    void InitializeWindow();
    bool Initialized() const { return FInitizlized; }
    // True while the display timers (labels, level meter, source) run: only
    // while the window can be seen (shown, not minimised, exposed).
    bool DisplayTimersRunning() const { return FDisplayTimersRunning; }
    // The text of the caption: "Kelvoro (<version>) <instance name>".
    static QString CaptionText(const QString& version, const QString& instanceName);
    void UpdateCaption();
    // Switches to the style sheet of fileName (empty: the system style) and
    // stores the choice in the settings. A file that is not a valid style
    // changes nothing.
    void ApplyStyle(const QString& fileName);

    // ---- Commands ----
    void SetAutoRecord(bool value);
    bool AutoRecord() const { return FAutoRecord; }
    void ApplyScreenReaderMode();
    void ApplyTaskbarMode();
    void Translate();
    void BuildTrayMenu();
    void FillLanguageMenu(QMenu* menu);
    void FillStyleMenu(QMenu* menu);
    // What the window does after the settings dialog: silence check, taskbar
    // mode, caption, and at once the source and codec labels and the
    // remaining time follow the settings again.
    void SettingsApplied();
    // Closes the window without the close question (update install, a
    // termination signal, the end of the desktop session).
    void CloseProgram();
    // True once the close sequence left the source open because opening or
    // closing it had not returned for kSourceExitWaitMs: everything was
    // saved, but tearing the program down would wait for that request, so
    // the program ends without it (see EndLog).
    bool SourceLeftOpen() const { return FSourceLeftOpen; }
    // Writes out and closes the program log; the window's destructor does it
    // otherwise.
    void EndLog();
    static constexpr int kSourceExitWaitMs = 5000;

    // The style files behind the Style menu's items (index = the item's
    // data; entry 0 "" is the system style).
    const QStringList& StyleFileList() const { return FStyleFileList; }

    // Controls, named as the language files and the tests know them.
    TVXStaticText* lbSource = nullptr;
    TVXStaticText* lbSource2 = nullptr;
    TVXStaticText* lbCodec = nullptr;
    TVXStaticText* Label3 = nullptr;
    TVXStaticText* lbDiskSpace = nullptr;
    TVXStaticText* lbRemaining = nullptr;
    TVXStaticText* lbRecorded = nullptr;
    TPaintBox* PaintBox1 = nullptr;
    TPaintBox* pStatus = nullptr;
    TVXLevelGraph2* VXLevelGraph21 = nullptr;
    TVXButtonAcc* btPrelisten = nullptr;
    QPushButton* btScheduler = nullptr;
    QPushButton* btArchive = nullptr;
    QCheckBox* chAutoRec = nullptr;
    QPushButton* btRec = nullptr;
    QPushButton* btStop = nullptr;
    QListWidget* lvLog = nullptr;

    // The one-second labels wake the program on the same whole seconds as
    // the data module's timers.
    TClockTimer LabelsUpdate;
    QTimer VuMeterTmr;
    TClockTimer TmrSourceStatus;
    QTimer tmrFirstRun;
    QTimer tmrUpdateChecker;

    QMenu* KVMenuMain = nullptr;
    QAction* Settings2 = nullptr;
    QAction* Opensettingsfolder1 = nullptr;
    QAction* Archive1 = nullptr;
    QAction* Scheduler1 = nullptr;
    QMenu* Style1 = nullptr;
    QMenu* mLangList = nullptr;
    QAction* miAccessibility = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Contents1 = nullptr;
    QAction* QuickStart1 = nullptr;
    QAction* CustomerArea1 = nullptr;
    QAction* CommunityForums1 = nullptr;
    QAction* Support1 = nullptr;
    QAction* CheckforUpdates1 = nullptr;
    QAction* Automaticallycheckforupdates1 = nullptr;
    QAction* VisitWebSite = nullptr;
    QAction* About1 = nullptr;
    QAction* UpdateAvailable = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* TrayMenu = nullptr;

public slots:
    // The window's private messages (queued to itself).
    void WMInitialize();
    void WMSetStyle(qlonglong wParam, qlonglong lParam);
    void WMStartWatchdog();
    void WMStopRecording(quint32 encoder);
    void WMRestore();

    void btRecClick();
    void btStopClick();
    void chAutoRecClick();
    void btSchedulerClick();
    void btArchiveClick();
    void btPrelistenClick();
    void Settings2Click();
    void Opensettingsfolder1Click();
    void miAccessibilityClick();
    void Exit1Click();
    void Contents1Click();
    void QuickStart1Click();
    void CustomerArea1Click();
    void CommunityForums1Click();
    void Support1Click();
    void VisitWebSiteClick();
    void CheckforUpdates1Click();
    void Automaticallycheckforupdates1Click();
    void About1Click();

signals:
    // The close was accepted and its sequence has run: the program ends now
    // (the program's start connects it to the end of the event loop).
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    // One step of the set-up (RunStartStep): a failure is logged and the
    // next step runs.
    void RunStep(const char* what, const std::function<void()>& step);
    // Auto mode as the window shows it (the check box and the Rec and Stop
    // buttons), without touching the schedule.
    void ShowAutoRecord(bool value);
    void Language1Click(QAction* item);
    void SetStyleClick(QAction* item);
    void ShowNotAvailable(const QString& what);
    void OpenHelpPage(const QString& page);
    // The close sequence; false when the user keeps the window open.
    bool FormClose();
    // Starts or stops the display timers as the window becomes visible or not;
    // a start brings the display up to date at once.
    void UpdateDisplayTimers();
    // The source label's text: for a stream, with the stream reader's status
    // or current title before the address.
    QString SourceCaption() const;

    TMainFormDialogs FDialogs;
    bool FAutoRecord = false;
    bool FInitizlized = false;
    QString FSourceName;
    // The data module's recorder, which the status display shows; null
    // without a data module.
    Recorder* const FRecorder;
    bool FForcedClose = false;
    bool FClosed = false;
    bool FSourceLeftOpen = false;
    bool FExposed = true;
    bool FDisplayTimersRunning = false;
    int FMeterRestTicks = 0; // readings in a row that moved no bar
    QPointer<QWindow> FWatchedWindow;
    QStringList FStyleFileList;
    RemainingTimeEstimate FRemainingTime;
    QActionGroup* FLanguageGroup = nullptr;
    QActionGroup* FStyleGroup = nullptr;
    TLogListView* FLogView = nullptr;
};

// Sets ForcedClose and closes the main window (registered with SetMainForm)
// without the close question: the update install's close.
void CloseProgram();

} // namespace kelvoro
