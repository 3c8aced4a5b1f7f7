#pragma once
// Encoder: one running encoder program, fed the audio of a channel through a
// queue that a thread of the encoder's own writes to the program's input.
//
// The pulling thread converts each block into the queue (a lock-free ring:
// no lock, no allocation, no wait; a block that does not fit is dropped and
// counted) and wakes the encoder's thread only once half a second is
// waiting, so the program gets large writes and few wake-ups; the first
// block of a new program is handed on at once. The encoder's
// thread also keeps the end of the program's standard error and notices
// when the program ends, through its pidfd.
//
// Stopping never waits on the caller's thread: the encoder's thread hands on
// what is queued while the program keeps reading (it gives up once the
// program has not read for kEncoderStopStallMs, and tells how much was not
// written), closes the program's input, and kills it when it has not ended
// within the caller's bound after that. A program that ends on its own (it refused its options,
// say) is told through the death notification, also when the notification
// is set only after the end.
#include "platform/audio/detail/handle_table.h"
#include "platform/audio/detail/spsc_ring.h"
#include "platform/audio/encoder.h"
#include "platform/os/process.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvoro::audio {

class Channel;

class Encoder : public AudioObject {
public:
    struct Format {
        int rate = 0;
        int chans = 0;
        size_t sampleSize = 2; // bytes per sample: 2 (16-bit) or 4 (float)
        bool header = false;   // a WAV header before the samples
    };

    // Any thread. Starts the program (argv[0] a path, found already) with
    // its input and standard error on pipes; null with *message when it
    // cannot be started.
    static std::shared_ptr<Encoder> Launch(const std::vector<std::string>& argv, const Format& format,
                                           std::string* message);
    // Any thread (the last owner). Kills a program that was never handed to
    // the encoder's thread.
    ~Encoder() override;

    // Any thread, once, after the handle is known: starts the encoder's
    // thread, which keeps the encoder alive until it is done.
    void StartThread(const std::shared_ptr<Encoder>& self);

    // Pull thread (the encoder's DSP). Converts float samples into the
    // queue; never blocks and never allocates.
    void Feed(const float* samples, size_t count);

    // Any thread. Sets or clears the notification; after it returns, a
    // cleared one is no longer called.
    void SetNotify(EncodeNotifyProc proc, void* user);
    // Any thread. The program runs and no stop was asked.
    bool Active() const;
    // Any thread.
    uint64_t DroppedBytes() const { return dropped_.load(); }
    // Any thread. The lines of standard error that say what went wrong and,
    // once the program ended, how it ended.
    std::string ErrorText() const;

    // Any thread. No notification follows.
    void Silence() { deliberate_.store(true); }
    // Any thread, once. No notification follows. The encoder's thread hands
    // on what is queued (drain) or drops it, closes the program's input and
    // kills the program waitMs after that if it has not ended. Returns at once.
    void RequestStop(bool drain, int waitMs);
    // Any thread. Waits up to timeoutMs until every encoder asked to stop
    // has finished; true when all have.
    static bool WaitAllStopped(int timeoutMs);

    // Set by EncodeStartArgs before the thread starts; read when stopping.
    std::weak_ptr<Channel> channel;
    Handle dsp = 0;
    Handle freeSync = 0;

private:
    Encoder(const Format& format);
    void Run();
    void Wake();
    bool WriteQueued(bool draining);
    bool ReadStderr();
    void Notify(uint32_t status);
    void ReportLost(uint64_t bytes, const char* reason);
    void DropQueued(const char* reason);
    void Finish();

    const Format format_;
    os::ChildProcess child_;
    int inFd_ = -1;
    int errFd_ = -1;
    int wakeFd_ = -1;
    backend::SpscRing<uint8_t> ring_;
    const size_t batchBytes_;
    // The audio a new program gets block by block, as it comes, before the
    // batches begin: enough for an encoder to fill its first output buffer,
    // so a new file's first bytes reach the disk without waiting for a batch.
    const size_t startBytes_;
    std::atomic<uint64_t> fedBytes_{0};
    size_t Batch() const { return fedBytes_.load(std::memory_order_relaxed) < startBytes_ ? 1 : batchBytes_; }

    std::atomic<bool> alive_{true};
    std::atomic<bool> deliberate_{false};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> overflowPending_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> droppedUntold_{0};

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> drainOnStop_{true};
    std::atomic<int> stopWaitMs_{0};
    bool countedStop_ = false; // guarded by the registry's lock
    bool threadDone_ = false;  // guarded by the registry's lock

    mutable std::recursive_mutex notifyMutex_; // a notification may reset the notification
    EncodeNotifyProc notify_ = nullptr;        // guarded by notifyMutex_
    void* notifyUser_ = nullptr;               // guarded by notifyMutex_
    bool deathTold_ = false;                   // guarded by notifyMutex_

    mutable std::mutex tailMutex_;
    std::string tail_;  // guarded by tailMutex_
    int exitCode_ = 0;  // guarded by tailMutex_
    int exitSignal_ = 0; // guarded by tailMutex_
};

// Any thread. The lines of an encoder's standard error worth showing: from
// the first line that tells of an error to the end, else the last lines that
// are not its banner (version, copyright, warranty).
std::string EncoderErrorLines(const std::string& standardError);

} // namespace kelvoro::audio
