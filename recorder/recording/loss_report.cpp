/*
 * Turns loss reports of the audio layer into log lines through one shared rate limiter. A report
 * is offered to the limiter and logged at once when it lets a line through; held-back ones come
 * out in a later flush or at a reset. Each line names the source and converts lost frames to
 * seconds at the rate of the channel concerned. Times come from the recorder's clock.
 */
#include "recorder/recording/loss_report.h"

#include "platform/audio/audio.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kelvoro {

namespace {

constexpr int64_t kLineIntervalMs = 60000;

// The limiter, replaced as a whole by a reset. Never destroyed: a layer
// thread may report while the program exits.
std::mutex g_limiterLock;
// Callers hold g_limiterLock while they use the returned reference, since a reset exchanges the
// pointer in it.
std::shared_ptr<audio::LossRateLimiter>& LimiterSlot()
{
    static auto* slot
        = new std::shared_ptr<audio::LossRateLimiter>(std::make_shared<audio::LossRateLimiter>(kLineIntervalMs));
    return *slot;
}

// Hands out a shared copy, so a limiter that a reset replaces stays alive until calls already
// using it return.
std::shared_ptr<audio::LossRateLimiter> Limiter()
{
    std::lock_guard g(g_limiterLock);
    return LimiterSlot();
}

int64_t NowMs(const Recorder& recorder)
{
    return int64_t(recorder.Clock().TickMs());
}

QString SourceName(const audio::LossReport& r)
{
    switch (r.source) {
    case audio::LossSource::Record:
        return QStringLiteral("recording device %1").arg(r.device);
    case audio::LossSource::Wasapi:
        return QStringLiteral("PulseAudio device %1").arg(r.device);
    case audio::LossSource::Asio:
        return QStringLiteral("JACK server %1").arg(r.device);
    case audio::LossSource::Encoder:
        return QStringLiteral("encoder");
    case audio::LossSource::PushStream:
        return QStringLiteral("source stream");
    }
    return QStringLiteral("audio");
}

// The rate the lost frames ran at: the source channel's for a device, the
// recording mixer's for an encoder (its files are at the mixer's format),
// the stream's own otherwise; 0 when unknown.
int RateOf(const Recorder& recorder, const audio::LossReport& r)
{
    // Stays 0 for a source not listed below, which yields rate 0 and so "length unknown" instead
    // of a division by zero.
    audio::Handle channel = 0;
    switch (r.source) {
    case audio::LossSource::Record:
    case audio::LossSource::Wasapi:
    case audio::LossSource::Asio:
        channel = recorder.Source();
        break;
    case audio::LossSource::Encoder:
        channel = recorder.Mixer();
        break;
    case audio::LossSource::PushStream:
        channel = r.handle;
        break;
    }
    audio::ChannelInfo info;
    return channel && audio::ChannelGetInfo(channel, &info) ? int(info.freq) : 0;
}

void Log(const Recorder& recorder, const audio::LossRateLimiter::Line& line)
{
    ReportError(AudioLossLine(recorder, line.report, line.suppressed));
}

} // namespace

QString AudioLossLine(const Recorder& recorder, const audio::LossReport& report, uint64_t folded)
{
    const int rate = RateOf(recorder, report);
    // 24000 frames at 48000 Hz read "0.500 s".
    const QString length = rate > 0 ? QString::number(double(report.frames) / rate, 'f', 3) + QStringLiteral(" s")
                                    : QStringLiteral("length unknown");
    QString line
        = QStringLiteral("Audio lost (%1): %2 frames (%3)").arg(SourceName(report)).arg(report.frames).arg(length);
    // The report itself counts too: folded = 2 reads "in 3 losses".
    if (folded > 0)
        line += QStringLiteral(" in %1 losses since the last report; the latest: ").arg(folded + 1);
    else
        line += QStringLiteral(", ");
    return line + QString::fromStdString(report.reason) + QLatin1Char('.');
}

void OnAudioLoss(const Recorder& recorder, const audio::LossReport& report)
{
    // Filled in by the limiter and read only when Offer returns true.
    audio::LossRateLimiter::Line line;
    if (Limiter()->Offer(report, NowMs(recorder), &line))
        Log(recorder, line);
}

void FlushAudioLossReports(const Recorder& recorder)
{
    for (const audio::LossRateLimiter::Line& line : Limiter()->Due(NowMs(recorder)))
        Log(recorder, line);
}

void ResetAudioLossReports(const Recorder& recorder)
{
    // The old limiter is taken out under the lock, but its lines are logged after the lock is
    // released, so other threads can report meanwhile. Asking it for what is due one interval
    // ahead brings out losses still waiting: one held since 10000 ms, due at 70000, is already
    // covered when the reset comes at 10000 or later.
    std::shared_ptr<audio::LossRateLimiter> old;
    {
        std::lock_guard g(g_limiterLock);
        old = std::exchange(LimiterSlot(), std::make_shared<audio::LossRateLimiter>(kLineIntervalMs));
    }
    // Whatever was held back is told rather than forgotten.
    for (const audio::LossRateLimiter::Line& line : old->Due(NowMs(recorder) + kLineIntervalMs))
        Log(recorder, line);
}

void InstallAudioLossReport(const Recorder& recorder)
{
    audio::SetLossHandler([&recorder](const audio::LossReport& report) { OnAudioLoss(recorder, report); });
}

// Leaves the limiter as it is: losses held back so far stay there until a flush or reset writes
// them.
void RemoveAudioLossReport()
{
    audio::SetLossHandler({});
}

} // namespace kelvoro
