/*
 * Keeps the recording's peak level and answers status queries; the level and its time stamp change
 * together under LevelLock, the other values are atomics.
 */
#include "recorder/recording/rec_state.h"

#include "platform/audio/encoder.h"

#include <cmath>

namespace kelvoro {

namespace {

constexpr int64_t kLevelMaxAgeMs = 15000;

} // namespace

uint32_t TRecState::GetLevel()
{
    uint32_t level;
    int64_t last;
    {
        std::shared_lock lock(LevelLock);
        level = Level;
        last = LastUpd;
    }
    if (last > 0 && int64_t(FClock.TickMs()) - last > kLevelMaxAgeMs) {
        std::unique_lock lock(LevelLock);
        // The lock was released in between: a newer measurement has moved LastUpd and must not be
        // zeroed.
        if (LastUpd == last)
            Level = 0;
    }
    return level;
}

void TRecState::SetLevel(uint32_t level)
{
    const int64_t now = level ? int64_t(FClock.TickMs()) : 0;
    std::unique_lock lock(LevelLock);
    Level = level;
    if (level)
        LastUpd = now;
}

int64_t TRecState::GetRecordedSeconds() const
{
    const int64_t perSecond = BytesPerSecond.load();
    // The rate is 0 while there is no mixer.
    if (perSecond <= 0)
        return 0;
    // At 384000 bytes per second (48 kHz stereo float), 960000 bytes make 2.5, returned as 2.
    const double seconds = double(RecordedBytes.load()) / double(perSecond);
    return seconds > 0 ? int64_t(std::trunc(seconds)) : 0;
}

bool TRecState::IsRecording() const
{
    const audio::Handle enc = Encoder.load();
    // Any state but stopped counts, a paused encoder included.
    return enc != 0 && audio::EncodeIsActive(enc) != audio::ACTIVE_STOPPED;
}

} // namespace kelvoro
