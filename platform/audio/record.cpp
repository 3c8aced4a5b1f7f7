#include "platform/audio/record.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/capture_run_state.h"
#include "platform/audio/detail/sample_convert.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvoro::audio {

namespace {

using backend::CaptureDeviceDesc;
using backend::CaptureSession;

struct RecordState : detail::CaptureRunState {
    int index = -1;
    CaptureDeviceDesc desc;
    std::unique_ptr<CaptureSession> session;
    std::unique_ptr<backend::S16Converter> converter;
    std::vector<int16_t> converted;
    uint32_t handle = 0;
    RecordProc proc = nullptr;
    void* user = nullptr;
};

std::mutex g_lock;
std::map<int, std::shared_ptr<RecordState>> g_devices;
std::atomic<uint32_t> g_nextHandle{1};
thread_local int t_current = -1;

std::shared_ptr<RecordState> Current()
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_devices.find(t_current);
    return it == g_devices.end() ? nullptr : it->second;
}

} // namespace

bool RecordGetDeviceInfo(int device, RecordDeviceInfo* info)
{
    const auto list = backend::Capture().ListRecordDevices();
    if (device < 0 || size_t(device) >= list.size())
        return SetLastError(AUDIO_ERROR_DEVICE), false;
    if (info) {
        info->name = list[size_t(device)].name;
        info->driver = list[size_t(device)].id;
        info->flags = list[size_t(device)].flags & (backend::DEVFLAG_ENABLED | backend::DEVFLAG_DEFAULT);
        std::lock_guard<std::mutex> g(g_lock);
        if (g_devices.count(device))
            info->flags |= backend::DEVFLAG_INIT;
    }
    return SetLastError(AUDIO_OK), true;
}

bool RecordInit(int device)
{
    if (device == -1)
        device = 0;
    const auto list = backend::Capture().ListRecordDevices();
    if (device < 0 || size_t(device) >= list.size())
        return SetLastError(AUDIO_ERROR_DEVICE), false;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_devices.count(device))
        return SetLastError(AUDIO_ERROR_ALREADY), false;
    auto st = std::make_shared<RecordState>();
    st->index = device;
    st->desc = list[size_t(device)];
    g_devices[device] = st;
    t_current = device;
    return SetLastError(AUDIO_OK), true;
}

bool RecordSetDevice(int device)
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
    const bool exists = device >= 0 && size_t(device) < backend::Capture().ListRecordDevices().size();
    return SetLastError(exists ? AUDIO_ERROR_INIT : AUDIO_ERROR_DEVICE), false;
}

int RecordGetDevice()
{
    if (!Current())
        return SetLastError(AUDIO_ERROR_INIT), -1;
    SetLastError(AUDIO_OK);
    return t_current;
}

uint32_t RecordStart(int freq, int chans, uint32_t flags, RecordProc proc, void* user)
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), 0;
    if (freq <= 0 || chans <= 0 || chans > 8 || flags != 0)
        return SetLastError(AUDIO_ERROR_FORMAT), 0;
    if (st->session)
        return SetLastError(AUDIO_ERROR_ALREADY), 0;
    st->ClearFailure();
    st->proc = proc;
    st->user = user;
    st->bytes.store(0);
    uint32_t handle = g_nextHandle.fetch_add(1);
    if (handle == 0)
        handle = g_nextHandle.fetch_add(1);
    st->handle = handle;
    RecordState* raw = st.get();
    backend::CaptureCallbacks cb;
    cb.onData = [raw](const void* data, size_t bytes) {
        const void* out = data;
        size_t outBytes = bytes;
        if (!raw->converter->PassThrough()) {
            raw->converted.clear();
            raw->converter->Convert(data, bytes, raw->converted);
            out = raw->converted.data();
            outBytes = raw->converted.size() * 2;
        }
        if (outBytes == 0)
            return true;
        raw->bytes.fetch_add(outBytes);
        if (raw->proc && !raw->proc(raw->handle, out, uint32_t(outBytes), raw->user)) {
            raw->started.store(false);
            return false;
        }
        return true;
    };
    cb.onFailure = [raw](int code, const std::string& message) {
        raw->OnFailure(DeviceFamily::Record, raw->index, code, message);
    };
    cb.onLoss = [raw](uint64_t frames, const char* reason) {
        raw->OnLoss(DeviceFamily::Record, raw->index, frames, reason);
    };
    auto session = backend::Capture().OpenRecord(st->desc, freq, chans, std::move(cb));
    if (!session)
        return 0;  // the back end set the error
    st->converter = std::make_unique<backend::S16Converter>(session->Format(), freq, chans);
    st->session = std::move(session);
    st->started.store(true);
    if (!st->session->Start()) {
        const int err = LastError();
        st->started.store(false);
        st->session.reset();
        return SetLastError(err ? err : AUDIO_ERROR_START), 0;
    }
    SetLastError(AUDIO_OK);
    return handle;
}

int RecordIsActive(uint32_t handle)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& [i, st] : g_devices) {
        if (st->handle == handle && handle != 0) {
            SetLastError(AUDIO_OK);
            return st->started.load() ? 1 : 0;
        }
    }
    return SetLastError(AUDIO_ERROR_HANDLE), 0;
}

bool RecordGetStatus(DeviceStatus* status)
{
    auto st = Current();
    if (!st)
        return SetLastError(AUDIO_ERROR_INIT), false;
    st->FillStatus(status);
    return SetLastError(AUDIO_OK), true;
}

bool RecordFree()
{
    std::shared_ptr<RecordState> st;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_devices.find(t_current);
        if (it == g_devices.end())
            return SetLastError(AUDIO_ERROR_INIT), false;
        st = it->second;
        g_devices.erase(it);
    }
    // Outside the lock: stopping waits for a callback that may be running.
    st->started.store(false);
    st->session.reset();
    return SetLastError(AUDIO_OK), true;
}

} // namespace kelvoro::audio
