#pragma once
// CaptureTransport: the one road captured audio takes from a device to its
// session's callbacks, shared by every capture back end.
//
// The device side (ALSA's reading thread, JACK's real-time callback,
// PulseAudio's main-loop thread, the test back end's thread) copies
// interleaved frames into a lock-free ring of fixed size; the transport's
// delivery thread hands them to the session's data callback in blocks.
// Nothing is allocated per block. The delivery thread sleeps until the
// device side wakes it, which it does once a delivery period's worth of
// frames is waiting (no polling).
//
// Frames that do not fit in the ring (the callback did not keep up) and the
// frames the device reports lost are counted and told through the loss
// callback on the delivery thread. A failure is told through the failure
// callback once, after what was captured before it has been delivered.
//
// Start and Stop own the delivery thread for every back end: Start after the
// data callback asked to stop starts afresh; Stop hands on what is waiting
// and ends the thread. A transport must not be destroyed from its own
// callbacks.
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/spsc_ring.h"

#include <semaphore.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::audio::backend {

// Every back end wakes its consumer about this often, or this often while
// nobody follows the audio closely (CONFIG_REC_RELAXED), and keeps about
// kCaptureRingMs of audio between the device and a slow callback, widened by
// the relaxed pace's longer wait: a callback may fall as far behind at
// either pace.
inline constexpr int kDeliveryPeriodMs = 200;
inline constexpr int kRelaxedDeliveryPeriodMs = 500;
inline constexpr int kCaptureRingMs = 2000;

// Losses a device reports itself.
enum class DeviceLoss {
    Overrun, // the device's own buffer overran (ALSA)
    Xrun,    // the server skipped cycles (JACK)
    Gap,     // the server's stream has a hole (PulseAudio); filled with silence
};

class CaptureTransport {
public:
    struct Options {
        size_t bytesPerFrame = 0;
        size_t ringFrames = 0;  // capacity (rounded up)
        size_t wakeFrames = 1;  // wake the delivery thread once this many frames wait
        size_t relaxedWakeFrames = 0; // the same while CONFIG_REC_RELAXED is set (0: as wakeFrames)
        size_t blockFrames = 0; // most frames per data callback
        const char* threadName = "AudioCapture";
    };
    // The usual options for a format: a wake-up and a block of
    // kDeliveryPeriodMs, a relaxed wake-up of kRelaxedDeliveryPeriodMs, and a
    // ring of kCaptureRingMs widened by the relaxed wake-up's longer wait.
    static Options OptionsFor(const StreamFormat& format, const char* threadName);

    CaptureTransport(const Options& options, CaptureCallbacks callbacks);
    // Stops delivery (see Stop).
    ~CaptureTransport();
    CaptureTransport(const CaptureTransport&) = delete;
    CaptureTransport& operator=(const CaptureTransport&) = delete;

    // ---- the device's side (one producing thread at a time) ----------------
    // Real-time: no locks, no allocation; the one system call is the wake-up
    // of a sleeping delivery thread (sem_post: a FUTEX_WAKE that never
    // blocks and is async-signal-safe). Copies whole frames; frames that do
    // not fit are counted as lost. Dropped unnoticed while stopped. Returns
    // the frames kept (those the data callback will get).
    size_t Write(const void* data, size_t frames);
    // Real-time, as Write: writes silent frames.
    void WriteSilence(size_t frames);
    // Real-time, as Write: counts frames the device lost before they reached us.
    void CountDeviceLoss(DeviceLoss kind, uint64_t frames);
    // Real-time: frames that fit now.
    size_t FramesFree() const;

    // Any thread but a real-time one: the device failed or vanished.
    void Fail(int code, const std::string& message);
    // Any thread, also a context that must be async-signal-safe (JACK's
    // shutdown notice): message must be a text that lives for ever.
    void FailFromSignal(int code, const char* staticMessage);

    // ---- the session's side ---------------------------------------------------
    // Any thread but the delivery thread. Starts delivering (afresh when the
    // data callback had stopped it); audio waiting from before is dropped.
    // False, with the last error set to the failure's code, after a failure.
    bool Start();
    // Any thread. Hands on what is waiting, then ends the delivery thread;
    // audio the device gives after this is dropped. From the delivery thread
    // itself (a callback that stops its own device) it only asks it to end.
    void Stop();
    // Any thread. The failure's code, 0 while none.
    int FailureCode() const { return failCode_.load(std::memory_order_acquire); }
    // Any thread. True while the delivery thread runs.
    bool Delivering() const { return delivering_.load(); }

private:
    void Run();
    bool DeliverWaiting(); // false when the data callback asked to stop
    void ReportLosses();
    void Wake();

    const Options options_;
    CaptureCallbacks callbacks_;
    SpscRing<uint8_t> ring_;
    std::vector<uint8_t> block_; // the delivery thread's copy of a block that starts with a split frame
    sem_t wake_;

    std::atomic<bool> accepting_{false};
    std::atomic<size_t> sinceWake_{0};
    std::atomic<uint64_t> lost_[4] = {}; // ring overflow, then DeviceLoss kinds

    std::atomic<bool> stop_{false};
    std::atomic<bool> delivering_{false};
    std::thread thread_;

    std::atomic<int> failCode_{0};
    std::atomic<const char*> failStatic_{nullptr};
    std::mutex failLock_;
    std::string failMessage_; // guarded by failLock_
    bool failureTold_ = false; // delivery thread only
};

} // namespace kelvoro::audio::backend
