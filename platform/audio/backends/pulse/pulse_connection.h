#pragma once
// One connection to the PulseAudio server on a threaded main loop of its own.
#include <pulse/pulseaudio.h>

#include <string>

namespace kelvoro::audio::backend::pulse {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects (never spawning a server); false with an audio error code in
    // *code and a message in *message when the server cannot be reached.
    bool Open(const char* clientName, int* code, std::string* message);
    // Stops the loop and drops the connection; safe to call twice.
    void Close();

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return ctx_; }
    void Lock() { pa_threaded_mainloop_lock(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void Wait() { pa_threaded_mainloop_wait(loop_); }
    // Context state check (call with the lock held).
    bool Good() const;

    // The streams of this connection (call these with the lock held).
    // A new stream of 32-bit float samples with the default channel map, or
    // null with the layer's error code in *code.
    pa_stream* NewFloatStream(const char* name, int rate, int channels, int* code);
    // Waits until a connected stream is ready; false when it failed, with
    // the layer's error code in *code.
    bool WaitUntilReady(pa_stream* stream, int* code);
    // Clears the stream's callbacks, disconnects and releases it; nulls it.
    static void ReleaseStream(pa_stream*& stream);
    std::string LastErrorText() const;

private:
    static void OnContextState(pa_context* c, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

// Maps a PulseAudio error number onto the audio layer's codes.
int MapPaError(int paError);

} // namespace kelvoro::audio::backend::pulse
