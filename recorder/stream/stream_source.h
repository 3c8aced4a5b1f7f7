#pragma once
// The internet-stream source: a reader thread that keeps a stream connected
// to a decode mixer and pulls the recording mixer, so the stream's audio
// reaches the peak meter and the encoder. Each recorder whose source is a
// stream owns one. Main thread, except where a method says otherwise; the
// title procedure is called on the main thread too.
//
// The chain: stream → the reader's mixer → the recorder's source mixer (the
// channel TNetReader is given) → the recording mixer, which the reader
// has the recorder pull in blocks of 0.1 s. When the stream fails its health check the
// reader connects again with a new stream client, for as long as it runs.
#include "core/threads/clock.h"
#include "core/threads/threads.h"
#include "platform/audio/handles.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvoro {

class TPlayerSettings;
class TPlayback;
class TNetworkStream;
struct TNetStreamStatus;

// What the recorder hands the source it reads for it.
struct TNetReaderConfig {
    audio::Handle Mixer = 0;                  // the recording mixer (its format sizes the reader's blocks)
    // Pulls up to the given bytes of the recording mixer through the
    // recorder's sinks; the bytes pulled, -1 on an error. Reader thread.
    std::function<int64_t(uint32_t bytes)> Pull;
    QString SourceURL;                        // the stream address
    TPlayerSettings* PlayerSettings = nullptr;  // referenced: the network settings
    bool LimitToRealTime = false;             // pull no faster than real time
};

// Takes a stream title. Main thread.
using TNetStreamTitleNotifyEvent = std::function<void(const QString& Title)>;

// Milliseconds of a clock that stands still while the machine sleeps. Any thread.
int64_t GetUnbiasedTickMs();

// An event that wakes one wait and resets itself.
class TAutoResetEvent {
public:
    void Set();
    // True when set before the time-out passed.
    bool Wait(int timeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FCv;
    bool FSet = false;
};

// The reader thread ("NetReader"): owns the decode mixer the stream is added
// to, the current stream client, and the object on the main thread that
// hears the client.
class TNetStreamReader : public TVXThread {
public:
    // Main thread. The decode mixer runs at mixerRate (the rate of the mixer
    // it feeds); settings may be null (then the defaults of TPlayerSettings).
    TNetStreamReader(const QString& ASourceURL, TNetStreamTitleNotifyEvent ATitleNotifyEvent,
                     const TPlayerSettings* ASettings, const QString& AThreadName, int AMixerRate,
                     TClock& AClock = SystemClock());
    // Main thread. Stops the thread first when StopThread was not called.
    ~TNetStreamReader() override;

    // Any thread: marks the thread terminated and ends a connect wait at once.
    void StopThread();
    // Reader thread: replaces the stream client (on the main thread) and
    // waits up to 20 s for it to report ready or an error.
    void Connect();
    // Any thread: a client exists and its health check passes.
    bool IsStreamActive();

    // Main thread.
    QString Caption() const;
    QString SourceURL() const { return FSourceURL; }
    // The decode mixer.
    audio::Handle Chan() const { return FMixer; }
    // The loop Execute runs (set before Start).
    std::function<void()> OnExecute;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    void CreateStream();
    void HandleStatus(const TNetStreamStatus& status);
    void SetCaption(const QString& caption);

    const QString FSourceURL;
    const TNetStreamTitleNotifyEvent FTitleNotify;
    const TPlayerSettings* FSettings;
    const QString FThreadName;
    TClock& FClock;
    audio::Handle FMixer = 0;
    std::unique_ptr<QObject> FWnd; // the main thread's end of the client's notifications
    std::unique_ptr<TNetworkStream> FNetworkStream;
    std::atomic<TNetworkStream*> FActiveStream{nullptr};
    TAutoResetEvent FTerminateEvent;
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FStreamReady{false};
    std::atomic<bool> FStreamError{false};
    mutable std::mutex FCaptionLock;
    QString FCaption;
    // What the log has been told, so a reconnecting stream does not flood it.
    bool FWasReady = false;
    int FLoggedError = 0;
};

// The source: the reader thread, its pause event and the network settings.
// Its recorder owns it (recorder.h) and gives it the recorder's pull and the
// procedure its titles go to.
class TNetReader {
public:
    // Main thread. Adds the reader's mixer to AMixerChan, the recorder's
    // source mixer.
    TNetReader(audio::Handle AMixerChan, TNetReaderConfig AParams, TNetStreamTitleNotifyEvent ATitleNotify,
               TClock& AClock = SystemClock());
    ~TNetReader();
    TNetReader(const TNetReader&) = delete;
    TNetReader& operator=(const TNetReader&) = delete;

    void Start();
    // StopThread, ending a pause of the loop too, then wait for the thread
    // (serving its main-thread calls meanwhile).
    void Stop();
    // The reader exists and its stream is active.
    bool IsStreamActive() const;
    // The reader's status text.
    QString Caption() const;
    TNetStreamReader* NetReader() const { return FNetReader.get(); }
    // The player that carries the network settings to the reader.
    TPlayback* Playback() const { return FPlayback.get(); }

private:
    void ReadLoop();

    // Declared first so it outlives the reader that reads its settings.
    std::unique_ptr<TPlayback> FPlayback;
    std::unique_ptr<TNetStreamReader> FNetReader;
    TAutoResetEvent FEvent;
    TNetReaderConfig FParams;
};

} // namespace kelvoro
