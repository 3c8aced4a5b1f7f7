/*
 * Lists PulseAudio sinks and sources as capture devices and records from a chosen source as float
 * blocks. One process-wide monitor answers the listing from a snapshot that server events renew on
 * the main-loop thread, connecting on first use and again after a loss. Recording uses a separate
 * connection for each session: it is opened with the stream corked, Start uncorks it and launches
 * a delivery thread, and Stop joins that thread and corks it again. Main-loop callbacks pass
 * blocks and failures to that thread through a mutex-guarded queue.
 */
#include "platform/audio/backends/pulse/pulse_backend.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/pulse/pulse_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace kelvoro::audio::backend::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a copy of the server's sinks and sources, renewed by a subscription.
// Readers take the copy under a shared lock and never talk to the server.
class DeviceMonitor {
public:
    // Blocks when a connection has to be made: the first caller opens it and waits up to two
    // seconds for the listing, while others queue on connLock_. With a live connection it only
    // checks a flag and copies the snapshot.
    Snapshot Get()
    {
        EnsureConnected();
        std::shared_lock<std::shared_mutex> guard(snapLock_);
        return snap_;
    }

private:
    void EnsureConnected()
    {
        std::unique_lock<std::mutex> guard(connLock_);
        if (conn_ && !lost_.load())
            return;
        // The limit also covers reconnecting after a loss. If an attempt at 0.0 s fails, a call at
        // 0.4 s returns here and gets the empty snapshot, and one at 1.0 s tries again.
        const auto now = Clock::now();
        if (tried_ && now - lastTry_ < std::chrono::seconds(1))
            return;  // a missing server is asked again at most once a second
        tried_ = true;
        lastTry_ = now;
        // The old connection goes before the flag is cleared, so a loss flagged while it closes
        // isn't held against the new one.
        conn_.reset();
        lost_.store(false);
        auto conn = std::make_unique<Connection>();
        int code = 0;
        std::string msg;
        if (!conn->Open("Kelvoro device list", &code, &msg)) {
            Publish(Snapshot{});
            return;
        }
        conn_ = std::move(conn);
        // Must be reset before Refresh, or the wait below would end at once on the flag left by an
        // earlier listing.
        listed_.store(false);
        // Holding the loop lock keeps callbacks from running until the setup is done. Subscribing
        // ahead of the listing means a device change in between still raises an event.
        conn_->Lock();
        pa_context_set_state_callback(conn_->Context(), &DeviceMonitor::OnState, this);
        pa_context_set_subscribe_callback(conn_->Context(), &DeviceMonitor::OnEvent, this);
        pa_operation* op = pa_context_subscribe(
            conn_->Context(),
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        Refresh();
        conn_->Unlock();
        // The first listing is awaited (bounded), so a caller sees the devices.
        std::unique_lock<std::mutex> rl(readyLock_);
        // The loop lock is released by now, since the replies are dispatched under it. connLock_
        // is still held, so the main-loop callbacks must never take it.
        readyCv_.wait_for(rl, std::chrono::seconds(2), [this] { return listed_.load() || lost_.load(); });
    }

    // Main-loop thread from here on.
    static void OnState(pa_context* c, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
            m->lost_.store(true);
            m->Publish(Snapshot{});
        }
    }

    // The event's type and index are ignored: a change to a sink, a source or the server's
    // defaults leads to a full new listing.
    static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<DeviceMonitor*>(self)->Refresh();
    }

    // Needs the loop lock, held by EnsureConnected for the first listing and by the loop thread
    // during callbacks. That lock is what guards pending_, again_ and building_.
    void Refresh()
    {
        if (pending_) {
            // Events during a listing collapse into one: five of them cause a single further
            // listing, not five.
            again_ = true;  // a listing is running; list once more after it
            return;
        }
        // One count for each request below. Replies can't arrive before the loop lock is released,
        // so the count can be corrected for requests that failed to start.
        pending_ = 3;
        again_ = false;
        building_ = Snapshot{};
        building_.connected = true;
        pa_context* c = conn_->Context();
        pa_operation* ops[3] = {pa_context_get_server_info(c, &DeviceMonitor::OnServer, this),
                                pa_context_get_sink_info_list(c, &DeviceMonitor::OnSink, this),
                                pa_context_get_source_info_list(c, &DeviceMonitor::OnSource, this)};
        for (pa_operation* op : ops) {
            if (op)
                pa_operation_unref(op);
            else
                --pending_;
        }
        // With no request under way PartDone will never run, so an empty snapshot is published
        // here to release the waiting caller. If one of three failed, pending_ is 2 and the other
        // two replies still finish the listing.
        if (pending_ == 0)
            Publish(Snapshot{});
    }

    // Called once for each request that ends, in whatever order; the last one publishes. pending_
    // is then 0, which lets Refresh start the repeat listing.
    void PartDone()
    {
        if (--pending_ > 0)
            return;
        Publish(building_);
        if (again_)
            Refresh();
    }

    static void OnServer(pa_context*, const pa_server_info* i, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        // A null info means the request failed. It still counts as done, otherwise the listing
        // would never complete.
        if (i) {
            m->building_.defaultSink = i->default_sink_name ? i->default_sink_name : "";
            m->building_.defaultSource = i->default_source_name ? i->default_source_name : "";
        }
        m->PartDone();
    }

    static void OnSink(pa_context*, const pa_sink_info* i, int eol, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        // Called once for each sink and then with eol set: positive at the end of the list,
        // negative on an error. Both finish this part, and i must not be read then.
        if (eol) {
            m->PartDone();
            return;
        }
        SinkInfo s;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : s.name;
        s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
        s.rate = int(i->sample_spec.rate);
        s.channels = int(i->sample_spec.channels);
        m->building_.sinks.push_back(std::move(s));
    }

    static void OnSource(pa_context*, const pa_source_info* i, int eol, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        if (eol) {
            m->PartDone();
            return;
        }
        SourceInfo s;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : s.name;
        // PulseAudio gives PA_INVALID_INDEX here for a source that monitors no sink, such as a
        // microphone.
        s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
        s.rate = int(i->sample_spec.rate);
        s.channels = int(i->sample_spec.channels);
        m->building_.sources.push_back(std::move(s));
    }

    // The snapshot is stored before the flag is raised, so a caller woken by it reads the new
    // list. Setting the flag under readyLock_ keeps the wake-up from slipping between the waiter's
    // check and its sleep.
    void Publish(Snapshot s)
    {
        {
            std::unique_lock<std::shared_mutex> guard(snapLock_);
            snap_ = std::move(s);
        }
        {
            std::lock_guard<std::mutex> rl(readyLock_);
            listed_.store(true);
        }
        readyCv_.notify_all();
    }

    std::mutex connLock_;
    std::unique_ptr<Connection> conn_;
    bool tried_ = false;
    Clock::time_point lastTry_;
    std::atomic<bool> lost_{false};

    // Used on the main-loop thread only.
    int pending_ = 0;
    bool again_ = false;
    // Filled part by part and copied to snap_ only when complete, so readers never see half a
    // listing.
    Snapshot building_;

    std::shared_mutex snapLock_;
    Snapshot snap_;
    std::mutex readyLock_;
    std::condition_variable readyCv_;
    std::atomic<bool> listed_{false};
};

DeviceMonitor& Monitor()
{
    // Lives for the whole process: its main loop must not be torn down by
    // static destruction while another thread may still ask for the list.
    static DeviceMonitor* m = new DeviceMonitor;
    return *m;
}

// Captures one source as float in its own format. The server's main-loop
// thread only copies blocks into a queue; a thread of the session delivers
// them, so a slow consumer never holds up the connection.
class PulseCapture final : public CaptureSession {
public:
    PulseCapture(StreamFormat fmt, CaptureCallbacks cb) : format_(fmt), cb_(std::move(cb)) {}

    ~PulseCapture() override
    {
        // The delivery thread must end first, as it uses the queue and callbacks of this object.
        // Clearing the context callback then keeps state changes during Close from calling back
        // into it.
        Stop();
        if (conn_.Loop()) {
            conn_.Lock();
            pulse::Connection::ReleaseStream(stream_);
            pa_context_set_state_callback(conn_.Context(), nullptr, nullptr);
            conn_.Unlock();
        }
        conn_.Close();
    }

    bool Open(const std::string& source)
    {
        int code = 0;
        std::string msg;
        if (!conn_.Open("Kelvoro capture", &code, &msg))
            return SetLastError(code), false;
        conn_.Lock();
        pa_context_set_state_callback(conn_.Context(), &PulseCapture::OnContextState, this);
        stream_ = conn_.NewFloatStream("Kelvoro recording", format_.rate, format_.channels, &code);
        if (!stream_) {
            conn_.Unlock();
            return SetLastError(code), false;
        }
        pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
        pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
        pa_buffer_attr attr;
        // All bits set is PulseAudio's mark for "server's choice", so only the fragment size is
        // requested. With 8-byte frames at 48000 Hz it is 8 * 48000 / 50 = 7680 bytes, or 960
        // frames.
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = uint32_t(format_.BytesPerFrame() * size_t(format_.rate) / 50);  // 20 ms blocks
        // Never moved to another device: a vanished source is reported, not
        // silently replaced by a different one.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        const bool ok = pa_stream_connect_record(stream_, source.c_str(), &attr, flags) >= 0
                             ? conn_.WaitUntilReady(stream_, &code)
                             : (code = MapPaError(pa_context_errno(conn_.Context())), false);
        // Set under the loop lock, which callbacks also run under. Until then a bad state is
        // reported by Open's return value alone, and afterwards through SetFailed.
        opened_ = ok;
        conn_.Unlock();
        if (!ok)
            return SetLastError(code), false;
        return SetLastError(AUDIO_OK), true;
    }

    StreamFormat Format() const override { return format_; }

    bool Start() override
    {
        // A failure is final for the session: the code is never cleared, so later calls return the
        // same error.
        if (failedCode_.load() != 0)
            return SetLastError(failedCode_.load()), false;
        if (worker_.joinable()) {
            if (delivering_.load())
                return SetLastError(AUDIO_OK), true;
            worker_.join();  // ended by its callback: start afresh
        }
        // Cleared before uncorking, because OnRead discards blocks while the flag is set.
        stop_.store(false);
        conn_.Lock();
        pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        conn_.Unlock();
        delivering_.store(true);
        worker_ = std::thread([this] {
            Run();
            delivering_.store(false);
        });
        return SetLastError(AUDIO_OK), true;
    }

    // Must not be called from onData or onFailure, since it joins the thread that runs them.
    // Blocks not yet delivered are discarded.
    void Stop() override
    {
        if (!worker_.joinable())
            return;
        {
            std::lock_guard<std::mutex> g(qLock_);
            stop_.store(true);
        }
        qCv_.notify_all();
        worker_.join();
        if (stream_ && failedCode_.load() == 0) {
            conn_.Lock();
            pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr);
            if (op)
                pa_operation_unref(op);
            conn_.Unlock();
        }
        // stop_ stays set, so a block that arrives late isn't queued and can't turn up after the
        // next Start.
        std::lock_guard<std::mutex> g(qLock_);
        queue_.clear();
    }

private:
    void SetFailed(int code, const std::string& msg)
    {
        {
            std::lock_guard<std::mutex> g(qLock_);
            // The first failure wins. A lost connection can bring down both context and stream,
            // and only the callback that comes first sets the code and message.
            if (failedCode_.load() != 0)
                return;
            failMsg_ = msg;
            failedCode_.store(code);
        }
        qCv_.notify_all();
    }

    static void OnContextState(pa_context* c, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        // Wakes Open, which may be waiting for the stream to become ready. This is needed for bad
        // states too, so that the wait can end in failure.
        p->conn_.Signal();
        if (p->opened_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            p->SetFailed(AUDIO_ERROR_DRIVER, std::string("connection to the sound server lost: ") +
                                                 pa_strerror(pa_context_errno(c)));
    }

    static void OnStreamState(pa_stream* s, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        p->conn_.Signal();
        if (p->opened_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            p->SetFailed(AUDIO_ERROR_DEVICE, "the capture device is gone");
    }

    static void OnRead(pa_stream* s, size_t, void* self)
    {
        auto* p = static_cast<PulseCapture*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0)
                return;
            // Zero bytes means nothing is buffered and nothing may be dropped. A null pointer with
            // a size is a hole in the recording, which is kept as silence so that timing holds.
            if (bytes == 0)
                break;
            {
                std::lock_guard<std::mutex> g(p->qLock_);
                if (!p->stop_.load()) {
                    std::vector<uint8_t> block(bytes, 0);  // a hole is silence
                    if (data)
                        std::memcpy(block.data(), data, bytes);
                    p->queue_.push_back(std::move(block));
                }
            }
            // Dropped even when stop_ kept the block out of the queue; otherwise the next peek
            // would return the same block again.
            pa_stream_drop(s);
        }
        p->qCv_.notify_one();
    }

    void Run()
    {
        for (;;) {
            std::vector<uint8_t> block;
            {
                std::unique_lock<std::mutex> g(qLock_);
                qCv_.wait_for(g, std::chrono::milliseconds(200),
                              [this] { return stop_.load() || failedCode_.load() != 0 || !queue_.empty(); });
                // Stopping takes priority over queued blocks, but a failure is looked at only when
                // the queue is empty, so audio captured before it is still delivered.
                if (stop_.load())
                    return;
                if (queue_.empty()) {
                    if (failedCode_.load() != 0) {
                        const std::string msg = failMsg_;
                        const int code = failedCode_.load();
                        // The callbacks run without the lock, so OnRead can keep queueing
                        // meanwhile.
                        g.unlock();
                        if (cb_.onFailure)
                            cb_.onFailure(code, msg);
                        return;
                    }
                    continue;
                }
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            // A false return from onData ends delivery without corking the stream. The thread
            // stays joinable until Start or Stop joins it.
            if (cb_.onData && !cb_.onData(block.data(), block.size())) {
                std::lock_guard<std::mutex> g(qLock_);
                stop_.store(true);
                queue_.clear();
                return;
            }
        }
    }

    StreamFormat format_;
    CaptureCallbacks cb_;
    Connection conn_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> opened_{false};
    std::thread worker_;
    std::mutex qLock_;
    std::condition_variable qCv_;
    std::deque<std::vector<uint8_t>> queue_;
    std::atomic<bool> stop_{false};
    // Tells Start whether a joinable worker is still running or has already ended by itself.
    std::atomic<bool> delivering_{false};
    std::atomic<int> failedCode_{0};
    std::string failMsg_;
};

} // namespace

Snapshot Devices() { return Monitor().Get(); }

std::vector<CaptureDeviceDesc> ListWasapiDevices()
{
    const Snapshot s = Devices();
    std::vector<CaptureDeviceDesc> list;
    for (const SinkInfo& sink : s.sinks) {
        const bool def = sink.name == s.defaultSink;
        CaptureDeviceDesc out;
        out.id = sink.name;
        out.name = sink.description;
        out.flags = DEVFLAG_ENABLED | (def ? uint32_t(DEVFLAG_DEFAULT) : 0u);
        out.rate = sink.rate;
        out.channels = sink.channels;
        list.push_back(out);
        // The loopback of an output is its monitor source, listed right after it.
        CaptureDeviceDesc loop = out;
        // A sink "out" that names no monitor gets the loopback id "out.monitor". The copy also
        // keeps the sink's default flag, and the sink's rate and channels unless a source of that
        // id is listed.
        loop.id = sink.monitor.empty() ? sink.name + ".monitor" : sink.monitor;
        loop.flags |= DEVFLAG_LOOPBACK | DEVFLAG_INPUT;
        loop.source = loop.id;
        for (const SourceInfo& src : s.sources) {
            if (src.name == loop.id) {
                loop.rate = src.rate;
                loop.channels = src.channels;
            }
        }
        list.push_back(loop);
    }
    for (const SourceInfo& src : s.sources) {
        if (src.isMonitor)
            continue;
        CaptureDeviceDesc in;
        in.id = src.name;
        in.name = src.description;
        in.flags = DEVFLAG_ENABLED | DEVFLAG_INPUT | (src.name == s.defaultSource ? uint32_t(DEVFLAG_DEFAULT) : 0u);
        in.rate = src.rate;
        in.channels = src.channels;
        in.source = src.name;
        list.push_back(in);
    }
    return list;
}

// Output entries lack DEVFLAG_INPUT and are refused; their loopback entry is the one to open. A
// description with rate 0 and channels 0 is opened as 48000 Hz stereo. The session delivers
// nothing until Start is called.
std::unique_ptr<CaptureSession> OpenCapture(const CaptureDeviceDesc& dev, CaptureCallbacks cb)
{
    if (!(dev.flags & DEVFLAG_INPUT) || dev.source.empty())
        return SetLastError(AUDIO_ERROR_NOTAVAIL), nullptr;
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
