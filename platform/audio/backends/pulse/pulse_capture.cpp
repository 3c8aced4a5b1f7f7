// Capture of a PulseAudio source (an input, or a sink's monitor as the
// loopback) in its own format.
#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/pulse/pulse_connection.h"
#include "platform/audio/backends/pulse/pulse_devices.h"
#include "platform/audio/backends/capture_transport.h"
#include "platform/audio/config.h"

#include <atomic>
#include <cstring>

namespace kelvoro::audio::backend::pulse {

namespace {

// The server's main-loop thread only copies what arrives into the
// transport's ring; the transport's thread delivers it, so a slow consumer
// never holds up the connection.
class PulseCapture final : public CaptureSession {
public:
    PulseCapture(StreamFormat fmt, CaptureCallbacks cb)
        : format_(fmt), transport_(CaptureTransport::OptionsFor(fmt, "PulseDelivery"), std::move(cb))
    {
    }

    ~PulseCapture() override
    {
        Stop();
        conn_.CloseWithStream(stream_);
    }

    // The opening thread, once; waits at most kOpenTimeoutMs.
    bool Open(const std::string& source)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
        int code = 0;
        stream_ = conn_.OpenFloatStream("Kelvoro capture", "Kelvoro recording", format_.rate, format_.channels,
                                        deadline, &PulseCapture::OnContextState, this, &code);
        if (!stream_)
            return Fail(code, false);
        conn_.Lock();
        pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
        pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
        relaxedFragments_ = CaptureRelaxed();
        const pa_buffer_attr attr = Fragments(relaxedFragments_);
        // Never moved to another device: a vanished source is reported, not
        // silently replaced by a different one.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        const bool ok = pa_stream_connect_record(stream_, source.c_str(), &attr, flags) >= 0
                             ? conn_.WaitUntilReady(stream_, deadline, &code)
                             : (code = MapPaError(pa_context_errno(conn_.Context())), false);
        opened_ = ok;
        conn_.Unlock();
        if (!ok)
            return Fail(code, false);
        SetLastError(AUDIO_OK);
        return true;
    }

    // Any thread.
    StreamFormat Format() const override { return format_; }

    // Any thread but the session's own.
    bool Start() override
    {
        if (!transport_.Start())
            return false;
        Cork(false);
        SetLastError(AUDIO_OK);
        return true;
    }

    // Any thread.
    void Stop() override
    {
        if (transport_.FailureCode() == 0)
            Cork(true);
        transport_.Stop();
    }

private:
    // The server sends what it captured in fragments of a delivery period,
    // or of the relaxed one while captured audio is handed on at that pace,
    // so that the main loop's thread wakes no more often than the delivery.
    // (While another client of the same source takes shorter fragments, the
    // server's sends keep to that client's rhythm.)
    pa_buffer_attr Fragments(bool relaxed) const
    {
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        const size_t ms = relaxed ? kRelaxedDeliveryPeriodMs : kDeliveryPeriodMs;
        attr.fragsize = uint32_t(format_.BytesPerFrame() * size_t(format_.rate) * ms / 1000);
        return attr;
    }

    // The main loop's thread: asks the server for the fragments of the pace
    // now set. A change of pace takes effect after the fragment under way.
    void FollowPace(pa_stream* s)
    {
        const bool relaxed = CaptureRelaxed();
        if (relaxed == relaxedFragments_)
            return;
        relaxedFragments_ = relaxed;
        const pa_buffer_attr attr = Fragments(relaxed);
        if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr))
            pa_operation_unref(op);
    }

    void Cork(bool cork)
    {
        // A connection that could not be opened (the server did not answer
        // in time) is closed already: it has no stream, and no loop to lock.
        if (!conn_.Loop())
            return;
        conn_.Lock();
        if (stream_) {
            if (pa_operation* op = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr))
                pa_operation_unref(op);
        }
        conn_.Unlock();
    }

    // The main loop's thread from here on.
    static void OnContextState(pa_context* c, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        p->conn_.Signal();
        if (p->opened_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            p->transport_.Fail(AUDIO_ERROR_DRIVER, std::string("connection to the sound server lost: ") +
                                                        pa_strerror(pa_context_errno(c)));
    }

    static void OnStreamState(pa_stream* s, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        p->conn_.Signal();
        if (p->opened_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            p->transport_.Fail(AUDIO_ERROR_DEVICE, "the capture device is gone");
    }

    static void OnRead(pa_stream* s, size_t, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        p->FollowPace(s);
        const size_t bpf = p->format_.BytesPerFrame();
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data) {
                p->transport_.Write(data, bytes / bpf);
            } else {
                // A hole: audio the server lost. Silence keeps the timing.
                p->transport_.CountDeviceLoss(DeviceLoss::Gap, bytes / bpf);
                p->transport_.WriteSilence(bytes / bpf);
            }
            pa_stream_drop(s);
        }
    }

    StreamFormat format_;
    CaptureTransport transport_;
    Connection conn_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> opened_{false};
    bool relaxedFragments_ = false; // the fragments asked for; the main loop's thread once open
};

} // namespace

std::unique_ptr<CaptureSession> OpenCapture(const CaptureDeviceDesc& dev, CaptureCallbacks cb)
{
    if (!(dev.flags & DEVFLAG_INPUT) || dev.source.empty())
        return Fail(AUDIO_ERROR_NOTAVAIL, nullptr);
    StreamFormat fmt;
    fmt.rate = dev.rate > 0 ? dev.rate : 48000;
    fmt.channels = dev.channels > 0 ? dev.channels : 2;
    fmt.type = SampleType::Float32;
    auto session = std::make_unique<PulseCapture>(fmt, std::move(cb));
    if (!session->Open(dev.source))
        return nullptr;
    return session;
}

} // namespace kelvoro::audio::backend::pulse
