#include "recorder/stream/stream_source.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/log/program_log.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "core/net/network_stream.h"

#include <QThread>

#include <ctime>
#include <exception>
#include <stdexcept>
#include <vector>

namespace kelvoro {

namespace {

constexpr int kConnectWaitMs = 20000;
constexpr int kRetryPauseMs = 1000;
// The reader pulls what the stream decoded every 200 ms, a block of 200 ms at
// a time, as the capture back ends hand over theirs: each pass is a wake-up
// of its own, and the level meter and the encoder feed need no more. While
// nobody follows the audio closely (the audio layer's CONFIG_REC_RELAXED, set
// by the recorder), a pass comes every 500 ms and takes what gathered in one
// block of 500 ms, as captured audio comes then.
constexpr int kPassPauseMs = 200;
constexpr int kRelaxedPassPauseMs = 500;

// The address as the log may show it: no user name, no password.
QString ShownUrl(const QString& url)
{
    return CleanStreamURL(url, true);
}

struct TNetSettings {
    int NetBuffer = 5000;
    int NetReadTimeout = 10000;
    int StreamStallTimeout = 10000;
    bool DisableTitleSync = false;
};

TNetSettings NetSettingsOf(const TPlayerSettings* settings)
{
    TNetSettings s;
    if (settings) {
        s.NetBuffer = settings->NetBuffer;
        s.NetReadTimeout = settings->NetReadTimeout;
        s.StreamStallTimeout = settings->StreamStallTimeout;
        s.DisableTitleSync = settings->DisableTitleSync;
    }
    return s;
}

} // namespace

int64_t GetUnbiasedTickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- TAutoResetEvent ---------------------------------------------------------------------------

void TAutoResetEvent::Set()
{
    {
        std::lock_guard lock(FLock);
        FSet = true;
    }
    FCv.notify_one();
}

bool TAutoResetEvent::Wait(int timeoutMs)
{
    std::unique_lock lock(FLock);
    const bool set = FCv.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] { return FSet; });
    FSet = false;
    return set;
}

// ---- TNetStreamReader ----------------------------------------------------------------------------

TNetStreamReader::TNetStreamReader(const QString& ASourceURL, TNetStreamTitleNotifyEvent ATitleNotifyEvent,
                                   const TPlayerSettings* ASettings, const QString& AThreadName, int AMixerRate,
                                   TClock& AClock)
    : TVXThread(true), FSourceURL(ASourceURL), FTitleNotify(std::move(ATitleNotifyEvent)), FSettings(ASettings),
      FThreadName(AThreadName), FClock(AClock), FWnd(std::make_unique<QObject>())
{
    FMixer = audio::MixerStreamCreate(AMixerRate, 2, audio::SAMPLE_FLOAT | audio::STREAM_DECODE);
}

TNetStreamReader::~TNetStreamReader()
{
    if (!FStopped.load()) {
        // A reader must be stopped before it is freed; stopping it here keeps
        // the thread from running on over freed state.
        LogFromAnyThread(QStringLiteral("Thread was not properly stopped."));
        StopThread();
    }
    WaitFor();
    FActiveStream.store(nullptr);
    FNetworkStream.reset();
    FWnd.reset();
    audio::StreamFree(FMixer);
}

void TNetStreamReader::StopThread()
{
    Terminate();
    FStopped.store(true);
    FTerminateEvent.Set();
}

void TNetStreamReader::TerminatedSet()
{
    FTerminateEvent.Set();
}

void TNetStreamReader::Execute()
{
    NameThreadForDebugging(FThreadName.toUtf8().constData());
    try {
        if (!OnExecute)
            throw std::runtime_error("Execute method not defined.");
        OnExecute();
    } catch (const EMainThreadGone&) {
        // The program is closing: nothing to report to.
    } catch (const std::exception& e) {
        // The loop cannot go on; the source stays silent until it is started again.
        LogFromAnyThread(QStringLiteral("Stream reader stopped: %1").arg(QString::fromUtf8(e.what())));
    }
}

bool TNetStreamReader::IsStreamActive()
{
    TNetworkStream* stream = FActiveStream.load();
    return stream && stream->CheckStream();
}

QString TNetStreamReader::Caption() const
{
    std::lock_guard lock(FCaptionLock);
    return FCaption;
}

void TNetStreamReader::SetCaption(const QString& caption)
{
    std::lock_guard lock(FCaptionLock);
    FCaption = caption;
}

void TNetStreamReader::Connect()
{
    FStreamReady.store(false);
    FStreamError.store(false);
    if (IsMainThread())
        throw std::runtime_error("NetStreamReader connect from main thread");
    RunInMainThread([this] { CreateStream(); });
    const uint64_t start = FClock.TickMs();
    while (!FStreamReady.load() && !FStreamError.load() && !Terminated()
           && FClock.TickMs() - start < static_cast<uint64_t>(kConnectWaitMs))
        FTerminateEvent.Wait(100);
}

void TNetStreamReader::CreateStream()
{
    // The client is replaced only here, inside a call the reader thread waits
    // for, so the reader never uses a client that is being freed.
    FActiveStream.store(nullptr);
    const bool wasStreaming = FNetworkStream && FWasReady;
    FNetworkStream.reset();
    if (FStopped.load())
        return;
    SetCaption(QStringLiteral("connecting"));
    if (wasStreaming)
        LogFromAnyThread(QStringLiteral("Stream connection lost, reconnecting: %1").arg(ShownUrl(FSourceURL)));
    FWasReady = false;
    const TNetSettings settings = NetSettingsOf(FSettings);
    auto stream = std::make_unique<TNetworkStream>(FSourceURL, 0, FWnd.get(),
                                                   [this](const TNetStreamStatus& s) { HandleStatus(s); },
                                                   settings.NetBuffer, settings.NetReadTimeout);
    stream->SetDisableTitleSync(settings.DisableTitleSync);
    stream->StreamCreate(audio::SAMPLE_FLOAT | audio::STREAM_DECODE, 1, 0, FMixer);
    stream->SetStallTimeout(settings.StreamStallTimeout);
    stream->SetUseDisconnectTimeout(true);
    FNetworkStream = std::move(stream);
    FActiveStream.store(FNetworkStream.get());
}

void TNetStreamReader::HandleStatus(const TNetStreamStatus& status)
{
    // Only the current client speaks: a freed one never reaches its owner.
    if (!FNetworkStream)
        return;
    switch (status.Code) {
    case nsStatusChanged:
        SetCaption(status.Text.isEmpty() ? QStringLiteral("buffering") : QStringLiteral("[%1]").arg(status.Text));
        break;
    case nsStreamReady:
        FStreamReady.store(true);
        SetCaption(QStringLiteral("stream ready"));
        FNetworkStream->SetBufferStateCheckEnabled(true);
        if (!FWasReady)
            LogFromAnyThread(QStringLiteral("Stream connected: %1").arg(ShownUrl(FSourceURL)));
        FWasReady = true;
        FLoggedError = 0;
        break;
    case nsTitleChanged:
        // A stream without titles announces an empty one once it is ready:
        // the line then shows that the stream plays, not nothing.
        SetCaption(status.Text.isEmpty() ? QStringLiteral("stream ready") : status.Text);
        if (FTitleNotify)
            FTitleNotify(status.Text);
        break;
    case nsStreamError:
        FStreamError.store(true);
        SetCaption(QString::asprintf("Error code = %d", status.ErrCode));
        // A failing stream is retried every second: the log hears of each new cause once.
        if (status.ErrCode != FLoggedError)
            LogFromAnyThread(QStringLiteral("Stream error: %1 (code=%2), %3")
                                 .arg(BassErrorText(status.ErrCode))
                                 .arg(status.ErrCode)
                                 .arg(ShownUrl(FSourceURL)));
        FLoggedError = status.ErrCode;
        break;
    default:
        break;
    }
}

// ---- TNetReader -----------------------------------------------------------------------------------

TNetReader::TNetReader(audio::Handle AMixerChan, TNetReaderConfig AParams, TNetStreamTitleNotifyEvent ATitleNotify,
                       TClock& AClock)
    : FParams(std::move(AParams))
{
    // A player without a mixer: it plays nothing and only carries the
    // player settings whose network values the reader uses.
    FPlayback = std::make_unique<TPlayback>(0, nullptr, [&AClock] { return AClock.Now(); }, AClock);
    FPlayback->SetPlayerSettings(FParams.PlayerSettings);
    audio::ChannelInfo info;
    const int rate = audio::ChannelGetInfo(AMixerChan, &info) ? info.freq : 96000;
    FNetReader = std::make_unique<TNetStreamReader>(FParams.SourceURL, std::move(ATitleNotify),
                                                    FPlayback->GetPlayerSettings(), QStringLiteral("NetReader"), rate,
                                                    AClock);
    FNetReader->OnExecute = [this] { ReadLoop(); };
    audio::MixerStreamAddChannel(AMixerChan, FNetReader->Chan(), audio::MIXER_CHAN_DOWNMIX);
}

TNetReader::~TNetReader()
{
    FNetReader.reset();
}

void TNetReader::Start()
{
    FNetReader->Start();
}

void TNetReader::Stop()
{
    FNetReader->StopThread();
    // The loop's pause ends too: the main thread does not wait out a second.
    FEvent.Set();
    // On the main thread the wait runs the reader's pending main-thread calls,
    // so a reader waiting in one cannot hold the stop up.
    FNetReader->WaitFor();
}

bool TNetReader::IsStreamActive() const
{
    return FNetReader && FNetReader->IsStreamActive();
}

QString TNetReader::Caption() const
{
    return FNetReader ? FNetReader->Caption() : QString();
}

void TNetReader::ReadLoop()
{
    TNetStreamReader& reader = *FNetReader;
    if (FParams.Mixer == 0 || !FParams.Pull)
        throw std::runtime_error("Mixer is not valid.");
    const int64_t rate = audio::ChannelSeconds2Bytes(FParams.Mixer, 1.0);
    const auto blockOf = [this](int ms) {
        return static_cast<int32_t>(audio::ChannelSeconds2Bytes(FParams.Mixer, ms / 1000.0));
    };
    const int32_t quickBlock = blockOf(kPassPauseMs), relaxedBlock = blockOf(kRelaxedPassPauseMs);
    audio::ChannelInfo info;
    const int64_t frameBytes = audio::ChannelGetInfo(FParams.Mixer, &info) && info.freq > 0 ? rate / info.freq : 0;
    if (quickBlock <= 0 || relaxedBlock <= 0 || frameBytes <= 0)
        throw std::runtime_error("Buffer size is not valid.");

    int64_t pulled = 0;
    int64_t connectionTime = 0;
    while (!reader.Terminated()) {
        if (!reader.IsStreamActive() && !reader.Terminated()) {
            reader.Connect();
            if (!reader.IsStreamActive() && !reader.Terminated()) {
                FEvent.Wait(kRetryPauseMs);
            } else {
                connectionTime = GetUnbiasedTickMs();
                pulled = 0;
            }
        }
        if (reader.IsStreamActive() && !reader.Terminated() && connectionTime != 0) {
            // With the real-time limit, what was pulled since the connection
            // never runs ahead of the time since then by more than a quick
            // block (also right after the connection, when the limit is still
            // 0), whichever block a pass takes.
            const bool limited = FParams.LimitToRealTime;
            const int64_t limit =
                limited ? static_cast<int64_t>(static_cast<double>((GetUnbiasedTickMs() - connectionTime) * rate) / 1000.0)
                        : 0;
            const int64_t blockSize = audio::CaptureRelaxed() ? relaxedBlock : quickBlock;
            for (;;) {
                int64_t want = limited ? std::min(blockSize, limit + quickBlock - pulled) : blockSize;
                want -= want % frameBytes;
                if (want <= 0)
                    break;
                // The recorder's pull drives the audio through the chain to
                // the peak meter and the encoder.
                const int64_t got = FParams.Pull(static_cast<uint32_t>(want));
                if (got != -1)
                    pulled += got;
                // A short block took all that waited: the next pass pulls
                // what comes meanwhile, instead of a pull that finds nothing.
                if (got < want || (limited && pulled >= limit) || reader.Terminated())
                    break;
                QThread::msleep(1);
            }
        }
        if (!reader.Terminated())
            FEvent.Wait(audio::CaptureRelaxed() ? kRelaxedPassPauseMs : kPassPauseMs);
    }
}

} // namespace kelvoro
