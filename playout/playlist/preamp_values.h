#pragma once
// TPreampValues: the level values (dB) of one engine or overlay, its volume
// (percent) and mute flag, and their conversion to the sample multiplier the
// engine applies to every audio block. The main thread writes them while
// the pull threads read them: reads take the shared lock, writes the
// exclusive one, and OnChange is raised after the lock is released, on the
// writer's thread.
#include <QString>

#include <functional>
#include <shared_mutex>

namespace kelvoro {

// The value indexes.
enum TPreampIndex : int {
    piGain = 0,        // the player's stream gain
    piMic = 1,         // the player's microphone attenuation
    piFileType = 2,    // the Amp of the item's file type
    piReplayGain = 3,  // the track's replay gain
    piTagLevel = 4,    // the Level of the track's entry
    piSegueLevel = 5,  // the Level of the playlist item
    piVolume = 6,      // the player's stream volume, percent
    piGain2 = 7,       // the voice-track level, or an overlay's mixed level
};

class TPreampValues {
public:
    TPreampValues() = default;
    TPreampValues(const TPreampValues&) = delete;
    TPreampValues& operator=(const TPreampValues&) = delete;

    // 0 for an index outside 0 .. 7. Any thread.
    double GetByIndex(int AIndex) const;
    // Any thread. Stores the value (nothing for an index outside 0 .. 7),
    // then raises OnChange in every case.
    void SetByIndex(int AIndex, double AValue);
    double Gain() const { return GetByIndex(piGain); }
    double Mic() const { return GetByIndex(piMic); }
    double FileType() const { return GetByIndex(piFileType); }
    double ReplayGain() const { return GetByIndex(piReplayGain); }
    double TagLevel() const { return GetByIndex(piTagLevel); }
    double SegueLevel() const { return GetByIndex(piSegueLevel); }
    double Volume() const { return GetByIndex(piVolume); }
    double Gain2() const { return GetByIndex(piGain2); }

    // Any thread. Setting the mute flag raises no OnChange.
    bool GetMute() const;
    void SetMute(bool AValue);

    // The sum of every dB value (Volume aside). Any thread.
    double GetLevel() const;
    // -(ReplayGain + TagLevel + SegueLevel). Any thread.
    double GetLevelForMixed() const;
    // "G%.0f/M%.0f/F%.0f/R%.0f/T%.0f/S%.0f/g%.0f/V%.0f". Any thread.
    QString GetLevelStr() const;
    // 10^(level/20) with the level limited to -60 .. 50 dB, 0 when the values
    // mean silence (Mic at or below -50, Gain at or below -31, or muted),
    // times Volume / 100. Pull thread (and any other): one shared lock, no
    // allocation.
    double GetSampleMultiplier() const;

    // Main thread sets it.
    std::function<void(TPreampValues* Sender)> OnChange;

private:
    double SumLocked() const;

    mutable std::shared_mutex FSync;
    double FValues[8] = {0, 0, 0, 0, 0, 0, 100, 0};
    bool FMute = false;
};

} // namespace kelvoro
