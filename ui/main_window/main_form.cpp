/*
 * Builds the main window, finishes its set-up at the first show, switches its display timers with
 * its visibility and carries out the close. The constructor prepares the data module and the first
 * show queues WMInitialize, which brings up recording, schedule and watchdog unless the recorder
 * was started before the window. Show, hide, state and expose events all lead to
 * UpdateDisplayTimers, which compares the wanted state with FDisplayTimersRunning. FInitizlized
 * and FClosed keep set-up and close sequence from running twice. FormClose must end the recording
 * before it saves, and the destructor later releases the audio device and the log.
 */
#include "ui/main_window/main_form.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/base/message_box.h"
#include "core/gui/log_list_view.h"
#include "core/gui/window_utils.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/threads/no_sleep.h"
#include "platform/audio/audio.h"
#include "platform/audio/config.h"
#include "recorder/data_module.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"
#include "recorder/watchdog_client.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/static_text.h"
#include "ui/main_window/main_form_icons.h"
#include "ui/main_window/placement.h"
#include "ui/main_window/recorder_start.h"
#include "ui/main_window/status_format.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>

namespace kelvoro {

namespace {

constexpr int kLabelsUpdateMs = 1000;
constexpr int kSourceStatusMs = 1000;
constexpr int kFirstRunMs = 500;
constexpr int kFirstUpdateCheckMs = 4000;

// The display's one-second timers keep to the recorder's clock, so they wake
// the program on the same whole seconds as its timers.
TClock& DisplayClock()
{
    // A window built without a data module falls back to the system clock, because the two timers
    // in the constructor's initialiser list need a clock before the body runs.
    return dmMain ? dmMain->Clock() : SystemClock();
}

// Nothing a display timer's handler raises may leave the timer.
void ReportDisplayTimerError(const std::exception& e)
{
    LogFromAnyThread(QStringLiteral("Error in a window timer: %1").arg(QString::fromUtf8(e.what())));
}

// The parent owns and deletes the label, so the form's members are plain pointers that need no
// clean-up.
TVXStaticText* MakeText(QWidget* parent, const char* name, const QString& caption, bool bold)
{
    auto* t = new TVXStaticText(parent);
    t->setObjectName(QLatin1String(name));
    t->SetCaption(caption);
    if (bold) {
        // font() gives read-only access, so the change is made on a copy and set back.
        QFont f = t->font();
        f.setBold(true);
        t->setFont(f);
    }
    return t;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// ---- TPaintBox --------------------------------------------------------------

TPaintBox::TPaintBox(QWidget* parent, std::function<void(TPaintBox*, QPainter&)> paint)
    : QWidget(parent)
    , FPaint(std::move(paint))
{
}

// The painter lives only for this call, so FPaint must not keep a pointer to it. With an empty
// FPaint the box shows just its background.
void TPaintBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (FPaint)
        FPaint(this, p);
}

// ---- Creation -------------------------------------------------------------------

TMainForm::TMainForm(TMainFormDialogs dialogs, QWidget* parent)
    : QMainWindow(parent)
    , LabelsUpdate(DisplayClock(), TClockTimer::TDrive::Qt, kLabelsUpdateMs, false, [this] { LabelsUpdateTimer(); },
          ReportDisplayTimerError, TClockTimer::TAlign::Utc)
    , TmrSourceStatus(DisplayClock(), TClockTimer::TDrive::Qt, kSourceStatusMs, false,
          [this] { TmrSourceStatusTimer(); }, ReportDisplayTimerError, TClockTimer::TAlign::Utc)
    , FDialogs(std::move(dialogs))
    , FRecorder(dmMain ? &dmMain->GetRecorder() : nullptr)
{
    setObjectName(QStringLiteral("TMainForm"));
    // Closing only hides the window. The object outlives closeEvent, so SourceLeftOpen and EndLog
    // can still be called after Closed was emitted.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(450, 230);
    resize(534, 211 + 24);
    setWindowIcon(ProgramIcon());
    CreateControls();
    CreateMenus();

    // Only the intervals are set here. UpdateDisplayTimers starts the meter's timer, and
    // InitializeWindow starts the other two when the settings call for them.
    VuMeterTmr.setInterval(kVuMeterMs);
    tmrFirstRun.setInterval(kFirstRunMs);
    tmrUpdateChecker.setInterval(kFirstUpdateCheckMs);
    connect(&VuMeterTmr, &QTimer::timeout, this, &TMainForm::VuMeterTmrTimer);
    connect(&tmrFirstRun, &QTimer::timeout, this, &TMainForm::tmrFirstRunTimer);
    connect(&tmrUpdateChecker, &QTimer::timeout, this, &TMainForm::tmrUpdateCheckerTimer);
    // The display timers run only while the window can be seen (showEvent).
    if (FRecorder)
        FRecorder->SetLevelWatched(false);

    // From here on the free function CloseProgram finds this window; the destructor takes the
    // entry back.
    SetMainForm(this);
    // FormCreate: the caption and the data module's preparation.
    UpdateCaption();
    if (dmMain) {
        // Prepared already when the program started recording first.
        if (!RecorderStartedFirst())
            dmMain->Init();
        // An encoder that died: the recording stops on the main thread.
        connect(dmMain, &TdmMain::WM_STOP_RECORDING, this, &TMainForm::WMStopRecording, Qt::QueuedConnection);
    }
}

TMainForm::~TMainForm()
{
    // FormDestroy.
    LabelsUpdate.SetEnabled(false);
    VuMeterTmr.stop();
    TmrSourceStatus.SetEnabled(false);
    tmrFirstRun.stop();
    tmrUpdateChecker.stop();
    // The callback set by InitializeWindow holds this. Left in place, the data module's next
    // status report would call into a destroyed window.
    if (dmMain)
        dmMain->StatusCallback = nullptr;
    // Free takes no device, so device 0 is selected first; when that fails, Free is skipped.
    if (audio::SetDevice(0))
        audio::Free();
    // Does nothing when the log was already ended by an earlier call.
    EndLog();
    StopNoSleep();
    TheWatchdogClient().CloseListener();
    // The entry is cleared only while it still names this window, so another window registered
    // since then keeps its place.
    if (MainForm() == this)
        SetMainForm(nullptr);
}

void TMainForm::EndLog()
{
    if (Log) {
        // Log is set to null before the delete, so code that tests Log while the log is being torn
        // down finds null and not a half-destroyed object. A second call then has nothing to do.
        TKVLog* log = Log;
        Log = nullptr;
        delete log;
    }
}

// Creates the child controls, lays them out and connects them, without reading the settings. Texts
// such as "..." and "? days ? hours" stand until the set-up and the display timers replace them.
void TMainForm::CreateControls()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel"));
    setCentralWidget(central);

    lbSource = MakeText(central, "lbSource", QStringLiteral("Source:"), true);
    lbSource2 = MakeText(central, "lbSource2", QStringLiteral("..."), false);
    lbCodec = MakeText(central, "lbCodec", QStringLiteral("Codec:"), true);
    Label3 = MakeText(central, "Label3", QStringLiteral("..."), false);
    lbDiskSpace = MakeText(central, "lbDiskSpace", QStringLiteral("Remaining on HDD:"), true);
    lbRemaining = MakeText(central, "lbRemaining", QStringLiteral("? days ? hours"), false);
    // The values may be long, such as a stream's title. With the Ignored policy their text does
    // not count towards the layout's width, so it cannot force the window wider.
    for (TVXStaticText* value : {lbSource2, Label3, lbRemaining})
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* labels = new QGridLayout;
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setHorizontalSpacing(6);
    labels->setVerticalSpacing(2);
    labels->addWidget(lbSource, 0, 0);
    labels->addWidget(lbSource2, 0, 1);
    labels->addWidget(lbCodec, 1, 0);
    labels->addWidget(Label3, 1, 1);
    labels->addWidget(lbDiskSpace, 2, 0);
    labels->addWidget(lbRemaining, 2, 1);
    labels->setColumnStretch(1, 1);

    // The recorded time in its grey frame, with the recording indicator.
    PaintBox1 = new TPaintBox(central, [](TPaintBox* box, QPainter& p) {
        p.setPen(QColor(128, 128, 128));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past its rectangle on the right and at the bottom.
        // For the 92 x 23 box the rectangle becomes 91 x 22, which keeps those two lines inside.
        p.drawRect(box->rect().adjusted(0, 0, -1, -1));
    });
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setFixedSize(92, 23);
    pStatus = new TPaintBox(PaintBox1, [](TPaintBox* box, QPainter& p) {
        const QRect r = box->rect();
        // The indicator works like a small switch, so position as well as colour tells the states
        // apart. At height 19, hh is 9: Tag 0 fills rows 9 to 18 in grey, Tag 1 and Tag 2 fill
        // rows 0 to 9 in red or orange. The button colour is painted first and clears the other
        // half; with any other Tag it is all that shows.
        const int hh = r.height() / 2;
        p.fillRect(r, box->palette().color(QPalette::Button));
        if (box->Tag == 0)
            p.fillRect(QRect(QPoint(r.left(), r.top() + hh), QPoint(r.right(), r.bottom())), QColor(128, 128, 128));
        else if (box->Tag == 1)
            p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.bottom() - hh)), QColor(255, 0, 0));
        else if (box->Tag == 2) // recording waits for its source
            p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.bottom() - hh)), QColor(255, 160, 0));
    });
    pStatus->setObjectName(QStringLiteral("pStatus"));
    pStatus->setGeometry(3, 2, 9, 19);
    lbRecorded = MakeText(PaintBox1, "lbRecorded", QString::fromLatin1(kIdleRecordedTime), false);
    lbRecorded->SetAlignment(taRightJustify);
    lbRecorded->SetAccessibleDescription(QStringLiteral("Recorded"));
    {
        QFont f = lbRecorded->font();
        f.setPointSize(10);
        lbRecorded->setFont(f);
    }
    // Coordinates are relative to PaintBox1. The indicator ends at 3 + 9 = 12, the text starts at
    // 14 and is 92 - 14 - 3 = 75 wide, which leaves 3 pixels before the frame's right edge.
    lbRecorded->setGeometry(14, 1, 92 - 14 - 3, 21);

    btPrelisten = new TVXButtonAcc(central);
    btPrelisten->setObjectName(QStringLiteral("btPrelisten"));
    btPrelisten->setIcon(PlayIcon());
    btPrelisten->setToolTip(QStringLiteral("Prelisten input"));
    btPrelisten->setFixedSize(32, 25);

    auto* topRight = new QHBoxLayout;
    topRight->setSpacing(4);
    topRight->addWidget(PaintBox1, 0, Qt::AlignTop);
    topRight->addWidget(btPrelisten, 0, Qt::AlignTop);

    auto* top = new QHBoxLayout;
    top->addLayout(labels, 1);
    top->addLayout(topRight);

    btScheduler = MakeButton(central, "btScheduler", QStringLiteral("Scheduler"));
    btArchive = MakeButton(central, "btArchive", QStringLiteral("Archive"));
    chAutoRec = new QCheckBox(QStringLiteral("Auto"), central);
    chAutoRec->setObjectName(QStringLiteral("chAutoRec"));
    chAutoRec->setChecked(true);
    btRec = MakeButton(central, "btRec", QStringLiteral("Rec"));
    btRec->setIcon(RecordIcon());
    btStop = MakeButton(central, "btStop", QStringLiteral("Stop"));
    btStop->setIcon(StopIcon());
    // Both start hidden, in step with the ticked Auto box, until the set-up's schedule step
    // applies the stored mode.
    btRec->setVisible(false);
    btStop->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btScheduler);
    buttons->addWidget(btArchive);
    buttons->addSpacing(8);
    buttons->addWidget(chAutoRec);
    buttons->addStretch(1);
    buttons->addWidget(btRec);
    buttons->addWidget(btStop);

    lvLog = new QListWidget(central);
    lvLog->setObjectName(QStringLiteral("lvLog"));
    lvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvLog->setAccessibleName(QStringLiteral("Log"));
    FLogView = new TLogListView(lvLog, lvLog);

    VXLevelGraph21 = new TVXLevelGraph2(central);
    VXLevelGraph21->setObjectName(QStringLiteral("VXLevelGraph21"));
    // Drawn by hand, it has no text of its own for a screen reader to read.
    VXLevelGraph21->setAccessibleName(QStringLiteral("Level meter"));
    VXLevelGraph21->SetBottomDB(-30);
    VXLevelGraph21->SetMaxDB(0);
    VXLevelGraph21->SetSmoothLevel(false);
    VXLevelGraph21->BackColor = QColor(44, 44, 44);
    VXLevelGraph21->GradLow = QColor(128, 255, 128);
    VXLevelGraph21->GradHigh = QColor(255, 60, 60);
    VXLevelGraph21->FrameColor = Qt::black;
    VXLevelGraph21->LevelFrameColor = Qt::black;
    VXLevelGraph21->FontColor = QColor(233, 233, 233);
    VXLevelGraph21->setFixedWidth(42);

    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addLayout(top);
    left->addLayout(buttons);
    left->addWidget(lvLog, 1);

    // Only this layout gets central as its parent and so installs itself there. The nested layouts
    // have no parent until addLayout hands them over.
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(8, 6, 6, 6);
    outer->setSpacing(6);
    outer->addLayout(left, 1);
    outer->addWidget(VXLevelGraph21);

    // Tab order: the controls in reading order.
    setTabOrder(btPrelisten, btScheduler);
    // Each call places its second control behind its first, so the pairs form a chain: a new
    // control needs a pair on both sides, or the order breaks there.
    setTabOrder(btScheduler, btArchive);
    setTabOrder(btArchive, chAutoRec);
    setTabOrder(chAutoRec, btRec);
    setTabOrder(btRec, btStop);
    setTabOrder(btStop, lvLog);

    // Alt with the key left of 1, or Ctrl+Tab: to the input monitor.
    for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_QuoteLeft), QKeySequence(Qt::CTRL | Qt::Key_Tab)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Calling an empty std::function throws, so the shortcut does nothing when the build
            // has no input monitor.
            if (FDialogs.FocusPrelisten)
                FDialogs.FocusPrelisten();
        });
    }

    connect(btRec, &QPushButton::clicked, this, &TMainForm::btRecClick);
    connect(btStop, &QPushButton::clicked, this, &TMainForm::btStopClick);
    // The clicked signal follows the user's action and is not emitted by setChecked, so code can
    // set the box without running chAutoRecClick.
    connect(chAutoRec, &QCheckBox::clicked, this, &TMainForm::chAutoRecClick);
    connect(btScheduler, &QPushButton::clicked, this, &TMainForm::btSchedulerClick);
    connect(btArchive, &QPushButton::clicked, this, &TMainForm::btArchiveClick);
    connect(btPrelisten, &QPushButton::clicked, this, &TMainForm::btPrelistenClick);
}

// ---- Deferred set-up ----------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow: every show posts the message; only the first one does work.
    QMetaObject::invokeMethod(this, "WMInitialize", Qt::QueuedConnection);
    // A window covered or unmapped by the desktop says so through its
    // platform window's expose events.
    if (QWindow* handle = windowHandle(); handle && handle != FWatchedWindow) {
        // FWatchedWindow is a QPointer and turns null when its window is destroyed, so the filter
        // is only taken off a window that still exists.
        if (FWatchedWindow)
            FWatchedWindow->removeEventFilter(this);
        FWatchedWindow = handle;
        handle->installEventFilter(this);
    }
    // A false left from the last time the window was covered would keep the timers off after this
    // show. The window counts as exposed until an expose event says otherwise.
    FExposed = true;
    // Must follow the posting of WMInitialize: the refresh queued in UpdateDisplayTimers then
    // waits behind the set-up message.
    UpdateDisplayTimers();
}

void TMainForm::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    UpdateDisplayTimers();
}

void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A minimised window still counts as visible for isVisible, so the state change is what stops
    // the timers here.
    if (event->type() == QEvent::WindowStateChange)
        UpdateDisplayTimers();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Expose events are only observed. The base class gets the event afterwards and does not
    // consume it, so the platform window still handles it.
    if (watched == FWatchedWindow && event->type() == QEvent::Expose) {
        FExposed = FWatchedWindow->isExposed();
        UpdateDisplayTimers();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::UpdateDisplayTimers()
{
    // All four conditions must hold. A window fully covered by another can be visible and not
    // minimised, yet with FExposed false its timers stop.
    const bool run = isVisible() && !isMinimized() && FExposed && !FClosed;
    // Several events can report the same state, as when a show is followed by an expose. Returning
    // here keeps running timers in step instead of restarting them, and avoids a second refresh.
    if (run == FDisplayTimersRunning)
        return;
    FDisplayTimersRunning = run;
    // Captured audio comes in quick steps only while the meter can be seen.
    if (FRecorder)
        FRecorder->SetLevelWatched(run);
    if (!run) {
        LabelsUpdate.SetEnabled(false);
        VuMeterTmr.stop();
        TmrSourceStatus.SetEnabled(false);
        return;
    }
    LabelsUpdate.StartOnNextBoundary();
    VuMeterTmr.start();
    TmrSourceStatus.StartOnNextBoundary();
    // What changed while the window was away shows at once, after the
    // window's deferred set-up when this is its first show.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The window may have been hidden or closed between the posting and this call; then
            // there is nothing to refresh.
            if (!FDisplayTimersRunning)
                return;
            VuMeterTmrTimer();
            LabelsUpdateTimer();
            TmrSourceStatusTimer();
        },
        Qt::QueuedConnection);
}

void TMainForm::WMInitialize()
{
    InitializeWindow();
}

void TMainForm::RunStep(const char* what, const std::function<void()>& step)
{
    RunStartStep(what, step);
}

// The order of the steps matters. The status callback is set before the recorder starts, so a
// status change during the start already reaches the window, and the schedule is applied only
// after the data module, the audio and the source have had their turn.
void TMainForm::InitializeWindow()
{
    if (FInitizlized)
        return;
    // Set before the steps and not after them, so another show message handled in a nested event
    // loop during a step cannot start the set-up again.
    FInitizlized = true;
    // The program started recording before this window (StartRecorderFirst):
    // the window shows what was started instead of starting it again.
    const bool started = RecorderStartedFirst();

    RunStep("status callback", [this] {
        if (dmMain)
            dmMain->StatusCallback = [this] { UpdateStatusIndicator(); };
    });
    RunStep("placement", [this] {
        RestorePlacement(this, TStoredPlacement{Settings->State2, Settings->X, Settings->Y, Settings->W2, Settings->H2});
        Label3->SetCaption(ParseEncoderCommand(Settings->curencprs).FriendlyName);
    });
    if (started) {
        RunStep("start", [this] { ShowEarlyLogLines(FLogView); });
    } else {
        RunStep("start", [this] {
            if (dmMain)
                dmMain->Start(FLogView);
        });
        RunStep("data folder", [] { CheckDataFolder(); });
        RunStep("audio", [] { InitRecordingAudio(); });
        RunStep("source", [] { OpenRecordingSource(); });
    }
    // A stream's address or title may hold an ampersand as plain text, so it is escaped before it
    // becomes a caption.
    RunStep("source label", [this] { lbSource2->SetCaption(EscapeAmpersands(SourceCaption())); });
    RunStep("language menu", [this] { FillLanguageMenu(mLangList); });
    RunStep("style menu", [this] { FillStyleMenu(Style1); });
    // Queued, so the style is applied from the event loop and not in the middle of the steps that
    // follow.
    QMetaObject::invokeMethod(this, "WMSetStyle", Qt::QueuedConnection, Q_ARG(qlonglong, 0), Q_ARG(qlonglong, 1));
    RunStep("taskbar", [this] { ApplyTaskbarMode(); });
    RunStep("tray menu", [this] { BuildTrayMenu(); });
    RunStep("plug-ins", [] { LoadBassPlugins(JoinPath(ProgramFolder, QStringLiteral("plugins"))); });
    RunStep("translation", [this] { Translate(); });
    RunStep("status", [this] { UpdateStatusIndicator(); });
    RunStep("schedule", [this, started] {
        // When the recorder came first, only the check box and the buttons follow the stored flag;
        // otherwise the mode itself is switched.
        if (started)
            ShowAutoRecord(Settings->SchedulerEnabled);
        else
            SetAutoRecord(Settings->SchedulerEnabled);
    });
    // Posted after WMSetStyle and therefore handled after it. A recorder that was started first
    // skips this message.
    if (!started)
        QMetaObject::invokeMethod(this, "WMStartWatchdog", Qt::QueuedConnection);
    RunStep("silence check", [] {
        if (dmMain)
            dmMain->SilenceChecker.SetEnabled(Settings->UseNotifications);
    });
    RunStep("first run", [this] {
        if (Settings->FirstRun)
            tmrFirstRun.start();
        // Cleared after the test above, and only in memory: a later save, such as the one in
        // FormClose, makes the next start an ordinary one.
        Settings->FirstRun = false;
    });
    RunStep("font", [this] { SetDefaultFormFont(this); });
    RunStep("label heights", [this] {
        // The values get at least the bold heading's present height, so a value in the lighter
        // font is not flatter than the heading beside it.
        Label3->setMinimumHeight(lbSource->height());
        lbSource2->setMinimumHeight(lbSource->height());
    });
    RunStep("keep awake", [] {
        if (Settings->PreventSleep)
            StartNoSleep(1);
    });
    RunStep("update checks", [this] {
        // The menu item's tick is what counts from here on: FormClose writes it back to
        // AutoCheckUpdates.
        Automaticallycheckforupdates1->setChecked(Settings->AutoCheckUpdates);
        if (Settings->AutoCheckUpdates)
            tmrUpdateChecker.start();
        else
            tmrUpdateChecker.stop();
    });
    RunStep("screen reader", [this] {
        miAccessibility->setChecked(Settings->ScreenReaderMode);
        ApplyScreenReaderMode();
    });
}

// ---- Messages -------------------------------------------------------------------

void TMainForm::WMSetStyle(qlonglong wParam, qlonglong lParam)
{
    // lParam tells where the name comes from: 0 takes wParam as an index into FStyleFileList, 1
    // takes the stored StyleName. An index outside the list, such as 3 with three entries, or
    // another lParam leaves the name empty, which ApplyStyle takes as the system style.
    QString name;
    if (lParam == 0) {
        if (wParam >= 0 && wParam < FStyleFileList.size())
            name = FStyleFileList.at(int(wParam));
    } else if (lParam == 1) {
        name = Settings->StyleName;
    }
    // This slot runs from the event loop, which an exception must not pass through, so a failing
    // style ends as a log line.
    try {
        ApplyStyle(name);
    } catch (const std::exception& e) {
        LogFromAnyThread(QStringLiteral("Style error: %1").arg(QString::fromUtf8(e.what())));
    }
}

void TMainForm::WMStartWatchdog()
{
    StartWatchdog();
}

void TMainForm::WMStopRecording(quint32 encoder)
{
    // The queued signal carries the encoder along, so StopRecordingFor is told which one died,
    // however late the message is handled.
    if (dmMain)
        dmMain->StopRecordingFor(encoder);
}

void TMainForm::WMRestore()
{
    // Called only for a minimised window, because showNormal would also undo a maximised one. The
    // calls below bring back a hidden window, lift it above the others and ask for the keyboard
    // focus.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

QString TMainForm::CaptionText(const QString& version, const QString& instanceName)
{
    // One arg call fills in all three values, so a percent sign with a digit inside a value stays
    // plain text. Version "1.2" and name "Studio" give "Kelvoro (1.2) Studio"; an empty name
    // leaves a space at the end.
    return QStringLiteral("%1 (%2) %3").arg(QStringLiteral("Kelvoro"), version, instanceName);
}

void TMainForm::UpdateCaption()
{
    setWindowTitle(CaptionText(QStringLiteral(KELVORO_VERSION_STRING), Settings ? Settings->InstanceName : QString()));
}

// ---- Close --------------------------------------------------------------------------

void CloseProgram()
{
    // With no main window registered, or one of another type, the cast gives null and nothing is
    // closed.
    if (auto* form = qobject_cast<TMainForm*>(MainForm()))
        form->CloseProgram();
}

void TMainForm::CloseProgram()
{
    // With this flag set FormClose skips the question, its only way to return false, so the close
    // cannot be refused.
    FForcedClose = true;
    close();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // FClosed is tested first: a further close event after the sequence is accepted without
    // stopping, saving or emitting Closed again.
    if (FClosed || FormClose()) {
        event->accept();
        if (!FClosed) {
            // Set before the signal, so a close triggered by a slot of Closed finds the sequence
            // already done.
            FClosed = true;
            emit Closed();
        }
    } else {
        event->ignore();
    }
}

bool TMainForm::FormClose()
{
    // The question comes before any change, so a refusal leaves the program running as it was. A
    // forced close or AskOnClose switched off shows no box, and every answer other than IDYES
    // keeps the window open.
    if (!FForcedClose && Settings->AskOnClose
        && MyMessageBox(LangString(QStringLiteral("confirm")), QStringLiteral("Close Kelvoro"),
                        MB_YESNO | MB_ICONQUESTION)
               != IDYES)
        return false;
    if (Log)
        Log->Add(QStringLiteral("Exit"));
    // These two values live in the window while it runs; they go back to the settings here and are
    // stored by the Save below.
    Settings->AutoCheckUpdates = Automaticallycheckforupdates1->isChecked();
    Settings->SchedulerEnabled = FAutoRecord;
    ProgramClosing = true;
    if (dmMain) {
        // Both checkers go off before StopRecording, so neither timer fires into a recording that
        // is being ended.
        dmMain->HourChecker.SetEnabled(false);
        dmMain->SplitChecker.SetEnabled(false);
    }
    LabelsUpdate.SetEnabled(false);
    VuMeterTmr.stop();
    TmrSourceStatus.SetEnabled(false);
    // Keeps the flag in step with the timers stopped just above. A refresh still waiting in the
    // queue sees it and returns.
    FDisplayTimersRunning = false;
    QString failure;
    try {
        if (dmMain)
            dmMain->StopRecording();
        if (FRecorder) {
            FRecorder->StopNetReader();
            // The wait is bounded: after 5000 ms without an answer the result is false,
            // FSourceLeftOpen becomes true and the close goes on. A source that hangs can delay
            // the end of the program but not prevent the saving below.
            FSourceLeftOpen = !FRecorder->FreeSourceWithin(std::chrono::milliseconds(kSourceExitWaitMs));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Whatever the stop raised, the archive index and the settings are saved
    // and the guard ends.
    if (dmMain)
        dmMain->Stop();
    const TStoredPlacement old{Settings->State2, Settings->X, Settings->Y, Settings->W2, Settings->H2};
    const TStoredPlacement now = SavePlacement(this, old);
    Settings->State2 = now.State2;
    Settings->X = now.X;
    Settings->Y = now.Y;
    Settings->W2 = now.W2;
    Settings->H2 = now.H2;
    // Comes after the last change to the settings, so the update tick, the schedule and the
    // placement are stored together.
    Settings->Save(false);
    // The guard stays on through the stop and the saving, and ends only when both are over.
    StopWatchdog();
    if (!failure.isEmpty() && Log)
        Log->Add(QStringLiteral("Error while stopping the recording: %1").arg(failure));
    // The flag also outlives this sequence, since the program's end depends on it through
    // SourceLeftOpen. The message gives whole seconds: 5000 / 1000 reads "5 s".
    if (FSourceLeftOpen && Log)
        Log->Add(QStringLiteral("The source has not answered for %1 s: Kelvoro ends without closing it.")
                     .arg(kSourceExitWaitMs / 1000));
    return true;
}

} // namespace kelvoro
