#pragma once
// TPrelistenFrm: the input monitor, which lets the user hear live what the
// recorder receives. A tap on the program's recorder copies every block the
// recorder pulls into a push stream, which plays on the pre-listen device
// once a little more than 0.3 s is queued. At most one window; closing it
// removes the tap and frees the window. Main thread unless a comment says
// otherwise.
#include "platform/audio/handles.h"
#include "recorder/recording/recorder.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;

namespace kelvoro {

// The tap: the stream it feeds and the most it may hold, so that an output
// clock slower than the input's cannot grow the queue (and the delay) for
// hours; blocks that do not fit are counted and left out.
struct TMonitorTap : RecorderTap {
    audio::Handle Chan = 0;
    int64_t CapBytes = 0;
    std::atomic<uint64_t> DroppedBytes {0};

    // Appends the block, unchanged, to the push stream. Pull thread; copies
    // and returns, touching nothing else.
    void TakeBlock(const float* samples, uint32_t length) override;
};

class TPrelistenFrm : public QDialog {
    Q_OBJECT
public:
    // Seconds of audio the monitor's queue may hold.
    static constexpr double kQueueCapSeconds = 2.0;
    // Seconds of audio queued before the monitor plays: a little more than
    // 0.3 s beyond the 0.2 s steps in which captured audio arrives, so that
    // a step that comes late does not leave the output without audio.
    static constexpr double kPrebufferSeconds = 0.5;

    // Opens the window when there is none (a second call changes nothing).
    static void Prelisten(QWidget* near = nullptr);
    // Brings the open window to the front.
    static void Focus();
    // The open window, null when none.
    static TPrelistenFrm* Instance();

    // Opens the pre-listen device, the push stream and the tap. Raises
    // EAudioException "Mixer Error" or "Channel Error".
    void StartMonitor();
    // Removes the tap, frees the stream, releases the pre-listen device.
    void StopMonitor();
    // The 100 ms check: starts playing once more than 0.3 s is queued.
    void tmrPrebufTimer();

    audio::Handle Chan() const { return FTap.Chan; }
    // The tap is on the recorder.
    bool Tapped() const { return FTapped; }
    uint64_t DroppedBytes() const { return FTap.DroppedBytes.load(); }

    QLabel* lbStatus = nullptr;
    QPushButton* btStop = nullptr;
    QTimer* tmrPrebuf = nullptr;

public slots:
    // Every way of closing ends here (Stop, Escape, Enter, the close box).
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit TPrelistenFrm(QWidget* parent = nullptr);
    ~TPrelistenFrm() override;
    void WMStartMonitor();

    TMonitorTap FTap;
    bool FTapped = false;
    QPointer<Recorder> FRecorder; // the recorder tapped
    bool FStarted = false;
    bool FStopped = false;
};

// Shows the input monitor (one at most), placed over parent.
void ShowPrelistenWindow(QWidget* parent);

} // namespace kelvoro
