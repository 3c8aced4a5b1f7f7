// Output devices and playback over PulseAudio (the contract of playback.h):
// PulseSink plays float frames on a sink through a connection of its own.
#include "platform/audio/backends/playback.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/pulse/pulse_devices.h"
#include "platform/audio/backends/pulse/pulse_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace kelvoro::audio::backend {

// Built from the cached snapshot rather than from a new query to the server. The id is the sink's
// PulseAudio name, the same string that Open later passes to the server to pick a device.
std::vector<OutputDeviceInfo> ListOutputDevices()
{
    const pulse::Snapshot s = pulse::Devices();
    std::vector<OutputDeviceInfo> list;
    for (const auto& sink : s.sinks) {
        OutputDeviceInfo d;
        d.id = sink.name;
        d.name = sink.description;
        d.isDefault = sink.name == s.defaultSink;
        list.push_back(std::move(d));
    }
    SetLastError(AUDIO_OK);
    return list;
}

namespace {

// Write, SetPaused, Flush and LatencyFrames hold the connection's lock while they use the stream.
// The callbacks only signal, so a waiting writer wakes, reads the state again and decides for
// itself. Samples are 4-byte floats.
class PulseSink final : public PlaybackSink {
public:
    PulseSink(int rate, int channels) : rate_(rate), channels_(channels) {}

    // Any thread but the writing one (interrupted first).
    ~PulseSink() override { conn_.CloseWithStream(stream_); }

    // The opening thread, once; waits at most kOpenTimeoutMs.
    bool Open(const std::string& deviceId)
    {
        // One deadline covers both making the connection and connecting the stream, so the two
        // waits share a single limit.
        const auto deadline = pulse::Clock::now() + std::chrono::milliseconds(pulse::kOpenTimeoutMs);
        int code = 0;
        stream_ = conn_.OpenFloatStream("Kelvoro playback", "Kelvoro playback", rate_, channels_, deadline,
                                        &PulseSink::OnSignal, this, &code);
        if (!stream_)
            return Fail(code, false);
        conn_.Lock();
        // Set under the lock and before the connect, so no state change or write request can
        // arrive with nobody signalled.
        pa_stream_set_state_callback(stream_, &PulseSink::OnStreamSignal, this);
        pa_stream_set_write_callback(stream_, &PulseSink::OnWrite, this);
        pa_buffer_attr attr;
        // Every field becomes uint32_t(-1), which PulseAudio takes as leaving the choice to the
        // server; only tlength then gets a value.
        std::memset(&attr, 0xff, sizeof attr);
        // A second is rate * channels * 4 bytes, and a fifth of it is queued: 48000 Hz stereo
        // gives 384000 / 5 = 76800 bytes.
        attr.tlength = uint32_t(size_t(rate_) * size_t(channels_) * 4 / 5);  // about 200 ms queued
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                             PA_STREAM_AUTO_TIMING_UPDATE);
        // A null name lets the server choose the sink. A connect refused at once takes its code
        // from the context; otherwise the wait is given code to fill in.
        const bool ok = pa_stream_connect_playback(stream_, deviceId.empty() ? nullptr : deviceId.c_str(), &attr,
                                                   flags, nullptr, nullptr) >= 0
                             ? conn_.WaitUntilReady(stream_, deadline, &code)
                             : (code = pulse::MapPaError(pa_context_errno(conn_.Context())), false);
        conn_.Unlock();
        if (!ok)
            return Fail(code, false);
        SetLastError(AUDIO_OK);
        return true;
    }

    // The writing thread.
    bool Write(const float* interleaved, size_t frames) override
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(interleaved);
        size_t left = frames * size_t(channels_) * 4;
        const size_t frameBytes = size_t(channels_) * 4;
        conn_.Lock();
        while (left > 0) {
            if (interrupted_.load()) {
                conn_.Unlock();
                return Fail(AUDIO_ERROR_ENDED, false);
            }
            if (!Alive()) {
                conn_.Unlock();
                return Fail(AUDIO_ERROR_DEVICE, false);
            }
            size_t room = pa_stream_writable_size(stream_);
            if (room == size_t(-1)) {
                conn_.Unlock();
                return Fail(AUDIO_ERROR_DEVICE, false);
            }
            // Only whole frames are written: with 8-byte stereo frames, 1004 bytes of room become
            // 1000, and 5 become 0, which means waiting.
            room -= room % frameBytes;
            if (room == 0) {
                // Woken by the write request, a state change or Interrupt.
                conn_.WaitUntil([&] { return interrupted_.load() || !Alive() || pa_stream_writable_size(stream_) >= frameBytes; },
                                pulse::Clock::time_point::max());
                // Goes back to the checks at the top, as the wait may have ended on an interrupt
                // or a dead stream. An error size of size_t(-1) also ends the wait and is caught
                // there.
                continue;
            }
            const size_t n = std::min(room, left);
            if (pa_stream_write(stream_, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                conn_.Unlock();
                return Fail(AUDIO_ERROR_DEVICE, false);
            }
            p += n;
            left -= n;
        }
        conn_.Unlock();
        SetLastError(AUDIO_OK);
        return true;
    }

    // Any thread.
    void Interrupt() override
    {
        interrupted_.store(true);
        conn_.Signal();
    }

    // Any thread.
    void SetPaused(bool paused) override
    {
        conn_.Lock();
        if (Alive())
            Release(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
        conn_.Unlock();
    }

    // Any thread.
    void Flush() override
    {
        conn_.Lock();
        if (Alive())
            Release(pa_stream_flush(stream_, nullptr, nullptr));
        conn_.Unlock();
    }

    // Any thread.
    uint64_t LatencyFrames() override
    {
        conn_.Lock();
        pa_usec_t usec = 0;
        int negative = 0;
        uint64_t frames = 0;
        // A latency that is unknown or negative counts as 0. Otherwise microseconds become frames:
        // 50000 at 48000 Hz gives 2400.
        if (stream_ && pa_stream_get_latency(stream_, &usec, &negative) >= 0 && !negative)
            frames = uint64_t(usec) * uint64_t(rate_) / 1000000u;
        conn_.Unlock();
        return frames;
    }

private:
    // A stream still being set up counts as good, as well as a ready one. Call it with the
    // connection's lock held.
    bool Alive() const
    {
        return conn_.Good() && stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    }

    // The operation is null when the request failed; dropping the reference does not cancel a
    // request already sent.
    static void Release(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
    }

    static void OnSignal(pa_context*, void* self) { static_cast<PulseSink*>(self)->conn_.Signal(); }
    static void OnStreamSignal(pa_stream*, void* self) { static_cast<PulseSink*>(self)->conn_.Signal(); }
    static void OnWrite(pa_stream*, size_t, void* self) { static_cast<PulseSink*>(self)->conn_.Signal(); }

    int rate_;
    int channels_;
    pulse::Connection conn_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> interrupted_{false};
};

} // namespace

// Refuses a bad format before any connection is made. When Open fails it has already set the last
// error, and the sink is destroyed on return.
std::unique_ptr<PlaybackSink> OpenPlayback(const std::string& deviceId, int rate, int channels)
{
    if (rate <= 0 || channels <= 0 || channels > 8)
        return Fail(AUDIO_ERROR_FORMAT, nullptr);
    auto sink = std::make_unique<PulseSink>(rate, channels);
    if (!sink->Open(deviceId))
        return nullptr;
    return sink;
}

} // namespace kelvoro::audio::backend
