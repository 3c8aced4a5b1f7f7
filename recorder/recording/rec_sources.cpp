#include "recorder/recording/rec_sources.h"

#include "core/settings/device_lookup.h"
#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "platform/audio/audio.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvoro {

namespace {

// Device 0 of the family stands in for a stored device that is missing:
// the note says which one is recorded instead (name0: its name, when it exists).
QString UseDeviceZeroInstead(
    const QString& kind, const QString& stored, const QString& instead, const std::string* name0)
{
    if (name0)
        return QStringLiteral("%1 \"%2\" not found; recording the %3 \"%4\" (0) instead.")
            .arg(kind, stored, instead, QString::fromStdString(*name0));
    return QStringLiteral("%1 \"%2\" not found, and there is no %3.").arg(kind, stored, instead);
}

// A stored device that is no longer found gives DevIdx -1. The audio layer
// then records the family's default (recording devices) or first device
// (ASIO-style); the note says plainly which one. A WASAPI-style device has no
// such fallback: nothing is recorded.
} // namespace

int Recorder::ResolveMissingDevice(int devType, int devIdx)
{
    if (devIdx != -1 || sourceSettings_.sourceType != 0)
        return devIdx;
    const QString stored = sourceSettings_.devName.isEmpty() ? sourceSettings_.devId : sourceSettings_.devName;
    switch (devType) {
    case 0: {
        audio::RecordDeviceInfo info;
        const bool found = audio::RecordGetDeviceInfo(0, &info);
        openNote_ = UseDeviceZeroInstead(
            QStringLiteral("Recording device"), stored, QStringLiteral("default device"), found ? &info.name : nullptr);
        return 0;
    }
    case 1:
        openNote_ = QStringLiteral("PulseAudio device \"%1\" not found; nothing is recorded.").arg(stored);
        return -1;
    case 2: {
        audio::AsioDeviceInfo info;
        const bool found = audio::AsioGetDeviceInfo(0, &info);
        openNote_ = UseDeviceZeroInstead(
            QStringLiteral("JACK server"), stored, QStringLiteral("first JACK server"), found ? &info.name : nullptr);
        return 0;
    }
    default:
        return devIdx;
    }
}

void Recorder::OpenRecordDevice(int dev, int rate)
{
    audio::SetConfig(audio::CONFIG_REC_WASAPI, 0);
    audio::RecordInit(dev);
    CheckBassError(2);
    audio::RecordSetDevice(dev, this); // the recordings made here are this recorder's
    CheckBassError(3);
    audio::RecordStart(rate, 2, 0, &RecordDeviceProc, this);
    CheckBassError(4);
    SetSource(audio::StreamCreatePush(rate, 2, audio::STREAM_DECODE));
    CheckBassError(5);
}

void Recorder::OpenWasapiDevice(int dev, int rate)
{
    audio::WasapiDeviceInfo info;
    audio::WasapiGetDeviceInfo(dev, &info);
    CheckBassError(6);
    const bool loopback = (info.flags & audio::WASAPI_DEVICE_LOOPBACK) != 0;
    uint32_t flags = audio::WASAPI_INIT_AUTOFORMAT;
    if (sourceSettings_.eventDriven && !loopback)
        flags |= audio::WASAPI_INIT_EVENT;
    audio::WasapiInit(dev, rate, 2, flags, 0.1f, 0, &WasapiInputProc, this);
    CheckBassError(7);
    audio::WasapiSetDevice(dev, this); // the capture started here is this recorder's
    // The push stream takes the format the capture really delivers (the
    // device's mix format), whatever was asked for.
    audio::WasapiInfo got;
    if (!audio::WasapiGetInfo(&got)) {
        got.freq = info.mixfreq;
        got.chans = info.mixchans;
    }
    SetSource(audio::StreamCreatePush(got.freq, got.chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT));
    CheckBassError(8);
    audio::WasapiStart();
    CheckBassError(9);
    if (loopback) // the output listed just before its loopback; its result does not matter
        audio::WasapiInit(dev - 1, rate, 2, audio::WASAPI_INIT_AUTOFORMAT, 0.1f, 0, nullptr, nullptr);
}

std::pair<int, int> Recorder::AsioChannelsToOpen()
{
    if (asioPorts_.empty())
        return {sourceSettings_.asioChan0, sourceSettings_.asioChan1};
    // Opened again: the ports recorded before, wherever the server lists
    // them now (a restarted server or client may list them in another order).
    std::vector<std::string> names;
    audio::AsioChannelInfo info;
    for (uint32_t i = 0; audio::AsioChannelGetInfo(true, i, &info); ++i)
        names.push_back(info.name);
    int found[2] = {-1, -1};
    for (size_t c = 0; c < asioPorts_.size() && c < 2; ++c) {
        const auto it = std::find(names.begin(), names.end(), asioPorts_[c]);
        if (it == names.end())
            throw EAudioException(
                QStringLiteral("JACK port \"%1\" not found.").arg(QString::fromStdString(asioPorts_[c])));
        found[c] = int(it - names.begin());
    }
    return {found[0], found[1]};
}

void Recorder::OpenAsioDevice(int dev, int rate)
{
    audio::AsioInit(dev, 0);
    CheckAsioError();
    audio::AsioSetDevice(dev);
    audio::AsioStop();
    audio::AsioSetRate(rate);
    CheckAsioError();
    const auto [chan0, chan1] = AsioChannelsToOpen();
    const uint32_t ch0 = uint32_t(chan0);
    audio::AsioChannelEnable(true, ch0, &AsioInputProc, this);
    CheckAsioError();
    audio::AsioChannelSetRate(true, ch0, audio::AsioGetRate());
    CheckAsioError();
    audio::AsioChannelSetFormat(true, ch0, audio::ASIO_FORMAT_FLOAT);
    CheckAsioError();
    int chans = 1;
    if (chan1 != -1 && chan1 != chan0 && audio::AsioChannelJoin(true, uint32_t(chan1), chan0))
        chans = 2;
    audio::AsioChannelReset(true, int(ch0), audio::ASIO_RESET_PAUSE);
    CheckAsioError();
    SetSource(audio::StreamCreatePush(
        int(std::trunc(audio::AsioGetRate())), chans, audio::STREAM_DECODE | audio::SAMPLE_FLOAT));
    CheckBassError(0);
    if (!audio::AsioIsStarted()) {
        audio::AsioStart(0, 0);
        CheckAsioError();
    }
    // The ports these channels record, for opening them again by name.
    std::vector<std::string> ports;
    for (int ch : {chan0, chan1}) {
        audio::AsioChannelInfo info;
        if (int(ports.size()) < chans && audio::AsioChannelGetInfo(true, uint32_t(ch), &info))
            ports.push_back(info.name);
    }
    asioPorts_ = std::move(ports);
}

void Recorder::InitSource()
{
    std::lock_guard lock(sourceLock_);
    OpenSourceLocked();
}

void Recorder::OpenSourceLocked()
{
    const int devType = sourceSettings_.devType;
    const int devIdx = ResolveMissingDevice(
        devType, FindStoredDeviceIndex(devType, sourceSettings_.devId, sourceSettings_.devName));
    sourceDevType_ = devType;
    sourceDevIndex_ = devIdx;
    const int rate = sourceSettings_.sampleRate;
    audio::Init(0, rate);
    CheckBassError(0);
    audio::SetDevice(0);
    CheckBassError(1);
    if (sourceSettings_.sourceType == 0) {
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
    if (sourceSettings_.sourceType == 1) {
        SetSource(audio::MixerStreamCreate(rate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT));
        CheckBassError(20);
        StartNetReader();
    }
}

void Recorder::StartNetReader()
{
    StopNetReader();
    TNetReaderConfig config;
    config.Mixer = mixer_.load();
    config.Pull = [this](uint32_t bytes) { return Pull(bytes); };
    config.SourceURL = sourceSettings_.sourceUrl;
    config.PlayerSettings = sourceSettings_.playerSettings;
    config.LimitToRealTime = sourceSettings_.limitStreamRate;
    // The titles of this recorder's stream go to this recorder.
    netReader_ = std::make_unique<TNetReader>(
        source_.load(), std::move(config), [this](const QString& title) { OnStreamTitle(title); });
    netReader_->Start();
}

void Recorder::StopNetReader()
{
    if (std::unique_ptr<TNetReader> reader = std::move(netReader_))
        reader->Stop();
}

bool Recorder::IsNetStreamActive() const
{
    return netReader_ && netReader_->IsStreamActive();
}

QString Recorder::GetNetStreamCaption(const QString& byDefault) const
{
    return netReader_ && netReader_->NetReader() ? netReader_->Caption() : byDefault;
}

void Recorder::SetSource(audio::Handle source)
{
    // The rate first: a callback that sees the source also sees its rate.
    sourceBytesPerSecond_.store(source ? audio::ChannelSeconds2Bytes(source, 1.0) : 0);
    // A new source has delivered nothing yet.
    lastBlockTick_.store(-1);
    openedTick_.store(int64_t(clock_.TickMs()));
    sourceGeneration_.fetch_add(1);
    source_.store(source);
}

void Recorder::FreeSource(bool keepMixer)
{
    std::lock_guard lock(sourceLock_);
    FreeSourceLocked(keepMixer);
}

bool Recorder::FreeSourceWithin(std::chrono::milliseconds limit)
{
    // On a thread of its own: a source that stopped answering can hold the
    // closing itself (a request to a sound server that never returns), not
    // only an opening on another thread that holds the lock. A closing that
    // does not end in time is left running.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([this, closed] {
        TVXThread::NameThreadForDebugging("SourceClose");
        try {
            FreeSource(false);
            closed->set_value();
        } catch (...) {
            closed->set_exception(std::current_exception());
        }
    }).detach();
    if (done.wait_for(limit) != std::future_status::ready)
        return false;
    done.get();
    return true;
}

void Recorder::FreeSourceLocked(bool keepMixer)
{
    // The device first: its callback stops (and is waited for) before the
    // channel it feeds goes away.
    if (sourceDevType_ != -1 && sourceDevIndex_ != -1) {
        const int index = sourceDevIndex_;
        switch (sourceDevType_) {
        case 0:
            if (audio::RecordSetDevice(index, this))
                audio::RecordFree();
            break;
        case 1:
            if (audio::WasapiSetDevice(index, this)) {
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
    sourceDevType_ = -1;
    sourceDevIndex_ = -1;
    audio::StreamFree(source_.exchange(0));
    sourceBytesPerSecond_.store(0);
    if (!keepMixer) {
        audio::StreamFree(mixer_.exchange(0));
        state_.BytesPerSecond.store(0);
    }
}

void Recorder::ReopenSource()
{
    std::lock_guard lock(sourceLock_);
    FreeSourceLocked(true);
    openNote_.clear();
    try {
        OpenSourceLocked();
        audio::MixerStreamAddChannel(
            mixer_.load(), source_.load(), audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
        CheckBassError(201);
    } catch (const EAudioException&) {
        FreeSourceLocked(true);
        throw;
    }
}

QString Recorder::TakeOpenNote()
{
    std::lock_guard lock(sourceLock_);
    return std::exchange(openNote_, QString());
}

QString Recorder::LastOpenError() const
{
    return lastOpenError_;
}

void Recorder::MarkBlock()
{
    lastBlockTick_.store(int64_t(clock_.TickMs()), std::memory_order_relaxed);
    if (wakeOnBlock_.load(std::memory_order_relaxed) && wakeOnBlock_.exchange(false))
        QueueToMainThread([self = QPointer<Recorder>(this)] {
            if (self)
                emit self->SourceDelivers();
        });
}

void Recorder::FeedCaptured(const void* buffer, uint32_t length)
{
    const audio::Handle source = source_.load();
    if (!source || !mixer_.load())
        return;
    if (length > 0)
        MarkBlock();
    // What the source holds after the put; the mixer's limit stops the pull
    // at that, and 5 % more is asked for so a slightly faster device never
    // leaves audio behind.
    const int64_t queued = audio::StreamPutData(source, buffer, length);
    if (queued <= 0 || feedSuspended_.load())
        return;
    const int64_t sourceBytesPerSecond = sourceBytesPerSecond_.load();
    const int64_t mixerBytesPerSecond = state_.BytesPerSecond.load();
    if (sourceBytesPerSecond <= 0 || mixerBytesPerSecond <= 0)
        return;
    const int frameBytes = 4 * mixerChans_.load();
    int64_t bytes = int64_t(double(queued) / double(sourceBytesPerSecond) * 1.05 * double(mixerBytesPerSecond));
    bytes -= bytes % frameBytes;
    if (bytes > 0)
        Pull(uint32_t(std::min<int64_t>(bytes, INT32_MAX)));
}

int64_t Recorder::Pull(uint32_t bytes)
{
    const audio::Handle mixer = mixer_.load();
    if (!mixer)
        return -1;
    std::lock_guard lock(pullLock_);
    const size_t samples = bytes / sizeof(float);
    if (block_.size() < samples)
        block_.resize(samples);
    const int64_t got = audio::ChannelGetData(mixer, block_.data(), bytes);
    if (got <= 0)
        return got;
    if (source_.load(std::memory_order_relaxed))
        MarkBlock();
    const uint32_t length = uint32_t(got);
    MeasurePeak(block_.data(), length);
    pipeline_.Feed(block_.data(), length);
    if (tap_)
        tap_->TakeBlock(block_.data(), length);
    return got;
}

bool RecordDeviceProc(uint32_t, const void* buffer, uint32_t length, void* user)
{
    static_cast<Recorder*>(user)->FeedCaptured(buffer, length);
    return true;
}

uint32_t WasapiInputProc(void* buffer, uint32_t length, void* user)
{
    static_cast<Recorder*>(user)->FeedCaptured(buffer, length);
    return 1;
}

uint32_t AsioInputProc(bool, uint32_t, void* buffer, uint32_t length, void* user)
{
    static_cast<Recorder*>(user)->FeedCaptured(buffer, length);
    return 1;
}

void LoadBassPlugins(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name :
        dir.entryList({QStringLiteral("bass*.dll")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        audio::PluginLoad(dir.filePath(name).toStdString(), audio::AUDIO_UNICODE);
}

} // namespace kelvoro
