#pragma once
// Connection: one connection to the PulseAudio server on a threaded main
// loop of its own, with waits bounded by time-outs of our own.
//
// The server is talked to on the loop's thread; a caller only waits for its
// answers, never longer than its deadline, so a server that hangs costs a
// caller at most kOpenTimeoutMs and never blocks it for ever.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kelvoro::audio::backend::pulse {

// How long opening a capture or a playback (connecting included) may take.
inline constexpr int kOpenTimeoutMs = 1500;

using Clock = std::chrono::steady_clock;

class Connection {
public:
    Connection() = default;
    // Any thread but the loop's: closes.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread but the loop's. Connects (never spawning a server) and
    // waits until the connection is ready or the deadline has passed; false
    // with an audio error code in *code (AUDIO_ERROR_TIMEOUT when the server
    // did not answer in time) and a message in *message.
    bool Open(const char* clientName, Clock::time_point deadline, int* code, std::string* message);
    // Any thread but the loop's. Starts connecting and returns at once;
    // onState then hears of every change of the context's state, on the
    // loop's thread. False (with *code and *message) when nothing could start.
    bool StartOpen(const char* clientName, pa_context_notify_cb_t onState, void* user, int* code,
                   std::string* message);
    // Any thread but the loop's. Stops the loop and drops the connection;
    // safe to call twice.
    void Close();

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return ctx_; }
    // Any thread but the loop's (whose callbacks hold the lock already).
    void Lock() { pa_threaded_mainloop_lock(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    // Any thread: wakes whoever waits in WaitUntil. Every callback that
    // changes what a waiter looks at calls it.
    void Signal();
    // With the lock held: waits (releasing the lock meanwhile) until done()
    // is true, checked with the lock held; false when the deadline passed
    // first. Clock::time_point::max() waits without a deadline.
    bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline);
    // With the lock held.
    bool Good() const;

    // Any thread but the loop's. Open, then NewFloatStream, with onContext
    // (which must call Signal) told of the context's state from then on: the
    // start of every capture and playback. Null with the layer's error code
    // in *code when either fails. Returns with the lock released.
    pa_stream* OpenFloatStream(const char* clientName, const char* streamName, int rate, int channels,
                               Clock::time_point deadline, pa_context_notify_cb_t onContext, void* user, int* code);
    // Any thread but the loop's. Releases the stream (see ReleaseStream) and
    // closes the connection: the end of every capture and playback.
    void CloseWithStream(pa_stream*& stream);

    // The streams of this connection (call these with the lock held).
    // A new stream of 32-bit float samples in the usual multichannel order
    // (L R C LFE, then the surrounds), or null with the layer's error code in
    // *code.
    pa_stream* NewFloatStream(const char* name, int rate, int channels, int* code);
    // Waits until a connected stream is ready; false when it failed or the
    // deadline passed, with the layer's error code in *code.
    bool WaitUntilReady(pa_stream* stream, Clock::time_point deadline, int* code);
    // Clears the stream's callbacks, disconnects and releases it; nulls it.
    static void ReleaseStream(pa_stream*& stream);
    std::string LastErrorText() const;

private:
    bool Create(const char* clientName, pa_context_notify_cb_t onState, void* user, int* code,
                std::string* message);
    static void OnContextState(pa_context* c, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::mutex waitLock_;
    std::condition_variable waitCv_;
    uint64_t changes_ = 0; // guarded by waitLock_
};

// Maps a PulseAudio error number onto the audio layer's codes.
int MapPaError(int paError);

} // namespace kelvoro::audio::backend::pulse
