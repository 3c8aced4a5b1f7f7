#pragma once
// The concrete playback engines: audio files, pause entries ("pause …"),
// DTMF entries ("dtmf=…") and internet streams. The pause and internet-
// stream engines seek by moving their reported position only (custom seek):
// their streams have no place to go to.
#include "playout/engine/engine_bass.h"

#include <QByteArray>
#include <QTimer>

#include <memory>

namespace kelvoro {

class TNetworkStream;
struct TNetStreamStatus;

// Extra flags for every file stream; none in this program.
extern uint32_t FileStreamExtraFlags;

class TPlaybackEngineBassCustomSeek : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;
    int GetPlaybackPos() override;
    // Moves the reported position to Value without seeking the stream; the
    // syncs follow the new offset.
    void SetPlaybackPos(int Value) override;
    int64_t GetPosAdjust() override { return FPosAdjust; }

protected:
    int64_t FPosAdjust = 0;
};

class TPlaybackEngineFile : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;

protected:
    void CreateStream() override;
};

class TPlaybackEnginePause : public TPlaybackEngineBassCustomSeek {
public:
    using TPlaybackEngineBassCustomSeek::TPlaybackEngineBassCustomSeek;

protected:
    void CreateStream() override;
};

class TPlaybackEngineDTMF : public TPlaybackEngineBass {
public:
    using TPlaybackEngineBass::TPlaybackEngineBass;

protected:
    void CreateStream() override;
};

class TPlaybackEngineURL : public TPlaybackEngineBassCustomSeek {
public:
    TPlaybackEngineURL(const QString& AFN, audio::Handle AMixer);
    ~TPlaybackEngineURL() override;

    TPlayerKind ReadKind() const override { return pkNetworkStream; }
    // Acts only while the health check runs.
    void SetPlaybackPos(int Value) override;
    void ProcessEndSync() override;
    void ProcessMixSync() override;
    void DoStop() override;

    // The player calls it when the stream reports ready: the health check
    // starts and the loading silence ends.
    void StartChecker();
    bool CheckStream();
    bool SilenceWhileLoading = false;
    // The player hands the stream's notifications here (status, ready, title, error).
    std::function<void(TPlaybackEngineURL* ASender, const TNetStreamStatus& AStatus)> OnStreamStatus;

    QString NSStatus() const;
    QString NSSongTitle() const;
    QString NSStreamName() const;
    int NSErrCode() const;
    QByteArray NSArtwork() const;
    bool CheckTimerEnabled() const { return FCheckTimer->isActive(); }
    // One run of the 300 ms health check (public for the player's own ticks).
    void CheckTimerTick();

protected:
    void CreateStream() override;

private:
    void ConnectNetworkStream();

    std::unique_ptr<TNetworkStream> FNetworkStream;
    audio::Handle FSilenceChan = 0;
    std::unique_ptr<QTimer> FCheckTimer;
    // Lets the stream's notifications find out that the engine is gone.
    std::unique_ptr<QObject> FNotifyContext;
};

} // namespace kelvoro
