#include "platform/audio/backends/jack/jack_backend.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture_transport.h"

#include <jack/jack.h>

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoro::audio::backend::jack {

namespace {

void QuietMessage(const char*) {}

void InstallQuietHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&QuietMessage);
        jack_set_info_function(&QuietMessage);
    });
}

std::string DefaultServerName()
{
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

// A server listens on "<dir>/jack_<server>_<uid>_0"; a socket left behind by
// a killed server refuses connections.
bool ServerAnswers(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::vector<std::string> RunningServers()
{
    const char* dirEnv = std::getenv("JACK_SOCKET_DIR");
    const std::string dir = dirEnv && *dirEnv ? dirEnv : "/dev/shm";
    const std::string suffix = "_" + std::to_string(getuid()) + "_0";
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        const std::string f = e->d_name;
        if (f.size() <= 5 + suffix.size() || f.compare(0, 5, "jack_") != 0 ||
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string server = f.substr(5, f.size() - 5 - suffix.size());
        if (!server.empty() && ServerAnswers(dir + "/" + f))
            names.push_back(server);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string def = DefaultServerName();
    auto it = std::find(names.begin(), names.end(), def);
    if (it != names.end())
        std::rotate(names.begin(), it, it + 1);
    return names;
}

// Whether a thread of this process waits, with nothing to read, in a read
// from a socket: its system call is read (0) or recvfrom (45) and the
// descriptor it reads has no byte waiting. True too when the thread is gone.
bool IdleInRead(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (!f)
        return true;
    long nr = -1;
    std::string fdArg;
    if (!(f >> nr >> fdArg) || (nr != 0 && nr != 45))
        return false;
    const int fd = int(std::strtol(fdArg.c_str(), nullptr, 0));
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

class JackDriver;

// One capture: our input ports, each connected from one chosen output port.
// The real-time callback interleaves the ports into the transport's ring;
// the transport's thread hands float blocks to the callbacks.
class JackSession final : public CaptureSession {
public:
    static constexpr size_t kScratchFrames = 1024;

    JackSession(JackDriver* driver, StreamFormat fmt, CaptureCallbacks cb)
        : driver_(driver),
          format_(fmt),
          transport_(CaptureTransport::OptionsFor(fmt, "JackDelivery"), std::move(cb)),
          scratch_(kScratchFrames * size_t(fmt.channels))
    {
    }
    ~JackSession() override;

    // Any thread.
    StreamFormat Format() const override { return format_; }
    // Any thread but the session's own.
    bool Start() override;
    // Any thread.
    void Stop() override;

    // Real-time: no locks, no allocation; the transport's wake-up is the one
    // system call. `frameTime` is the cycle's first frame on the server's
    // clock: a jump in it means cycles were skipped.
    void Capture(jack_nframes_t nframes, jack_nframes_t frameTime)
    {
        if (haveTime_) {
            const jack_nframes_t skipped = frameTime - nextTime_;
            if (skipped != 0 && skipped < (1u << 31))
                transport_.CountDeviceLoss(DeviceLoss::Xrun, skipped);
        }
        haveTime_ = true;
        nextTime_ = frameTime + nframes;
        const size_t ch = ports_.size();
        float* bufs[16];
        for (size_t c = 0; c < ch && c < 16; ++c)
            bufs[c] = static_cast<float*>(jack_port_get_buffer(ports_[c], nframes));
        size_t done = 0;
        while (done < nframes) {
            const size_t n = std::min<size_t>(nframes - done, kScratchFrames);
            float* out = scratch_.data();
            for (size_t f = 0; f < n; ++f)
                for (size_t c = 0; c < ch; ++c)
                    *out++ = bufs[c][done + f];
            transport_.Write(scratch_.data(), n);
            done += n;
        }
    }

    // JACK's shutdown notice: async-signal-safe.
    void ServerGone() { transport_.FailFromSignal(AUDIO_ERROR_DRIVER, "the JACK server has gone away"); }
    // JACK's notification thread.
    void SourceGone() { transport_.Fail(AUDIO_ERROR_DEVICE, "an input channel is gone"); }

    std::vector<jack_port_t*> ports_;    // ours, one per channel
    std::vector<jack_port_t*> sources_;  // the ports we read from
    std::vector<std::string> sourceNames_;
    // The real-time callback's own: where the next cycle should start.
    bool haveTime_ = false;
    jack_nframes_t nextTime_ = 0;

private:
    JackDriver* driver_;
    StreamFormat format_;
    CaptureTransport transport_;
    std::vector<float> scratch_;
};

// One JACK client on one server: the ASIO-style device.
class JackDriver final : public AsioDriver {
public:
    // Any thread (the one opening the device).
    explicit JackDriver(jack_client_t* client, std::string server) : client_(client), server_(std::move(server))
    {
        rate_.store(jack_get_sample_rate(client_));
        jack_set_thread_init_callback(client_, &JackDriver::OnThreadStart, this);
        jack_set_process_callback(client_, &JackDriver::OnProcess, this);
        jack_on_info_shutdown(client_, &JackDriver::OnShutdown, this);
        jack_set_port_registration_callback(client_, &JackDriver::OnPortRegistration, this);
    }

    // Any thread but a session's; the sessions are gone by then.
    ~JackDriver() override
    {
        if (alive_.load())
            jack_deactivate(client_);
        WaitUntilNotificationsRest();
        jack_client_close(client_);
    }

    // The thread that opened the device, once.
    bool Activate()
    {
        watchStarts_.store(true);
        const bool ok = jack_activate(client_) == 0;
        watchStarts_.store(false);
        if (!ok)
            return false;
        // Activating started the real-time thread and told the notification
        // thread, and each ran the start callback.
        const pthread_t realTime = jack_client_thread_id(client_);
        std::lock_guard<std::mutex> g(lock_);
        for (const StartedThread& t : started_)
            if (!pthread_equal(t.thread, realTime))
                notifyTid_ = t.tid;
        return true;
    }

    // Any thread.
    double Rate() override
    {
        if (alive_.load())
            rate_.store(jack_get_sample_rate(client_));
        return double(rate_.load());
    }

    // Any thread.
    std::vector<std::string> InputChannels() override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (dirty_.exchange(false) && alive_.load()) {
            channels_.clear();
            const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            std::vector<std::string> physical, others;
            for (const char** p = ports; p && *p; ++p) {
                jack_port_t* port = jack_port_by_name(client_, *p);
                if (port && jack_port_is_mine(client_, port))
                    continue;
                ((port && (jack_port_flags(port) & JackPortIsPhysical)) ? physical : others).push_back(*p);
            }
            if (ports)
                jack_free(ports);
            channels_ = physical;
            channels_.insert(channels_.end(), others.begin(), others.end());
        }
        return channels_;
    }

    // Any thread.
    bool Alive() override { return alive_.load(); }

    // Any thread.
    std::unique_ptr<CaptureSession> OpenCapture(const std::vector<int>& channels, CaptureCallbacks cb) override
    {
        if (!alive_.load())
            return Fail(AUDIO_ERROR_DRIVER, nullptr);
        if (channels.empty() || channels.size() > 16)
            return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
        const std::vector<std::string> names = InputChannels();
        StreamFormat fmt;
        fmt.rate = int(Rate());
        fmt.channels = int(channels.size());
        fmt.type = SampleType::Float32;
        auto s = std::make_unique<JackSession>(this, fmt, std::move(cb));
        const unsigned serial = ++portSerial_;
        for (size_t i = 0; i < channels.size(); ++i) {
            const int ch = channels[i];
            if (ch < 0 || size_t(ch) >= names.size()) {
                ReleasePorts(*s);
                return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
            }
            jack_port_t* port = TakePort("in" + std::to_string(serial) + "_" + std::to_string(i + 1));
            if (port)
                s->ports_.push_back(port);
            jack_port_t* src = jack_port_by_name(client_, names[size_t(ch)].c_str());
            if (!port || !src) {
                ReleasePorts(*s);
                return Fail(port ? AUDIO_ERROR_ILLPARAM : AUDIO_ERROR_MEM, nullptr);
            }
            s->sources_.push_back(src);
            s->sourceNames_.push_back(names[size_t(ch)]);
            const int rc = jack_connect(client_, names[size_t(ch)].c_str(), jack_port_name(port));
            if (rc != 0 && rc != EEXIST) {
                ReleasePorts(*s);
                return Fail(AUDIO_ERROR_DRIVER, nullptr);
            }
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            sessions_.push_back(s.get());
        }
        SetLastError(AUDIO_OK);
        return s;
    }

    // Any thread. An input port of ours for a new session: one a closed
    // session left, or a new one by this name.
    //
    // Ports are never unregistered while the client lives: libjack walks
    // its list of the client's ports on its notification thread (to work
    // out latencies whenever the server's graph changes, as when a source
    // goes away) without a lock against the calls that change that list, so
    // unregistering a port while the server reports a change could make
    // libjack read a freed entry and crash the program. Closing the client
    // stops that thread first, then lets go of every port.
    jack_port_t* TakePort(const std::string& name)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!freePorts_.empty()) {
                jack_port_t* port = freePorts_.back();
                freePorts_.pop_back();
                return port;
            }
        }
        return jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // Any thread. Disconnects a session's ports and keeps them for the next.
    void ReleasePorts(JackSession& s)
    {
        if (alive_.load())
            for (jack_port_t* p : s.ports_)
                jack_port_disconnect(client_, p);
        std::lock_guard<std::mutex> g(lock_);
        freePorts_.insert(freePorts_.end(), s.ports_.begin(), s.ports_.end());
        s.ports_.clear();
    }

    // Any thread. Makes s the session the real-time callback feeds.
    void Attach(JackSession* s)
    {
        s->haveTime_ = false;
        active_.store(s, std::memory_order_seq_cst);
        if (!alive_.load())
            s->ServerGone();
    }

    // Any thread. Returns only when neither the real-time callback nor the
    // shutdown notice can still be using s.
    void Detach(JackSession* s)
    {
        JackSession* expected = s;
        active_.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
        while (inCallbacks_.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }

    // Any thread. s is going away.
    void Forget(JackSession* s)
    {
        Detach(s);
        {
            std::lock_guard<std::mutex> g(lock_);
            sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
        }
        // Outside the lock: the server tells our notification thread about it.
        ReleasePorts(*s);
    }

private:
    // Real-time: no locks, no allocation, no system calls but the
    // transport's wake-up.
    static int OnProcess(jack_nframes_t nframes, void* self)
    {
        auto* d = static_cast<JackDriver*>(self);
        d->inCallbacks_.fetch_add(1, std::memory_order_seq_cst);
        if (JackSession* s = d->active_.load(std::memory_order_seq_cst))
            s->Capture(nframes, jack_last_frame_time(d->client_));
        d->inCallbacks_.fetch_sub(1, std::memory_order_seq_cst);
        return 0;
    }

    // Each thread libjack runs our callbacks on (the real-time process thread
    // and its notification thread), once at its start: named, so that they
    // show in thread lists and CPU figures, and noted while activating.
    static void OnThreadStart(void* self)
    {
        pthread_setname_np(pthread_self(), "JackClient");
        auto* d = static_cast<JackDriver*>(self);
        if (d->watchStarts_.load()) {
            std::lock_guard<std::mutex> g(d->lock_);
            d->started_.push_back({pthread_self(), pid_t(gettid())});
        }
    }

    // Closing a client ends its notification thread with an asynchronous
    // pthread_cancel: the thread stops at whatever instruction it is on. Caught
    // while it handles a notice (another client came or went, the server
    // ended), it leaves a lock taken for good, libjack's own or the C
    // library's (strerror's message catalogue), and the next user of that
    // lock, our own closing or the next opening, waits forever. So the close
    // waits until the thread rests: ended, or waiting in its read with nothing
    // to read. Waits at most 2 s, then closes as before.
    void WaitUntilNotificationsRest()
    {
        if (notifyTid_ <= 0)
            return;
        for (int i = 0; i < 2000 && !IdleInRead(notifyTid_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Written as a signal handler, as JACK asks: atomics and sem_post only.
    // It comes on a thread of libjack's while the server goes away, which
    // can be while a session is being closed: counted like the real-time
    // callback, so that the closing waits until it no longer uses the session.
    static void OnShutdown(jack_status_t, const char*, void* self)
    {
        auto* d = static_cast<JackDriver*>(self);
        d->alive_.store(false);
        d->inCallbacks_.fetch_add(1, std::memory_order_seq_cst);
        if (JackSession* s = d->active_.load(std::memory_order_seq_cst))
            s->ServerGone();
        d->inCallbacks_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // JACK's notification thread (not real-time).
    static void OnPortRegistration(jack_port_id_t id, int registered, void* self)
    {
        auto* d = static_cast<JackDriver*>(self);
        d->dirty_.store(true);
        if (registered)
            return;
        jack_port_t* port = jack_port_by_id(d->client_, id);
        std::lock_guard<std::mutex> g(d->lock_);
        for (JackSession* s : d->sessions_)
            for (jack_port_t* src : s->sources_)
                if (src == port)
                    s->SourceGone();
    }

    jack_client_t* client_;
    std::string server_;
    std::atomic<jack_nframes_t> rate_{0};
    std::atomic<bool> alive_{true};
    std::atomic<bool> dirty_{true};
    std::atomic<JackSession*> active_{nullptr};
    // The real-time callbacks and shutdown notices running now.
    std::atomic<int> inCallbacks_{0};
    std::atomic<unsigned> portSerial_{0};
    std::mutex lock_;
    std::vector<std::string> channels_;
    std::vector<JackSession*> sessions_;
    std::vector<jack_port_t*> freePorts_; // ours, disconnected, for the next session
    // The threads that started while activating (guarded by lock_), and
    // among them the notification thread; 0 when it was not found.
    struct StartedThread {
        pthread_t thread;
        pid_t tid;
    };
    std::atomic<bool> watchStarts_{false};
    std::vector<StartedThread> started_;
    pid_t notifyTid_ = 0;

    friend class JackSession;
};

JackSession::~JackSession()
{
    Stop();
    driver_->Forget(this);
}

bool JackSession::Start()
{
    if (const int code = transport_.FailureCode())
        return Fail(code, false);
    if (!driver_->Alive())
        return Fail(AUDIO_ERROR_DRIVER, false);
    if (!transport_.Start())
        return false;
    driver_->Attach(this);
    SetLastError(AUDIO_OK);
    return true;
}

void JackSession::Stop()
{
    driver_->Detach(this);
    transport_.Stop();
}

} // namespace

std::vector<CaptureDeviceDesc> ListDevices()
{
    static std::mutex lock;
    static std::vector<std::string> servers;
    static std::chrono::steady_clock::time_point when;
    static bool have = false;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> g(lock);
        const auto now = std::chrono::steady_clock::now();
        if (!have || now - when > std::chrono::milliseconds(500)) {
            servers = RunningServers();
            when = now;
            have = true;
        }
        names = servers;
    }
    std::vector<CaptureDeviceDesc> list;
    const std::string def = DefaultServerName();
    for (const std::string& s : names) {
        CaptureDeviceDesc d;
        d.id = "jack:" + s;
        d.name = "JACK (" + s + ")";
        d.flags = DEVFLAG_ENABLED | (s == def ? uint32_t(DEVFLAG_DEFAULT) : 0u);
        d.source = s;
        list.push_back(std::move(d));
    }
    return list;
}

std::unique_ptr<AsioDriver> Open(const CaptureDeviceDesc& dev)
{
    InstallQuietHandlers();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "kelvoro", jack_options_t(JackNoStartServer | JackServerName), &status, dev.source.c_str());
    if (!client)
        return Fail(AUDIO_ERROR_DRIVER, nullptr);
    auto driver = std::make_unique<JackDriver>(client, dev.source);
    if (!driver->Activate())
        return Fail(AUDIO_ERROR_DRIVER, nullptr);
    SetLastError(AUDIO_OK);
    return driver;
}

} // namespace kelvoro::audio::backend::jack
