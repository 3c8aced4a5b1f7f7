#pragma once
// TPlaybackEngineBass: the playback engine on the audio layer. It owns one
// decoding source stream (made by a descendant in CreateStream: file, pause,
// DTMF or internet stream) and plays it into the player's playback mixer.
// Around it: position syncs at the item's marks (in the source's time, so a
// tempo change needs no conversion), fades, overlays (bed, voice-over,
// auto-intro, start delay) through an own mixer, a smooth seek, the duration
// limit, and an optional watchdog for a stream that ends without its end
// sync.
//
// Threads: everything here runs on the main thread except the callbacks.
// The sync, DSP and stream procedures run on the pull thread (the output or
// the decoding pull of the player's mixer, which pulls the engines); they
// never call the player and never wait for the main thread: they queue an
// engine message for the engine's window (engine_messages.h), read the
// preamp values under their read lock, or count the played seconds under
// that table's lock. Sync procedures carry only the window number, so a
// late one for a freed engine is dropped by the message thread.
#include "playout/engine/engine_messages.h"
#include "playout/engine/playback_engine.h"
#include "platform/audio/audio_types.h"

#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace kelvoro {

// Switches and hook of the engines (set at start; nothing changes them in
// this program).
extern bool URLStreamsEnabled;         // URLs get the internet-stream engine (true)
extern bool VoiceoverEnabled;          // voice-overs are applied (true)
extern bool EngineWatchdogEnabled;     // the 200 ms end watchdog runs (false)
extern void (*OnEngineStop)();         // called after an engine stopped (none)

// One fade of an engine: a DSP on a channel that multiplies every value by a
// gain moving to 1 (fade-in) or 0 (fade-out) along the crossfade curve, and
// tells the engine window when it is done.
class TSliderDSPData {
public:
    TSliderDSPData(double AStart, int ADuration, bool AReverse, TEngineWnd AWnd, audio::Handle AChan,
                   const audio::ChannelInfo& AChanInfo, TCrossfadeCurveShape ACurve);
    ~TSliderDSPData();
    TSliderDSPData(const TSliderDSPData&) = delete;
    TSliderDSPData& operator=(const TSliderDSPData&) = delete;

    bool Active() const { return FChan != 0 && FDSPHandle != 0; }
    void Stop();
    // The channel went away with its DSP.
    void ChannelGone() { FChan = 0; }
    double Value() const { return FValue.load(); }
    audio::Handle Chan() const { return FChan; }

    bool Reverse = false;
    TEngineWnd Wnd = 0;
    bool StopOnFadeOutEnd = true;

    // Pull thread: the fade's work on one block of float values (the DSP).
    void Process(float* AValues, int64_t ACount);

private:
    static void FadeSliderDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);

    double FStep = 0;
    audio::Handle FDSPHandle = 0;
    audio::Handle FChan = 0;
    int64_t FCurFrame = 0;
    int64_t FFrames = 1;
    double FStartValue = 0;
    TCrossfadeCurveShape FCurve = csLine;
    bool FDone = false;
    std::atomic<double> FValue{0};
};

// The duration-limit counter of one engine (its DSP's user data).
struct TDurationLimitData {
    int FLimit = 0;  // seconds
    int FEventID = 0;
    TEngineWnd FWnd = 0;
    int64_t FBytesPerSec = 0;  // of the float blocks the DSP receives
    std::atomic<bool> FDone{false};
};

class TPlaybackEngineBass : public TPlaybackEngine {
public:
    TPlaybackEngineBass(const QString& AFN, audio::Handle AMixer);
    ~TPlaybackEngineBass() override;

    void SetTimeMark(TTimeMarkType AIndex, int Value) override;
    int64_t ReadAJBeforeStart() override;
    int64_t ReadAJRemain() override;
    void UpdateSyncs() override { SetSyncs(); }
    void InitPlayback() override;
    void Play() override;
    void Stop() override { DoStop(); }
    void FadeIn() override;
    void FadeOut() override;
    void Pause(int AFadeLen) override;
    void Unpause(int AFadeLen) override;
    int GetPlaybackPos() override;
    void SetPlaybackPos(int Value) override;
    int GetPlaybackLen() override { return FLength; }
    double GetVolume() override { return CurrentFadeValue(-1); }
    void ProcessTimeMarks() override;
    void SetDurationLimit(int AEventID, int ADurationLimit) override;

    // The offset of the reported position against the stream's own.
    virtual int64_t GetPosAdjust() { return 0; }
    virtual void ProcessEndSync();
    virtual void ProcessMixSync();
    virtual void DoStop();
    virtual int GetLastBassError();
    virtual void WatchdogTimer();

    // The channel that stands for the engine in the playback mixer: the own
    // mixer once there is one, else the source stream.
    audio::Handle Stream() const { return FMixer != 0 ? FMixer : FStream; }
    audio::Handle SourceStream() const { return FStream; }
    TEngineWnd Window() const { return FIntWnd; }
    // Messages queued for the engines and not yet handled.
    static bool CheckQueuedEvents();

    // Endless silence of a stream procedure (16-bit zeros).
    static uint32_t SilenceStreamProc(audio::Handle handle, void* buffer, uint32_t length, void* user);

protected:
    // Makes FStream (0 on failure) and sets FLength.
    virtual void CreateStream() = 0;
    void SetSyncs();

    audio::Handle FStream = 0;
    audio::Handle FMixer = 0;
    int FLength = 0;
    bool FNoDuration = false;

private:
    void EngineWndProc(uint32_t Msg, uint64_t WParam, int64_t LParam);
    void ConvertToMixer();
    void ApplyTempo();
    void ApplyOverlays();
    void ApplyBed();
    void ApplyVoiceover();
    void ApplyAutoIntro();
    void ApplyStartDelay();
    void PreampChanged();
    void ScheduleOverlay(audio::Handle Chan, int64_t StartMs, int LenMs, uint32_t StartMsg, uint32_t EndMsg);
    void StartOverlay(audio::Handle Chan, int LenMs, uint32_t EndMsg);
    void SetOverlayEnvelope(audio::Handle Chan, audio::Handle Mixer, int LenMs, int FadeInMs, int FadeOutMs);
    void SetOverlayEndSyncs(audio::Handle Chan, int LenMs, uint32_t EndMsg);
    void ReplaceInMixer(int64_t DelayMs);
    void RemoveSyncs();
    void SetEndPointSync();
    void SetMixPointSync();
    void SetFadeOutSync();
    void SetCueOutSync();
    void SetOutroSync();
    bool IsOpenEnded() const;
    int64_t MsToStreamBytes(int64_t ms) const;
    audio::Handle PlaceSync(int64_t ms, uint32_t msg);
    void RemoveSync(audio::Handle& sync);
    void SeekToCueIn();
    void StartFadeIn(int DurationMs);
    void StartFadeOut(int DurationMs, bool EndItem);
    void ClearFades();
    double CurrentFadeValue(double Default) const;
    void SliderDone(TSliderDSPData* ASlider);
    void ProcessFadeOutSync();
    void ProcessOutroSync();
    void ProcessPreloadSync();
    void ProcessStartSilenceEnd();
    void CheckBassCall();
    TEngineWnd ValueWnd() const { return FIntWnd; }

    static void PreampDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);
    static void DurationLimitDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length,
                                 void* user);
    static void QueueSyncProc(audio::Handle sync, audio::Handle channel, uint32_t data, void* user);

    audio::ChannelInfo FChanInfo;
    audio::Handle FSyncMix = 0;
    audio::Handle FSyncPreload = 0;
    audio::Handle FSyncEnd = 0;
    audio::Handle FSyncCueOut = 0;
    audio::Handle FSyncFadeOut = 0;
    audio::Handle FSyncOutro = 0;
    bool FEndSyncCalled = false;
    int FSyncMixPos = 0;
    int FSyncFadeOutPos = 0;
    bool FOutroSyncCalled = false;
    bool FDurationEventCalled = false;
    bool FPreloadSyncCalled = false;
    TEngineWnd FIntWnd = 0;
    std::vector<std::unique_ptr<TSliderDSPData>> FSliders;
    audio::Handle FVOChan = 0;
    std::unique_ptr<TPreampValues> FVOPreamp;
    audio::Handle FAJChan = 0;
    int FAJLen = 0;
    std::unique_ptr<TPreampValues> FAJPreamp;
    bool FRegularSeek = false;
    std::vector<std::unique_ptr<TDurationLimitData>> FDurationLimitData;
    audio::Handle FDurationDsp = 0;
    std::unique_ptr<QTimer> FWatchdog;
};

} // namespace kelvoro
