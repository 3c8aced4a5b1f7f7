#pragma once
// TVolumeSlider: one level of the player moved from a start value to a target
// in a straight line, timed by the audio clock of the player's mixer; its
// update thread sleeps until the player's mixer DSP (on the mixer's pull
// thread) signals it once per processed block (no polling), advances the
// slide and hands the new position to the main thread. TPlaybackBed: the music bed of one engine.
// TTrackData: the scan and replay-gain data of one started track.
#include "playout/engine/track_scanner.h"
#include "platform/audio/handles.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace kelvoro {

class TVolumeSlider {
public:
    // The audio clock in seconds (the player's slider channel position);
    // called on the slider's thread and in StartSlider.
    using TClockFunc = std::function<double()>;
    using TVolumeSliderEvent = std::function<void(TVolumeSlider* ASender)>;

    // Starts the idle update thread. Main thread.
    explicit TVolumeSlider(TClockFunc AClock);
    // Wakes, ends and joins the update thread; a delivery still queued to the
    // main thread is dropped.
    ~TVolumeSlider();
    TVolumeSlider(const TVolumeSlider&) = delete;
    TVolumeSlider& operator=(const TVolumeSlider&) = delete;

    // Any thread. Starts a slide (replacing a running one); no update until
    // the next signal. A slide whose start equals its target does not start.
    void StartSlider(double AStart, double ATarget, int ADurationMs);
    // Any thread. Ends the slide; the position stays.
    void Stop();
    // Any thread.
    double Position() const;
    // Any thread.
    bool Active() const;
    // Any thread; the pull thread of the player's mixer calls it from its
    // DSP: wakes the update thread for one advance. Takes no lock the update
    // thread holds while it works.
    void Signal();

    // Delivered on the main thread after each advance; it reads Position().
    TVolumeSliderEvent OnSliderUpdate;

private:
    void Execute();
    void DoAdvanceSlider();

    TClockFunc FClock;
    mutable std::shared_mutex FSync;
    bool FActive = false;
    double FStart = 0;
    double FTarget = 0;
    double FDuration = 0;
    double FPosition = 0;
    double FStartTS = 0;

    std::mutex FEventLock;
    std::condition_variable FEvent;
    bool FSignalled = false;
    bool FTerminated = false;
    // Set false at destruction: a queued delivery checks it before it runs.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    std::thread FThrd;
};

class TPlaybackBed {
public:
    bool Enabled = false;
    QString FN;
    double Level = 0;
    bool IsVTBed = false;
    bool IsMuted = false;
    audio::Handle Chan = 0;

    // Slide the bed channel's volume to 1 / to 0 over AMs ms of its audio.
    void FadeIn(int AMs);
    void FadeOut(int AMs);
};

class TTrackData {
public:
    TTrackData();
    TTrackScanData ScanData;
    bool Scanned = false;
    double ReplayGain = 0;
};

} // namespace kelvoro
