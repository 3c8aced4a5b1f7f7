/*
 * Adds up separately stored dB contributions and turns the sum into a linear factor, with the
 * volume applied last as a percentage. Each getter holds FSync for its whole calculation, so a
 * result never mixes values from before and after a write.
 */
#include "playout/playlist/preamp_values.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kelvoro {

double TPreampValues::GetByIndex(int AIndex) const
{
    std::shared_lock lock(FSync);
    return AIndex >= 0 && AIndex < 8 ? FValues[AIndex] : 0;
}

void TPreampValues::SetByIndex(int AIndex, double AValue)
{
    {
        // The inner block ends the lock before OnChange runs, so a handler can call the getters,
        // which lock FSync again.
        std::unique_lock lock(FSync);
        if (AIndex >= 0 && AIndex < 8)
            FValues[AIndex] = AValue;
    }
    if (OnChange)
        OnChange(this);
}

bool TPreampValues::GetMute() const
{
    std::shared_lock lock(FSync);
    return FMute;
}

void TPreampValues::SetMute(bool AValue)
{
    std::unique_lock lock(FSync);
    FMute = AValue;
}

// Takes no lock itself: the caller must already hold FSync, which one thread may not lock twice.
double TPreampValues::SumLocked() const
{
    return FValues[piGain] + FValues[piMic] + FValues[piFileType] + FValues[piReplayGain] + FValues[piTagLevel] +
           FValues[piSegueLevel] + FValues[piGain2];
}

double TPreampValues::GetLevel() const
{
    std::shared_lock lock(FSync);
    return SumLocked();
}

double TPreampValues::GetLevelForMixed() const
{
    std::shared_lock lock(FSync);
    return -(FValues[piReplayGain] + FValues[piTagLevel] + FValues[piSegueLevel]);
}

QString TPreampValues::GetLevelStr() const
{
    std::shared_lock lock(FSync);
    return QString::asprintf("G%.0f/M%.0f/F%.0f/R%.0f/T%.0f/S%.0f/g%.0f/V%.0f", FValues[piGain], FValues[piMic],
                             FValues[piFileType], FValues[piReplayGain], FValues[piTagLevel], FValues[piSegueLevel],
                             FValues[piGain2], FValues[piVolume]);
}

double TPreampValues::GetSampleMultiplier() const
{
    std::shared_lock lock(FSync);
    // Only the dB sum is limited, not the volume: a sum of -6 dB at volume 50 gives about 0.501 *
    // 0.5 = 0.25.
    const double level = std::clamp(SumLocked(), -60.0, 50.0);
    const bool silent = FValues[piMic] <= -50 || FValues[piGain] <= -31 || FMute;
    const double m = silent ? 0.0 : std::pow(10.0, level / 20.0);
    return m * FValues[piVolume] / 100.0;
}

} // namespace kelvoro
