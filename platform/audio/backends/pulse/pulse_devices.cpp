#include "platform/audio/backends/pulse/pulse_devices.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/pulse/pulse_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace kelvoro::audio::backend::pulse {

namespace {

// How long the very first caller waits for the first listing.
constexpr int kFirstListingWaitMs = 500;
// A connection that has not become ready by then is given up and made anew.
constexpr int kConnectTimeoutMs = 3000;
// The least time between two connections to a server that was missing.
constexpr int kRetryConnectMs = 500;

// Keeps a copy of the server's sinks and sources, renewed by a subscription.
// Readers take the copy under a shared lock and never talk to the server.
class DeviceMonitor {
public:
    // Any thread.
    Snapshot Get()
    {
        // The first caller, and the first after a new connection was started
        // (the server came back), waits briefly for its listing: otherwise
        // they would be told of the empty list of the missing server.
        const bool fresh = Connect();
        if (!waited_.exchange(true) || fresh) {
            std::unique_lock<std::mutex> rl(readyLock_);
            readyCv_.wait_for(rl, std::chrono::milliseconds(kFirstListingWaitMs),
                              [this] { return listed_.load() || lost_.load(); });
        }
        std::shared_lock<std::shared_mutex> guard(snapLock_);
        return snap_;
    }

private:
    // Starts a connection when there is none that works or is still under
    // way; returns at once, true when it started one whose listing is still
    // to come.
    bool Connect()
    {
        std::unique_lock<std::mutex> guard(connLock_);
        const auto now = Clock::now();
        const bool stuck = !ready_.load() && now - lastTry_ > std::chrono::milliseconds(kConnectTimeoutMs);
        if (conn_ && !lost_.load() && !stuck)
            return false;
        // A missing server is asked again at most twice a second: often
        // enough that a caller retrying once a second (the recorder does)
        // always asks it anew, instead of reading the empty list of the last
        // try when its retry comes a moment short of a second after it.
        if (tried_ && now - lastTry_ < std::chrono::milliseconds(kRetryConnectMs))
            return false;
        tried_ = true;
        lastTry_ = now;
        conn_.reset(); // its loop's thread ends here, before the new one starts
        lost_.store(false);
        ready_.store(false);
        {
            std::lock_guard<std::mutex> rl(readyLock_);
            listed_.store(false);
        }
        auto conn = std::make_unique<Connection>();
        int code = 0;
        std::string msg;
        if (!conn->StartOpen("Kelvoro device list", &DeviceMonitor::OnState, this, &code, &msg)) {
            lost_.store(true);
            Publish(Snapshot{});
            return false;
        }
        conn_ = std::move(conn);
        return true;
    }

    // The loop's thread from here on.
    static void OnState(pa_context* c, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            m->ready_.store(true);
            pa_context_set_subscribe_callback(c, &DeviceMonitor::OnEvent, m);
            pa_operation* op = pa_context_subscribe(
                c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            if (op)
                pa_operation_unref(op);
            m->pending_ = 0;
            m->Refresh(c);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            m->lost_.store(true);
            m->Publish(Snapshot{});
        }
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<DeviceMonitor*>(self)->Refresh(c);
    }

    void Refresh(pa_context* c)
    {
        if (pending_) {
            again_ = true;  // a listing is running; list once more after it
            return;
        }
        pending_ = 3;
        again_ = false;
        building_ = Snapshot{};
        building_.connected = true;
        pa_operation* ops[3] = {pa_context_get_server_info(c, &DeviceMonitor::OnServer, this),
                                pa_context_get_sink_info_list(c, &DeviceMonitor::OnSink, this),
                                pa_context_get_source_info_list(c, &DeviceMonitor::OnSource, this)};
        for (pa_operation* op : ops) {
            if (op)
                pa_operation_unref(op);
            else
                --pending_;
        }
        if (pending_ == 0)
            Publish(Snapshot{});
    }

    void PartDone(pa_context* c)
    {
        if (--pending_ > 0)
            return;
        Publish(building_);
        if (again_)
            Refresh(c);
    }

    static void OnServer(pa_context* c, const pa_server_info* i, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        if (i) {
            m->building_.defaultSink = i->default_sink_name ? i->default_sink_name : "";
            m->building_.defaultSource = i->default_source_name ? i->default_source_name : "";
        }
        m->PartDone(c);
    }

    static void OnSink(pa_context* c, const pa_sink_info* i, int eol, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        if (eol) {
            m->PartDone(c);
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

    static void OnSource(pa_context* c, const pa_source_info* i, int eol, void* self)
    {
        auto* m = static_cast<DeviceMonitor*>(self);
        if (eol) {
            m->PartDone(c);
            return;
        }
        SourceInfo s;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : s.name;
        s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
        s.rate = int(i->sample_spec.rate);
        s.channels = int(i->sample_spec.channels);
        m->building_.sources.push_back(std::move(s));
    }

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
    std::unique_ptr<Connection> conn_; // guarded by connLock_
    bool tried_ = false;               // guarded by connLock_
    Clock::time_point lastTry_;        // guarded by connLock_
    std::atomic<bool> lost_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> waited_{false};

    // Used on the loop's thread only.
    int pending_ = 0;
    bool again_ = false;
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

} // namespace kelvoro::audio::backend::pulse
