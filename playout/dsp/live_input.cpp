/*
 * Captures each distinct input set-up through one source and copies the audio to every channel
 * that users of that source have asked for. A TVXInput picks the source whose hash matches its
 * input or creates one; the source opens its device for the first channel and, unless kept alive,
 * frees it after the last. Capture callbacks end in DistributeInputData, which reads FDataChan, a
 * copy of FChanList guarded by FDataLock, so a change to FChanList takes effect there only after
 * PublishChanList. A source is deleted once no registered user points to it.
 */
#include "playout/dsp/live_input.h"

#include "core/base/general_routines.h"
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/shared_settings.h"
#include "core/settings/shared/system_ini.h"
#include "platform/audio/audio.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace kelvoro {

namespace {

constexpr int kGainPriority = 8;
constexpr int64_t kMaxQueued = 10 * 1024 * 1024;  // a stream nobody reads is emptied past this
// 65536 floats, which is 32768 stereo frames in one pass of DistributeInputData.
constexpr size_t kScratchFloats = 64 * 1024;

std::vector<TVXInput*>& Users()
{
    static std::vector<TVXInput*> list;
    return list;
}

std::vector<TInputSrcBase*>& SourceList()
{
    static std::vector<TInputSrcBase*> list;
    return list;
}

TErrorReportCallback gErrorCallback = nullptr;

// "%s: %d (%s)": the message, the audio layer's error code and its text.
void ReportInputError(const QString& msg)
{
    // Read before anything else, so that no later audio call can replace the code being reported.
    const int code = audio::LastError();
    const QString text = QString::asprintf("%s: %d (%s)", msg.toUtf8().constData(), code,
                                           BassErrorText(code, true).toUtf8().constData());
    // Without a callback the report becomes a std::runtime_error, which the handlers for
    // EInputAudioException here do not catch, so it reaches the caller of CreateChan. Set the
    // callback before the first channel is created.
    if (!gErrorCallback)
        throw std::runtime_error("Error callback not set (input).");
    gErrorCallback(text);
}

const TInputDevice* InputAt(int i)
{
    // No settings or an index out of range gives null, which callers treat as no input. The result
    // points into the settings' list, so sources look it up again instead of storing it.
    if (!SystemIni || i < 0 || i >= SystemIni->Inputs.Count())
        return nullptr;
    return &SystemIni->Inputs[i];
}

void FreeUnreferencedSources()
{
    auto& sources = SourceList();
    // Runs backwards so that erasing an element does not shift the ones still to be visited.
    for (int i = int(sources.size()) - 1; i >= 0; --i) {
        TInputSrcBase* src = sources[size_t(i)];
        const auto& users = Users();
        if (std::any_of(users.begin(), users.end(), [&](TVXInput* u) { return u->Input() == src; }))
            continue;
        sources.erase(sources.begin() + i);
        delete src;
    }
}

void GainProc(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    // Whole decibels, limited to 50 either way: -20 gives a factor of 0.1, and 0 leaves the buffer
    // alone. The level belongs to the source, so all of its channels get the same gain.
    const int amp = std::clamp(static_cast<TInputSrcBase*>(user)->FAmp.load(std::memory_order_relaxed), -50, 50);
    if (amp == 0)
        return;
    const float factor = float(std::pow(10.0, amp / 20.0));
    for (uint32_t i = 0; i < length / 4; ++i)
        buffer[i] *= factor;
}

// ---- ASIO-style channels captured once for every source on them -------------

struct AsioShare {
    int device = -1;
    int chan1 = -1;
    // -1 for a one-channel set-up. A source can join the share only if its own second channel
    // comes out the same.
    int chan2 = -1;
    // Held shared while the callback walks the sources and exclusively when one joins an existing
    // share or leaves, so a source removed under it is no longer called.
    std::shared_mutex lock;
    std::vector<TInputSrc*> sources;
};

// Keyed by device and first channel. The pointer keeps each share at a fixed address, which the
// capture callback is given before the share enters the map.
std::map<std::pair<int, int>, std::unique_ptr<AsioShare>>& AsioShares()
{
    static std::map<std::pair<int, int>, std::unique_ptr<AsioShare>> shares;
    return shares;
}

uint32_t AsioShareProc(bool, uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* share = static_cast<AsioShare*>(user);
    std::shared_lock<std::shared_mutex> g(share->lock);
    for (TInputSrc* src : share->sources)
        src->DistributeInputData(static_cast<const float*>(buffer), length);
    return 1;
}

uint32_t WasapiProc(void* buffer, uint32_t length, void* user)
{
    static_cast<TInputSrc*>(user)->DistributeInputData(static_cast<const float*>(buffer), length);
    return 1;
}

bool RecordProc(uint32_t, const void* buffer, uint32_t length, void* user)
{
    static_cast<TInputSrc*>(user)->DistributeInputData(static_cast<const float*>(buffer), length);
    return true;
}

} // namespace

QString GetInputHash(const TInputDevice& d)
{
    QString s;
    // Every value is padded to eight characters so that neighbours do not run together: channels 1
    // and 12 give a different text from 11 and 2. Users with equal hashes share one source.
    for (int v : {d.Chan1, d.Chan2, d.DeviceIdx(), d.Method, int(d.Stereo), int(d.EventDriven), int(d.KeepAlive)})
        s += QString::asprintf("%8d", v);
    return s;
}

// ---- TInputSrcBase -------------------------------------------------------------

void TInputSrcBase::SetInputIdx(int i)
{
    FInputIdx = i;
    const TInputDevice* input = InputAt(i);
    // Taken once, here. A later edit of the settings does not alter it, so a user who then selects
    // the edited input gets a different source.
    FHash = input ? GetInputHash(*input) : QString();
}

// ---- TInputSrc -------------------------------------------------------------------

TInputSrc::TInputSrc() : FWnd(std::make_unique<QObject>()), FScratch(kScratchFloats) {}

TInputSrc::~TInputSrc()
{
    // Capture ends first, so no callback is still filling the streams freed below. A sync that can
    // still be removed shows that its stream exists; if the removal fails, the stream is left
    // alone.
    FreeDevice();
    for (const TChan& c : FChanList)
        if (audio::ChannelRemoveSync(c.Chan, c.Sync))
            audio::StreamFree(c.Chan);
}

const TInputDevice* TInputSrc::Input() const { return InputAt(FInputIdx); }

bool TInputSrc::KeepAlive() const
{
    const TInputDevice* in = Input();
    // Only Method 2 devices can stay open without channels.
    return in && in->Method == 2 && in->KeepAlive;
}

audio::Handle TInputSrc::GetNewChan(TVXInput* S, uint32_t Flags, bool Dummy)
{
    // Forced on because GainProc and DistributeInputData both work on 4-byte float samples.
    Flags |= audio::SAMPLE_FLOAT;
    try {
        // Only the first channel opens the device; later ones join the capture that is running.
        if (FChanList.empty())
            InitDevice();
        audio::Handle stream = 0;
        if (FDeviceInitialized)
            stream = Dummy ? audio::StreamCreate(FRate, FChannels, Flags, STREAMPROC_DUMMY, nullptr)
                           : audio::StreamCreatePush(FRate, FChannels, Flags);
        if (stream == 0) {
            if (!FDeviceInitialized)
                return 0;  // the device failure is reported already
            // Nothing may capture for nobody: a device opened for this
            // channel alone closes again.
            if (FChanList.empty() && !KeepAlive())
                FreeDevice();
            throw EInputAudioException(QStringLiteral("Unable to init channel"));
        }
        // The cast to the base matters: GainProc turns the void pointer back into a TInputSrcBase,
        // so exactly that type must go in.
        audio::ChannelSetDSP(stream, &GainProc, static_cast<TInputSrcBase*>(this), kGainPriority);
        // Notices when a stream is freed by someone else. The callback may come from another
        // thread, so it only queues StopChan to the thread of FWnd, and DelOnly is true because
        // the stream is going already. Qt drops calls still queued once FWnd is destroyed.
        const audio::Handle sync = audio::ChannelSetSync(
            stream, audio::SYNC_FREE | audio::SYNC_MIXTIME, 0,
            [](audio::Handle, audio::Handle channel, uint32_t, void* user) {
                auto* src = static_cast<TInputSrc*>(user);
                QMetaObject::invokeMethod(
                    src->FWnd.get(), [src, channel] { src->StopChan(channel, true); }, Qt::QueuedConnection);
            },
            this);
        const TInputDevice* in = Input();
        TChan c;
        c.Chan = stream;
        c.Sync = sync;
        c.Obj = S;
        c.Dummy = Dummy;
        // Only Method 1 takes its channel count from the device, so a mono set-up can arrive there
        // as stereo and has to be evened out later.
        c.Downmix = in && !in->Stereo && in->Method == 1 && FChannels == 2;
        FChanList.push_back(c);
        // Must come before the wait, since the capture thread fills only published channels.
        PublishChanList();
        WaitPrebuffer(stream);
        return stream;
    } catch (const EInputAudioException& e) {
        ReportInputError(QStringLiteral("Input ") + QString::fromStdString(e.what()));
        return 0;
    }
}

void TInputSrc::InitDevice()
{
    // A device that was kept open is still capturing, so nothing needs to be set up or started
    // again.
    if (KeepAlive() && FDeviceInitialized)
        return;
    const TInputDevice* in = Input();
    // The device choice is copied so that FreeDevice releases what was opened, even if the
    // settings have changed in the meantime.
    FRecDev = in ? in->DeviceIdx() : -1;
    FRecApi = in ? in->Method : -1;
    FRecC1 = in ? in->Chan1 : -1;
    FRecC2 = in ? in->Chan2 : -1;
    // Stays false on any failure below; GetNewChan takes that as a sign that the error has been
    // reported.
    FDeviceInitialized = false;
    try {
        if (FRecDev < 0)
            throw EInputAudioException(QStringLiteral("Input device error: No input device selected"));
        if (FRecApi == 0) {
            if (!audio::RecordInit(FRecDev) && audio::LastError() != audio::AUDIO_ERROR_ALREADY)
                throw EInputAudioException(QStringLiteral("Recording device init error"));
        } else if (FRecApi == 1) {
            audio::WasapiDeviceInfo info;
            if (!audio::WasapiGetDeviceInfo(FRecDev, &info) || !(info.flags & audio::WASAPI_DEVICE_INPUT))
                throw EInputAudioException(QStringLiteral("WASAPI invalid input device selected"));
            uint32_t flags = audio::WASAPI_INIT_AUTOFORMAT;
            if (in->EventDriven && !(info.flags & audio::WASAPI_DEVICE_LOOPBACK))
                flags |= audio::WASAPI_INIT_EVENT;
            // Milliseconds to seconds: 20 becomes 0.02, the same as the fallback.
            const float buffer = SystemIni ? SystemIni->InputWasapiBufSize / 1000.0f : 0.02f;
            // This source is a user of the device of its own.
            if (!audio::WasapiInit(FRecDev, 44100, 2, flags, buffer, 0, &WasapiProc, this) &&
                audio::LastError() != audio::AUDIO_ERROR_ALREADY)
                throw EInputAudioException(QStringLiteral("WASAPI input device init error"));
        } else if (FRecApi == 2) {
            SetupAsioChannels();
        }
        FDeviceInitialized = true;
    } catch (const EInputAudioException& e) {
        ReportInputError(QString::fromStdString(e.what()));
        return;
    }
    StartCapture();
}

void TInputSrc::SetupAsioChannels()
{
    auto& shares = AsioShares();
    const auto key = std::make_pair(FRecDev, FRecC1);
    // A second channel equal to the first counts as none: channels 3 and 3 give -1, a mono set-up.
    const int chan2 = FRecC2 != -1 && FRecC2 != FRecC1 ? FRecC2 : -1;
    auto it = shares.find(key);
    if (it != shares.end()) {
        AsioShare& share = *it->second;
        // One callback serves all sources of a share with the same frame layout, so a different
        // second channel cannot be let in.
        if (share.chan2 != chan2)
            throw EInputAudioException(QStringLiteral("ASIO input channels in use with another set-up"));
        // Keeps a source from being listed twice, which would deliver each block to it twice.
        if (!FAsioJoined) {
            std::unique_lock<std::shared_mutex> g(share.lock);
            share.sources.push_back(this);
            FAsioJoined = true;
        }
        return;
    }
    const auto check = [](const char* label, bool ok) {
        // The error code is read only after a failed step, and "already" passes as success. The
        // label tells which step failed.
        const int code = ok ? 0 : audio::AsioErrorGetCode();
        if (code != 0 && code != audio::AUDIO_ERROR_ALREADY)
            throw EInputAudioException(QString::asprintf("%s %d", label, code));
    };
    if (!audio::AsioInit(FRecDev, 0) && audio::AsioErrorGetCode() != audio::AUDIO_ERROR_ALREADY)
        throw EInputAudioException(QStringLiteral("ASIO input device init error"));
    auto share = std::make_unique<AsioShare>();
    share->device = FRecDev;
    share->chan1 = FRecC1;
    share->chan2 = chan2;
    // A running device is stopped while its channels are set up and started again at the end,
    // which briefly interrupts capture on its other channels.
    const bool started = audio::AsioIsStarted();
    if (started)
        audio::AsioStop();
    check("L1", audio::AsioChannelEnable(true, uint32_t(FRecC1), nullptr, nullptr));
    check("L2", audio::AsioSetRate(SystemIni ? SystemIni->MixerFreq : 48000));
    check("L3", audio::AsioChannelEnable(true, uint32_t(FRecC1), &AsioShareProc, share.get()));
    // Uses the rate the device reports, not the one asked for; StartCapture takes FRate from the
    // same call.
    check("L4", audio::AsioChannelSetRate(true, uint32_t(FRecC1), audio::AsioGetRate()));
    check("L5", audio::AsioChannelSetFormat(true, uint32_t(FRecC1), audio::ASIO_FORMAT_FLOAT));
    // Joining interleaves the second channel with the first, so the callback delivers the
    // two-channel frames that StartCapture announces in FChannels.
    if (chan2 != -1)
        check("L6", audio::AsioChannelJoin(true, uint32_t(chan2), FRecC1));
    check("L7", audio::AsioChannelReset(true, FRecC1, audio::ASIO_RESET_PAUSE));
    if (started)
        check("L8", audio::AsioStart(0, 1));
    share->sources.push_back(this);
    FAsioJoined = true;
    shares.emplace(key, std::move(share));
}

void TInputSrc::StartCapture()
{
    const TInputDevice* in = Input();
    QString label = QStringLiteral("Input");
    FPrebufferBytes = 0;
    try {
        if (FRecDev == -1)
            throw EInputAudioException(QStringLiteral("Invalid device selected"));
        if (FRecApi == 0) {
            label = QStringLiteral("DS");
            if (!audio::RecordSetDevice(FRecDev, this))
                throw EInputAudioException(audio::LastError() == audio::AUDIO_ERROR_DEVICE
                                               ? QStringLiteral("Invalid device selected")
                                               : QStringLiteral("Unable to start the device"));
            if (FDSRecChan != 0)
                audio::ChannelStop(FDSRecChan);
            FChannels = in && in->Stereo ? 2 : 1;
            FRate = SystemIni ? SystemIni->MixerFreq : 48000;
            FDSRecChan = audio::RecordStart(FRate, FChannels, audio::SAMPLE_FLOAT, &RecordProc, this);
            if (FDSRecChan == 0)
                throw EInputAudioException(QStringLiteral("Unable to start the device"));
            // The prebuffer time in bytes of the recording format: 0.09 s at 48000 Hz in stereo
            // floats is 34560 bytes.
            FPrebufferBytes = audio::ChannelSeconds2Bytes(FDSRecChan, PlayerIni ? PlayerIni->MicPrebuffer : 0.09);
        } else if (FRecApi == 1) {
            label = QStringLiteral("WASAPI");
            if (!audio::WasapiSetDevice(FRecDev, this))
                throw EInputAudioException(QStringLiteral("Invalid device selected"));
            audio::WasapiDeviceInfo dev;
            audio::WasapiInfo info;
            if (!audio::WasapiGetDeviceInfo(FRecDev, &dev) || !audio::WasapiGetInfo(&info))
                throw EInputAudioException(QStringLiteral("Unable to use the device"));
            FRate = info.freq;
            FChannels = info.chans;
            if (!audio::WasapiIsStarted() && !audio::WasapiStart())
                throw EInputAudioException(QStringLiteral("Unable to start the device"));
            // Here the target is one device buffer. The ASIO branch leaves it at 0, so the first
            // data to arrive ends the wait.
            FPrebufferBytes = info.buflen;
        } else if (FRecApi == 2) {
            label = QStringLiteral("ASIO");
            if (!audio::AsioSetDevice(FRecDev))
                throw EInputAudioException(QStringLiteral("Invalid device selected"));
            // The same rule as for chan2 in SetupAsioChannels. The two must agree, or frames would
            // be split at the wrong places.
            FChannels = FRecC2 != -1 && FRecC2 != FRecC1 ? 2 : 1;
            FRate = int(audio::AsioGetRate());
            if (!audio::AsioIsStarted() &&
                !audio::AsioStart(uint32_t(SystemIni ? SystemIni->InputAsioBufSize : 0), 1) &&
                audio::AsioErrorGetCode() != audio::AUDIO_ERROR_ALREADY)
                throw EInputAudioException(QStringLiteral("Unable to start the device"));
        }
    } catch (const EInputAudioException& e) {
        ReportInputError(label + QStringLiteral(": ") + QString::fromStdString(e.what()));
    }
}

void TInputSrc::FreeDevice()
{
    if (FRecApi == 0) {
        if (FDSRecChan != 0)
            audio::ChannelStop(FDSRecChan);
        FDSRecChan = 0;
        // Gives back this source's use of the device only.
        if (FRecDev != -1 && audio::RecordSetDevice(FRecDev, this))
            audio::RecordFree();
    } else if (FRecApi == 1) {
        // The calls below name no device and act on the selected one, so selecting it has to
        // succeed first.
        if (audio::WasapiSetDevice(FRecDev, this)) {
            if (audio::WasapiIsStarted())
                audio::WasapiStop(true);
            audio::WasapiFree();
        }
    } else if (FRecApi == 2 && FAsioJoined) {
        auto& shares = AsioShares();
        auto it = shares.find(std::make_pair(FRecDev, FRecC1));
        if (it != shares.end()) {
            AsioShare& share = *it->second;
            {
                // The lock ends with this block, before the device is stopped: holding it longer
                // could leave AsioStop waiting for a callback that is itself waiting for the lock.
                std::unique_lock<std::shared_mutex> g(share.lock);
                share.sources.erase(std::remove(share.sources.begin(), share.sources.end(), this),
                                    share.sources.end());
            }
            // The last source on the channels lets them go.
            if (share.sources.empty() && audio::AsioSetDevice(share.device)) {
                // Stopped only to change the channels, then restarted if it was running, so that
                // other channels on the device carry on.
                const bool started = audio::AsioIsStarted();
                if (started)
                    audio::AsioStop();
                audio::AsioChannelEnable(true, uint32_t(share.chan1), nullptr, nullptr);
                if (share.chan2 != -1)
                    audio::AsioChannelReset(true, share.chan2, audio::ASIO_RESET_JOIN);
                if (started)
                    audio::AsioStart(0, 0);
                audio::AsioFree();
                // Destroys the object the callback was given, so it has to follow the disabling of
                // the channel.
                shares.erase(it);
            }
        }
        FAsioJoined = false;
    }
    FDeviceInitialized = false;
}

void TInputSrc::PublishChanList()
{
    // Waits for a block in progress. After the return the capture thread no longer uses a channel
    // that was dropped from the list, so its stream can be freed.
    std::unique_lock<std::shared_mutex> g(FDataLock);
    FDataChan = FChanList;
}

void TInputSrc::DistributeInputData(const float* data, uint32_t bytes)
{
    std::shared_lock<std::shared_mutex> g(FDataLock);
    if (FDataChan.empty() || FChannels <= 0)
        return;
    // Whole frames at a time through the scratch block.
    const size_t frameFloats = size_t(FChannels);
    // Rounded down to whole frames: with 6 channels a chunk is 65532 floats, not 65536. The total
    // is rounded the same way, so 4100 bytes of stereo give 1024 floats and the odd one is
    // dropped.
    const size_t chunk = kScratchFloats / frameFloats * frameFloats;
    const size_t total = bytes / 4 / frameFloats * frameFloats;
    for (size_t off = 0; off < total; off += chunk) {
        const size_t n = std::min(chunk, total - off);
        float* block = FScratch.data();
        // The device's data is read-only and may go to several sources, so changes in place are
        // made on a copy.
        std::memcpy(block, data + off, n * 4);
        const uint32_t len = uint32_t(n * 4);
        for (const TChan& c : FDataChan) {
            if (c.Dummy) {
                audio::ChannelGetData(c.Chan, block, len);
            } else if (c.StopFlag) {
                // Marks the end of the queue instead of freeing the stream, so audio already
                // queued can still play out.
                audio::StreamPutData(c.Chan, nullptr, audio::STREAMPROC_END);
            } else {
                // At 48000 Hz in stereo floats the limit is about 27 seconds of unread audio.
                if (audio::StreamPutData(c.Chan, nullptr, 0) > kMaxQueued)
                    audio::ChannelSetPosition(c.Chan, 0);
                // Overwrites the right sample with the left: a frame of 0.4 and 0.1 becomes 0.4
                // and 0.4.
                if (c.Downmix)
                    for (size_t f = 0; f + 1 < n; f += 2)
                        block[f + 1] = block[f];
                audio::StreamPutData(c.Chan, block, len);
            }
        }
    }
}

void TInputSrc::WaitPrebuffer(audio::Handle stream)
{
    const int64_t second = audio::ChannelSeconds2Bytes(stream, 1.0);
    // The target is at most one second of audio. A failed conversion gives a negative second,
    // which is raised to 0 so that the clamp has a valid range.
    FPrebufferBytes = std::clamp<int64_t>(FPrebufferBytes, 0, std::max<int64_t>(second, 0));
    // Gives up after 301 looks with at least 1 ms of sleep each, so a silent device delays the
    // caller by roughly a third of a second or more but does not block it for good.
    for (int i = 0; i <= 300; ++i) {
        const int64_t held = audio::StreamPutData(stream, nullptr, 0);
        // A negative answer means there is no queue to watch, so waiting would be pointless.
        if (held < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (held > FPrebufferBytes)
            return;
    }
}

void TInputSrc::StopChan(audio::Handle C, bool DelOnly)
{
    auto it = std::find_if(FChanList.begin(), FChanList.end(), [C](const TChan& c) { return c.Chan == C; });
    if (it != FChanList.end()) {
        // Copied because the erase below ends the life of the list element.
        const TChan c = *it;
        FChanList.erase(it);
        PublishChanList();
        // Removed before the stream is freed; otherwise freeing it would queue another StopChan
        // for the same channel.
        audio::ChannelRemoveSync(c.Chan, c.Sync);
        if (!DelOnly)
            audio::StreamFree(c.Chan);
    }
    // Reached even when the handle was not found, so a repeated stop is harmless. The device
    // closes with the last channel unless it is kept alive.
    if (FChanList.empty() && !KeepAlive() && FDeviceInitialized)
        FreeDevice();
}

void TInputSrc::StopChanDelayed(audio::Handle C)
{
    for (TChan& c : FChanList)
        if (c.Chan == C) {
            // The flag works only once published. The channel stays listed until its stream is
            // freed and the sync calls StopChan.
            c.StopFlag = true;
            PublishChanList();
            return;
        }
}

void TInputSrc::StopAllChans(TVXInput* AInput)
{
    // The handles are collected first because StopChan erases from FChanList, which would break a
    // loop over it.
    std::vector<audio::Handle> mine;
    for (const TChan& c : FChanList)
        if (c.Obj == AInput)
            mine.push_back(c.Chan);
    for (audio::Handle h : mine)
        StopChan(h, false);
}

// ---- TVXInput --------------------------------------------------------------------

TVXInput::TVXInput() { Users().push_back(this); }

TVXInput::~TVXInput()
{
    // Channels of this user stop while the source surely exists. Only after the user has left the
    // list can FreeUnreferencedSources find the source unused and delete it.
    if (FInput)
        FInput->StopAllChans(this);
    auto& users = Users();
    users.erase(std::remove(users.begin(), users.end(), this), users.end());
    FInput = nullptr;
    FreeUnreferencedSources();
}

void TVXInput::SetInputIdx(int i)
{
    FInputIdx = i;
    const TInputDevice* input = InputAt(i);
    const QString hash = input ? GetInputHash(*input) : QString();
    // The same set-up under another index keeps its source and its running channels.
    if (FInput && hash == FInputHash)
        return;
    if (FInput)
        FInput->StopAllChans(this);
    FInputHash = hash;
    auto& sources = SourceList();
    auto it = std::find_if(sources.begin(), sources.end(), [&](TInputSrcBase* s) { return s->Hash() == hash; });
    if (it != sources.end()) {
        FInput = *it;
    } else {
        auto* src = new TInputSrc;
        src->SetInputIdx(i);
        sources.push_back(src);
        FInput = src;
    }
    // Runs after FInput has moved on, so the previous source is deleted here if no other user
    // shares it.
    FreeUnreferencedSources();
}

void TVXInput::SetAmp(int dB)
{
    // Stored in the source, so it changes the level for every user sharing this input; without a
    // source the value is not kept.
    if (FInput)
        FInput->FAmp.store(dB, std::memory_order_relaxed);
}

audio::Handle TVXInput::CreateChan(uint32_t Flags) { return FInput ? FInput->GetNewChan(this, Flags, false) : 0; }

audio::Handle TVXInput::CreateDummyChan(uint32_t Flags) { return FInput ? FInput->GetNewChan(this, Flags, true) : 0; }

void TVXInput::FreeChan(audio::Handle C, bool Delayed)
{
    if (!FInput)
        return;
    // A delayed stop lets queued audio finish, while the other path frees the stream at once.
    if (Delayed)
        FInput->StopChanDelayed(C);
    else
        FInput->StopChan(C, false);
}

// One callback serves all inputs; setting it again replaces the earlier one.
void TVXInput::SetErrorReportCallback(TErrorReportCallback ACallback) { gErrorCallback = ACallback; }

const std::vector<TInputSrcBase*>& TVXInput::Sources() { return SourceList(); }

} // namespace kelvoro
