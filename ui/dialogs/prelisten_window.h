#pragma once
// TPrelistenFrm: the input monitor, which lets the user hear live what the
// recorder receives. A DSP on the recording mixer copies every block that
// passes through it into a push stream, which plays on the pre-listen device
// once a little more than 0.3 s is queued. At most one window; closing it
// removes the tap and frees the window. Main thread unless a comment says
// otherwise.
#include "platform/audio/handles.h"

#include <QDialog>

#include <atomic>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;

namespace kelvoro {

// What the DSP needs: the stream it feeds and the most it may hold, so that
// an output clock slower than the input's cannot grow the queue (and the
// delay) for hours; blocks that do not fit are counted and left out.
struct TMonitorTap {
    audio::Handle Chan = 0;
    int64_t CapBytes = 0;
    std::atomic<uint64_t> DroppedBytes {0};
};

// The DSP on the recording mixer: appends the block, unchanged, to the tap's
// push stream. Pull thread; copies and returns, touching nothing else.
void MonitorDspProc(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);

class TPrelistenFrm : public QDialog {
    Q_OBJECT
public:
    // Seconds of audio the monitor's queue may hold.
    static constexpr double kQueueCapSeconds = 2.0;

    // Opens the window when there is none (a second call changes nothing).
    static void Prelisten(QWidget* near = nullptr);
    // Brings the open window to the front.
    static void Focus();
    // The open window, null when none.
    static TPrelistenFrm* Instance();

    // Opens the pre-listen device, the push stream and the tap. Raises
    // EAudioException "Mixer Error", "Channel Error" or "Buffer Error".
    void StartMonitor();
    // Removes the tap, frees the stream, releases the pre-listen device.
    void StopMonitor();
    // The 100 ms check: starts playing once more than 0.3 s is queued.
    void tmrPrebufTimer();

    audio::Handle Chan() const { return FTap.Chan; }
    audio::Handle Dsp() const { return FDSP; }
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
    audio::Handle FDSP = 0;
    audio::Handle FMixer = 0;
    bool FStarted = false;
    bool FStopped = false;
};

// Shows the input monitor (one at most), placed over parent.
void ShowPrelistenWindow(QWidget* parent);

} // namespace kelvoro
