#include "platform/audio/wasapi.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/capture_run_state.h"
#include "platform/audio/detail/device_table.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvoro::audio {

namespace {

using backend::CaptureDeviceDesc;

// One user of a device: its callback, whether it wants the audio now, and
// how many of its WasapiInit calls are not yet given back.
struct User {
    std::atomic<WasapiProc> proc{nullptr};
    std::atomic<void*> user{nullptr};
    std::atomic<bool> started{false};
    std::atomic<bool> inUse{false};
    int refs = 0; // guarded by the table's lock
};

constexpr size_t kMaxUsers = 8;

struct WasapiState : detail::CaptureRunState {
    int index = -1;
    CaptureDeviceDesc desc;
    std::unique_ptr<backend::CaptureSession> session;
    uint32_t bufferBytes = 0;
    std::array<User, kMaxUsers> users;
    // Deliveries in progress: odd while the delivery thread calls the users,
    // so a user that leaves waits until its callback can no longer run.
    std::atomic<uint64_t> delivery{0};
    std::atomic<std::thread::id> deliveryThread{};

    User* Find(void* user)
    {
        for (User& u : users)
            if (u.inUse.load() && u.user.load() == user)
                return &u;
        return nullptr;
    }
    bool AnyStarted() const
    {
        for (const User& u : users)
            if (u.inUse.load() && u.started.load())
                return true;
        return false;
    }
    // Any thread but the delivery thread: returns once no delivery that may
    // have seen a user's old state is running.
    void WaitForDelivery()
    {
        if (deliveryThread.load() == std::this_thread::get_id())
            return;
        const uint64_t seen = delivery.load();
        if (seen % 2 == 0)
            return;
        while (delivery.load() == seen)
            std::this_thread::yield();
    }
};

detail::DeviceTable<WasapiState> g_table;

std::shared_ptr<WasapiState> Current() { return g_table.Current(); }

// The calling thread's user on the current device, null when it has none.
User* CurrentUser(WasapiState& st) { return st.Find(g_table.CurrentUser()); }

int ResolveDevice(int device, const std::vector<CaptureDeviceDesc>& list)
{
    if (device >= 0)
        return device;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t f = list[i].flags;
        if (!(f & backend::DEVFLAG_DEFAULT))
            continue;
        if (device == WASAPI_DEFAULT_OUTPUT && !(f & backend::DEVFLAG_INPUT))
            return int(i);
        if (device == WASAPI_DEFAULT_INPUT && (f & backend::DEVFLAG_INPUT) && !(f & backend::DEVFLAG_LOOPBACK))
            return int(i);
    }
    return -1;
}

// With the table's lock held: a user joins (or comes again).
bool Join(WasapiState& st, WasapiProc proc, void* user)
{
    if (User* u = st.Find(user)) {
        ++u->refs;
        return true;
    }
    for (User& u : st.users) {
        if (!u.inUse.load()) {
            u.proc.store(proc);
            u.user.store(user);
            u.started.store(false);
            u.refs = 1;
            u.inUse.store(true);
            return true;
        }
    }
    return false;
}

} // namespace

bool WasapiGetDeviceInfo(int device, WasapiDeviceInfo* info)
{
    const auto list = backend::Capture().ListWasapiDevices();
    if (device < 0 || size_t(device) >= list.size())
        return Fail(AUDIO_ERROR_DEVICE, false);
    if (info) {
        const auto& d = list[size_t(device)];
        info->name = d.name;
        info->id = d.id;
        info->flags = d.flags;
        info->mixfreq = d.rate;
        info->mixchans = d.channels;
        if (g_table.IsInitialised(device))
            info->flags |= WASAPI_DEVICE_INIT;
    }
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiInit(int device, int freq, int chans, uint32_t flags, float buffer, float period, WasapiProc proc,
                void* user)
{
    const auto list = backend::Capture().ListWasapiDevices();
    device = ResolveDevice(device, list);
    if (device < 0 || size_t(device) >= list.size())
        return Fail(AUDIO_ERROR_DEVICE, false);
    if (!(buffer >= 0.0f) || !std::isfinite(buffer))
        return Fail(AUDIO_ERROR_ILLPARAM, false);
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (auto shared = g_table.Find(device)) {
            // Initialised already: the caller becomes another user of it.
            if (!(shared->desc.flags & backend::DEVFLAG_INPUT) && proc)
                return Fail(AUDIO_ERROR_NOTAVAIL, false);
            if (!Join(*shared, proc, user))
                return Fail(AUDIO_ERROR_BUSY, false);
            g_table.Select(device, user);
            return Fail(AUDIO_ERROR_ALREADY, false);
        }
    }
    auto st = std::make_shared<WasapiState>();
    st->index = device;
    st->desc = list[size_t(device)];
    const bool input = st->desc.flags & backend::DEVFLAG_INPUT;
    if (!input && proc)
        return Fail(AUDIO_ERROR_NOTAVAIL, false);  // outputs are not rendered to here
    if (input) {
        WasapiState* raw = st.get();
        backend::CaptureCallbacks cb;
        cb.onData = [raw](const void* data, size_t bytes) {
            raw->bytes.fetch_add(bytes);
            raw->deliveryThread.store(std::this_thread::get_id());
            raw->delivery.fetch_add(1);
            for (User& u : raw->users) {
                if (!u.inUse.load(std::memory_order_acquire) || !u.started.load(std::memory_order_acquire))
                    continue;
                const WasapiProc proc = u.proc.load();
                if (proc && proc(const_cast<void*>(data), uint32_t(bytes), u.user.load()) == 0)
                    u.started.store(false); // this user is done; the others go on
            }
            raw->delivery.fetch_add(1);
            if (!raw->AnyStarted()) {
                raw->started.store(false);
                return false;
            }
            return true;
        };
        cb.onFailure = [raw](int code, const std::string& message) {
            raw->OnFailure(DeviceFamily::Wasapi, raw->index, code, message);
        };
        cb.onLoss = [raw](uint64_t frames, const char* reason) {
            raw->OnLoss(DeviceFamily::Wasapi, raw->index, frames, reason);
        };
        st->session = backend::Capture().OpenWasapi(st->desc, std::move(cb));
        if (!st->session)
            return false;  // the back end set the error
        // The capture's real format is the mix format from now on.
        st->desc.rate = st->session->Format().rate;
        st->desc.channels = st->session->Format().channels;
    }
    const uint64_t frameBytes = uint64_t(std::max(st->desc.channels, 1)) * 4;
    st->bufferBytes = uint32_t(std::min<double>(std::floor(double(buffer) * st->desc.rate), 1 << 24) * frameBytes);
    std::lock_guard<std::mutex> g(g_table.Mutex());
    if (g_table.Contains(device))
        return Fail(AUDIO_ERROR_ALREADY, false);
    Join(*st, proc, user);
    g_table.Insert(device, st);
    g_table.Select(device, user);
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiSetDevice(int device, void* user)
{
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (g_table.Contains(device)) {
            g_table.Select(device, user);
            SetLastError(AUDIO_OK);
            return true;
        }
    }
    // Not initialised: tell a missing device from one that exists (the list
    // is read outside the lock).
    const bool exists = device >= 0 && size_t(device) < backend::Capture().ListWasapiDevices().size();
    return Fail(exists ? AUDIO_ERROR_INIT : AUDIO_ERROR_DEVICE, false);
}

int WasapiGetDevice()
{
    if (!Current())
        return Fail(AUDIO_ERROR_INIT, -1);
    SetLastError(AUDIO_OK);
    return g_table.CurrentDevice();
}

bool WasapiGetInfo(WasapiInfo* info)
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    if (info) {
        info->freq = st->desc.rate;
        info->chans = st->desc.channels;
        info->floatSamples = true;
        info->buflen = st->bufferBytes;
    }
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiStart()
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    if (!st->session) {
        SetLastError(AUDIO_OK);
        return true;  // an output: nothing to run
    }
    if (const int failure = st->FailureCode())
        return Fail(failure, false);
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        User* u = CurrentUser(*st);
        if (!u)
            return Fail(AUDIO_ERROR_INIT, false);
        u->started.store(true);
    }
    st->started.store(true);
    if (!st->session->Start()) {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (User* u = CurrentUser(*st))
            u->started.store(false);
        st->started.store(st->AnyStarted());
        return false;
    }
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiStop(bool reset)
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    User* u = nullptr;
    bool others = false;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        u = CurrentUser(*st);
        for (const User& other : st->users)
            others = others || (&other != u && other.inUse.load() && other.started.load());
    }
    if (!others) {
        // The last user: what was captured is handed on, then the capture stops.
        st->started.store(false);
        if (st->session)
            st->session->Stop();
    }
    // The capture goes on for the others; this user's callback ends here.
    if (u)
        u->started.store(false);
    st->WaitForDelivery();
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiIsStarted()
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    SetLastError(AUDIO_OK);
    std::lock_guard<std::mutex> g(g_table.Mutex());
    const User* u = CurrentUser(*st);
    return st->started.load() && (!st->session || (u && u->started.load()));
}

bool WasapiGetStatus(DeviceStatus* status)
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    st->FillStatus(status);
    SetLastError(AUDIO_OK);
    return true;
}

bool WasapiFree()
{
    std::shared_ptr<WasapiState> st;
    User* u = nullptr;
    bool last = true;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        st = g_table.Find(g_table.CurrentDevice());
        if (!st)
            return Fail(AUDIO_ERROR_INIT, false);
        u = CurrentUser(*st);
        if (!u)
            return Fail(AUDIO_ERROR_INIT, false);
        if (--u->refs > 0) {
            SetLastError(AUDIO_OK);
            return true;
        }
        for (const User& other : st->users)
            last = last && (&other == u || !other.inUse.load());
        if (last) {
            g_table.Erase(g_table.CurrentDevice());
            st->started.store(false);
        }
    }
    if (last) {
        // Outside the lock: closing hands on what was captured, then waits
        // for a callback that may be running.
        st->session.reset();
        u->started.store(false);
        u->inUse.store(false);
        SetLastError(AUDIO_OK);
        return true;
    }
    // The others go on; this user's callback is not called once this returns.
    u->started.store(false);
    st->WaitForDelivery();
    bool anyStarted;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        u->inUse.store(false);
        anyStarted = st->AnyStarted();
    }
    if (!anyStarted && st->session) {
        st->started.store(false);
        st->session->Stop();
    }
    SetLastError(AUDIO_OK);
    return true;
}

} // namespace kelvoro::audio
