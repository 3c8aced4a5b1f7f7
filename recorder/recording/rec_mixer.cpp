#include "recorder/recording/rec_mixer.h"

#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "recorder/stream/stream_source.h"

#include <cmath>
#include <mutex>

namespace kelvoro {

int RecordingChannelsFor(const QString& encoderCommand)
{
    const TCodecParams p = ParseEncoderCommand(encoderCommand);
    return (p.FormatIdx == 2 || p.FormatIdx == 3) && p.Channels == 1 ? 1 : 2;
}

bool InitRecordingMixer()
{
    StopEncoder();
    FreeSource(false);
    StopNetReader();
    {
        std::unique_lock lock(LevelLock);
        RecState.Level = 0;
    }
    try {
        const int chans = RecordingChannelsFor(Settings->curencprs);
        // Decode channels belong to the no-sound device; the main window has
        // opened it already, but the mixer must never depend on that.
        audio::Init(0, Settings->SampleRate);
        RecMixer = audio::MixerStreamCreate(Settings->SampleRate, chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        CheckBassError(21);
        // The file switch sits on the mixer from its creation, so recording
        // works again as soon as a source is (re)added to it.
        RecPipeline().Attach(RecMixer.load());
        InitSource();
        audio::ChannelSetDSP(RecMixer.load(), &PeakLevelDSP, reinterpret_cast<void*>(intptr_t(chans)), -1000);
        CheckBassError(22);
        audio::MixerStreamAddChannel(
            RecMixer.load(), SourceChan.load(), audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
        CheckBassError(23);
        return true;
    } catch (const EAudioException& e) {
        ReportError(QStringLiteral("Source channel init error: ") + e.Message());
        return false;
    }
}

void PeakLevelDSP(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    const bool mono = reinterpret_cast<intptr_t>(user) == 1;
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
    const int64_t now = int64_t(RecorderClock().TickMs());
    std::unique_lock lock(LevelLock);
    RecState.Level = (right << 16) | (left & 0xFFFF);
    RecState.LastUpd = now;
}

} // namespace kelvoro
