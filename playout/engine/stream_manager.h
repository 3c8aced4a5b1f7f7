#pragma once
// TStreamManager: the engines of one player, newest first. It chooses the
// engine class for an entry, applies the player's stream levels, and tidies
// up: finished engines are freed later on the main thread, and no more than
// ten are kept. Main thread, except CleanupStreams (any thread).
#include "playout/engine/playback_engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace kelvoro {

class TEnginePlayer;

using TPlaybackEngineFactory = std::function<std::unique_ptr<TPlaybackEngine>(const QString& AFN, audio::Handle AMixer)>;
// An engine class: how to make one, and its name (for tests and logs).
struct TPlaybackEngineClass {
    const char* Name = "";
    TPlaybackEngineFactory Create;
};
const TPlaybackEngineClass& FileEngineClass();
const TPlaybackEngineClass& PauseEngineClass();
const TPlaybackEngineClass& DTMFEngineClass();
const TPlaybackEngineClass& URLEngineClass();

using TStreamEngineGetStreamTypeEvent = std::function<void(const QString& AFN, const TPlaybackEngineClass*& AType)>;

class TStreamManager {
public:
    // The most engines kept after a tidy-up.
    static constexpr int kMaxEngines = 10;

    TStreamManager(audio::Handle AMixer, audio::Handle AMixerNoDSP);
    ~TStreamManager();
    TStreamManager(const TStreamManager&) = delete;
    TStreamManager& operator=(const TStreamManager&) = delete;

    void SetPlayback(TEnginePlayer* APlayback) { FPlayback = APlayback; }
    TStreamEngineGetStreamTypeEvent OnGetStreamType;

    // A new engine for the player's current item, initialised and listed
    // first. Exceptions of InitPlayback pass on; the engine is not listed.
    TPlaybackEngine* NewStream(const QString& AFN, bool ANoDSP, double ATimeStretch);
    // An engine for the player's next item that is not listed (yet): made
    // with the player's levels, not initialised.
    std::unique_ptr<TPlaybackEngine> NewUnlistedStream(const QString& AFN, bool ANoDSP, double ATimeStretch,
                                                       int AItemId);
    // Lists an engine made by NewUnlistedStream first, with the player's
    // current levels.
    TPlaybackEngine* TakeOver(std::unique_ptr<TPlaybackEngine> AEngine);
    // A stand-alone engine owned by the caller (AMixer 0: the manager's).
    std::unique_ptr<TPlaybackEngine> NewSimpleStream(const QString& AFN, audio::Handle AMixer, QObject* AWnd);
    TPlaybackEngine* GetStream(int AIndex) const { return FList.at(static_cast<size_t>(AIndex)).get(); }
    TPlaybackEngine* MainStream() const { return FList.empty() ? nullptr : FList.front().get(); }
    int Count() const { return static_cast<int>(FList.size()); }
    const std::vector<std::unique_ptr<TPlaybackEngine>>& List() const { return FList; }

    // Any thread. Queues a tidy-up to the main thread (always later, also
    // from there).
    void CleanupStreams();
    // Some listed engine plays or is paused.
    bool IsMusic() const;
    void UpdateMicBed();
    // The music level under voice tracks and the voice-track beds.
    void UpdateVTLevels();
    void ApplyStreamLevels(TPlaybackEngine& AEngine) const;
    const TPlaybackEngineClass& GetStreamType(const QString& AFN) const;

    audio::Handle Mixer() const { return FMixer; }

private:
    std::unique_ptr<TPlaybackEngine> CreateEngine(const QString& AFN, bool ANoDSP);
    void DoCleanup();

    audio::Handle FMixer;
    audio::Handle FMixerNoDSP;
    std::vector<std::unique_ptr<TPlaybackEngine>> FList;
    TEnginePlayer* FPlayback = nullptr;
    // Shared with queued tidy-ups, so one queued before the manager went
    // does nothing.
    std::shared_ptr<TStreamManager*> FSelf;
};

} // namespace kelvoro
