#pragma once
// Recorder: the recording engine, one object per recorded source. It holds
// the source (a capture device or an internet stream), the recording mixer
// the source is added to, the files the mixer's audio is encoded into, the
// peak level, the tick of the last block the source delivered and the clock
// every time rule of the engine reads. Whether the source is healthy, and
// what is done when it is not, is the source health's (source_health.h).
// The data module owns the program's recorder, connects its signals and
// hands it by reference to whoever needs it.
//
// The feed. A capture callback pushes its block into the source stream; the
// recorder then pulls the recording mixer once, into a buffer of its own,
// and hands that block to its sinks in turn: the peak meter, the current
// file's encoder queue (through EncodeWrite, no channel between) and the
// input monitor's tap. A stream source's reader drives the same pull. The
// file switch happens between two pulls, so splits lose or double nothing.
//
// Settings are a value, handed over through ApplySettings (by the data
// module, at the start and after every change). The mixer and the source are
// built from the value applied when InitMixer runs and keep it until the next
// InitMixer; every new file takes the encoder command, the save folder and
// the name template applied last. The recorder advances its own copy of the
// serial number and tells it through SerialNumberAdvanced. Nothing in the
// engine reads the settings object.
//
// The source is opened and closed under a lock of its own, by the main
// thread (building the mixer, the close) or by the source health's worker
// (reopening it), never by two at once.
//
// Threads: main thread unless a method says otherwise. The pull runs on the
// capture delivery thread or the stream reader; the signals are emitted on
// the main thread.
#include "core/threads/clock.h"
#include "platform/audio/handles.h"
#include "recorder/encoding/file_names.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_state.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro {

class TLoggerIni;
class TNetReader;
class TPlayerSettings;

// What the engine takes from the settings.
struct RecorderSettings {
    int sourceType = 0; // 0 a device, 1 an internet stream
    int devType = -1; // 0 recording device, 1 WASAPI-style, 2 ASIO-style
    QString devId; // the stored device, looked up at every opening
    QString devName;
    bool eventDriven = false;
    int asioChan0 = 0;
    int asioChan1 = -1;
    int sampleRate = 44100;
    QString encoderCommand; // curencprs
    TFileNaming naming; // the save folder, the name template and the serial number
    QString sourceUrl; // the internet stream's address
    bool limitStreamRate = false; // read the stream no faster than real time
    TPlayerSettings* playerSettings = nullptr; // the stream's network settings (null: their defaults)

    // Copies the values from the settings (looking the device up). Main thread.
    static RecorderSettings From(const TLoggerIni& ini);
};

// A sink of the recorder's blocks besides the meter and the files (the
// input monitor's tap). Pull thread: it must copy and return.
class RecorderTap {
public:
    virtual ~RecorderTap() = default;
    virtual void TakeBlock(const float* samples, uint32_t length) = 0;
};

class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(TClock& clock, QObject* parent = nullptr);
    // Stops the recording and frees the source and the mixer.
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Any thread.
    TClock& Clock() const { return clock_; }
    // The shared recording state (level, bytes, encoder). Any thread.
    TRecState& State() { return state_; }
    // The settings applied last. Main thread.
    const RecorderSettings& Config() const { return settings_; }
    // The settings the mixer and the source were built from. Main thread.
    const RecorderSettings& SourceConfig() const { return sourceSettings_; }
    // Takes the settings: the next file is made with them, the next
    // InitMixer builds the mixer and opens the source from them. Nothing
    // running is changed. Main thread.
    void ApplySettings(const RecorderSettings& settings);

    // ---- the mixer and the source (rec_mixer.cpp, rec_sources.cpp) ----
    // Builds the mixer at the applied settings' format and opens their
    // source, stopping what ran before; logs "Source channel init error: ..."
    // and returns false on an audio error.
    bool InitMixer();
    // Opens the configured source into the source channel; raises
    // EAudioException when a step fails.
    void InitSource();
    // Closes the device and the source channel and, unless keepMixer, the
    // mixer.
    void FreeSource(bool keepMixer);
    // As FreeSource(false), but waits at most limit for it: false when an
    // opening or closing of the source has not returned by then (a device or
    // sound server that stopped answering in the middle of a request). The
    // closing then goes on in the background, so this recorder must outlive
    // the program: the caller ends the process without destroying it. Raises
    // what the closing raised. Any thread but the source's own.
    bool FreeSourceWithin(std::chrono::milliseconds limit);
    // Closes the device source and opens it again on the mixer, keeping the
    // mixer and the encoder: the device is looked up afresh and JACK
    // channels are connected again to the ports they were connected to.
    // Raises EAudioException when it cannot be opened; the source is then
    // closed. Nothing is logged (see TakeOpenNote). Any thread.
    void ReopenSource();
    // What the last opening had to say about the stored device (it was not
    // found, and what is recorded instead), taken once; empty when nothing.
    // InitMixer logs its own note and leaves it to be taken. Any thread.
    QString TakeOpenNote();
    // The failure InitMixer logged, empty when it built everything.
    QString LastOpenError() const;
    // Any thread.
    audio::Handle Mixer() const { return mixer_.load(); }
    audio::Handle Source() const { return source_.load(); }

    // ---- recording files (rec_control.cpp) ----
    // Starts recording into a new file, finishing the one in progress; logs
    // reason once the new encoder runs. True also when it refuses for lack of
    // disk space.
    bool Start(const QString& reason);
    void Stop();
    bool BeginSegment();
    void StopEncoder();
    // A save folder removed under the recording is told through FolderLost.
    void WatchRecording();
    // A stream title: a new track of the current CUE sheet.
    void OnStreamTitle(const QString& title);
    TCueSheet* CurrentCueSheet();
    EncoderPipeline& Pipeline() { return pipeline_; }

    // ---- the internet-stream source (rec_sources.cpp) ----
    // Stops and frees the stream reader, if any; returns once its thread
    // has ended.
    void StopNetReader();
    // A reader exists and its stream is active.
    bool IsNetStreamActive() const;
    // The reader's status text, or byDefault when there is none.
    QString GetNetStreamCaption(const QString& byDefault) const;

    // ---- the feed (rec_sources.cpp). Pull thread ----
    // Pushes one captured block into the source and, unless the feed is
    // suspended, pulls the mixer once for what the source now holds.
    void FeedCaptured(const void* buffer, uint32_t length);
    // Pulls up to `bytes` from the mixer into the recorder's buffer and
    // hands them to the sinks; the bytes pulled, -1 on an error.
    int64_t Pull(uint32_t bytes);
    // The peak meter: the largest magnitude of each channel, packed into the
    // state with the tick. Pull thread.
    void MeasurePeak(const float* samples, uint32_t length);
    // Any thread.
    void SetFeedSuspended(bool value) { feedSuspended_.store(value); }
    bool IsFeedSuspended() const { return feedSuspended_.load(); }
    // The input monitor's tap (or null); returns once the previous tap can
    // no longer be called. Any thread.
    void SetTap(RecorderTap* tap);
    // Whether a level meter on the screen follows the recording (true until
    // told otherwise). While neither a meter nor the input monitor follows
    // it, captured audio is handed on in longer steps (the audio layer's
    // CONFIG_REC_RELAXED): the file and the silence check do not need quick
    // ones. Any thread.
    void SetLevelWatched(bool watched);
    // Takes channels the caller made as the mixer and the source (0 for
    // none), opening nothing: for tests that drive Pull themselves; the
    // caller frees them after handing 0s here. Main thread.
    void UseChannelsForTesting(audio::Handle mixer, audio::Handle source, int chans, int rate);

    // ---- what the source delivers (rec_sources.cpp) ----
    // Tick of the last block the current source delivered (a capture
    // callback's or a stream reader's pull), -1 while it has delivered none.
    // Any thread.
    int64_t LastBlockTick() const { return lastBlockTick_.load(); }
    // Tick at which the current source was set (opened), 0 before the first.
    // Any thread.
    int64_t OpenedTick() const { return openedTick_.load(); }
    // Counts the sources set (opened) so far, so that a report about one can
    // be told from one about the next. Any thread.
    uint64_t SourceGeneration() const { return sourceGeneration_.load(); }
    // The next block the source delivers is told once through
    // SourceDelivers. Any thread.
    void WakeOnNextBlock() { wakeOnBlock_.store(true); }

    // The device opened, -1 for none. Any thread.
    int SourceDevType() const { return sourceDevType_.load(); }
    int SourceDevIndex() const { return sourceDevIndex_.load(); }

    // The first block of a file reached its encoder: the archive entry, and
    // the state when it is the current file, take its first sample's time.
    // Told through FileStarted.
    void StampFileStart(TSegment& seg);

signals:
    // An encoder program ended by itself; the recording should stop.
    void EncoderDied(quint32 encoder);
    // A block came after WakeOnNextBlock.
    void SourceDelivers();
    // A file's first sample was taken at startSecs (seconds since the epoch).
    void FileStarted(const QString& file, double startSecs);
    // The folder of the file being recorded was removed.
    void FolderLost(const QString& file);
    // The stream source's title changed.
    void StreamTitle(const QString& title);
    // A new file took the serial number and advanced it to serial (with
    // auto-increment on): the moment to store it in the settings and save
    // them, now that the file's encoder has its audio.
    void SerialNumberAdvanced(const QString& serial);

private:
    friend void RecorderEncoderNotification(audio::Handle handle, uint32_t status, void* user);
    std::shared_ptr<TSegment> StartEncoder();
    void FinishSegment(const std::shared_ptr<TSegment>& seg);
    // The source's calls without its lock (the callers hold it).
    void OpenSourceLocked();
    void FreeSourceLocked(bool keepMixer);
    void OpenRecordDevice(int dev, int rate);
    void OpenWasapiDevice(int dev, int rate);
    void OpenAsioDevice(int dev, int rate);
    // The ASIO-style channels to open: those the settings name, or, when
    // the source is opened again, the channels whose ports it recorded.
    std::pair<int, int> AsioChannelsToOpen();
    int ResolveMissingDevice(int devType, int devIdx);
    void SetSource(audio::Handle source);
    // Starts the stream reader on the source mixer, stopping a running one.
    void StartNetReader();
    // A block arrived from the source. Pull thread.
    void MarkBlock();

    TClock& clock_;
    TRecState state_;
    // The settings applied last, with the serial number as advanced since.
    // Main thread.
    RecorderSettings settings_;
    // The settings the mixer and the source were built from: written by
    // InitMixer on the main thread, read under sourceLock_ elsewhere.
    RecorderSettings sourceSettings_;
    EncoderPipeline pipeline_;
    std::atomic<audio::Handle> mixer_ {0};
    std::atomic<audio::Handle> source_ {0};
    std::atomic<int64_t> sourceBytesPerSecond_ {0};
    std::atomic<int> mixerChans_ {2};
    std::atomic<int> sourceDevType_ {-1};
    std::atomic<int> sourceDevIndex_ {-1};
    std::atomic<int64_t> lastBlockTick_ {-1};
    std::atomic<int64_t> openedTick_ {0};
    std::atomic<uint64_t> sourceGeneration_ {0};
    std::atomic<bool> wakeOnBlock_ {false};
    std::atomic<bool> feedSuspended_ {false};

    mutable std::mutex sourceLock_; // opening and closing the source
    QString openNote_; // guarded by sourceLock_
    QString lastOpenError_; // main thread (InitMixer)
    // The JACK ports the open ASIO-style channels record, in channel order;
    // empty until a device source with channels opened. Guarded by sourceLock_.
    std::vector<std::string> asioPorts_;

    std::mutex pullLock_; // one pull at a time; guards block_ and tap_
    std::vector<float> block_; // guarded by pullLock_
    RecorderTap* tap_ = nullptr; // guarded by pullLock_
    bool levelWatched_ = true;   // guarded by pullLock_
    // Sets the audio layer's pace from the two above. pullLock_ held.
    void UpdateDeliveryPace();

    // The stream source's reader; it pulls through this recorder. Main thread.
    std::unique_ptr<TNetReader> netReader_;
};

// Loads the audio add-ons of a folder ("bass*.dll"); formats come from FFmpeg
// here, so there is nothing to load and every failure is ignored.
void LoadBassPlugins(const QString& folder);

} // namespace kelvoro
