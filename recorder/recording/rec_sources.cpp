#include "recorder/recording/rec_sources.h"

#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/stall_monitor.h"
#include "recorder/stream/stream_source.h"

#include <QDir>

#include <cmath>
#include <mutex>
#include <vector>

namespace kelvoro {

namespace {

std::atomic<int64_t> g_stalledSince {0};
std::function<void(int64_t)> g_inputRestored; // main thread

// Device 0 of the family stands in for a stored device that is missing:
// the log says which one is recorded instead (name0: its name, when it exists).
int UseDeviceZeroInstead(const QString& kind, const QString& stored, const QString& instead, const std::string* name0)
{
    if (name0)
        ReportError(QStringLiteral("%1 \"%2\" not found; recording the %3 \"%4\" (0) instead.")
                        .arg(kind, stored, instead, QString::fromStdString(*name0)));
    else
        ReportError(QStringLiteral("%1 \"%2\" not found, and there is no %3.").arg(kind, stored, instead));
    return 0;
}

// A stored device that is no longer found gives DevIdx -1. The audio layer
// then records the family's default (recording devices) or first device
// (ASIO-style); the log says plainly which one. A WASAPI-style device has no
// such fallback: nothing is recorded.
int ResolveMissingDevice(int devType, int devIdx)
{
    if (devIdx != -1 || Settings->SourceType != 0)
        return devIdx;
    const QString stored = Settings->DevName.isEmpty() ? Settings->DevID : Settings->DevName;
    switch (devType) {
    case 0: {
        audio::RecordDeviceInfo info;
        const bool found = audio::RecordGetDeviceInfo(0, &info);
        return UseDeviceZeroInstead(
            QStringLiteral("Recording device"), stored, QStringLiteral("default device"), found ? &info.name : nullptr);
    }
    case 1:
        ReportError(QStringLiteral("PulseAudio device \"%1\" not found; nothing is recorded.").arg(stored));
        return -1;
    case 2: {
        audio::AsioDeviceInfo info;
        const bool found = audio::AsioGetDeviceInfo(0, &info);
        return UseDeviceZeroInstead(
            QStringLiteral("ASIO device"), stored, QStringLiteral("first ASIO device"), found ? &info.name : nullptr);
    }
    default:
        return devIdx;
    }
}

void OpenRecordDevice(int dev, int rate)
{
    audio::SetConfig(audio::CONFIG_REC_WASAPI, 0);
    audio::RecordInit(dev);
    CheckBassError(2);
    audio::RecordSetDevice(dev);
    CheckBassError(3);
    audio::RecordStart(rate, 2, 0, &RecordDeviceProc, nullptr);
    CheckBassError(4);
    SourceChan = audio::StreamCreatePush(rate, 2, audio::STREAM_DECODE);
    CheckBassError(5);
}

void OpenWasapiDevice(int dev, int rate)
{
    audio::WasapiDeviceInfo info;
    audio::WasapiGetDeviceInfo(dev, &info);
    CheckBassError(6);
    const bool loopback = (info.flags & audio::WASAPI_DEVICE_LOOPBACK) != 0;
    uint32_t flags = audio::WASAPI_INIT_AUTOFORMAT;
    if (Settings->EventDriven && !loopback)
        flags |= audio::WASAPI_INIT_EVENT;
    audio::WasapiInit(dev, rate, 2, flags, 0.1f, 0, &WasapiInputProc, nullptr);
    CheckBassError(7);
    audio::WasapiSetDevice(dev);
    // The push stream takes the format the capture really delivers (the
    // device's mix format), whatever was asked for.
    audio::WasapiInfo got;
    if (!audio::WasapiGetInfo(&got)) {
        got.freq = info.mixfreq;
        got.chans = info.mixchans;
    }
    SourceChan = audio::StreamCreatePush(got.freq, got.chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    CheckBassError(8);
    audio::WasapiStart();
    CheckBassError(9);
    if (loopback) // the output listed just before its loopback; its result does not matter
        audio::WasapiInit(dev - 1, rate, 2, audio::WASAPI_INIT_AUTOFORMAT, 0.1f, 0, nullptr, nullptr);
    StartInputMonitor();
}

void OpenAsioDevice(int dev, int rate)
{
    audio::AsioInit(dev, 0);
    CheckAsioError();
    audio::AsioSetDevice(dev);
    audio::AsioStop();
    audio::AsioSetRate(rate);
    CheckAsioError();
    const uint32_t ch0 = uint32_t(Settings->AsioChan0);
    audio::AsioChannelEnable(true, ch0, &AsioInputProc, nullptr);
    CheckAsioError();
    audio::AsioChannelSetRate(true, ch0, audio::AsioGetRate());
    CheckAsioError();
    audio::AsioChannelSetFormat(true, ch0, audio::ASIO_FORMAT_FLOAT);
    CheckAsioError();
    int chans = 1;
    if (Settings->AsioChan1 != -1 && Settings->AsioChan1 != Settings->AsioChan0
        && audio::AsioChannelJoin(true, uint32_t(Settings->AsioChan1), Settings->AsioChan0))
        chans = 2;
    audio::AsioChannelReset(true, int(ch0), audio::ASIO_RESET_PAUSE);
    CheckAsioError();
    SourceChan = audio::StreamCreatePush(
        int(std::trunc(audio::AsioGetRate())), chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    CheckBassError(0);
    if (!audio::AsioIsStarted()) {
        audio::AsioStart(0, 0);
        CheckAsioError();
    }
}

} // namespace

void InitSource()
{
    const int devType = Settings->DevType;
    const int devIdx = ResolveMissingDevice(devType, Settings->DevIdx());
    SourceDevType = devType;
    SourceDevIndex = devIdx;
    const int rate = Settings->SampleRate;
    audio::Init(0, rate);
    CheckBassError(0);
    audio::SetDevice(0);
    CheckBassError(1);
    if (Settings->SourceType == 0) {
        switch (devType) {
        case 0:
            OpenRecordDevice(devIdx, rate);
            return;
        case 1:
            OpenWasapiDevice(devIdx, rate);
            return;
        case 2:
            OpenAsioDevice(devIdx, rate);
            return;
        default:
            return; // nothing opened: adding the source to the mixer fails
        }
    }
    if (Settings->SourceType == 1) {
        SourceChan = audio::MixerStreamCreate(rate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        CheckBassError(20);
        StartNetReader(SourceChan.load(), &OnStreamTitle);
    }
}

void FreeSource(bool KeepMixer)
{
    FreeInputMonitor();
    // The device first: its callback stops (and is waited for) before the
    // channel it feeds goes away.
    if (SourceDevType != -1 && SourceDevIndex != -1) {
        const int index = SourceDevIndex;
        switch (SourceDevType) {
        case 0:
            if (audio::RecordSetDevice(index))
                audio::RecordFree();
            break;
        case 1:
            if (audio::WasapiSetDevice(index)) {
                audio::WasapiStop(false);
                audio::WasapiFree();
            }
            if (index > 0 && audio::WasapiSetDevice(index - 1)) {
                audio::WasapiStop(false);
                audio::WasapiFree();
            }
            break;
        case 2:
            if (audio::AsioSetDevice(index)) {
                audio::AsioStop();
                audio::AsioFree();
            }
            break;
        default:
            break;
        }
    }
    SourceDevType = -1;
    SourceDevIndex = -1;
    audio::StreamFree(SourceChan.exchange(0));
    if (!KeepMixer)
        audio::StreamFree(RecMixer.exchange(0));
}

void FeedRecordingMixer(const void* Buffer, uint32_t Length)
{
    const audio::Handle source = SourceChan.load();
    const audio::Handle mixer = RecMixer.load();
    if (!source || !mixer)
        return;
    audio::StreamPutData(source, Buffer, Length);
    const int64_t queued = audio::StreamPutData(source, nullptr, 0);
    const double seconds = audio::ChannelBytes2Seconds(source, queued) * 1.05;
    if (!(seconds >= 0))
        return;
    const int64_t bytes = audio::ChannelSeconds2Bytes(mixer, seconds);
    if (bytes <= 0 || IsFeedSuspended())
        return;
    // The pulled audio itself is not needed: the pull runs the mixer's DSPs.
    thread_local std::vector<uint8_t> discard;
    if (discard.size() < size_t(bytes))
        discard.resize(size_t(bytes));
    audio::ChannelGetData(mixer, discard.data(), uint32_t(bytes));
}

void MarkInputStalled(int64_t lastDataTick)
{
    int64_t expected = 0;
    g_stalledSince.compare_exchange_strong(expected, std::max<int64_t>(lastDataTick, 1));
}

void SetInputRestoredHandler(std::function<void(int64_t)> handler)
{
    g_inputRestored = std::move(handler);
}

bool RecordDeviceProc(uint32_t, const void* buffer, uint32_t length, void*)
{
    FeedRecordingMixer(buffer, length);
    return true;
}

uint32_t WasapiInputProc(void* buffer, uint32_t length, void*)
{
    FeedRecordingMixer(buffer, length);
    const int64_t now = int64_t(RecorderClock().TickMs());
    LastDataTick.store(now);
    if (g_stalledSince.load(std::memory_order_relaxed) != 0) {
        const int64_t since = g_stalledSince.exchange(0);
        if (since != 0)
            QueueToMainThread([lost = now - since] {
                if (g_inputRestored)
                    g_inputRestored(lost);
            });
    }
    return 1;
}

uint32_t AsioInputProc(bool, uint32_t, void* buffer, uint32_t length, void*)
{
    FeedRecordingMixer(buffer, length);
    return 1;
}

bool InitPrelistenDevice()
{
    audio::Init(Settings->PlayDev, 44100);
    return audio::SetDevice(Settings->PlayDev);
}

void FreePrelistenDevice()
{
    // Device 0 (no sound) belongs to the recorder and is never freed here.
    if (Settings->PlayDev != 0 && audio::SetDevice(Settings->PlayDev))
        audio::Free();
}

void LoadBassPlugins(const QString& Folder)
{
    const QDir dir(Folder);
    for (const QString& name :
        dir.entryList({QStringLiteral("bass*.dll")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        audio::PluginLoad(dir.filePath(name).toStdString(), audio::AUDIO_UNICODE);
}

} // namespace kelvoro
