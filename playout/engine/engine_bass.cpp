/*
 * Plays one item: builds its decoding stream, adds overlays, fades and position syncs, feeds it to
 * the player's mixer and tears it down at the end. InitPlayback has to run before Play, and DoStop
 * ends both. The sync callback does no work itself: it queues a message to the engine's window
 * number, and EngineWndProc passes it to the matching method on the engine's side. Mix, end and
 * fade-out can be requested from more than one place, so flags let them take effect once. FStream
 * is the item itself; FMixer exists once an overlay or a start delay needs it.
 */
#include "playout/engine/engine_bass.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/settings/shared/audio_exception.h"
#include "core/settings/shared/settings_base.h"
#include "platform/audio/audio.h"
#include "playout/engine/dsp_bytes.h"
#include "playout/engine/engine_player.h"
#include "playout/playlist/playlist_item.h"
#include "playout/util/entry_types.h"
#include "playout/util/playback_report.h"
#include "playout/util/value_parsing.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvoro {

bool URLStreamsEnabled = true;
bool VoiceoverEnabled = true;
// Read in the engine's constructor, so it has to be set before an engine is built to have an
// effect on it.
bool EngineWatchdogEnabled = false;
void (*OnEngineStop)() = nullptr;

namespace {

constexpr int kSmoothSeekMs = 500;
constexpr uint32_t kPosOnce = audio::SYNC_POS | audio::SYNC_ONETIME;
constexpr uint32_t kEndOnce = audio::SYNC_END | audio::SYNC_ONETIME;
constexpr uint32_t kFreeOnce = audio::SYNC_FREE | audio::SYNC_ONETIME;

// A sync's user data: the window number and the message, so the callback
// touches no engine memory.
void* PackSync(TEngineWnd wnd, uint32_t msg)
{
    // The low four bits hold the message's offset from WM_APP_BASE, so a message sent this way
    // must lie within 16 of it. Window 5 with offset 3 packs to 0x53, which QueueSyncProc takes
    // apart again.
    return reinterpret_cast<void*>(static_cast<uintptr_t>((wnd << 4) | (msg - WM_APP_BASE)));
}

// Frees a channel and, when it is a mixer, its sources (and theirs).
void FreeWithSources(audio::Handle h)
{
    if (h == 0)
        return;
    // The first call just asks for the number of sources; for a channel that is no mixer it is not
    // positive. The sources are listed and freed first, because the list cannot be read once the
    // mixer is gone.
    const int n = audio::MixerStreamGetChannels(h, nullptr, 0);
    if (n > 0) {
        std::vector<audio::Handle> sources(static_cast<size_t>(n));
        const int got = audio::MixerStreamGetChannels(h, sources.data(), n);
        for (int i = 0; i < got; ++i)
            FreeWithSources(sources[static_cast<size_t>(i)]);
    }
    audio::StreamFree(h);
}

bool IsMpegType(uint32_t ctype)
{
    return ctype == audio::CTYPE_STREAM_MP1 || ctype == audio::CTYPE_STREAM_MP2 || ctype == audio::CTYPE_STREAM_MP3;
}

} // namespace

// ---- TSliderDSPData -------------------------------------------------------------------------

TSliderDSPData::TSliderDSPData(double AStart, int ADuration, bool AReverse, TEngineWnd AWnd, audio::Handle AChan,
                               const audio::ChannelInfo& AChanInfo, TCrossfadeCurveShape ACurve)
{
    // Without a sample rate no length can be worked out, so no DSP is attached and the slider does
    // nothing.
    if (AChanInfo.freq == 0)
        return;
    StopOnFadeOutEnd = true;
    FValue.store(AStart);
    FStartValue = AStart;
    Reverse = AReverse;
    // This counts single values across the channels, matching the step Process takes per value:
    // 500 ms at 44100 Hz stereo is 44100.
    if (AChanInfo.chans != 0)
        FFrames = static_cast<int64_t>(std::nearbyint(ADuration / 1000.0 * AChanInfo.freq * AChanInfo.chans));
    // At least one value, so the divisions below cannot be by zero; a fade of 0 ms runs out within
    // its first block.
    FFrames = std::max<int64_t>(FFrames, 1);
    FCurve = ACurve;
    if (ACurve == csLine) {
        // The straight line has the distance built into its step: a fade-out from 0.8 over 8
        // values steps by -0.1. The curves instead use a step that runs x from 0 to 1 and scale by
        // the start value themselves.
        FStep = (AReverse ? AStart : 1 - AStart) / static_cast<double>(FFrames);
        if (AReverse)
            FStep = -FStep;
    } else {
        FStep = 1.0 / static_cast<double>(FFrames);
    }
    Wnd = AWnd;
    FChan = AChan;
    // The channel keeps a pointer to this object, so it must stay at its address until Stop has
    // removed the DSP.
    FDSPHandle = audio::ChannelSetDSP(AChan, &TSliderDSPData::FadeSliderDSP, this, 1);
}

TSliderDSPData::~TSliderDSPData()
{
    Stop();
}

void TSliderDSPData::Stop()
{
    // Clearing the handle makes a second Stop, such as the destructor's after SliderDone, do
    // nothing.
    if (FDSPHandle != 0) {
        if (FChan != 0)
            audio::ChannelRemoveDSP(FChan, FDSPHandle);
        FDSPHandle = 0;
    }
}

void TSliderDSPData::FadeSliderDSP(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    static_cast<TSliderDSPData*>(user)->Process(buffer, length / 4);
}

void TSliderDSPData::Process(float* AValues, int64_t ACount)
{
    if (FDone)
        return;
    double value = FValue.load(std::memory_order_relaxed);
    // The end is noticed at the start of the block after the one in which the value got there.
    if (!Reverse && value >= 1) {
        value = 1;
        FDone = true;
    } else if (Reverse && value <= 0) {
        value = 0;
        FDone = true;
    } else if (FCurFrame > FFrames) {
        // Ends a curve by its length when rounding leaves the value just short of 0 or 1.
        value = Reverse ? 0 : 1;
        FDone = true;
    }
    if (FDone) {
        FValue.store(value);
        const float g = static_cast<float>(value);
        for (int64_t i = 0; i < ACount; ++i)
            AValues[i] *= g;
        // FDone is set by now and makes later calls return at the top, so the message is queued
        // once.
        if (Wnd != 0)
            QueueEngineMessage(Wnd, WM_ENGINE_SLIDER_DONE, reinterpret_cast<uintptr_t>(this));
        return;
    }
    for (int64_t i = 0; i < ACount; ++i) {
        // The value is applied before it is advanced, so the first sample gets exactly the
        // starting level.
        AValues[i] = static_cast<float>(AValues[i] * value);
        const double x = FStep * static_cast<double>(FCurFrame);
        switch (FCurve) {
        case csLine:
            value = FStartValue + x;
            break;
        case csParabolaDown:
            // Changes slowly near full level: halfway through, a fade-out from 1 and a fade-in
            // from 0 both stand at 0.75.
            value = Reverse ? FStartValue - FStartValue * x * x : 1 - (1 - FStartValue) * (x - 1) * (x - 1);
            break;
        case csParabolaUp: {
            // Halfway through, this shape stands at 0.25 in both directions. The last block can
            // run past the end of the fade, and without the clamp the square would make a fade-out
            // rise again.
            const double c = std::clamp(x, 0.0, 1.0) - 1;
            value = Reverse ? FStartValue * c * c : FStartValue + (1 - FStartValue) * x * x;
            break;
        }
        }
        value = std::clamp(value, 0.0, 1.0);
        ++FCurFrame;
    }
    FValue.store(value);
}

// ---- TPlaybackEngineBass --------------------------------------------------------------------

TPlaybackEngineBass::TPlaybackEngineBass(const QString& AFN, audio::Handle AMixer) : TPlaybackEngine(AFN, AMixer)
{
    // The gain control gets a function and not a handle, because the channel does not exist yet
    // and may later be wrapped in a mixer.
    FAutoAmp = std::make_unique<TAutoAmp>([this] { return Stream(); }, [this] { return FHasReplayGain; });
    FIntWnd = RegisterEngineWindow([this](uint32_t m, uint64_t w, int64_t l) { EngineWndProc(m, w, l); });
    // Every engine stream decodes; output goes through the player's mixer.
    audio::SetDevice(0);
    FPreamp->OnChange = [this](TPreampValues*) { PreampChanged(); };
    if (EngineWatchdogEnabled) {
        FWatchdog = std::make_unique<QTimer>();
        FWatchdog->setInterval(200);
        QObject::connect(FWatchdog.get(), &QTimer::timeout, [this] { SendEngineMessage(FIntWnd, WM_TIMER); });
        FWatchdog->start();
        EngineDebugLog(QStringLiteral("Watchdog timer enabled"));
    }
}

TPlaybackEngineBass::~TPlaybackEngineBass()
{
    // The timer and the window go first, so no message can reach the engine while it is taken
    // apart. The channels are then stopped before the sliders are deleted, as their DSPs point at
    // the slider objects.
    FWatchdog.reset();
    UnregisterEngineWindow(FIntWnd);
    FIntWnd = 0;
    DoStop();
    FSliders.clear();
    FPreamp->OnChange = nullptr;
}

bool TPlaybackEngineBass::CheckQueuedEvents()
{
    const TMsgThread* thread = EngineMsgThread();
    return thread && thread->Count() > 0;
}

int TPlaybackEngineBass::GetLastBassError()
{
    return audio::LastError();
}

uint32_t TPlaybackEngineBass::SilenceStreamProc(audio::Handle, void* buffer, uint32_t length, void*)
{
    std::memset(buffer, 0, length);
    return length;
}

void TPlaybackEngineBass::SetTimeMark(TTimeMarkType AIndex, int Value)
{
    // The base stores the new mark first, since the sync setters below read it back.
    TPlaybackEngine::SetTimeMark(AIndex, Value);
    switch (AIndex) {
    case tmFadeOut:
        SetFadeOutSync();
        break;
    case tmMix:
        SetMixPointSync();
        break;
    case tmCueOut:
        SetCueOutSync();
        break;
    case tmOutro:
        SetOutroSync();
        break;
    default:
        break;
    }
}

int64_t TPlaybackEngineBass::ReadAJBeforeStart()
{
    if (audio::ChannelIsActive(FAJChan) == audio::ACTIVE_STOPPED)
        return -1;
    // Counts down to the intro's start and stays at 0 once that has passed: start 15000 at
    // position 12000 gives 3000.
    return std::max<int64_t>(0, FAJPosStart - GetPlaybackPos());
}

int64_t TPlaybackEngineBass::ReadAJRemain()
{
    // The remaining time has a meaning just while the intro is a source of this engine's own
    // mixer; before and after that the answer is -1.
    if (FAJChan == 0 || FMixer == 0 || audio::MixerChannelGetMixer(FAJChan) != FMixer)
        return -1;
    const int64_t pos = audio::ChannelGetPosition(FAJChan);
    if (pos < 0)
        return -1;
    const double sec = audio::ChannelBytes2Seconds(FAJChan, pos);
    if (sec < 0)
        return -1;
    return FAJLen - static_cast<int64_t>(sec * 1000);
}

// ---- start ----------------------------------------------------------------------------------

void TPlaybackEngineBass::InitPlayback()
{
    CreateStream();
    if (FStream != 0) {
        // The format is read from the source before a tempo stream wraps it, because ApplyTempo
        // derives its flags from it.
        audio::ChannelGetInfo(FStream, &FChanInfo);
        if (TimeStretchPercent != 0) {
            const audio::Handle source = FStream;
            try {
                ApplyTempo();
            } catch (const EAudioException&) {
                // A failed time stretch is reported and the item plays on at its normal speed.
                FStream = source;
                ReportPlaybackError(
                    QStringLiteral("Error applying time stretch (code %1)").arg(audio::LastError()));
                EngineDebugLog(QStringLiteral("Error applying time stretch"));
            }
        }
    }
    if (FStream == 0) {
        FErrorCode = static_cast<uint32_t>(GetLastBassError());
        SetPlaybackState(psEnd);
    }
}

void TPlaybackEngineBass::ApplyTempo()
{
    EngineDebugLog(QStringLiteral("Tempo"));
    // Refuse a tempo the stream cannot take before wrapping the source, so a
    // failure leaves the source as it was.
    if (!(TimeStretchPercent >= audio::kTempoMinPercent && TimeStretchPercent <= audio::kTempoMaxPercent)) {
        audio::SetLastError(audio::AUDIO_ERROR_ILLPARAM);
        throw EAudioException(audio::AUDIO_ERROR_ILLPARAM);
    }
    // FX_FREESOURCE hands the source over to the tempo stream, so freeing the new FStream frees
    // both. From here positions, lengths and syncs refer to the tempo stream.
    const audio::Handle tempo =
        audio::TempoCreate(FStream, (FChanInfo.flags & 0x7250098u) | audio::STREAM_DECODE | audio::SAMPLE_FLOAT |
                                        audio::FX_FREESOURCE);
    if (tempo == 0)
        throw EAudioException(audio::LastError());
    FStream = tempo;
    audio::ChannelSetAttribute(FStream, audio::ATTRIB_TEMPO, static_cast<float>(TimeStretchPercent));
}

void TPlaybackEngineBass::Play()
{
    // Overlays may move the item into its own mixer, so they come before the steps that ask for
    // Stream(). Seeking, syncs and the fade follow, and the channel joins the playback mixer last,
    // so no audio is pulled before everything is attached.
    ApplyOverlays();
    SeekToCueIn();
    audio::ChannelSetDSP(Stream(), &TPlaybackEngineBass::PreampDSP, FPreamp.get(), 2);
    SetSyncs();
    FadeIn();
    if (!audio::MixerStreamAddChannel(FPlaybackMixer, Stream(), audio::MIXER_CHAN_NORAMPIN | audio::MIXER_CHAN_DOWNMIX)) {
        // The code is saved at once, because a later audio call could replace the last error.
        const int code = audio::LastError();
        SetPlaybackState(psEnd);
        FErrorCode = static_cast<uint32_t>(code);
        throw EAudioException(code);
    }
    SetPlaybackState(psPlay);
    ProcessTimeMarks();
    const bool mixDown = FPlayback && FPlayback->MixDown();
    // When the preload point falls at or before the start, the request is queued now. With a
    // length of 8000, a mix mark of 3000 and a PreloadTime of 10000 the result is -5000.
    if (FLength - GetTimeMark(tmMix) - Settings().PreloadTime < 1 && Kind() != pkNetworkStream && !IsOpenEnded() &&
        !mixDown)
        QueueEngineMessage(FIntWnd, WM_ENGINE_PRELOAD);
}

void TPlaybackEngineBass::PreampDSP(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    if (length < 4)
        return;
    // The gain is read once per block, so a level change is heard from the next block on. The
    // values object has to live as long as the channel that carries the DSP.
    const double m = static_cast<const TPreampValues*>(user)->GetSampleMultiplier();
    if (m == 1)
        return;
    const float f = static_cast<float>(m);
    for (uint32_t i = 0; i < length / 4; ++i)
        buffer[i] *= f;
}

void TPlaybackEngineBass::ConvertToMixer()
{
    EngineDebugLog(QStringLiteral("ConvertToMixer"));
    // Several overlays may ask for the mixer; the first call creates it and the others share it.
    if (FMixer != 0)
        return;
    if (audio::MixerChannelGetMixer(FStream) != 0)
        throw EAudioException(QStringLiteral("Stream already uses a mixer."));
    // A mono item gets a stereo mixer, so overlays keep both sides. FChanInfo is changed with it,
    // because fade lengths are counted from its channel number.
    if (FChanInfo.chans == 1)
        FChanInfo.chans = 2;
    FMixer = audio::MixerStreamCreate(FChanInfo.freq, FChanInfo.chans,
                                      (FChanInfo.flags & 0x7273199u) | audio::STREAM_DECODE | audio::SAMPLE_FLOAT |
                                          audio::MIXER_END);
    if (FMixer == 0)
        throw EAudioException(audio::LastError());
    if (!audio::MixerStreamAddChannel(FMixer, FStream, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX))
        throw EAudioException(audio::LastError());
}

// ---- syncs ----------------------------------------------------------------------------------

void TPlaybackEngineBass::QueueSyncProc(audio::Handle, audio::Handle, uint32_t, void* user)
{
    const auto packed = reinterpret_cast<uintptr_t>(user);
    QueueEngineMessage(packed >> 4, WM_APP_BASE + static_cast<uint32_t>(packed & 0xF));
}

int64_t TPlaybackEngineBass::MsToStreamBytes(int64_t ms) const
{
    // Marks before the start and failed conversions become 0; a negative number cast to unsigned
    // would be a huge position.
    return std::max<int64_t>(audio::ChannelSeconds2Bytes(FStream, ms / 1000.0), 0);
}

bool TPlaybackEngineBass::IsOpenEnded() const
{
    // Without a known length, marks that are measured back from the end have no position, so the
    // setters place no sync for them.
    return (Kind() == pkNetworkStream && FLength == 0) || FNoDuration;
}

audio::Handle TPlaybackEngineBass::PlaceSync(int64_t ms, uint32_t msg)
{
    return audio::ChannelSetSync(FStream, kPosOnce, static_cast<uint64_t>(MsToStreamBytes(ms)),
                                 &TPlaybackEngineBass::QueueSyncProc, PackSync(FIntWnd, msg));
}

void TPlaybackEngineBass::RemoveSync(audio::Handle& sync)
{
    // The sync is looked up on FStream, so it must still be the stream it was placed on. Zeroing
    // the handle lets the setters call this freely before placing a new one.
    if (sync != 0)
        audio::ChannelRemoveSync(FStream, sync);
    sync = 0;
}

void TPlaybackEngineBass::SetCueOutSync()
{
    RemoveSync(FSyncCueOut);
    // Cue-out is measured from the start of the item, unlike the mix, fade-out and outro marks,
    // which are distances from its end.
    if (!IsOpenEnded())
        FSyncCueOut = PlaceSync(GetTimeMark(tmCueOut) - GetPosAdjust(), WM_ENGINE_END);
}

void TPlaybackEngineBass::SetEndPointSync()
{
    RemoveSync(FSyncEnd);
    if (!FNoDuration)
        FSyncEnd = audio::ChannelSetSync(FStream, kEndOnce, 0, &TPlaybackEngineBass::QueueSyncProc,
                                         PackSync(FIntWnd, WM_ENGINE_END));
    if (FSyncEnd == 0)
        EngineDebugLog(QStringLiteral("SetEndPointSync failed code: %1").arg(audio::LastError()));
}

void TPlaybackEngineBass::SetMixPointSync()
{
    RemoveSync(FSyncMix);
    RemoveSync(FSyncPreload);
    if (IsOpenEnded())
        return;
    // With a length of 180000, a mix mark of 5000 and no adjustment this is 175000; a PreloadTime
    // of 10000 puts the preload at 165000. The position is kept for ProcessTimeMarks to compare
    // with.
    FSyncMixPos = static_cast<int>(FLength - GetTimeMark(tmMix) - GetPosAdjust());
    FSyncMix = PlaceSync(FSyncMixPos, WM_ENGINE_MIX);
    if (FSyncMix == 0)
        EngineDebugLog(QStringLiteral("SetMixPointSync failed %1").arg(audio::LastError()));
    if (!(FPlayback && FPlayback->MixDown()))
        FSyncPreload =
            PlaceSync(FLength - GetTimeMark(tmMix) - Settings().PreloadTime - GetPosAdjust(), WM_ENGINE_PRELOAD);
}

void TPlaybackEngineBass::SetFadeOutSync()
{
    RemoveSync(FSyncFadeOut);
    if (IsOpenEnded())
        return;
    FSyncFadeOutPos = static_cast<int>(FLength - GetTimeMark(tmFadeOut) - GetPosAdjust());
    FSyncFadeOut = PlaceSync(FSyncFadeOutPos, WM_ENGINE_FADEOUT);
}

void TPlaybackEngineBass::SetOutroSync()
{
    RemoveSync(FSyncOutro);
    // An outro mark of 0 means there is none, so no sync is placed at the very end.
    if (GetTimeMark(tmOutro) >= 1 && !IsOpenEnded())
        FSyncOutro = PlaceSync(FLength - GetTimeMark(tmOutro) - GetPosAdjust(), WM_ENGINE_OUTRO);
}

void TPlaybackEngineBass::SetSyncs()
{
    if (FStream == 0)
        return;
    SetCueOutSync();
    SetEndPointSync();
    SetMixPointSync();
    SetFadeOutSync();
    SetOutroSync();
}

void TPlaybackEngineBass::RemoveSyncs()
{
    // Counts the mix as done, so neither a mix message already queued nor the call from
    // ProcessEndSync reaches OnMixEvent after this.
    FMixSyncCalled = true;
    RemoveSync(FSyncMix);
    RemoveSync(FSyncEnd);
    RemoveSync(FSyncCueOut);
    RemoveSync(FSyncOutro);
    RemoveSync(FSyncPreload);
}

void TPlaybackEngineBass::ProcessTimeMarks()
{
    const int pos = GetPlaybackPos();
    if (Kind() == pkNetworkStream || IsOpenEnded())
        return;
    // A sync does not fire for a place already passed, as when the cue-in lies at 176000 and the
    // mix sync at 175000, so the message is queued by hand. Should the sync fire as well, the flag
    // in ProcessMixSync drops the second one.
    if (FLength - GetTimeMark(tmMix) <= 0 || (pos > 0 && pos >= FSyncMixPos && FSyncMix != 0))
        QueueEngineMessage(FIntWnd, WM_ENGINE_MIX);
    if (FLength - GetTimeMark(tmFadeOut) <= 0 || (pos > 0 && pos >= FSyncFadeOutPos && FSyncFadeOut != 0))
        QueueEngineMessage(FIntWnd, WM_ENGINE_FADEOUT);
}

// ---- transport ------------------------------------------------------------------------------

void TPlaybackEngineBass::FadeIn()
{
    StartFadeIn(GetTimeMark(tmFadeIn));
}

void TPlaybackEngineBass::FadeOut()
{
    RemoveSyncs();
    // The item still ends when its audio does: a fade longer than what is
    // left never reaches silence, since its DSP gets no more blocks.
    if (FStream != 0)
        SetEndPointSync();
    StartFadeOut(GetTimeMark(tmFadeOutDuration), true);
}

void TPlaybackEngineBass::Pause(int AFadeLen)
{
    if (FPlaybackState == psEnd)
        return;
    SetPlaybackState(psPause);
    // With a fade the channel keeps running until SliderDone pauses it at silence; without one it
    // is paused right here.
    if (AFadeLen != 0)
        StartFadeOut(AFadeLen, false);
    else
        audio::MixerChannelFlags(Stream(), audio::MIXER_CHAN_PAUSE, audio::MIXER_CHAN_PAUSE);
}

void TPlaybackEngineBass::Unpause(int AFadeLen)
{
    if (FPlaybackState == psEnd)
        return;
    SetPlaybackState(psPlay);
    // The channel has to run again before the fade-in, whose DSP needs blocks to advance. If the
    // pause's fade is still under way, the fade-in continues from its current level.
    audio::MixerChannelFlags(Stream(), 0, audio::MIXER_CHAN_PAUSE);
    StartFadeIn(AFadeLen);
}

int TPlaybackEngineBass::GetPlaybackPos()
{
    const int64_t bytes = audio::ChannelGetPosition(FStream);
    if (bytes < 0)
        return 0;
    const double sec = audio::ChannelBytes2Seconds(FStream, bytes);
    return sec < 0 ? 0 : static_cast<int>(sec * 1000);
}

void TPlaybackEngineBass::SetPlaybackPos(int Value)
{
    EngineDebugLog(QStringLiteral("SetPlaybackPos"));
    const int64_t target = MsToStreamBytes(Value);
    // While a volume slide is running the seek is a plain one, since the crossfade reads the
    // volume and returns to it, and would freeze a half-finished level.
    bool smooth = Settings().SmoothSeek && FPlaybackState == psPlay && !audio::ChannelIsSliding(FStream, audio::ATTRIB_VOL);
    if (FRegularSeek) {
        // A one-time request, set when a looping item jumps back to its start, where nothing is
        // left to fade out; it is used up here.
        FRegularSeek = false;
        smooth = false;
    }
    if (!smooth) {
        audio::ChannelSetPosition(FStream, static_cast<uint64_t>(target));
        return;
    }
    // A short crossfade from the old place to the new one: the next half
    // second of the old place fades out in a tail stream of its own while
    // the stream fades in at the target. The tail takes the stream's data
    // as it comes, so it has the stream's own rate, channel count and
    // sample format (a 16-bit pause or DTMF stream, a mono source that its
    // own mixer turns into stereo).
    audio::ChannelInfo own;
    audio::ChannelGetInfo(FStream, &own);
    const audio::Handle tail = audio::StreamCreate(
        own.freq, own.chans, audio::STREAM_DECODE | (own.flags & audio::SAMPLE_FLOAT), STREAMPROC_PUSH, nullptr);
    const int64_t half = audio::ChannelSeconds2Bytes(FStream, kSmoothSeekMs / 1000.0);
    float vol = 1.0f;
    if (!audio::ChannelGetAttribute(FStream, audio::ATTRIB_VOL, &vol))
        vol = 1.0f;
    // The tail starts at the stream's present volume, so music ducked under an overlay does not
    // jump up during the seek.
    audio::ChannelSetAttribute(tail, audio::ATTRIB_VOL, vol);
    // Paused, so the mixer does not pull from the stream while its next half second is read out
    // and its position moves.
    audio::MixerChannelFlags(FStream, audio::MIXER_CHAN_PAUSE, audio::MIXER_CHAN_PAUSE);
    if (half > 0 && tail != 0) {
        std::vector<uint8_t> buf(static_cast<size_t>(half));
        const int64_t got = audio::ChannelGetData(FStream, buf.data(), static_cast<uint32_t>(half));
        // A failed read is turned into 0 bytes. The end mark tells the push stream that no more
        // data follows, so it can finish and be freed.
        audio::StreamPutData(tail, buf.data(), static_cast<uint32_t>(std::max<int64_t>(got, 0)) | audio::STREAMPROC_END);
        audio::MixerStreamAddChannel(FPlaybackMixer, tail, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX);
        audio::ChannelSlideAttribute(tail, audio::ATTRIB_VOL, -1.0f, kSmoothSeekMs);
    } else if (tail != 0) {
        audio::StreamFree(tail);
    }
    audio::ChannelSetPosition(FStream, static_cast<uint64_t>(target));
    // The volume is set to 0 before the pause is lifted, so the new place is not heard at full
    // level first.
    audio::ChannelSetAttribute(FStream, audio::ATTRIB_VOL, 0.0f);
    audio::ChannelSlideAttribute(FStream, audio::ATTRIB_VOL, vol, kSmoothSeekMs);
    audio::MixerChannelFlags(FStream, 0, audio::MIXER_CHAN_PAUSE);
}

void TPlaybackEngineBass::SeekToCueIn()
{
    const int cueIn = GetTimeMark(tmCueIn);
    if (cueIn <= 0)
        return;
    const int64_t cue = MsToStreamBytes(cueIn);
    if (IsMpegType(FChanInfo.ctype)) {
        // Decode the last 3 s before the cue and drop them, so the decoder
        // stands primed at the cue.
        const int64_t pre = std::clamp<int64_t>(MsToStreamBytes(3000), 0, cue);
        // A cue at 10 s starts decoding at 7 s; a cue at 2 s starts at 0 and drops 2 s.
        audio::ChannelSetPosition(FStream, static_cast<uint64_t>(cue - pre));
        std::vector<uint8_t> scrap(64 * 1024);
        int64_t left = pre;
        while (left > 0) {
            const int64_t got = audio::ChannelGetData(
                FStream, scrap.data(), static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(scrap.size()))));
            // Ends the loop on an error or at the end of the data, where nothing more would come.
            if (got <= 0)
                break;
            left -= got;
        }
    } else {
        audio::ChannelSetPosition(FStream, static_cast<uint64_t>(cue));
    }
}

// ---- end and mix ----------------------------------------------------------------------------

void TPlaybackEngineBass::ProcessEndSync()
{
    EngineDebugLog(QStringLiteral("ProcessEndSync"));
    if (FEndSyncCalled)
        return;
    if (FLoop) {
        // A looping item goes back to the start without raising the end event. The end sync fires
        // once, so it has to be placed anew for the next round.
        FRegularSeek = true;
        SetPlaybackPos(0);
        SetEndPointSync();
        return;
    }
    EngineDebugLog(QStringLiteral("ProcessEndSync - call"));
    // Set before the events, so an end request that arrives while they run is ignored.
    FEndSyncCalled = true;
    // The mix event comes before the end event, for items that end before their mix point was
    // reached. The channels are freed last, so the handlers still find them.
    ProcessMixSync();
    SetPlaybackState(psEnd);
    if (OnEndEvent)
        OnEndEvent(this);
    DoStop();
}

void TPlaybackEngineBass::ProcessMixSync()
{
    EngineDebugLog(QStringLiteral("ProcessMixSync"));
    if (FMixSyncCalled)
        return;
    EngineDebugLog(QStringLiteral("ProcessMixSync-call"));
    FMixSyncCalled = true;
    if (OnMixEvent)
        OnMixEvent(this);
}

void TPlaybackEngineBass::ProcessFadeOutSync()
{
    if (FFadeOutSyncCalled)
        return;
    FFadeOutSyncCalled = true;
    // This fade ends the item: once it reaches silence, SliderDone calls ProcessEndSync.
    StartFadeOut(GetTimeMark(tmFadeOutDuration), true);
    if (OnFadeOutEvent)
        OnFadeOutEvent(this);
}

void TPlaybackEngineBass::ProcessOutroSync()
{
    if (FOutroSyncCalled)
        return;
    FOutroSyncCalled = true;
    if (OnOutroEvent)
        OnOutroEvent(this);
}

void TPlaybackEngineBass::ProcessPreloadSync()
{
    if (FPreloadSyncCalled || (FPlayback && FPlayback->MixDown()))
        return;
    FPreloadSyncCalled = true;
    if (OnPreloadEvent)
        OnPreloadEvent(this);
}

void TPlaybackEngineBass::ProcessStartSilenceEnd()
{
    FSilenceNow = false;
    if (OnStartSilenceEnd)
        OnStartSilenceEnd(this);
}

void TPlaybackEngineBass::DoStop()
{
    EngineDebugLog(QStringLiteral("DoStop"));
    RemoveSyncs();
    // The duration-limit DSP goes with its stream; mark it done first so a
    // block in flight counts nothing more.
    for (auto& d : FDurationLimitData)
        d->FDone.store(true);
    // A mixer leaves its sources alive when it goes: the start-delay
    // silence, the bed and the overlays in the own mixer, and what plays
    // into an internet stream's mixer, are freed with it.
    FreeWithSources(FMixer);
    FMixer = 0;
    FreeWithSources(FStream);
    FStream = 0;
    // An overlay still waiting for its start is in no mixer yet, so freeing the mixers does not
    // cover it.
    if (FVOChan != 0) {
        audio::StreamFree(FVOChan);
        FVOChan = 0;
    }
    if (FAJChan != 0) {
        audio::StreamFree(FAJChan);
        FAJChan = 0;
    }
    SetPlaybackState(psEnd);
    for (auto& s : FSliders)
        s->ChannelGone();
    if (OnEngineStop)
        OnEngineStop();
}

// ---- fades ----------------------------------------------------------------------------------

void TPlaybackEngineBass::StartFadeIn(int DurationMs)
{
    // The level is read before ClearFades, which may delete the slider that holds it. A pause fade
    // caught at 0.4 makes the fade-in start there instead of at 0.
    const double start = CurrentFadeValue(0);
    ClearFades();
    if (DurationMs <= 0)
        return;
    FSliders.push_back(std::make_unique<TSliderDSPData>(start, DurationMs, false, FIntWnd, Stream(), FChanInfo,
                                                        Settings().CrossfadeCurve));
}

void TPlaybackEngineBass::StartFadeOut(int DurationMs, bool EndItem)
{
    const double start = CurrentFadeValue(1);
    ClearFades();
    if (EndItem) {
        const audio::Handle s = Stream();
        const int sources = audio::MixerStreamGetChannels(s, nullptr, 0);
        // A count of 0 without an error means a mixer that has run empty; a channel that is no
        // mixer sets an error instead.
        const bool emptyMixer = sources == 0 && audio::LastError() == 0;
        // Called for the error it leaves behind, which tells in the next line whether the handle
        // still exists.
        audio::ChannelIsActive(s);
        const bool gone = s == 0 || audio::LastError() == audio::AUDIO_ERROR_HANDLE;
        if (emptyMixer || gone) {
            // No more blocks will come from such a channel, so a fade would not finish; the end is
            // queued directly.
            QueueEngineMessage(FIntWnd, WM_ENGINE_END);
            return;
        }
    }
    auto slider = std::make_unique<TSliderDSPData>(start, std::max(DurationMs, 0), true, FIntWnd, Stream(), FChanInfo,
                                                   Settings().CrossfadeCurve);
    // Decides what SliderDone does at silence: end the item, or just pause the channel.
    slider->StopOnFadeOutEnd = EndItem;
    FSliders.push_back(std::move(slider));
}

void TPlaybackEngineBass::ClearFades()
{
    // Walks from the back: erase returns the element after the removed one, and the decrement then
    // steps to the one before it. Fades made for a pause are deleted, which also voids their
    // pending messages, while an item-ending fade stays and can still end the item.
    for (auto it = FSliders.end(); it != FSliders.begin();) {
        --it;
        if (!(*it)->StopOnFadeOutEnd)
            it = FSliders.erase(it);
    }
}

double TPlaybackEngineBass::CurrentFadeValue(double Default) const
{
    // The newest slider is last in the list, so it gives the level to continue from.
    if (!FSliders.empty() && FSliders.back()->Active())
        return FSliders.back()->Value();
    return Default;
}

void TPlaybackEngineBass::SliderDone(TSliderDSPData* ASlider)
{
    // The slider may have been cleared while its message was on its way.
    auto it = std::find_if(FSliders.begin(), FSliders.end(), [ASlider](const auto& s) { return s.get() == ASlider; });
    if (it == FSliders.end())
        return;
    TSliderDSPData* s = it->get();
    const audio::Handle chan = s->Chan();
    // The DSP comes off for a finished fade-in as well, which needs nothing more.
    s->Stop();
    if (s->Reverse && s->Value() <= 0) {
        if (s->StopOnFadeOutEnd)
            ProcessEndSync();
        else
            audio::MixerChannelFlags(chan, audio::MIXER_CHAN_PAUSE, audio::MIXER_CHAN_PAUSE);
    }
}

// ---- duration limit -------------------------------------------------------------------------

void TPlaybackEngineBass::SetDurationLimit(int AEventID, int ADurationLimit)
{
    // A second limit replaces the first: its counter stops before the new one starts.
    if (FDurationDsp != 0) {
        audio::ChannelRemoveDSP(FStream, FDurationDsp);
        FDurationDsp = 0;
    }
    auto data = std::make_unique<TDurationLimitData>();
    data->FLimit = ADurationLimit;
    data->FEventID = AEventID;
    data->FWnd = FIntWnd;
    // Taken here and stored, so the callback need not ask for the channel's format on the pull
    // thread.
    data->FBytesPerSec = DspBytesPerSecond(FStream);
    FDurationLimitEventId = AEventID;
    FDurationDsp = audio::ChannelSetDSP(FStream, &TPlaybackEngineBass::DurationLimitDSP, data.get(), 0);
    // Data of an earlier limit stays in the list, so a callback still running with the old pointer
    // does not touch freed memory.
    FDurationLimitData.push_back(std::move(data));
}

void TPlaybackEngineBass::DurationLimitDSP(audio::Handle, audio::Handle, float*, uint32_t length, void* user)
{
    auto* d = static_cast<TDurationLimitData*>(user);
    if (d->FDone.load())
        return;
    // A block of 35280 bytes at 352800 bytes a second adds 0.1 s; with an unknown rate nothing is
    // added.
    const double sec = d->FBytesPerSec > 0 ? static_cast<double>(length) / static_cast<double>(d->FBytesPerSec) : 0;
    // The total is kept under the event's ID and not in this engine's data.
    const double s = AddDurationPlayed(d->FEventID, sec);
    if (s > d->FLimit) {
        // Set before the message, so further blocks are not counted and the limit is reported
        // once.
        d->FDone.store(true);
        RemoveDurationPlayed(d->FEventID);
        QueueEngineMessage(d->FWnd, WM_ENGINE_DURATION_LIMIT);
    }
}

// ---- watchdog and messages ------------------------------------------------------------------

void TPlaybackEngineBass::WatchdogTimer()
{
    // Acts for an ordinary item that should be playing and has not been ended yet; a paused one is
    // left alone.
    if (FPlaybackState != psPlay || Kind() != pkDefault || FEndSyncCalled)
        return;
    const int a = audio::ChannelIsActive(FStream);
    const int64_t pos = audio::ChannelGetPosition(FStream);
    const int64_t len = audio::ChannelGetLength(FStream);
    // A stand-by for an end sync that did not arrive. The length is compared just when it is
    // known, since a negative one means the query failed.
    if (a == audio::ACTIVE_STOPPED || a == audio::ACTIVE_STALLED || (len >= 0 && pos >= len)) {
        EngineDebugLog(QStringLiteral("WatchdogTimer - stream end detected. A = %1 P = %2 L = %3").arg(a).arg(pos).arg(len));
        ProcessEndSync();
    }
}

void TPlaybackEngineBass::EngineWndProc(uint32_t Msg, uint64_t WParam, int64_t)
{
    const TPlayerSettings& s = Settings();
    switch (Msg) {
    case WM_TIMER:
        WatchdogTimer();
        break;
    case WM_ENGINE_MIX:
        ProcessMixSync();
        break;
    case WM_ENGINE_END:
        ProcessEndSync();
        break;
    case WM_ENGINE_FADEOUT:
        ProcessFadeOutSync();
        break;
    case WM_ENGINE_SLIDER_DONE:
        // The address may belong to a slider deleted since, so SliderDone searches for it in the
        // list before using it.
        SliderDone(reinterpret_cast<TSliderDSPData*>(static_cast<uintptr_t>(WParam)));
        break;
    case WM_ENGINE_VO_START:
        StartOverlay(FVOChan, FVOLen, WM_ENGINE_VO_END);
        break;
    case WM_ENGINE_VO_END:
        // Brings the music back to full volume. The message can come twice, near the overlay's end
        // and when it is freed, and a second slide to 1 changes nothing.
        audio::ChannelSlideAttribute(FStream, audio::ATTRIB_VOL, 1.0f, static_cast<uint32_t>(std::max(s.MusicAttForVTFadeIn, 0)));
        break;
    case WM_ENGINE_AJ_START:
        StartOverlay(FAJChan, FAJLen, WM_ENGINE_AJ_END);
        // The intro also gets a volume envelope of its own, which the voice-over does not.
        SetOverlayEnvelope(FAJChan, FMixer, FAJLen, s.AutoIntroFadeIn, s.AutoIntroFadeOut);
        break;
    case WM_ENGINE_AJ_END:
        audio::ChannelSlideAttribute(FStream, audio::ATTRIB_VOL, 1.0f,
                                     static_cast<uint32_t>(std::max(s.MusicAttForAutoIntoFade, 0)));
        break;
    case WM_ENGINE_OUTRO:
        ProcessOutroSync();
        break;
    case WM_ENGINE_SILENCE_END:
        ProcessStartSilenceEnd();
        break;
    case WM_ENGINE_PRELOAD:
        ProcessPreloadSync();
        break;
    case WM_ENGINE_DURATION_LIMIT:
        if (!FDurationEventCalled) {
            FDurationEventCalled = true;
            if (OnDurationLimit)
                OnDurationLimit(this);
        }
        break;
    default:
        break;
    }
}

void TPlaybackEngineBass::CheckBassCall()
{
    // Reads the last error, so it has to follow directly after the audio call it checks. A result
    // that says the thing was already done counts as success.
    const int code = audio::LastError();
    if (code != 0 && code != audio::AUDIO_ERROR_ALREADY)
        throw EAudioException(code);
}

// ---- overlays -------------------------------------------------------------------------------

void TPlaybackEngineBass::ApplyOverlays()
{
    if (Kind() == pkVideo)
        return;
    ApplyBed();
    ApplyVoiceover();
    ApplyAutoIntro();
    ApplyStartDelay();
}

void TPlaybackEngineBass::PreampChanged()
{
    // Overlays follow the item's level through their second gain. This runs on a change of the
    // item's preamp and again whenever an overlay's preamp has just been created, so a new one
    // starts with the right value.
    const double mixed = FPreamp->GetLevelForMixed();
    for (TPreampValues* p : {FAJPreamp.get(), FVOPreamp.get(), FBedPreamp.get()}) {
        if (p)
            p->SetByIndex(piGain2, mixed);
    }
}

void TPlaybackEngineBass::ApplyBed()
{
    if (!FBed->Enabled || FBed->FN.isEmpty())
        return;
    EngineDebugLog(QStringLiteral("ApplyBed"));
    const audio::Handle bed = audio::StreamCreateFile(
        FBed->FN.toStdString(), 0, 0, audio::AUDIO_UNICODE | audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::SAMPLE_LOOP);
    if (bed == 0) {
        ReportPlaybackError(QStringLiteral("Bed playback error: %1 (%2)").arg(audio::LastError()).arg(FBed->FN));
        return;
    }
    // The mixer is created after the bed has opened, so a bed that fails leaves the item's stream
    // unwrapped.
    ConvertToMixer();
    FBedPreamp = std::make_unique<TPreampValues>();
    FBedPreamp->SetByIndex(piGain, FBed->Level);
    PreampChanged();
    audio::ChannelSetDSP(bed, &TPlaybackEngineBass::PreampDSP, FBedPreamp.get(), 0);
    EngineDebugLog(QStringLiteral("Bed preamp: %1 IsVT: %2").arg(FBed->Level, 0, 'f', 1).arg(FBed->IsVTBed ? 1 : 0));
    if (!audio::MixerStreamAddChannel(FMixer, bed, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX))
        ReportPlaybackError(
            QStringLiteral("Bed mixing error: %1 (c: %2 m: %3)").arg(audio::LastError()).arg(bed).arg(FMixer));
    // A voice-track bed enters silent and is marked as muted; its handle is kept in FBed so that
    // its volume can be raised later.
    if (FBed->IsVTBed) {
        FBed->Chan = bed;
        audio::ChannelSetAttribute(bed, audio::ATTRIB_VOL, 0.0f);
        FBed->IsMuted = true;
    }
}

void TPlaybackEngineBass::ApplyVoiceover()
{
    if (!VoiceoverEnabled || !FItem || FItem->T.VoiceIns < 0)
        return;
    TVIParams vi;
    if (!ParseVoiceInsParams(FItem->T.VoiceInsParams, vi))
        return;
    if (!FIsSimpleStream && FPlayback && FPlayback->VoicetrackNow())
        return;
    // The draw is 1 to 100, so a Probability of 30 lets the voice-over through in 30 of 100 cases,
    // 0 in none and 100 in every case.
    if (QRandomGenerator::global()->bounded(1, 101) > vi.Probability)
        return;
    if (vi.Expiration && FPlayback && vi.Expires < FPlayback->GetCurrentTime())
        return;
    QString file = vi.Path;
    // When the path is a folder, one of its known files is drawn at random for this play.
    if (QFileInfo(vi.Path).isDir()) {
        const QStringList files = ListFiles(vi.Path, false, &IsKnownFileFilter);
        file = files.isEmpty() ? QString() : files.at(QRandomGenerator::global()->bounded(static_cast<int>(files.size())));
    }
    const audio::Handle vo =
        audio::StreamCreateFile(file.toStdString(), 0, 0, audio::AUDIO_UNICODE | audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    if (vo == 0)
        return;
    FVOPos = FItem->T.VoiceIns;
    FVOLen = static_cast<int>(std::nearbyint(audio::ChannelBytes2Seconds(vo, audio::ChannelGetLength(vo)) * 1000));
    // With Position 1 the mark is where the voice-over ends: a mark at 20000 and a length of 5000
    // start it at 15000.
    if (vi.Position == 1)
        FVOPos -= FVOLen;
    const int cueIn = GetTimeMark(tmCueIn);
    // Skips a voice-over that would be over before the cue-in. With Position 0, a mark at 20000
    // and a length of 5000, that is a cue-in beyond 25000.
    if ((vi.Position == 1 && cueIn > FItem->T.VoiceIns) || (vi.Position == 0 && cueIn > FItem->T.VoiceIns + FVOLen)) {
        audio::StreamFree(vo);
        FVOPos = 0;
        FVOLen = 0;
        return;
    }
    FVOPreamp = std::make_unique<TPreampValues>();
    FVOPreamp->SetByIndex(piGain, vi.Level);
    PreampChanged();
    audio::ChannelSetDSP(vo, &TPlaybackEngineBass::PreampDSP, FVOPreamp.get(), 2);
    FVOChan = vo;
    ScheduleOverlay(vo, FVOPos, FVOLen, WM_ENGINE_VO_START, WM_ENGINE_VO_END);
}

void TPlaybackEngineBass::ApplyAutoIntro()
{
    if (!FAutoIntro.Enabled || FAutoIntro.FN.isEmpty() || FIsVoicetrack)
        return;
    const audio::Handle aj = audio::StreamCreateFile(FAutoIntro.FN.toStdString(), 0, 0,
                                                     audio::AUDIO_UNICODE | audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    if (aj == 0)
        return;
    FAJLen = static_cast<int>(std::nearbyint(audio::ChannelBytes2Seconds(aj, audio::ChannelGetLength(aj)) * 1000));
    if (audio::LastError() != 0)
        ReportPlaybackError(QStringLiteral("Warning: error getting auto intro duration (%1)").arg(audio::LastError()));
    // From here on Pos means the intro's end. A start at 10000 with a length of 4000 becomes
    // 14000, and the start is worked out from it again below.
    if (FAutoIntro.StartAt)
        FAutoIntro.SetPos(static_cast<int>(FAutoIntro.Pos + FAJLen));
    const int64_t start = FAutoIntro.Pos - FAJLen;
    // An intro that ends before the cue-in would not be heard with the item, so it is dropped.
    if (FAutoIntro.Pos < GetTimeMark(tmCueIn)) {
        audio::StreamFree(aj);
        FAJLen = 0;
        return;
    }
    FAJPreamp = std::make_unique<TPreampValues>();
    const TPlayerSettings& s = Settings();
    double rg = 0;
    if (GetReplayGain(FAutoIntro.T, s.ReplayGainType, s.ReplayGainPreampRG, s.ReplayGainPreampNoRG, rg))
        FAJPreamp->SetByIndex(piReplayGain, rg);
    FAJPreamp->SetByIndex(piTagLevel, FAutoIntro.T.Level);
    PreampChanged();
    audio::ChannelSetDSP(aj, &TPlaybackEngineBass::PreampDSP, FAJPreamp.get(), 2);
    // Set before scheduling, because the overlay methods tell an intro from a voice-over by
    // comparing the handle with FAJChan.
    FAJChan = aj;
    ScheduleOverlay(aj, start, FAJLen, WM_ENGINE_AJ_START, WM_ENGINE_AJ_END);
    FAJPosStart = start;
}

void TPlaybackEngineBass::ReplaceInMixer(int64_t DelayMs)
{
    audio::MixerChannelFlags(FStream, 0, audio::STREAM_AUTOFREE);
    CheckBassCall();
    // The start delay is given when a source is added, so the stream is taken out and put back
    // with one.
    audio::MixerChannelRemove(FStream);
    CheckBassCall();
    // The delay is reckoned in the mixer's bytes, not the stream's: 2000 ms in a 44100 Hz stereo
    // float mixer is 705600.
    const int64_t delay = std::max<int64_t>(audio::ChannelSeconds2Bytes(FMixer, DelayMs / 1000.0), 0);
    audio::MixerStreamAddChannelEx(FMixer, FStream, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX,
                                   static_cast<uint64_t>(delay), 0);
    CheckBassCall();
}

void TPlaybackEngineBass::ApplyStartDelay()
{
    if (StartDelay <= 0)
        return;
    FSilenceNow = true;
    ConvertToMixer();
    const int64_t delay = std::max<int64_t>(audio::ChannelSeconds2Bytes(FMixer, StartDelay / 1000.0), 0);
    CheckBassCall();
    const audio::Handle silence =
        audio::StreamCreate(44100, 2, audio::STREAM_DECODE, &TPlaybackEngineBass::SilenceStreamProc, nullptr);
    CheckBassCall();
    // The silence starts at once and lasts exactly as long as the item is held back, so the two
    // meet without a gap.
    audio::MixerStreamAddChannelEx(FMixer, silence, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX, 0,
                                   static_cast<uint64_t>(delay));
    CheckBassCall();
    ReplaceInMixer(StartDelay);
    // The freeing of the silent stream is what reports the end of the delay and clears
    // FSilenceNow.
    audio::ChannelSetSync(silence, audio::SYNC_FREE, 0, &TPlaybackEngineBass::QueueSyncProc,
                          PackSync(FIntWnd, WM_ENGINE_SILENCE_END));
    CheckBassCall();
}

void TPlaybackEngineBass::SetOverlayEndSyncs(audio::Handle Chan, int LenMs, uint32_t EndMsg)
{
    const int lead = Chan == FAJChan ? Settings().MusicAttForAutoIntoFade : Settings().MusicAttForVTFadeIn;
    // The end message comes early by the length of the music's slide, so the music is back at full
    // volume as the overlay ends: length 8000 and fade 1500 give a sync at 6500.
    const int64_t end = std::max<int64_t>(audio::ChannelSeconds2Bytes(Chan, (LenMs - lead) / 1000.0), 0);
    audio::ChannelSetSync(Chan, kPosOnce, static_cast<uint64_t>(end), &TPlaybackEngineBass::QueueSyncProc,
                          PackSync(FIntWnd, EndMsg));
    // Covers an overlay that is freed before it reaches that position, so the music does not stay
    // ducked.
    audio::ChannelSetSync(Chan, kFreeOnce, 0, &TPlaybackEngineBass::QueueSyncProc, PackSync(FIntWnd, EndMsg));
}

void TPlaybackEngineBass::ScheduleOverlay(audio::Handle Chan, int64_t StartMs, int LenMs, uint32_t StartMsg,
                                          uint32_t EndMsg)
{
    const TPlayerSettings& s = Settings();
    const bool isAJ = Chan == FAJChan;
    const double duck = DBToGain(isAJ ? s.MusicAttForAutoIntro : s.MusicAttForVT);
    ConvertToMixer();
    const int cueIn = GetTimeMark(tmCueIn);
    // An overlay due after the cue-in waits outside the mixer until the item reaches its start and
    // StartOverlay adds it.
    if (StartMs > cueIn) {
        audio::ChannelSetSync(FStream, kPosOnce, static_cast<uint64_t>(MsToStreamBytes(StartMs)),
                              &TPlaybackEngineBass::QueueSyncProc, PackSync(FIntWnd, StartMsg));
        CheckBassCall();
        return;
    }
    // The overlay starts with the item; the music enters later, ducked.
    SetOverlayEndSyncs(Chan, LenMs, EndMsg);
    CheckBassCall();
    audio::MixerStreamAddChannel(FMixer, Chan, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX);
    CheckBassCall();
    if (isAJ)
        SetOverlayEnvelope(Chan, FMixer, FAJLen, s.AutoIntroFadeIn, s.AutoIntroFadeOut);
    // An intro starting at -3000 with a cue-in of 0 plays alone for 3000 ms before the music
    // enters.
    ReplaceInMixer(std::llabs(StartMs - cueIn));
    // The music has not been heard yet, so it gets the ducked volume directly, without a slide.
    audio::ChannelSetAttribute(FStream, audio::ATTRIB_VOL, static_cast<float>(duck));
    CheckBassCall();
}

void TPlaybackEngineBass::StartOverlay(audio::Handle Chan, int LenMs, uint32_t EndMsg)
{
    const TPlayerSettings& s = Settings();
    const bool isAJ = Chan == FAJChan;
    const double duck = DBToGain(isAJ ? s.MusicAttForAutoIntro : s.MusicAttForVT);
    const int slide = isAJ ? s.MusicAttForAutoIntoFade : s.MusicAttForVTFade;
    audio::MixerStreamAddChannel(FMixer, Chan, audio::STREAM_AUTOFREE | audio::MIXER_CHAN_DOWNMIX);
    // The music is already audible here, so its volume slides down to the ducked level; a negative
    // fade time counts as 0.
    audio::ChannelSlideAttribute(FStream, audio::ATTRIB_VOL, static_cast<float>(duck),
                                 static_cast<uint32_t>(std::max(slide, 0)));
    SetOverlayEndSyncs(Chan, LenMs, EndMsg);
}

void TPlaybackEngineBass::SetOverlayEnvelope(audio::Handle Chan, audio::Handle Mixer, int LenMs, int FadeInMs,
                                             int FadeOutMs)
{
    auto bytes = [Mixer](int ms) {
        // Envelope positions are in the mixer's bytes, since the envelope follows the mixer's
        // time; the floor keeps a failed conversion from becoming a huge unsigned value.
        return static_cast<uint64_t>(std::max<int64_t>(audio::ChannelSeconds2Bytes(Mixer, ms / 1000.0), 0));
    };
    // Rises, holds and falls: length 8000, no fade-in and a fade-out of 1000 give nodes at 0, 50,
    // 7000 and 8000 ms. The 50 ms keep the first two nodes apart, and a fade-out longer than the
    // overlay starts at 0.
    const audio::MixerNode nodes[4] = {
        {0, 0.0f},
        {bytes(FadeInMs <= 0 ? 50 : FadeInMs), 1.0f},
        {bytes(std::max(LenMs - FadeOutMs, 0)), 1.0f},
        {bytes(LenMs), 0.0f},
    };
    if (!audio::MixerChannelSetEnvelope(Chan, audio::MIXER_ENV_VOL, nodes, 4))
        throw EAudioException(audio::LastError());
}

} // namespace kelvoro
