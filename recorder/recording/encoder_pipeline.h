#pragma once
// EncoderPipeline: the recording mixer's audio into files, one encoder
// program per file, switched without losing or doubling a sample.
//
// Each file is a TSegment with an encoder program of its own that no channel
// feeds: the recorder hands every block it pulled from the recording mixer
// to Feed, which writes it into the current segment's encoder queue. A new
// file is started while the old one still records; the switch then takes
// effect between two blocks, under a lock Feed holds while it hands over a
// block: the old encoder gets block n, the new one block n+1. A file's start
// is the time of its first sample: when its first block is handed over,
// that block's length before the moment (the clock's), which its recorder
// then writes into the archive entry (Recorder::StampFileStart). The old
// encoder is drained and closed on a worker thread, never on the main
// thread, whether or not stopping an encoder blocks.
//
// Threads: Switch, Retire, Current and WaitRetired are main-thread calls;
// Feed runs on the pulling thread; retire workers only stop encoders, settle
// the hidden names of their files and queue their results to the main
// thread.
#include "core/threads/clock.h"
#include "platform/audio/handles.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/segment.h"

#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvoro {

class EncoderPipeline {
public:
    // The state's recorded bytes follow the current file; the clock dates
    // each file's first sample.
    EncoderPipeline(TRecState& state, TClock& clock)
        : state_(state)
        , clock_(clock)
    { }
    ~EncoderPipeline();
    EncoderPipeline(const EncoderPipeline&) = delete;
    EncoderPipeline& operator=(const EncoderPipeline&) = delete;

    // Makes seg (or nothing) the target of the next block and returns the
    // segment that was fed until now; the recorded-bytes count restarts.
    // Waits at most for the one block being fed.
    // Main thread.
    std::shared_ptr<TSegment> Switch(std::shared_ptr<TSegment> seg);
    // Any thread.
    std::shared_ptr<TSegment> Current() const;
    // Hands a segment that is no longer fed to a worker: its encoder is
    // drained and stopped, its tap freed, the hidden name of its file
    // settled; when its file was cut short, its length is measured and
    // handed to onLength on the main thread, and when the encoder left no
    // file at all or an empty one, onLength gets -1 seconds.
    // Main thread.
    void Retire(std::shared_ptr<TSegment> seg, std::function<void(const QString& file, int seconds)> onLength);
    // Segments whose workers have not finished yet.
    // Main thread.
    int RetiringCount();
    // Waits until every retire worker has finished (running main-thread
    // calls meanwhile); false when the time-out passed first.
    // Main thread.
    bool WaitRetired(int timeoutMs);
    // Waits, without running main-thread calls, for the retire workers to
    // finish (at most an encoder's stop bound each), so that nothing of the
    // recorder's files is still being finished when it goes; a worker that
    // is still stuck then is left to end on its own.
    // Main thread.
    void JoinRetired();

    // Hands a block of the recording mixer (float, length in bytes) to the
    // current file's encoder; a file's first block dates the file and has its
    // recorder stamp the entry on the main thread. Pull thread.
    void Feed(const float* buffer, uint32_t length);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinished();

    TRecState& state_;
    TClock& clock_;
    mutable std::mutex switchLock_;
    std::shared_ptr<TSegment> current_; // guarded by switchLock_
    std::list<Worker> workers_; // main thread
};

} // namespace kelvoro
