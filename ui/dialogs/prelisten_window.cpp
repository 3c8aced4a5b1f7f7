/*
 * Plays live what the recorder pulls. After the first show, a queued call opens the output device,
 * makes a push stream in the mixer's format and hangs FTap on the recorder; from then on the tap
 * appends blocks while a main-thread timer waits for enough audio to start playback. Both sides
 * share the stream, so teardown takes the tap off before freeing it. g_prelistenFrm keeps the
 * window single and is cleared as soon as closing begins.
 */
#include "ui/dialogs/prelisten_window.h"

#include "core/base/message_box.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/audio_exception.h"
#include "platform/audio/audio.h"
#include "recorder/data_module.h"
#include "recorder/recording/recorder.h"
#include "ui/dialogs/prelisten_device.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro {

namespace {

TPrelistenFrm* g_prelistenFrm = nullptr;

void BringMainWindowForward()
{
    if (QWidget* main = MainForm()) {
        main->raise();
        main->activateWindow();
    }
}

} // namespace

void TMonitorTap::TakeBlock(const float* samples, uint32_t length)
{
    // The empty put asks how many bytes are queued. At 48000 Hz stereo float the two-second cap is
    // 768000 bytes: with 760000 queued, a block of 7680 still fits, while one of 15360 is left out
    // whole.
    const int64_t queued = audio::StreamPutData(Chan, nullptr, 0);
    if (queued < 0)
        return;
    if (queued + int64_t(length) > CapBytes) {
        // The counter orders no other data between the threads, so relaxed is enough.
        DroppedBytes.fetch_add(length, std::memory_order_relaxed);
        return;
    }
    audio::StreamPutData(Chan, samples, length);
}

TPrelistenFrm::TPrelistenFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PrelistenFrm"));
    setWindowTitle(QStringLiteral("Prelisten"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    lbStatus = new QLabel(QStringLiteral("Initializing..."), this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    btStop = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Stop"), this);
    btStop->setObjectName(QStringLiteral("btStop"));
    btStop->setDefault(true);
    // close() on a visible dialog goes through reject to done, where the monitor is torn down.
    connect(btStop, &QPushButton::clicked, this, &QWidget::close);

    tmrPrebuf = new QTimer(this);
    tmrPrebuf->setObjectName(QStringLiteral("tmrPrebuf"));
    tmrPrebuf->setInterval(100);
    connect(tmrPrebuf, &QTimer::timeout, this, &TPrelistenFrm::tmrPrebufTimer);

    // Alt+` and Ctrl+Tab go back to the main window.
    for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_QuoteLeft), QKeySequence(Qt::CTRL | Qt::Key_Tab)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &BringMainWindowForward);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(lbStatus);
    layout->addWidget(btStop, 0, Qt::AlignHCenter);
    lbStatus->setMinimumWidth(
        lbStatus->fontMetrics().horizontalAdvance(QStringLiteral("Playing input stream...")) + 40);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// StopMonitor is called here too, for a window deleted without done; after done, its FStopped flag
// makes this call return at once.
TPrelistenFrm::~TPrelistenFrm()
{
    StopMonitor();
    if (g_prelistenFrm == this)
        g_prelistenFrm = nullptr;
}

void TPrelistenFrm::Prelisten(QWidget* near)
{
    if (g_prelistenFrm)
        return;
    g_prelistenFrm = new TPrelistenFrm();
    if (QWidget* over = near ? near : MainForm()) {
        g_prelistenFrm->adjustSize();
        // Puts the two centres on each other: a 200 by 100 window has its own centre at (99, 49),
        // so over a centre of (500, 400) it goes to (401, 351).
        g_prelistenFrm->move(over->geometry().center() - g_prelistenFrm->rect().center());
    }
    g_prelistenFrm->show();
}

void TPrelistenFrm::Focus()
{
    if (g_prelistenFrm) {
        g_prelistenFrm->raise();
        g_prelistenFrm->activateWindow();
    }
}

TPrelistenFrm* TPrelistenFrm::Instance()
{
    return g_prelistenFrm;
}

void TPrelistenFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FStarted)
        return;
    // A window restored from minimised gets a show event again; the flag keeps that from starting
    // a second stream and tap.
    FStarted = true;
    SetDefaultFormFont(this);
    if (!LangFileName.isEmpty())
        TranslateComponent(this, LangFileName, QStringLiteral("Prelisten"));
    // Wide enough for the title bar to show the whole caption.
    const QMargins m = layout()->contentsMargins();
    lbStatus->setMinimumWidth(std::max(lbStatus->minimumWidth(), TitleBarWidth(this) - m.left() - m.right()));
    // Monitoring starts once the window is on the screen.
    QMetaObject::invokeMethod(this, &TPrelistenFrm::WMStartMonitor, Qt::QueuedConnection);
}

void TPrelistenFrm::WMStartMonitor()
{
    const QString recorded = PrelistenDeviceRecorded();
    if (!recorded.isEmpty()) {
        MyMessageBox(PrelistenRefusedText(recorded), QStringLiteral("Prelisten"), MB_ICONERROR);
        // Queued, so the close runs from the event loop after this function has returned.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    try {
        StartMonitor();
    } catch (const EAudioException& e) {
        MyMessageBox(QStringLiteral("Unable to play: ") + e.Message(), QStringLiteral("Prelisten"), MB_ICONERROR);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

// Throws at the first step that fails and undoes nothing itself: what is already open is left to
// StopMonitor, reached through the close that WMStartMonitor queues.
void TPrelistenFrm::StartMonitor()
{
    // A stream made while the output device is unusable would play on
    // whichever device the thread used last.
    if (!InitPrelistenDevice())
        throw EAudioException(QStringLiteral("Channel Error"));
    // The data module's recorder is the one heard.
    Recorder* recorder = dmMain ? &dmMain->GetRecorder() : nullptr;
    const audio::Handle mixer = recorder ? recorder->Mixer() : 0;
    audio::ChannelInfo info;
    if (!mixer || !audio::ChannelGetInfo(mixer, &info))
        throw EAudioException(QStringLiteral("Mixer Error"));
    FTap.Chan = audio::StreamCreatePush(int(info.freq), int(info.chans), audio::SAMPLE_FLOAT);
    if (!FTap.Chan)
        throw EAudioException(QStringLiteral("Channel Error"));
    // The stream and the cap must be set before SetTap, because the pull thread may call
    // TakeBlock, which reads both, as soon as the tap is on.
    FTap.CapBytes = audio::ChannelSeconds2Bytes(FTap.Chan, kQueueCapSeconds);
    FRecorder = recorder;
    FRecorder->SetTap(&FTap);
    FTapped = true;
    tmrPrebuf->start();
}

void TPrelistenFrm::tmrPrebufTimer()
{
    // Half a second at 48000 Hz stereo float is 192000 bytes, and playback starts above that. The
    // cap must stay larger than this threshold, or the queue could never reach it. A negative
    // result, an error, just waits for the next tick.
    const int64_t queued = audio::StreamPutData(FTap.Chan, nullptr, 0);
    if (queued > audio::ChannelSeconds2Bytes(FTap.Chan, kPrebufferSeconds)) {
        tmrPrebuf->stop();
        lbStatus->setText(QStringLiteral("Playing input stream..."));
        audio::ChannelPlay(FTap.Chan, false);
    }
}

void TPrelistenFrm::StopMonitor()
{
    // Runs once; done and the destructor both come here. FRecorder is a QPointer, so a recorder
    // destroyed earlier reads as null and is not called.
    if (FStopped)
        return;
    FStopped = true;
    tmrPrebuf->stop();
    // Once the tap is taken off it can no longer run, so the stream may go.
    if (FTapped && FRecorder)
        FRecorder->SetTap(nullptr);
    FTapped = false;
    if (FTap.Chan)
        audio::StreamFree(FTap.Chan);
    FTap.Chan = 0;
    if (FStarted)
        FreePrelistenDevice();
}

void TPrelistenFrm::done(int result)
{
    // Cleared before the deferred deletion of this window, so that Prelisten can open a new one
    // meanwhile.
    if (g_prelistenFrm == this)
        g_prelistenFrm = nullptr;
    StopMonitor();
    QDialog::done(result);
}

void ShowPrelistenWindow(QWidget* parent)
{
    TPrelistenFrm::Prelisten(parent);
}

} // namespace kelvoro
