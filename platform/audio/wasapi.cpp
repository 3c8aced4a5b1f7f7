#include "platform/audio/wasapi.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/capture_run_state.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace kelvoro::audio {

namespace {

using backend::CaptureDeviceDesc;

struct WasapiState : detail::CaptureRunState {
    int index = -1;
    CaptureDeviceDesc desc;
    std::unique_ptr<backend::CaptureSession> session;
    WasapiProc proc = nullptr;
    void* user = nullptr;
};

std::mutex g_lock;
std::map<int, std::shared_ptr<WasapiState>> g_devices;
thread_local int t_current = -1;

std::shared_ptr<WasapiState> Current()
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_devices.find(t_current);
    return it == g_devices.end() ? nullptr : it->second;
}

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

} // namespace

bool WasapiGetDeviceInfo(int device, WasapiDeviceInfo* info)
{
    const auto list = backend::Capture().ListWasapiDevices();
    if (device < 0 || size_t(device) >= list.size())
        return SetLastError(AUDIO_ERROR_DEVICE), false;
    if (info) {
        const auto& d = list[size_t(device)];
        info->name = d.name;
        info->id = d.id;
        info->flags = d.flags;
        info->mixfreq = d.rate;
        info->mixchans = d.channels;
        std::lock_guard<std::mutex> g(g_lock);
        if (g_devices.count(device))
            info->flags |= WASAPI_DEVICE_INIT;
    }
    return SetLastError(AUDIO_OK), true;
}

bool WasapiInit(int device, int freq, int chans, uint32_t flags, float buffer, float period, WasapiProc proc,
                void* user)
{
    const auto list = backend::Capture().ListWasapiDevices();
    device = ResolveDevice(device, list);
    if (device < 0 || size_t(device) >= list.size())
        return SetLastError(AUDIO_ERROR_DEVICE), false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_devices.count(device))
            return SetLastError(AUDIO_ERROR_ALREADY), false;
    }
    auto st = std::make_shared<WasapiState>();
    st->index = device;
    st->desc = list[size_t(device)];
    st->proc = proc;
    st->user = user;
    const bool input = st->desc.flags & backend::DEVFLAG_INPUT;
    if (!input && proc)
        return SetLastError(AUDIO_ERROR_NOTAVAIL), false;  // outputs are not rendered to here
    if (input) {
        WasapiState* raw = st.get();
        backend::CaptureCallbacks cb;
        cb.onData = [raw](const void* data, size_t bytes) {
            raw->bytes.fetch_add(bytes);
            if (raw->proc && raw->proc(const_cast<void*>(data), uint32_t(bytes), raw->user) == 0) {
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
    std::lock_guard<std::mutex> g(g_lock);
    if (g_devices.count(device))
        return SetLastError(AUDIO_ERROR_ALREADY), false;
    g_devices[device] = st;
    t_current = device;
    return SetLastError(AUDIO_OK), true;
}

bool WasapiSetDevice(int device)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_devices.count(device)) {
            t_current = device;
            return SetLastError(AUDIO_OK), true;
        }
    }
    // Not initialised: tell a missing device from one that exists (the list
    // is read outside the lock).
    const bool exists = device >= 0 && size_t(device) < backend::Capture().ListWasapiDevices().size();
    return SetLastError(exists ? AUDIO_ERROR_INIT : AUDIO_ERROR_DEVICE), false;
}

int WasapiGetDevice()
{
    if (!Current())
        return SetLastError(AUDIO_ERROR_INIT), -1;
    SetLastError(AUDIO_OK);
    return t_current;
}

bool WasapiGetInfo(WasapiInfo* info)
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    if (info) {
        info->freq = st->desc.rate;
        info->chans = st->desc.channels;
        info->floatSamples = true;
    }
    return SetLastError(AUDIO_OK), true;
}

bool WasapiStart()
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    if (!st->session)
        return SetLastError(AUDIO_OK), true;  // an output: nothing to run
    if (const int failure = st->FailureCode())
        return SetLastError(failure), false;
    st->started.store(true);
    if (!st->session->Start()) {
        st->started.store(false);
        return false;
    }
    return SetLastError(AUDIO_OK), true;
}

bool WasapiStop(bool reset)
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    st->started.store(false);
    if (st->session)
        st->session->Stop();
    return SetLastError(AUDIO_OK), true;
}

bool WasapiIsStarted()
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    SetLastError(AUDIO_OK);
    return st->started.load();
}

bool WasapiGetStatus(DeviceStatus* status)
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    st->FillStatus(status);
    return SetLastError(AUDIO_OK), true;
}

bool WasapiFree()
{
    std::shared_ptr<WasapiState> st;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_devices.find(t_current);
        if (it == g_devices.end())
            return SetLastError(AUDIO_ERROR_INIT), false;
        st = it->second;
        g_devices.erase(it);
    }
    st->started.store(false);
    st->session.reset();
    return SetLastError(AUDIO_OK), true;
}

} // namespace kelvoro::audio
