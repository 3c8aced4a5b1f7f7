/*
 * Slides a gain from one value to another on a worker thread and reports each step on the main
 * thread. StartSlider only records the slide; each Signal wakes Execute, which works out the
 * position from the clock, so late or merged signals do not change the speed. FEventLock guards
 * the wake-up flags and FSync the state of the slide. The volume fades of the playback beds and
 * the start values of the track data are here too.
 */
#include "playout/engine/volume_slider.h"

#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"

#include <algorithm>

namespace kelvoro {

TVolumeSlider::TVolumeSlider(TClockFunc AClock) : FClock(std::move(AClock))
{
    // Started in the body, when every member the thread uses has been constructed.
    FThrd = std::thread([this] { Execute(); });
}

TVolumeSlider::~TVolumeSlider()
{
    // Cleared first, so that updates still queued for the main thread do not touch the slider.
    FAlive->store(false);
    {
        std::lock_guard lock(FEventLock);
        // Set under the lock, or the thread could miss it between testing the condition and going
        // to sleep. The join below keeps the members alive until the thread has left them.
        FTerminated = true;
    }
    FEvent.notify_all();
    FThrd.join();
    OnSliderUpdate = nullptr;
}

void TVolumeSlider::Execute()
{
    for (;;) {
        {
            std::unique_lock lock(FEventLock);
            // The flag remembers a signal that comes while the thread is busy; several such
            // signals lead to one advance.
            FEvent.wait(lock, [this] { return FSignalled || FTerminated; });
            if (FTerminated)
                return;
            FSignalled = false;
        }
        DoAdvanceSlider();
    }
}

void TVolumeSlider::Signal()
{
    {
        std::lock_guard lock(FEventLock);
        FSignalled = true;
    }
    FEvent.notify_one();
}

void TVolumeSlider::StartSlider(double AStart, double ATarget, int ADurationMs)
{
    const double now = FClock ? FClock() : 0.0;
    std::unique_lock lock(FSync);
    FStartTS = now;
    // Equal values start no slide: the position is already right and no update is reported.
    FActive = AStart != ATarget;
    FStart = AStart;
    FPosition = AStart;
    FTarget = ATarget;
    // Milliseconds to seconds, so the clock must count in seconds.
    FDuration = ADurationMs / 1000.0;
}

void TVolumeSlider::Stop()
{
    std::unique_lock lock(FSync);
    FActive = false;
}

double TVolumeSlider::Position() const
{
    std::shared_lock lock(FSync);
    return FPosition;
}

bool TVolumeSlider::Active() const
{
    std::shared_lock lock(FSync);
    return FActive;
}

void TVolumeSlider::DoAdvanceSlider()
{
    {
        std::shared_lock lock(FSync);
        // A shared lock is enough for the idle case; the exclusive one is taken only while a slide
        // runs.
        if (!FActive)
            return;
    }
    {
        std::unique_lock lock(FSync);
        if (!FActive)  // stopped between the two locks
            return;
        const double now = FClock ? FClock() : 0.0;
        // Linear in time: from 0 to -12 over 2 s, the position after 0.5 s is -3. A duration of 0
        // goes to the target at the first advance.
        if (FDuration != 0)
            FPosition = FStart + (FTarget - FStart) / FDuration * (now - FStartTS);
        else
            FActive = false;
        if (now - FStartTS > FDuration || (FTarget > FStart && FPosition >= FTarget) ||
            (FTarget < FStart && FPosition <= FTarget))
            FActive = false;
        // Ends exactly on the target, removing any overshoot; this last position is still reported
        // below.
        if (!FActive)
            FPosition = FTarget;
    }
    if (!OnSliderUpdate)
        return;
    // The task holds the flag itself, so it can test it after the slider is destroyed, before it
    // uses this.
    std::shared_ptr<std::atomic<bool>> alive = FAlive;
    QueueToMainThread([this, alive] {
        if (alive->load() && OnSliderUpdate)
            OnSliderUpdate(this);
    });
}

void TPlaybackBed::FadeIn(int AMs)
{
    // Negative times become 0 first; as an unsigned value -1 would be a fade of 4294967295 ms.
    audio::ChannelSlideAttribute(Chan, audio::ATTRIB_VOL, 1.0f, static_cast<uint32_t>(std::max(AMs, 0)));
}

void TPlaybackBed::FadeOut(int AMs)
{
    audio::ChannelSlideAttribute(Chan, audio::ATTRIB_VOL, 0.0f, static_cast<uint32_t>(std::max(AMs, 0)));
}

TTrackData::TTrackData()
{
    // -1 means not determined; 0 would read as a real result.
    ScanData.PrescannedLength = -1;
    ScanData.DetectedMixPoint = -1;
}

} // namespace kelvoro
