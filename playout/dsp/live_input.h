#pragma once
// TVXInput and TInputSrc: live inputs shared by several consumers. A user
// (TVXInput) picks an input by its index in the system settings' Inputs and
// asks for channels: float push streams (or dummy streams) that the input's
// source fills with every captured block. One source runs per distinct
// input configuration (GetInputHash), however many users share it: it
// opens its device with its first channel and closes it with its last
// (an ASIO-style input marked KeepAlive stays open).
//
// Capture: plain recording devices (Method 0), WASAPI-style devices
// (Method 1) and ASIO-style channels (Method 2). Several sources may use
// one device at the same time (inputs that differ only in their Stereo or
// EventDriven flags, say): each is a user of the device of its own, and
// ASIO-style channels are captured once and handed to every source on
// them, so one source closing leaves the others capturing.
//
// Errors are not raised to the users: they go, formatted, to the error
// callback (SetErrorReportCallback). Users, sources and their lists belong
// to the main thread, which must run an event loop (a stream freed by its
// consumer is taken off the list through a queued call). The capture
// callbacks run on the capture's pull thread, read the channel list under a
// read lock and allocate nothing.
#include "core/settings/shared/sound_devices.h"
#include "platform/audio/handles.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

class QObject;

namespace kelvoro {

class EInputAudioException : public std::runtime_error {
public:
    explicit EInputAudioException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

using TErrorReportCallback = void (*)(const QString& text);

// The key of an input's configuration: Chan1, Chan2, DeviceIdx, Method,
// Stereo, EventDriven and KeepAlive, each as "%8d", concatenated.
QString GetInputHash(const TInputDevice& input);

class TVXInput;

class TInputSrcBase {
public:
    virtual ~TInputSrcBase() = default;
    virtual audio::Handle GetNewChan(TVXInput* S, uint32_t Flags, bool Dummy) = 0;
    virtual void StopChan(audio::Handle C, bool DelOnly) = 0;
    virtual void StopChanDelayed(audio::Handle C) = 0;
    virtual void StopAllChans(TVXInput* AInput) = 0;

    // Stores the index and the key of that input of the system settings.
    void SetInputIdx(int i);
    int InputIdx() const { return FInputIdx; }
    const QString& Hash() const { return FHash; }

    std::atomic<int> FAmp{0};  // dB on every channel; read by the streams' DSPs

protected:
    int FInputIdx = -1;
    QString FHash;
};

class TInputSrc final : public TInputSrcBase {
public:
    TInputSrc();
    // Closes the device and frees the channels still listed.
    ~TInputSrc() override;
    TInputSrc(const TInputSrc&) = delete;
    TInputSrc& operator=(const TInputSrc&) = delete;

    // A new stream of the captured format (float), filled from now on; it
    // returns once the stream holds the pre-buffer. 0 after a failure,
    // which is reported.
    audio::Handle GetNewChan(TVXInput* S, uint32_t Flags, bool Dummy) override;
    // Takes the stream off the list (and frees it unless DelOnly); the
    // device closes with the last stream unless it is kept alive.
    void StopChan(audio::Handle C, bool DelOnly) override;
    // The stream plays what it holds and then ends.
    void StopChanDelayed(audio::Handle C) override;
    void StopAllChans(TVXInput* AInput) override;

    bool DeviceOpen() const { return FDeviceInitialized; }
    int ChanCount() const { return int(FChanList.size()); }
    int Channels() const { return FChannels; }
    int Rate() const { return FRate; }

    // Pull thread (the capture's delivery): hands one captured block
    // (interleaved float) to every channel.
    void DistributeInputData(const float* data, uint32_t bytes);

private:
    struct TChan {
        audio::Handle Chan = 0;
        audio::Handle Sync = 0;
        TVXInput* Obj = nullptr;
        bool Dummy = false;
        bool StopFlag = false;
        bool Downmix = false;
    };

    const TInputDevice* Input() const;
    bool KeepAlive() const;
    void InitDevice();
    void StartCapture();
    void SetupAsioChannels();
    void FreeDevice();
    void PublishChanList();
    void WaitPrebuffer(audio::Handle stream);

    audio::Handle FDSRecChan = 0;
    int FChannels = 0;
    int FRate = 0;
    int64_t FPrebufferBytes = 0;
    bool FDeviceInitialized = false;
    int FRecDev = -1;
    int FRecApi = -1;
    int FRecC1 = -1;
    int FRecC2 = -1;
    bool FAsioJoined = false;  // on the shared capture of its ASIO-style channels
    std::unique_ptr<QObject> FWnd;  // receives the free notifications
    std::vector<TChan> FChanList;

    // What the capture callback reads: a copy of FChanList and its lock, and
    // the block being handed out (downmixed and run through dummy streams in
    // place), sized once.
    std::shared_mutex FDataLock;
    std::vector<TChan> FDataChan;
    std::vector<float> FScratch;
};

class TVXInput {
public:
    TVXInput();
    // Stops and frees this user's channels; a source nobody uses goes.
    ~TVXInput();
    TVXInput(const TVXInput&) = delete;
    TVXInput& operator=(const TVXInput&) = delete;

    int InputIdx() const { return FInputIdx; }
    // Moves the user to input i: to the source of that configuration
    // (shared with the users already on it, else a new one). A different
    // configuration frees this user's channels on the old source first.
    void SetInputIdx(int i);
    TInputSrcBase* Input() const { return FInput; }
    // Sets the gain (dB, used within -50 .. +50) of the source: it applies
    // to every user of that source.
    void SetAmp(int dB);

    // A push stream (a dummy stream) fed by the source; 0 on failure or
    // while no input is chosen. Flags: STREAM_DECODE, STREAM_AUTOFREE.
    audio::Handle CreateChan(uint32_t Flags);
    audio::Handle CreateDummyChan(uint32_t Flags);
    // Frees a channel at once, or (Delayed) lets it play out what it holds.
    void FreeChan(audio::Handle C, bool Delayed);

    static void SetErrorReportCallback(TErrorReportCallback ACallback);
    // Every source that exists, in creation order.
    static const std::vector<TInputSrcBase*>& Sources();

private:
    int FInputIdx = -1;
    TInputSrcBase* FInput = nullptr;
    QString FInputHash;
};

} // namespace kelvoro
