#pragma once
// TNetworkStream: one internet audio stream, connected in the background and
// added to a mixer, that keeps its owner informed: the connection status, the
// moment it is ready, an error code, the station name and the current title,
// announced when the audio buffered at its arrival has played. It also plays
// the newest episode of a podcast feed, and judges the health of the
// connection (CheckStream) so that its owner can reconnect; a reconnect is
// always a new client.
//
// Used by the recorder's stream source and by the playout engine, so it knows
// nothing of either.
//
// Threads: the client lives on the main thread, where all its work and every
// notification to the owner runs. Connecting runs on the thread "NSConnect",
// which reaches the client only through queued main-thread calls carrying
// copies of their data; once the client is gone those calls reach nobody, and
// the thread ends on its own. The artwork of Shoutcast v2 servers is fetched
// on a worker. CheckStream may be called from any thread.
#include "core/threads/clock.h"
#include "core/threads/threads.h"
#include "platform/audio/handles.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvoro {

// What the client tells its owner (codes of WM_NETSTREAM_STATUS).
enum TNetStreamStatusCode : int {
    nsStatusChanged = 0, // Text: the new status
    nsStreamReady = 1,   // connected and in the mixer
    nsTitleChanged = 3,  // Text: the title, announced when its audio is heard
    nsStreamError = 4,   // ErrCode: the error
};

struct TNetStreamStatus {
    int Code = 0;     // TNetStreamStatusCode
    int StreamID = 0; // the owner's id of the client
    QString Text;
    int ErrCode = 0;
};

using TNetStreamNotify = std::function<void(const TNetStreamStatus&)>;

// The error code reported when the audio layer gave none.
inline constexpr int kNetStreamNoErrorCode = 3999;

// True for a WMA stream: an "mms:" address (no WMA stream ever opens here).
bool IsWmaStream(audio::Handle chan, const QString& url);

// The health rules of a stream, on the readings of one check. The three
// times are ticks of the clock, 0 while a rule's timer is not running; they
// are atomics because the owner checks from more than one thread.
class TStreamHealth {
public:
    struct TReadings {
        int64_t BufferBytes = 0; // FILEPOS_BUFFER
        int Active = 0;          // ChannelIsActive
        int64_t Connected = 0;   // FILEPOS_CONNECTED
    };
    struct TRules {
        bool BufferStateCheck = false;
        int StallTimeoutMs = 0;
        bool UseDisconnectTimeout = false;
        int NetBufferMs = 0;
    };

    explicit TStreamHealth(TClock& clock) : FClock(clock) {}
    bool Check(const TReadings& r, const TRules& rules);
    void ResetDisconnected() { FDisconnectedBufferTS.store(0); }

private:
    static bool RunningLonger(std::atomic<int64_t>& since, int64_t now, int64_t limitMs);
    static void Track(std::atomic<int64_t>& since, bool condition, int64_t now);
    TClock& FClock;
    std::atomic<int64_t> FBufferEmptyStartTS{0};
    std::atomic<int64_t> FStrmStallTime{0};
    std::atomic<int64_t> FDisconnectedBufferTS{0};
};

// The title announcement delay: the audio waiting in the download buffer, in
// ms: the buffer's length in ms times the share of its size (bytes) that is
// filled, at most the length; 0 without a buffer.
int TitleDelayMs(int netBufferMs, int64_t bufferedBytes, int64_t bufferSizeBytes);

struct TNetStreamLink;

class TNetworkStream {
public:
    // Main thread. notifyContext: the owner's object on the main thread; the
    // notifications are queued calls of notify on it (none when it is null or
    // gone). buffer and timeout (ms, -1 = leave as they are) become the audio
    // layer's network buffer and read time-out for every stream opened after.
    TNetworkStream(const QString& AUrl, int AStreamID, QObject* ANotifyContext, TNetStreamNotify ANotify,
                   int ABuffer, int ATimeout, TClock& AClock = SystemClock());
    // Main thread. Frees the channel (leaving the mixer), leaves the connect
    // thread to end on its own, drops a title still waiting to be announced;
    // nothing reaches the owner afterwards.
    ~TNetworkStream();
    TNetworkStream(const TNetworkStream&) = delete;
    TNetworkStream& operator=(const TNetworkStream&) = delete;

    // Main thread. Starts connecting and returns at once: AAttempts tries,
    // AAttemptTimeout ms apart. AMixer 0: a new 96 kHz stereo mixer with
    // AFlags, owned by the caller. Returns the mixer used.
    audio::Handle StreamCreate(uint32_t AFlags, int AAttempts, int AAttemptTimeout, audio::Handle AMixer);

    // Any thread. False once the stream has stalled, stopped or lost its
    // connection for too long; see TStreamHealth.
    bool CheckStream();

    // Main thread.
    QString Status() const { return FStatus; }
    int ErrCode() const { return FErrCode; }
    QString StreamName() const { return FStreamName; }
    QString SongTitle() const { return FSongTitle; }
    QByteArray Artwork() const { return FArtwork; }
    audio::Handle Chan() const { return FChan.load(); }

    bool DisableTitleSync() const { return FDisableTitleSync; }
    void SetDisableTitleSync(bool v) { FDisableTitleSync = v; }
    // Any thread.
    bool BufferStateCheckEnabled() const { return FBufferStateCheckEnabled.load(); }
    void SetBufferStateCheckEnabled(bool v) { FBufferStateCheckEnabled.store(v); }
    int StallTimeout() const { return FStallTimeout.load(); }
    void SetStallTimeout(int ms) { FStallTimeout.store(ms); }
    bool UseDisconnectTimeout() const { return FUseDisconnectTimeout.load(); }
    void SetUseDisconnectTimeout(bool v) { FUseDisconnectTimeout.store(v); }

    // Called on the main thread after an error code was stored.
    std::function<void(TNetworkStream*)> OnError;

private:
    friend struct TNetStreamLink;
    friend class TConnectThrd;

    // The connect thread's reports (WM_NETSTREAM_EVENT), on the main thread.
    void HandleHeaders(const QString& firstLine);
    void HandleConnectError(int code);
    void HandleBuffering(const QString& text);
    void HandleReady(audio::Handle chan);
    void HandleStreamName(const QString& name);
    void HandlePodcastTitle(const QString& title);
    void UpdateMeta();

    void SetStatus(const QString& text);
    void SetError(int code);
    // heardNow: the title comes with the audio being played (not with the
    // download), so no buffered audio is ahead of it.
    void SetSongTitle(const QString& title, bool heardNow = false);
    void Notify(const TNetStreamStatus& status);
    void FetchArtwork(const QString& url);

    QString FUrl;
    int FStreamID;
    QPointer<QObject> FNotifyContext;
    TNetStreamNotify FNotify;
    std::shared_ptr<TNetStreamLink> FLink;
    TVXThread* FThrd = nullptr;
    std::atomic<audio::Handle> FChan{0};

    QString FStatus;
    int FErrCode = 0;
    QString FStreamName;
    QString FSongTitle;
    bool FMetaRead = false; // the metadata was read once (FLastMeta holds it)
    QByteArray FLastMeta;
    QByteArray FArtwork;
    bool FIsPodcast = false;
    QString FPodcastStreamTitle;
    QTimer FTitleTimer;
    QString FPendingTitle;
    bool FDisableTitleSync = false;
    std::atomic<bool> FBufferStateCheckEnabled{false};
    std::atomic<int> FStallTimeout{0};
    std::atomic<bool> FUseDisconnectTimeout{false};
    int FNetBuffer;
    TStreamHealth FHealth;
    uint64_t FArtworkRequest = 0;
};

} // namespace kelvoro
