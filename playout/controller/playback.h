#pragma once
// TPlayback: the playout controller. It owns its stream manager and engines,
// its play queue and options, two timers (50 ms next-track, 100 ms next-item
// evaluation), a message window for its own deferred steps, and four volume
// sliders (stream volume, microphone attenuation, voice-track level, a
// custom one) whose update threads sleep until the controller's DSP on the
// no-DSP mixer wakes them once per mixed block. It drives playlists from one
// item to the next: the choice of the next item, its start, the mix and
// fade points, the start times, playlist and folder expansion, commands and
// preloading.
//
// With mixer 0 it plays nothing and attaches no DSP; the internet-stream
// source uses such a controller only to carry its player settings.
//
// Main thread, except SliderDSP (pull thread) and PostMessage (any thread).
// The files of this class are split by concern: playback.cpp (construction,
// messages, timers, levels), playback_transport.cpp, playback_schedule.cpp,
// playback_mix_fade.cpp, playback_start.cpp, playback_next.cpp and
// playback_expand.cpp. The class keeps the state and the timers; the
// decisions it asks for are free functions of their inputs beside it: the
// mix and fade points (mix_fade.h) and the choice of the next item
// (next_item.h).
#include "core/settings/shared/base_types.h"
#include "core/threads/clock.h"
#include "core/threads/clock_timer.h"
#include "platform/audio/handles.h"
#include "playout/controller/mix_fade.h"
#include "playout/engine/engine_player.h"
#include "playout/engine/stream_manager.h"
#include "playout/engine/volume_slider.h"
#include "playout/playlist/playback_link.h"
#include "tags/manager/tag_edit_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kelvoro {

class TPlaybackOptions;
class TPlaybackQueue;
class TPlaylist;
class TPlaylistItem;
class TPlaybackEngineURL;
class TTrackSelector;
class TProfileSettings;
struct TNetStreamStatus;
struct TPlaylistAddParams;
struct TNextItemOptions;

// The controller's own window messages.
inline constexpr uint32_t WM_NETSTREAM_STATUS = 0x8082;
inline constexpr uint32_t WM_PLAYBACK_NEXT = 0x80D5;
inline constexpr uint32_t WM_TRACKLIST_READY = 0x80D6;

// Report types of OnReportEvent.
enum TPlaybackEventReport : int { prFailure = 0, prSkipped = 1, prInsertion = 2, prCommand = 3 };

// The result of resolving a special entry before a start.
enum TSpecialEntryResult : int { seStart = 0, seNothing = 1, seSkip = 2 };

// An engine prepared ahead for the next item.
struct TPreloadedTrack {
    QString FN;
    std::unique_ptr<TPlaybackEngine> E;
    TPlaylistEntry T;
    TTagEditResult TagReadRes = 0;
    bool NeedSendTitle = false;
    QString StreamTitle;
    std::unique_ptr<TTrackData> TrackData;
    std::unique_ptr<QByteArray> Artwork;

    bool Matches(const QString& AFN) const;
    // Frees the engine, track data and artwork and clears the rest.
    void Reset();
};

// The random choice of shuffle mode; it stays until it is used.
struct TSelectedRandomTrack {
    int Index = -1;
    int ItemId = -1;
    std::unique_ptr<TTrackSelector> Selector;
    TPlaylist* Playlist = nullptr;
};

// What the owner lets playlist lines do. Without handlers a playlist line
// never deletes a file or runs a command.
struct TPlaybackExternalProcs {
    // Called with a file the controller is done with; the owner decides
    // whether it may go.
    std::function<void(const QString& AFN)> GetFileAllowDelete;
    TExecCmdHandler ExecCmd;
    bool IsSecondary = false;
};

// A name that is simply an audio file: none of URL, CD track, video, line
// input, pause, DTMF, TTS, say-time, command, command file, playlist file,
// teaser, container or beep entry.
bool IsPlainAudioFile(const QString& AName);
// A playlist file (not a URL) or an existing folder: an item that stands for
// the entries it holds.
bool IsPlaylistOrFolder(const QString& AName);

class TPlayback : public TEnginePlayer, public TPlaybackLink {
public:
    // How the two timers run: on Qt timers, or only when the owner calls
    // RunDueTimers (tests run hours of playout in seconds this way).
    using TTimerDrive = TClockTimer::TDrive;

    TPlayback(audio::Handle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc,
        TClock& AClock = SystemClock(), TTimerDrive ADrive = TTimerDrive::Qt);
    TPlayback(audio::Handle AMixer, audio::Handle AMixerNoDSP, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc,
        TClock& AClock = SystemClock(), TTimerDrive ADrive = TTimerDrive::Qt);
    // Removes the slider DSP first, then frees the sliders (their threads end
    // and are joined), the preloaded engine, the engines and the rest.
    // Borrowed objects (settings, playlists, track list) are left alone.
    ~TPlayback() override;
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // ---- Class-wide state -------------------------------------------------
    // Debug lines of every controller go to ADir/playbackdebug.log from now on.
    static void EnableDebugLog(const QString& ADir);
    static void Shutdown();
    static bool IsShutdown();
    // Frees the shared debug log (the unit's finalisation).
    static void FreeDebugLog();

    // ---- Borrowed objects and settings ----------------------------------
    TPlayerSettings* GetPlayerSettings() const { return FPlayerSettings; }
    void SetPlayerSettings(TPlayerSettings* AValue) { FPlayerSettings = AValue; }
    TProfileSettings* ProfileSettings() const { return FProfileSettings; }
    void SetProfileSettings(TProfileSettings* AValue) { FProfileSettings = AValue; }
    void SetFileTypes(const TFileTypesArray* AValue) { FFileTypes = AValue; }
    TPlaybackExternalProcs& ExternalProcs() { return FExternalProcs; }
    TSilenceDetectorBase* SilenceDetector = nullptr;
    TMicrophoneBase* Microphone = nullptr;
    TInputManager* InputManager = nullptr;
    QString Name;
    bool MarkAsPlayed = true;
    bool PlaycountUpdate = true;
    bool UseProfileBreak1 = true;

    // ---- Owned parts ------------------------------------------------------
    TStreamManager& StreamManager() { return *FStreamManager; }
    TVolumeSlider& VolSliderStream() { return *FVolSliderStream; }
    TVolumeSlider& VolSliderMic() { return *FVolSliderMic; }
    TVolumeSlider& VolSliderCustom() { return *FVolSliderCustom; }
    TPlaybackQueue* PlaybackQueue() override { return FPlaybackQueue.get(); }
    TPlaybackOptions& Options() override { return *FOptions; }
    TPlaylistItem& RelayInfo() { return *FRelayInfo; }
    void ResetRelayInfo();
    audio::Handle Mixer() const { return FMixer; }
    audio::Handle MixerNoDSP() const { return FMixerNoDSP; }
    // The channel whose position is the sliders' clock (0: none).
    audio::Handle SliderDSPChan() const { return FSliderDSPChan; }
    bool SliderDSPInstalled() const { return FSliderDSP != 0; }
    bool NextTrackTimerEnabled() const;
    bool EvalTimerEnabled() const;
    // Manual drive: runs each enabled timer whose interval has passed on the clock.
    void RunDueTimers();

    // ---- State read by the owner ------------------------------------------
    bool StopFlag() const { return FStopFlag; }
    bool ExpectedPlaying() const { return FExpectedPlaying; }
    int CurrentFileType() const { return FCurrentFileType; }
    const QByteArray* CurrentArtwork() const { return FCurrentArtwork.get(); }
    const TPlaybackStartedTrack& PrevTrack() const { return FPrevTrack; }
    const TPreloadedTrack& Preloaded() const { return FPreloaded; }
    TPlaylist* NextPlaylist() const { return FNextPlaylist; }
    void SetNextPlaylist(TPlaylist* AValue) { FNextPlaylist = AValue; }
    int DelayTrackStart() const { return FDelayTrackStart; }
    int PlaybackPos();
    void SetPlaybackPos(int AValue);
    int PlaybackLen();
    int PlaybackEndPos();
    int PlaybackMixPos();
    TPlaybackState PlaybackState() const;
    TPlaybackEngine* MainStream() const;
    // Raises std::runtime_error "Playlist not assigned." without a current playlist.
    TPlaylistItem* CurrentTrackChecked() const;
    // Raises std::runtime_error "Null assign to current playlist" for nullptr.
    void SetCurrentPlaylist(TPlaylist* AValue);
    void ResetPlaylists();
    void SetOnGetStreamType(TStreamEngineGetStreamTypeEvent AValue);

    // ---- Levels -------------------------------------------------------------
    void SetStreamVolume(double AValue);
    void SetStreamMicAtt(double AValue);
    void SetStreamGain(double AValue);
    void SetStreamMute(bool AValue);
    // The field only: engines get the voice-track gain through VolSliderVT.
    void SetStreamGainVT(double AValue) { FStreamGain2 = AValue; }

    // ---- Transport ------------------------------------------------------------
    void Next(int AFadeLen);
    void Prev(int AFadeLen);
    void Stop(int AFadeOutMs);
    void Pause(int AFadeLen);
    void Unpause(int AFadeLen);
    // Starts the current item of the current playlist. AFadeLen below 0
    // leaves the playing engines alone; AManual: requested by the user.
    void Play(int AFadeLen, bool AManual);

    // ---- Next item --------------------------------------------------------------
    void EvaluateNextTrack(int ADepth);
    void SetNextTrack();
    void PlayNextTrack();
    TPlaylistItem* NextTrack2();

    // ---- Schedule -----------------------------------------------------------------
    void UpdateStartTime(TPlaylist* APlaylist, int AStartTrack, bool AUpdateCurrent);
    void ResetStartTime(TPlaylist* APlaylist, bool AResetAll);
    // ms; -1 for a container entry.
    int GetItemDuration(TPlaylist* APlaylist, int AIndex);
    void UpdateTrackInfoByFilename(const QString& AFN);
    void UpdateAutoAmp(const TFXParams& AValue);
    void UpdateCurrentTrackMixFade(bool ARescan);

    // ---- Expansion ------------------------------------------------------------------
    void ExpandPlaylistItem(TPlaylist* APlaylist, int AIndex);

    // ---- Window -----------------------------------------------------------------------
    // Queues a message for the controller's window. Any thread; dropped
    // once the controller is gone.
    void PostMessage(uint32_t AMsg, uint64_t AWParam, int64_t ALParam);
    void DoReportEvent(const QString& AText, int AType) override;

    // ---- Events -----------------------------------------------------------------------
    std::function<void(TPlayback* Sender, bool ASkipped)> OnBeforePlay;
    std::function<void(TPlayback* Sender, TPlaybackEngine* APlayer)> OnPlayerCreated;
    std::function<void(TPlayback* Sender, bool AError)> OnAfterPlay;
    std::function<void(TPlayback* Sender, bool ABreak)> OnStop;
    TPlaybackEvent OnTrackEnd, OnMixPoint, OnFadeOutPoint, OnPlaybackStateChange;
    std::function<void()> OnDurationLimit, OnNextTrackUpdate, OnPlayingTitleUpdate, OnNetStreamReady,
        OnCurrentPlaylistChange, OnBeforeCreateStream, OnOutroMark, OnStreamInfoUpdate, OnPlaybackQueueChange;
    std::function<void(TPlayback* Sender, TPlaylist* APlaylist)> OnPlaylistChange;
    std::function<void(TPlayback* Sender, bool& Allow)> OnAllowUpdatePlaycount;
    std::function<void(const QString& AMsg, int AType)> OnReportEvent;
    std::function<void(TPlayback* Sender, double APosition)> OnCustomSlider;
    // Debug lines go here as well when set (tests).
    std::function<void(const QString&)> OnDebugLog;

    // ---- TEnginePlayer ----------------------------------------------------------------
    const TPlayerSettings* PlayerSettings() const override { return FPlayerSettings; }
    bool MixDown() const override { return FMixDown; }
    void SetMixDown(bool AValue) { FMixDown = AValue; }
    QDateTime GetCurrentTime() const override;
    bool VoicetrackNow() const override;
    QObject* Wnd() override { return FWnd.get(); }
    void DebugLog(const QString& AText) override;
    void PlaybackStateChange(TPlaybackEngine* AEngine) override;
    double StreamGain() const override { return FStreamGain; }
    double StreamVolume() const override { return FStreamVolume; }
    double StreamMicAtt() const override { return FStreamMicAtt; }
    double StreamGainVT() const override { return FStreamGain2; }
    bool StreamMute() const override { return FStreamMute; }
    TVolumeSlider& VolSliderVT() override { return *FVolSliderVT; }
    void UpdateMicBed(bool AIsMusic) override;
    int CurrentTrackItemId() const override;

    // ---- TPlaybackLink -------------------------------------------------------------------
    TPlaylist* CurrentPlaylist() const override { return FCurrentPlaylist; }
    TPlaylistItem* CurrentTrack() const override;
    TPlaylistItem* NextTrack() const override { return FNextTrack; }
    void PeekNextTrack(TPlaylistItem*& AItem, TPlaylist*& APlaylist) override;
    TPlaybackStartedTrack& LastStarted() override { return FLastStarted; }
    const TPlaybackStartedTrack& PrevTrack2() const override { return FPrevTrack2; }
    const TFileTypesArray* FileTypes() const override { return FFileTypes; }
    TTrackListBase* TrackList() const override { return FTrackList; }
    void PlaylistChange(TPlaylist* APlaylist) override;
    void DoOnNextTrackUpdate() override;
    void InvalidateNextTrack() override;

private:
    class TWnd;
    friend class TWnd;

    // playback.cpp
    void WndProc(uint32_t AMsg, uint64_t AWParam, int64_t ALParam);
    void NextTrackProcessing();
    void OnNextTrackTimer();
    void OnEvalNextTrackTimer();
    void OnPlaybackQueueChangeHandler();
    void SliderUpdate(TVolumeSlider* ASlider);
    static void SliderDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);
    double SliderClock() const;
    void ApplyPreamp(int AIndex, double AValue);
    const TPlayerSettings& Settings() const;
    const TProfileSettings& Profile() const;
    const TPlFileType* FileType(int AIndex) const;
    // "{Name} text" when the debug log or OnDebugLog listens.
    bool DebugOn() const;

    void EnableNextTrackTimer(bool AValue);
    void EnableEvalTimer(bool AValue);

    // playback_transport.cpp
    void FadeOutAll(int AFadeLen, bool AAll);
    void MixEvent(TPlaybackEngine* AEngine);
    void EndEvent(TPlaybackEngine* AEngine);
    void DurationLimitEvent(TPlaybackEngine* AEngine);
    void NetStreamStatus(TPlaybackEngineURL* AEngine, const TNetStreamStatus& AStatus);
    void RemovePlayedTracks();
    QString ShownStreamAddress(const TPlaylistItem& AItem) const;

    // playback_schedule.cpp
    double PlayableLength(TPlaylist* APlaylist, int AIndex) const;
    double ReduceByOverlap(TPlaylist* APlaylist, int AIndex, double ALength);
    int RandomSelection();

    // playback_mix_fade.cpp
    TMixFadeSettings MixFadeSettings() const;
    // The mix and fade points of AItem with file type AFileType (CalcMixFade
    // with what this start knows; with the rules of the item playing when
    // AItem is the current track).
    TMixFadeParams MixFadeOf(TPlaylistItem* AItem, int AFileType);
    void ApplyVTMix(TMixFadeParams& P);
    void VTSetup(TPlaybackEngine* AEngine, TMixFadeParams& P);
    double MixThreshold(const TPlaylistItem* AItem, const QString& AName, int AFileType) const;
    bool CalcReplayGain(const TPlaylistEntry& AEntry, TTrackData& AData) const;
    void ScanTrack(const QString& AName, const TPlaylistItem* AItem, double AThreshold, TTrackData& AData) const;
    int FileTypeOf(const TPlaylistItem* AItem) const;

    // playback_start.cpp: the steps of Play
    // The engines playing make way (fading out over AFadeLen; a video is
    // cut) and the controller expects to play from now on.
    void MakeWayForStart(int AFadeLen, bool AManual);
    // OnStop without a break: the place holds nothing to play.
    void NothingToPlay();
    // The list's side of a start: played and scheduled items tidied, the
    // started records moved on, the random choice, the next item and the
    // artwork dropped, the item out of the play queue. The current track.
    TPlaylistItem* BeginStart();
    // Date masks expanded (not in a URL), a folder wildcard replaced by the
    // track list's pick; false, with the next item asked for, when it picks
    // nothing.
    bool ResolveStartName(QString& AName);
    // The item's tags (or the preloaded ones), title, file type and artwork;
    // the started record. The tag reader's result.
    TTagEditResult ReadStartInfo(TPlaylistItem* ATrack, const QString& AName);
    // Why the file type's skip rules pass over the item now; empty when it
    // plays (always when started by hand).
    QString SkipReason(const TPlaylistItem* ATrack, bool AManual);
    // Stores one more play of the item unless the owner, the file type or a skip says no.
    void CountPlay(TPlaylistItem* ATrack, const QString& AName, bool ASkipped);
    void DoStartPlayback(const QString& AName, int AFileType);
    void StorePlaycount(TPlaylistEntry& AEntry, TPlaylistItem* ATrack, const QString& AName);
    void SetEngineHandlers(TPlaybackEngine* AEngine);
    TTagEditResult ReadTags(const QString& AName, TPlaylistEntry& AEntry, QByteArray* AArtwork) const;

    // playback_next.cpp
    TNextItemOptions NextItemOptions() const;

    // playback_expand.cpp
    int ResolveSpecialEntries(QString& AName);
    int ExpandItem(TPlaylist* APlaylist, int AIndex, const QString& ASubstitute);
    void PreloadEvent(TPlaybackEngine* AEngine);

    static void CopyStarted(TPlaybackStartedTrack& ADest, const TPlaybackStartedTrack& ASource);
    static void SetStarted(TPlaybackStartedTrack& ADest, TPlaylist* APlaylist, TPlaylistItem* AItem, int AIndex);
    static void ClearStarted(TPlaybackStartedTrack& ADest);

    TClock& FClock;
    TTimerDrive FDrive;
    audio::Handle FMixer;
    audio::Handle FMixerNoDSP;
    audio::Handle FSliderDSPChan = 0;
    audio::Handle FSliderDSP = 0;
    TTrackListBase* FTrackList;
    TGetCurrentTime FGetTime;
    TPlayerSettings* FPlayerSettings = nullptr;
    TProfileSettings* FProfileSettings = nullptr;
    const TFileTypesArray* FFileTypes = nullptr;
    TPlaybackExternalProcs FExternalProcs;

    std::unique_ptr<QObject> FWnd;
    std::unique_ptr<TStreamManager> FStreamManager;
    std::unique_ptr<TClockTimer> FNextTrackTimer;
    std::unique_ptr<TClockTimer> FEvalNextTrackTimer;
    std::unique_ptr<TPlaybackQueue> FPlaybackQueue;
    std::unique_ptr<TPlaybackOptions> FOptions;
    std::unique_ptr<TPlaylistItem> FRelayInfo;
    std::unique_ptr<TVolumeSlider> FVolSliderStream;
    std::unique_ptr<TVolumeSlider> FVolSliderMic;
    std::unique_ptr<TVolumeSlider> FVolSliderVT;
    std::unique_ptr<TVolumeSlider> FVolSliderCustom;
    std::unique_ptr<TTrackData> FTrackData;
    std::unique_ptr<QByteArray> FCurrentArtwork;
    TPreloadedTrack FPreloaded;
    TSelectedRandomTrack FRandomTrack;
    TPlaybackStartedTrack FLastStarted, FPrevTrack, FPrevTrack2;

    TPlaylist* FCurrentPlaylist = nullptr;
    TPlaylist* FNextPlaylist = nullptr;
    TPlaylistItem* FNextTrack = nullptr;
    bool FInNextTrackTimer = false;
    bool FInEvalNextTrackTimer = false;
    bool FStopFlag = false;
    bool FExpectedPlaying = false;
    bool FMixDown = false;
    int FCurrentFileType = 1;
    int FDelayTrackStart = 0;
    uint64_t FPrevMixEventTS = 0;
    int FNextTrackCount = 0;
    int FMixEventRepeatState = -1;
    int FMixEventBreakState = -1;
    // Levels: written on the main thread, read by the engines' and the
    // sliders' threads through the preamp values; kept atomic so a reader
    // never sees half a value.
    std::atomic<double> FStreamVolume {100.0};
    std::atomic<double> FStreamMicAtt {0};
    std::atomic<double> FStreamGain {0};
    std::atomic<double> FStreamGain2 {0};
    std::atomic<bool> FStreamMute {false};
};

} // namespace kelvoro
