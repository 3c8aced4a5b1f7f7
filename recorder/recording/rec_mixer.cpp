#include "recorder/recording/rec_mixer.h"

#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"

#include <cmath>
#include <mutex>

namespace kelvoro {

int RecordingChannelsFor(const QString& encoderCommand)
{
    const TCodecParams p = ParseEncoderCommand(encoderCommand);
    return (p.FormatIdx == 2 || p.FormatIdx == 3) && p.Channels == 1 ? 1 : 2;
}

bool Recorder::InitMixer()
{
    StopEncoder();
    // The stream reader pulls the mixer: it ends before the mixer goes.
    StopNetReader();
    std::lock_guard lock(sourceLock_);
    FreeSourceLocked(false);
    {
        // A new mixer has measured nothing yet.
        std::unique_lock levelLock(state_.LevelLock);
        state_.Level = 0;
        state_.LastUpd = 0;
    }
    sourceSettings_ = settings_;
    asioPorts_.clear(); // the channels come from the settings again
    openNote_.clear();
    lastOpenError_.clear();
    try {
        const int chans = RecordingChannelsFor(sourceSettings_.encoderCommand);
        // Decode channels belong to the no-sound device; the main window has
        // opened it already, but the mixer must never depend on that.
        audio::Init(0, sourceSettings_.sampleRate);
        const audio::Handle mixer
            = audio::MixerStreamCreate(sourceSettings_.sampleRate, chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        CheckBassError(21);
        mixerChans_.store(chans);
        state_.BytesPerSecond.store(int64_t(4) * chans * sourceSettings_.sampleRate);
        mixer_.store(mixer);
        // What the opening had to say about the stored device comes first,
        // whether it opened or not; it stays for the source health to take.
        const auto tellNote = [this] {
            if (!openNote_.isEmpty())
                ReportError(openNote_);
        };
        try {
            OpenSourceLocked();
        } catch (const EAudioException&) {
            tellNote();
            throw;
        }
        tellNote();
        audio::MixerStreamAddChannel(mixer, source_.load(), audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
        CheckBassError(23);
        return true;
    } catch (const EAudioException& e) {
        lastOpenError_ = e.Message();
        ReportError(QStringLiteral("Source channel init error: ") + e.Message());
        return false;
    }
}

void Recorder::MeasurePeak(const float* buffer, uint32_t length)
{
    const bool mono = mixerChans_.load(std::memory_order_relaxed) == 1;
    const uint32_t count = length / 4;
    float l = 0, r = 0;
    if (mono) {
        for (uint32_t i = 0; i < count; ++i)
            l = std::max(l, std::fabs(buffer[i]));
        r = l;
    } else {
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            l = std::max(l, std::fabs(buffer[i]));
            r = std::max(r, std::fabs(buffer[i + 1]));
        }
    }
    // Magnitudes, clamped at full scale: a negative-only or overloaded signal
    // never reads as silence.
    const uint32_t left = uint32_t(std::min(l, 1.0f) * 32768.0f);
    const uint32_t right = uint32_t(std::min(r, 1.0f) * 32768.0f);
    const int64_t now = int64_t(clock_.TickMs());
    std::unique_lock lock(state_.LevelLock);
    state_.Level = (right << 16) | (left & 0xFFFF);
    state_.LastUpd = now;
}

} // namespace kelvoro
