/*
 * Wires the controller's parts together and takes them down again, and carries messages, timer
 * ticks and level changes between them. A posted message travels through TWnd::event to WndProc on
 * the main thread, which either runs NextTrackProcessing at once or starts the next-track timer
 * that leads to it; both ways end in MixEvent. A level change is stored in a field and pushed to
 * the engines in the stream manager's list, whether it comes from a setter or from a slider's
 * callback. The shutdown flag and the debug log are shared by all controllers. Construction and
 * destruction depend on their order, because the sliders are signalled from the audio side.
 */
#include "playout/controller/playback.h"

#include "core/base/entry_tests.h"
#include "core/log/file_logger.h"
#include "core/settings/shared/settings_base.h"
#include "platform/audio/audio.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/playlist_item.h"
#include "playout/selection/track_selector.h"
#include "playout/util/playout_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <mutex>
#include <stdexcept>

namespace kelvoro {

namespace {

std::atomic<bool> gShutdown {false};
std::atomic<bool> gDebugLogOn {false};
// Guards the folder and the log object. The on flag is atomic, so DebugLog can turn a line away
// without taking the lock.
std::mutex gDebugLogLock;
QString gDebugLogDir;
std::unique_ptr<TLog> gDebugLog;

// One message for the controller's window.
class TPlaybackMsgEvent : public QEvent {
public:
    static QEvent::Type Kind()
    {
        // Registered once and kept: a new number on each call would never match the type that
        // event() compares with.
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    TPlaybackMsgEvent(uint32_t AMsg, uint64_t AWParam, int64_t ALParam)
        : QEvent(Kind())
        , Msg(AMsg)
        , WParam(AWParam)
        , LParam(ALParam)
    { }
    const uint32_t Msg;
    const uint64_t WParam;
    const int64_t LParam;
};

void ReportTimerError(const std::exception& ex)
{
    qCWarning(lcPlayout) << "Playback timer failed:" << ex.what();
}

} // namespace

// The window: receives the controller's posted messages on the main thread.
// Events posted to it after it is gone are dropped by Qt.
class TPlayback::TWnd : public QObject {
public:
    explicit TWnd(TPlayback* AOwner)
        : FOwner(AOwner)
    { }
    bool event(QEvent* e) override
    {
        if (e->type() != TPlaybackMsgEvent::Kind())
            return QObject::event(e);
        // The type check above makes this cast valid, as only TPlaybackMsgEvent carries the
        // registered number.
        const auto* m = static_cast<TPlaybackMsgEvent*>(e);
        try {
            FOwner->WndProc(m->Msg, m->WParam, m->LParam);
        } catch (const std::exception& ex) {
            // The message counts as handled; the controller stays usable.
            qCWarning(lcPlayout) << "Playback message" << Qt::hex << m->Msg << "failed:" << ex.what();
        }
        return true;
    }

private:
    TPlayback* FOwner;
};

bool TPreloadedTrack::Matches(const QString& AFN) const
{
    // A name alone is not enough: without a prepared engine there is nothing to take over. Case is
    // ignored, so "Song.mp3" matches "song.MP3".
    return !FN.isEmpty() && E && FN.compare(AFN, Qt::CaseInsensitive) == 0;
}

void TPreloadedTrack::Reset()
{
    FN.clear();
    E.reset();
    T = TPlaylistEntry();
    TagReadRes = 0;
    NeedSendTitle = false;
    StreamTitle.clear();
    TrackData.reset();
    Artwork.reset();
}

TPlayback::TPlayback(
    audio::Handle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc, TClock& AClock, TTimerDrive ADrive)
    : TPlayback(AMixer, 0, ATrackList, std::move(AGetTimeFunc), AClock, ADrive)
{ }

TPlayback::TPlayback(audio::Handle AMixer, audio::Handle AMixerNoDSP, TTrackListBase* ATrackList,
    TGetCurrentTime AGetTimeFunc, TClock& AClock, TTimerDrive ADrive)
    : FClock(AClock)
    , FDrive(ADrive)
    , FMixer(AMixer)
    , FMixerNoDSP(AMixerNoDSP)
    , FTrackList(ATrackList)
    , FGetTime(std::move(AGetTimeFunc))
{
    DebugLog(QStringLiteral("PlaybackInit"));
    FStreamManager = std::make_unique<TStreamManager>(AMixer, AMixerNoDSP);
    FStreamManager->SetPlayback(this);
    FWnd = std::make_unique<TWnd>(this);
    FNextTrackTimer = std::make_unique<TClockTimer>(
        FClock, ADrive, 50, false, [this] { OnNextTrackTimer(); }, ReportTimerError);
    FPlaybackQueue = std::make_unique<TPlaybackQueue>();
    FPlaybackQueue->OnChange = [this] { OnPlaybackQueueChangeHandler(); };
    FEvalNextTrackTimer = std::make_unique<TClockTimer>(
        FClock, ADrive, 100, false, [this] { OnEvalNextTrackTimer(); }, ReportTimerError);
    FOptions = std::make_unique<TPlaybackOptions>();
    FOptions->SetPlayback(this);
    FRelayInfo = std::make_unique<TPlaylistItem>();
    // The sliders take their time from the no-DSP mixer when there is one, else from the main
    // mixer. With both 0 the channel is 0 and SliderClock stays at 0.
    FSliderDSPChan = AMixerNoDSP != 0 ? AMixerNoDSP : AMixer;
    auto clock = [this] { return SliderClock(); };
    // All four sliders share one clock and one callback, and SliderUpdate tells them apart by
    // address. The DSP is attached only after this loop because SliderDSP signals all four without
    // a null check.
    for (auto* slider : {&FVolSliderStream, &FVolSliderMic, &FVolSliderVT, &FVolSliderCustom}) {
        *slider = std::make_unique<TVolumeSlider>(clock);
        (*slider)->OnSliderUpdate = [this](TVolumeSlider* s) { SliderUpdate(s); };
    }
    // With channel 0 this fails and the sliders stand still.
    FSliderDSP = FSliderDSPChan != 0 ? audio::ChannelSetDSP(FSliderDSPChan, &TPlayback::SliderDSP, this, 0) : 0;
}

TPlayback::~TPlayback()
{
    DebugLog(QStringLiteral("PlaybackDone"));
    // A playlist that outlives its controller must not call it any more
    // (its information loader asks the controller for the track list).
    for (TPlaylist* p : TPlaylist::AllPlaylists())
        if (p->Playback() == this)
            p->SetPlayback(nullptr);
    // The window goes first, so that no message still queued can reach WndProc while the members
    // it uses are being freed.
    FWnd.reset();
    // No signal may reach a slider that is being freed.
    if (FSliderDSP != 0)
        audio::ChannelRemoveDSP(FSliderDSPChan, FSliderDSP);
    FSliderDSP = 0;
    // The sliders must go before the stream manager: their update callback walks its list of
    // engines.
    FVolSliderStream.reset();
    FVolSliderMic.reset();
    FVolSliderVT.reset();
    FVolSliderCustom.reset();
    FPreloaded.Reset();
    FCurrentArtwork.reset();
    ClearStarted(FLastStarted);
    ClearStarted(FPrevTrack);
    ClearStarted(FPrevTrack2);
    FStreamManager.reset();
    FRelayInfo.reset();
    FNextTrackTimer.reset();
    FEvalNextTrackTimer.reset();
    FPlaybackQueue.reset();
    FOptions.reset();
    FTrackData.reset();
    FRandomTrack.Selector.reset();
}

// ---- Class-wide state ----------------------------------------------------------------------------

void TPlayback::EnableDebugLog(const QString& ADir)
{
    std::lock_guard lock(gDebugLogLock);
    gDebugLogDir = ADir;
    gDebugLogOn = true;
}

void TPlayback::Shutdown()
{
    // The flag is raised before the loads are stopped, so code that asks IsShutdown during the
    // stopping already gets true.
    gShutdown = true;
    for (TPlaylist* p : TPlaylist::AllPlaylists())
        p->StopInfoLoad();
}

bool TPlayback::IsShutdown()
{
    return gShutdown;
}

void TPlayback::FreeDebugLog()
{
    std::lock_guard lock(gDebugLogLock);
    gDebugLog.reset();
    gDebugLogDir.clear();
    gDebugLogOn = false;
}

bool TPlayback::DebugOn() const
{
    return gDebugLogOn || OnDebugLog;
}

void TPlayback::DebugLog(const QString& AText)
{
    if (!DebugOn())
        return;
    // The two-argument form of arg replaces both places in one pass, so a "%1" inside the text or
    // the name stays as it is. Name "Main" and text "Stop" give "{Main} Stop".
    const QString line = QStringLiteral("{%1} %2").arg(Name, AText);
    if (OnDebugLog)
        OnDebugLog(line);
    // A listener on OnDebugLog alone gets its lines without a log file being created.
    if (!gDebugLogOn)
        return;
    std::lock_guard lock(gDebugLogLock);
    // The file is opened by the first line written, not by EnableDebugLog, and is then shared by
    // every controller.
    if (!gDebugLog) {
        QString dir = gDebugLogDir;
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        gDebugLog = std::make_unique<TLog>(dir + QStringLiteral("playbackdebug.log"), 2, TLogEncoding::Utf8);
    }
    gDebugLog->Log(line, true);
}

// ---- Properties ------------------------------------------------------------------------------------

QDateTime TPlayback::GetCurrentTime() const
{
    // The owner's time function wins over the clock. The two timers run on FClock either way.
    return FGetTime ? FGetTime() : FClock.Now();
}

const TPlayerSettings& TPlayback::Settings() const
{
    // Stands in until settings are assigned, so callers get a valid reference and need no null
    // check.
    static const TPlayerSettings defaults;
    return FPlayerSettings ? *FPlayerSettings : defaults;
}

const TProfileSettings& TPlayback::Profile() const
{
    static const TProfileSettings defaults;
    return FProfileSettings ? *FProfileSettings : defaults;
}

const TPlFileType* TPlayback::FileType(int AIndex) const
{
    if (!FFileTypes || AIndex < 0 || AIndex >= FFileTypes->Count())
        return nullptr;
    return &(*FFileTypes)[AIndex];
}

TPlaybackEngine* TPlayback::MainStream() const
{
    // Null without a main engine, and also once the destructor has freed the stream manager. The
    // position getters below then give 0 and PlaybackState gives psNone.
    return FStreamManager ? FStreamManager->MainStream() : nullptr;
}

int TPlayback::PlaybackPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackPos() : 0;
}

void TPlayback::SetPlaybackPos(int AValue)
{
    if (TPlaybackEngine* e = MainStream())
        e->SetPlaybackPos(AValue);
}

int TPlayback::PlaybackLen()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackLen() : 0;
}

int TPlayback::PlaybackEndPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackEndPos() : 0;
}

int TPlayback::PlaybackMixPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackMixPos() : 0;
}

TPlaybackState TPlayback::PlaybackState() const
{
    TPlaybackEngine* e = MainStream();
    return e ? e->PlaybackState() : TPlaybackState::psNone;
}

TPlaylistItem* TPlayback::CurrentTrack() const
{
    return FCurrentPlaylist ? FCurrentPlaylist->CurrentTrack() : nullptr;
}

TPlaylistItem* TPlayback::CurrentTrackChecked() const
{
    // Only a missing playlist raises; a playlist without a current track still gives nullptr, as
    // in CurrentTrack.
    if (!FCurrentPlaylist)
        throw std::runtime_error("Playlist not assigned.");
    return FCurrentPlaylist->CurrentTrack();
}

int TPlayback::CurrentTrackItemId() const
{
    const TPlaylistItem* t = CurrentTrack();
    return t ? t->ItemId : -1;
}

void TPlayback::SetCurrentPlaylist(TPlaylist* AValue)
{
    if (!AValue)
        throw std::runtime_error("Null assign to current playlist");
    // Only a real change of list cleans up: the old list loses its current track while the pointer
    // still leads to it, and the index started last is dropped because it counted within that
    // list. Assigning the same list again skips this but still raises OnCurrentPlaylistChange.
    if (FCurrentPlaylist && FCurrentPlaylist != AValue) {
        FCurrentPlaylist->SetCurrentTrack(nullptr);
        FLastStarted.Index = -1;
        DebugLog(QStringLiteral("ChangeCurrentPlaylist"));
        InvalidateNextTrack();
    }
    FCurrentPlaylist = AValue;
    if (OnCurrentPlaylistChange)
        OnCurrentPlaylistChange();
}

void TPlayback::ResetPlaylists()
{
    DebugLog(QStringLiteral("ResetPlaylists"));
    // Set directly, as SetCurrentPlaylist refuses nullptr. The old list keeps its current track
    // and OnCurrentPlaylistChange is not raised.
    FCurrentPlaylist = nullptr;
    FNextPlaylist = nullptr;
    InvalidateNextTrack();
}

void TPlayback::ResetRelayInfo()
{
    // Frees the former item, so a reference taken earlier from RelayInfo() must not be used after
    // this.
    FRelayInfo = std::make_unique<TPlaylistItem>();
}

void TPlayback::SetOnGetStreamType(TStreamEngineGetStreamTypeEvent AValue)
{
    FStreamManager->OnGetStreamType = std::move(AValue);
}

void TPlayback::DoReportEvent(const QString& AText, int AType)
{
    if (OnReportEvent)
        OnReportEvent(AText, AType);
}

void TPlayback::PlaybackStateChange(TPlaybackEngine* AEngine)
{
    if (OnPlaybackStateChange)
        OnPlaybackStateChange(AEngine);
}

void TPlayback::UpdateMicBed(bool AIsMusic)
{
    if (Microphone)
        Microphone->UpdateBedState(AIsMusic);
}

// ---- Levels --------------------------------------------------------------------------------------------

void TPlayback::ApplyPreamp(int AIndex, double AValue)
{
    // Reaches only the engines in the list at this moment; callers keep the level in a field as
    // well, where the TEnginePlayer getters read it.
    for (const auto& e : FStreamManager->List())
        e->Preamp().SetByIndex(AIndex, AValue);
}

void TPlayback::SetStreamVolume(double AValue)
{
    // A slide still under way would overwrite the new value at its next update, so it is stopped
    // first. SetStreamMicAtt does the same with its own slider.
    FVolSliderStream->Stop();
    FStreamVolume = AValue;
    ApplyPreamp(piVolume, AValue);
}

void TPlayback::SetStreamMicAtt(double AValue)
{
    FVolSliderMic->Stop();
    FStreamMicAtt = AValue;
    ApplyPreamp(piMic, AValue);
}

void TPlayback::SetStreamGain(double AValue)
{
    // No slider moves this gain, so there is nothing to stop here.
    FStreamGain = AValue;
    ApplyPreamp(piGain, AValue);
}

void TPlayback::SetStreamMute(bool AValue)
{
    FStreamMute = AValue;
    for (const auto& e : FStreamManager->List())
        e->Preamp().SetMute(AValue);
}

void TPlayback::SliderUpdate(TVolumeSlider* ASlider)
{
    // Field and engines are written directly. Going through SetStreamVolume or SetStreamMicAtt
    // would stop the very slider that is reporting.
    const double pos = ASlider->Position();
    if (ASlider == FVolSliderStream.get()) {
        FStreamVolume = pos;
        ApplyPreamp(piVolume, pos);
    } else if (ASlider == FVolSliderMic.get()) {
        FStreamMicAtt = pos;
        ApplyPreamp(piMic, pos);
    } else if (ASlider == FVolSliderVT.get()) {
        FStreamGain2 = pos;
        // Engines playing a voice track keep their value; the slide moves only the others.
        for (const auto& e : FStreamManager->List())
            if (!e->IsVoicetrack())
                e->Preamp().SetByIndex(piGain2, pos);
    } else if (ASlider == FVolSliderCustom.get() && OnCustomSlider) {
        // The custom position is not stored here; it goes to the owner alone.
        OnCustomSlider(this, pos);
    }
}

void TPlayback::SliderDSP(audio::Handle, audio::Handle, float*, uint32_t, void* user)
{
    // Runs on the audio thread for each mixed block, so it only wakes the sliders and leaves the
    // buffer unchanged. The level work happens in their own update threads.
    auto* self = static_cast<TPlayback*>(user);
    self->FVolSliderStream->Signal();
    self->FVolSliderMic->Signal();
    self->FVolSliderVT->Signal();
    self->FVolSliderCustom->Signal();
}

double TPlayback::SliderClock() const
{
    if (FSliderDSPChan == 0)
        return 0;
    // Time is the channel's position in seconds, so slides keep pace with the mixed audio and hold
    // while it does not advance. A negative result, which signals an error, counts as 0.
    const double s = audio::ChannelBytes2Seconds(FSliderDSPChan, audio::ChannelGetPosition(FSliderDSPChan));
    return s < 0 ? 0 : s;
}

// ---- Window and timers ------------------------------------------------------------------------------------

void TPlayback::PostMessage(uint32_t AMsg, uint64_t AWParam, int64_t ALParam)
{
    // Qt takes ownership of the event, which is why it is allocated on the heap and not deleted
    // here.
    QCoreApplication::postEvent(FWnd.get(), new TPlaybackMsgEvent(AMsg, AWParam, ALParam));
}

void TPlayback::WndProc(uint32_t AMsg, uint64_t AWParam, int64_t)
{
    switch (AMsg) {
    case WM_PLAYBACK_NEXT:
        // 1 runs the step within this message. Any other value starts the timer and so delays the
        // step by its 50 ms interval; 2 also clears the stored time of the previous mix event.
        if (AWParam == 1) {
            NextTrackProcessing();
        } else {
            if (AWParam == 2)
                FPrevMixEventTS = 0;
            FNextTrackTimer->Start();
        }
        break;
    case WM_TRACKLIST_READY:
        // A next item already chosen is marked as not loaded before its list is asked to load.
        // Without one, only the next-track update is raised.
        if (FNextPlaylist && FNextTrack) {
            DebugLog(QStringLiteral("TLReady(1)"));
            FNextTrack->InfoLoaded = false;
            FNextPlaylist->LoadTrackInfo();
        } else {
            DebugLog(QStringLiteral("TLReady(2)"));
            DoOnNextTrackUpdate();
        }
        break;
    default:
        break;
    }
}

// Enabling a running timer starts its interval afresh.
void TPlayback::EnableNextTrackTimer(bool AValue)
{
    if (AValue)
        FNextTrackTimer->Start();
    else
        FNextTrackTimer->SetEnabled(false);
}

void TPlayback::EnableEvalTimer(bool AValue)
{
    if (AValue)
        FEvalNextTrackTimer->Start();
    else
        FEvalNextTrackTimer->SetEnabled(false);
}

bool TPlayback::NextTrackTimerEnabled() const
{
    return FNextTrackTimer->Enabled();
}

bool TPlayback::EvalTimerEnabled() const
{
    return FEvalNextTrackTimer->Enabled();
}

void TPlayback::RunDueTimers()
{
    if (FNextTrackTimer->Due())
        FNextTrackTimer->Fire();
    // Due is asked after the first timer has fired, so if that step started or stopped the
    // evaluation timer, its new state counts.
    if (FEvalNextTrackTimer->Due())
        FEvalNextTrackTimer->Fire();
}

void TPlayback::OnNextTrackTimer()
{
    // A tick can arrive after the timer was switched off; it must not start a mix then.
    if (!FNextTrackTimer->Enabled())
        return;
    DebugLog(QStringLiteral("OnNextTrackTimer"));
    NextTrackProcessing();
}

void TPlayback::NextTrackProcessing()
{
    // Switched off before the re-entry test, so the timer works as a one-shot and even a nested
    // call leaves it stopped until someone starts it again.
    FNextTrackTimer->SetEnabled(false);
    if (FInNextTrackTimer)
        return;
    FInNextTrackTimer = true;
    try {
        // Cleanup runs even when the stop flag holds back the mix. MainStream is asked only
        // afterwards, so MixEvent gets the main engine as it stands after the cleanup.
        FStreamManager->CleanupStreams();
        if (!FStopFlag)
            MixEvent(MainStream());
    } catch (...) {
        // Without this, one exception would leave the flag up and every later call would return
        // early. The rethrown exception is logged by TWnd::event or goes to the timer's error
        // handler.
        FInNextTrackTimer = false;
        throw;
    }
    FInNextTrackTimer = false;
}

void TPlayback::OnEvalNextTrackTimer()
{
    if (!FEvalNextTrackTimer->Enabled())
        return;
    FEvalNextTrackTimer->SetEnabled(false);
    if (FInEvalNextTrackTimer)
        return;
    FInEvalNextTrackTimer = true;
    try {
        DebugLog(QStringLiteral("OnEvalNextTrackTimer"));
        // A next item chosen in the meantime stays; the evaluation only fills an empty place.
        if (!FNextTrack)
            EvaluateNextTrack(0);
    } catch (...) {
        FInEvalNextTrackTimer = false;
        throw;
    }
    FInEvalNextTrackTimer = false;
}

void TPlayback::OnPlaybackQueueChangeHandler()
{
    DebugLog(QStringLiteral("OnPlaybackQueueChangeHandler"));
    // The old choice is dropped before anyone is told, so the handlers below do not find a next
    // item from before the queue changed.
    InvalidateNextTrack();
    for (int i = 0; i < FPlaybackQueue->Count(); ++i) {
        // An entry may have no playlist. A list with three queued items is told three times, as
        // duplicates are not filtered.
        TPlaylist* p = FPlaybackQueue->GetItem(i).Playlist;
        if (p && p->OnPlaylistUpdated)
            p->OnPlaylistUpdated();
    }
    if (OnPlaybackQueueChange)
        OnPlaybackQueueChange();
}

// ---- Started-track records ------------------------------------------------------------------------------

void TPlayback::CopyStarted(TPlaybackStartedTrack& ADest, const TPlaybackStartedTrack& ASource)
{
    ADest.OriginalItem = ASource.OriginalItem;
    ADest.OriginalIndex = ASource.OriginalIndex;
    // The record owns a clone of its own, so it can be read after the playlist has deleted the
    // item. OriginalItem stays a borrowed pointer.
    ADest.Item = ASource.Item ? ASource.Item->Clone() : nullptr;
    ADest.Index = ASource.Index;
    ADest.Playlist = ASource.Playlist;
    ADest.FileType = ASource.FileType;
}

void TPlayback::SetStarted(TPlaybackStartedTrack& ADest, TPlaylist* APlaylist, TPlaylistItem* AItem, int AIndex)
{
    // FileType is not set here and keeps its former value, unlike in CopyStarted, which takes over
    // all six fields.
    ADest.OriginalItem = AItem;
    ADest.OriginalIndex = AIndex;
    ADest.Item = AItem ? AItem->Clone() : nullptr;
    ADest.Index = AIndex;
    ADest.Playlist = APlaylist;
}

void TPlayback::ClearStarted(TPlaybackStartedTrack& ADest)
{
    // Frees the clone and drops the borrowed pointers. Index, OriginalIndex and FileType keep
    // their values, so a cleared record is known by its null Item and not by its index.
    ADest.Item.reset();
    ADest.OriginalItem = nullptr;
    ADest.Playlist = nullptr;
}

} // namespace kelvoro
