/*
 * Measures the peak of part of a file for a starting gain, and runs a sample-by-sample gain
 * control as a DSP on a channel. The settings and the running values share FStateData under
 * FDataLock. Preset values other than the delay reach it through Update, while Add works out the
 * delay in bytes and puts the gain back to 1, so a Prescan gain has to be set after Add.
 */
#include "playout/engine/auto_amp.h"

#include "core/base/entry_tests.h"
#include "platform/audio/audio.h"
#include "playout/engine/dsp_bytes.h"
#include "playout/util/playout_log.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace kelvoro {

namespace {
constexpr uint64_t kPrescanWindowBytes = 0x200000;
} // namespace

float PrescanPeakGain(const QString& FN)
{
    QElapsedTimer timer;
    timer.start();
    if (IsVideoFile(FN))
        return 1.0f;
    const audio::Handle stream = audio::StreamCreateFile(
        FN.toStdString(), 0, kPrescanWindowBytes, audio::AUDIO_UNICODE | audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    if (stream == 0)
        return 1.0f;
    const int64_t at = audio::ChannelSeconds2Bytes(stream, 20.0);
    const int64_t n = audio::ChannelSeconds2Bytes(stream, 10.0);
    // A file that cannot be positioned at second 20 keeps a gain of 1; the stream is freed here
    // because the normal free comes later.
    if (at < 0 || n <= 0 || !audio::ChannelSetPosition(stream, static_cast<uint64_t>(at))) {
        audio::StreamFree(stream);
        return 1.0f;
    }
    std::vector<float> buf(static_cast<size_t>(n / 4 + 1), 0.0f);
    const int64_t got = audio::ChannelGetData(stream, buf.data(), static_cast<uint32_t>(n));
    audio::StreamFree(stream);
    float peak = 0;
    // A failed read gives a negative count, so the loop does not run, the peak stays 0 and the
    // gain stays 1.
    for (int64_t i = 0; i < got / 4; ++i)
        peak = std::max(peak, std::fabs(buf[static_cast<size_t>(i)]));
    float result = 1.0f;
    if (peak != 0)
        result = 1.0f / peak;
    // A peak of 0.5 gives a gain of 2, while a peak of 0.01 would give 100 and is held at 14.
    result = std::clamp(result, 0.1f, 14.0f);
    qCDebug(lcPlayout) << "AutoAmp prescan took" << timer.elapsed() << "ms";
    return result;
}

void AutoAmpProcess(AUTOAMPSTUFF& s, float* AValues, int64_t ACount)
{
    for (int64_t i = 0; i < ACount; ++i) {
        // The downward steps below can take the gain under zero, which would invert the signal.
        if (s.multiplier < 0)
            s.multiplier = 0;
        const float in = AValues[i];
        float out = in * s.multiplier;
        const float a = std::fabs(out);
        // Quietness is judged on the input before the gain, so raising the gain cannot itself end
        // a quiet run.
        if (s.quiet_lev > std::fabs(in))
            ++s.quiet;
        else
            s.quiet = 0;
        if (s.target_lev > a) {
            if (a > s.high)
                s.high = a;
            s.count += 4;
            // Reached, not only hit exactly: a delay whose byte count is not
            // a multiple of a float's 4 bytes must still raise the gain.
            if (s.delay_b > 0 && s.count >= s.delay_b) {
                // After a long quiet run the gain moves back towards 1 instead of up: at rate 0.01
                // a gain of 3 becomes 2.8. Otherwise the step shrinks as the highest output nears
                // the target: with target 0.8 and highest 0.2 it is 0.04.
                if (s.quiet > s.delay_b)
                    s.multiplier = s.multiplier + s.rate * 10 * (1 - s.multiplier);
                else if (s.high != 0)
                    s.multiplier = s.multiplier + s.rate * s.target_lev / s.high;
                else
                    s.multiplier = 1.0f;
                s.high = 0;
                s.count = 0;
            }
        } else {
            out = std::clamp(out, -1.0f, 1.0f);
            // The level used here was taken before the clamp, so a larger overshoot lowers the
            // gain faster: at rate 0.01 and target 0.8, a level of 1.6 takes off 0.04.
            s.multiplier = s.multiplier - s.rate * 2 * a / s.target_lev;
            s.high = 0;
            s.count = 0;
        }
        AValues[i] = out;
    }
}

TAutoAmp::TAutoAmp(std::function<audio::Handle()> AStream, std::function<bool()> AHasReplayGain)
    : FStream(std::move(AStream)), FHasReplayGain(std::move(AHasReplayGain))
{
}

void TAutoAmp::Add()
{
    if (FIsAutoAmp || (FHasReplayGain && FHasReplayGain()))
        return;
    const audio::Handle chan = FStream ? FStream() : 0;
    {
        std::unique_lock lock(FDataLock);
        FStateData.multiplier = 1.0f;
        FStateData.count = 0;
        FStateData.high = 0;
        FStateData.quiet = 0;
        // For 44100 Hz stereo the DSP sees 352800 bytes a second, so a delay of 0.5 gives 176400.
        FStateData.delay_b = static_cast<int>(static_cast<double>(DspBytesPerSecond(chan)) * Preset.delay);
    }
    FhAutoAmp = audio::ChannelSetDSP(chan, &TAutoAmp::AutoAmpDSP, this, 100);
    // Remembered so that Delete takes the DSP off the channel it was put on, even if the engine's
    // current channel has changed since.
    FChan = chan;
    FIsAutoAmp = FhAutoAmp != 0;
}

void TAutoAmp::Delete()
{
    FIsAutoAmp = false;
    audio::ChannelRemoveDSP(FChan, FhAutoAmp);
    FhAutoAmp = 0;
}

void TAutoAmp::Update()
{
    std::unique_lock lock(FDataLock);
    FStateData.target_lev = Preset.target_lev;
    FStateData.quiet_lev = Preset.quiet_lev;
    FStateData.rate = Preset.rate;
    FStateData.delay = Preset.delay;
}

void TAutoAmp::Prescan(const QString& FN)
{
    const float gain = PrescanPeakGain(FN);
    std::unique_lock lock(FDataLock);
    FStateData.multiplier = gain;
}

AUTOAMPSTUFF TAutoAmp::StateData() const
{
    std::shared_lock lock(FDataLock);
    return FStateData;
}

void TAutoAmp::AutoAmpDSP(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    auto* self = static_cast<TAutoAmp*>(user);
    AUTOAMPSTUFF local;
    {
        std::shared_lock lock(self->FDataLock);
        local = self->FStateData;
    }
    AutoAmpProcess(local, buffer, length / 4);
    std::unique_lock lock(self->FDataLock);
    // Just the running values go back, so preset values that Update stored while the block was
    // processed are kept.
    self->FStateData.multiplier = local.multiplier;
    self->FStateData.high = local.high;
    self->FStateData.count = local.count;
    self->FStateData.quiet = local.quiet;
}

} // namespace kelvoro
