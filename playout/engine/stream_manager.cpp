/*
 * Chooses an engine class for an entry, creates the engine and owns the listed engines, newest at
 * the front. CreateEngine gives an engine its mixer, levels and player; NewStream then initialises
 * and lists it, while NewUnlistedStream leaves both steps for later and TakeOver does the listing.
 * NewSimpleStream goes past the list altogether. Engines leave the list through a queued
 * DoCleanup, so a pointer from the list is good only until a tidy-up drops that engine. The last
 * methods derive the music and voice-track levels from the states of the listed engines.
 */
#include "playout/engine/stream_manager.h"

#include "core/base/entry_tests.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "playout/engine/engine_player.h"
#include "playout/engine/playback_engines.h"

#include <QTimer>

namespace kelvoro {

namespace {

// Wraps the constructor of T in a factory. Only the pointer to the name is stored, so pass a
// string literal.
template <class T>
TPlaybackEngineClass MakeClass(const char* name)
{
    return TPlaybackEngineClass{
        name, [](const QString& fn, audio::Handle mixer) { return std::unique_ptr<TPlaybackEngine>(new T(fn, mixer)); }};
}

} // namespace

const TPlaybackEngineClass& FileEngineClass()
{
    // A function-local static, as in the three functions below: GetStreamType hands out references
    // and pointers to it, which stay valid until the program ends.
    static const TPlaybackEngineClass c = MakeClass<TPlaybackEngineFile>("TPlaybackEngineFile");
    return c;
}

const TPlaybackEngineClass& PauseEngineClass()
{
    static const TPlaybackEngineClass c = MakeClass<TPlaybackEnginePause>("TPlaybackEnginePause");
    return c;
}

const TPlaybackEngineClass& DTMFEngineClass()
{
    static const TPlaybackEngineClass c = MakeClass<TPlaybackEngineDTMF>("TPlaybackEngineDTMF");
    return c;
}

const TPlaybackEngineClass& URLEngineClass()
{
    static const TPlaybackEngineClass c = MakeClass<TPlaybackEngineURL>("TPlaybackEngineURL");
    return c;
}

TStreamManager::TStreamManager(audio::Handle AMixer, audio::Handle AMixerNoDSP)
    : FMixer(AMixer), FMixerNoDSP(AMixerNoDSP), FSelf(std::make_shared<TStreamManager*>(this))
{
}

TStreamManager::~TStreamManager()
{
    *FSelf = nullptr;
    FList.clear();
}

const TPlaybackEngineClass& TStreamManager::GetStreamType(const QString& AFN) const
{
    const TPlaybackEngineClass* type = &FileEngineClass();
    // The first match wins. An address falls through to the file engine when URLStreamsEnabled is
    // off.
    if (IsPauseEntry(AFN))
        type = &PauseEngineClass();
    else if (IsDtmfEntry(AFN))
        type = &DTMFEngineClass();
    else if (IsURL(AFN) && URLStreamsEnabled)
        type = &URLEngineClass();
    // The handler may replace the choice through the reference. It must leave a non-null pointer
    // to a class that outlives the call, because the result is returned by reference.
    if (OnGetStreamType)
        OnGetStreamType(AFN, type);
    return *type;
}

std::unique_ptr<TPlaybackEngine> TStreamManager::CreateEngine(const QString& AFN, bool ANoDSP)
{
    CleanupStreams();
    const TPlaybackEngineClass& type = GetStreamType(AFN);
    // Without a separate no-DSP mixer the request falls back to the normal one.
    auto engine = type.Create(AFN, ANoDSP && FMixerNoDSP != 0 ? FMixerNoDSP : FMixer);
    ApplyStreamLevels(*engine);
    engine->FPlayback = FPlayback;
    return engine;
}

void TStreamManager::ApplyStreamLevels(TPlaybackEngine& AEngine) const
{
    // Without a player the engine keeps the levels it was made with.
    if (!FPlayback)
        return;
    TPreampValues& p = AEngine.Preamp();
    p.SetByIndex(piGain, FPlayback->StreamGain());
    p.SetByIndex(piVolume, FPlayback->StreamVolume());
    p.SetByIndex(piMic, FPlayback->StreamMicAtt());
    p.SetByIndex(piGain2, FPlayback->StreamGainVT());
    p.SetMute(FPlayback->StreamMute());
}

TPlaybackEngine* TStreamManager::NewStream(const QString& AFN, bool ANoDSP, double ATimeStretch)
{
    auto engine = CreateEngine(AFN, ANoDSP);
    // The item id and the time stretch are set before InitPlayback, because the internet engine
    // passes the id on when it connects.
    engine->FItemId = FPlayback ? FPlayback->CurrentTrackItemId() : 0;
    engine->TimeStretchPercent = ATimeStretch;
    // Comes before the insert: if it throws, the unique_ptr destroys the engine and the list is
    // unchanged.
    engine->InitPlayback();
    // Inserting moves only the owning pointers, so raw pointers to older engines stay valid.
    // MainStream returns the new engine from here on.
    FList.insert(FList.begin(), std::move(engine));
    return FList.front().get();
}

std::unique_ptr<TPlaybackEngine> TStreamManager::NewUnlistedStream(const QString& AFN, bool ANoDSP,
                                                                   double ATimeStretch, int AItemId)
{
    auto engine = CreateEngine(AFN, ANoDSP);
    // The id comes from the caller, since the player's current item is still the one before this.
    engine->FItemId = AItemId;
    engine->TimeStretchPercent = ATimeStretch;
    return engine;
}

TPlaybackEngine* TStreamManager::TakeOver(std::unique_ptr<TPlaybackEngine> AEngine)
{
    // The levels were first copied when the engine was made and may have moved since.
    ApplyStreamLevels(*AEngine);
    FList.insert(FList.begin(), std::move(AEngine));
    return FList.front().get();
}

std::unique_ptr<TPlaybackEngine> TStreamManager::NewSimpleStream(const QString& AFN, audio::Handle AMixer,
                                                                 QObject* AWnd)
{
    // Calls the factory directly, so the engine gets no player levels and no tidy-up is queued.
    const TPlaybackEngineClass& type = GetStreamType(AFN);
    auto engine = type.Create(AFN, AMixer != 0 ? AMixer : FMixer);
    engine->FPlayback = FPlayback;
    engine->FWnd = AWnd;
    engine->InitPlayback();
    // Needs the length, so it follows InitPlayback; the cue-out lies at the very end of the entry.
    engine->SetTimeMark(tmCueOut, engine->GetPlaybackLen());
    engine->FIsSimpleStream = true;
    return engine;
}

void TStreamManager::CleanupStreams()
{
    // The task holds its own copy of FSelf and does not capture this, since it may run after the
    // manager is destroyed.
    std::shared_ptr<TStreamManager*> self = FSelf;
    auto tidy = [self] {
        if (*self)
            (*self)->DoCleanup();
    };
    // Always later: the caller may be an engine's own event.
    if (IsMainThread())
        QTimer::singleShot(0, tidy);
    else
        QueueToMainThread(tidy);
}

void TStreamManager::DoCleanup()
{
    // Runs from the back so that an erase shifts only entries already visited: erasing index 1 of
    // 3 moves the old index 2, which has been checked.
    for (size_t i = FList.size(); i-- > 0;) {
        if (FList[i]->PlaybackState() == psEnd)
            FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Drops the oldest engines whatever their state: 12 left means the last two go.
    while (FList.size() > static_cast<size_t>(kMaxEngines))
        FList.pop_back();
}

bool TStreamManager::IsMusic() const
{
    for (const auto& e : FList) {
        if (e->PlaybackState() == psPlay || e->PlaybackState() == psPause)
            return true;
    }
    return false;
}

void TStreamManager::UpdateMicBed()
{
    if (FPlayback)
        FPlayback->UpdateMicBed(IsMusic());
}

void TStreamManager::UpdateVTLevels()
{
    if (!FPlayback)
        return;
    bool music = false;
    TPlaybackEngine* vt = nullptr;
    // The list runs from newest to oldest, so with several active voice tracks vt ends up as the
    // oldest. Paused engines count as active.
    for (const auto& e : FList) {
        if (e->PlaybackState() != psPlay && e->PlaybackState() != psPause)
            continue;
        if (e->IsVoicetrack())
            vt = e.get();
        else
            music = true;
    }
    const TPlayerSettings* ps = FPlayback->PlayerSettings();
    // Stands in when the player has no settings.
    const TPlayerSettings defaults;
    const TPlayerSettings& s = ps ? *ps : defaults;
    // Fades only when the wanted state differs from IsMuted, so repeated calls do not restart a
    // fade. When music begins, the first call fades the bed out and sets IsMuted; the next finds
    // both true and does nothing.
    if (vt && vt->Bed().IsMuted != music) {
        if (music)
            vt->Bed().FadeOut(s.VTBedFadeOut);
        else
            vt->Bed().FadeIn(s.VTBedFadeIn);
        vt->Bed().IsMuted = music;
    }
    // Returns the gain to 0 when no voice track is active or the track is silent at this moment;
    // otherwise moves it to MusicAttForVT. Both slides start from the current gain, so turning
    // round midway makes no jump.
    if (!vt || vt->SilenceNow())
        FPlayback->VolSliderVT().StartSlider(FPlayback->StreamGainVT(), 0, s.MusicAttForVTFadeIn);
    else
        FPlayback->VolSliderVT().StartSlider(FPlayback->StreamGainVT(), s.MusicAttForVT, s.MusicAttForVTFade);
}

} // namespace kelvoro
