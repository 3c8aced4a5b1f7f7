/*
 * Records from capture devices that several users can share. RecordInit puts a counted device
 * state into g_table, RecordStart adds a Recording with its own capture session, and the session's
 * callbacks convert each block and hand it to the user's function. The table's mutex guards the
 * counts and the lists of recordings, while a lock in the channel guards its pointer back to the
 * recording. A recording that stops stays listed, so its status can still be read, until
 * RecordFree takes it out and destroys it outside the table's mutex.
 */
#include "platform/audio/record.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/capture_run_state.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/device_table.h"
#include "platform/audio/detail/sample_convert.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvoro::audio {

namespace {

using backend::CaptureDeviceDesc;
using backend::CaptureSession;

struct Recording;

// What the handle of a recording names: a channel of the recording's format
// (so byte and time conversions work on it) that ChannelStop stops.
class RecordChannel final : public Channel {
public:
    // STREAM_DECODE is added whatever the caller asked, so ChannelPlay refuses the handle with
    // AUDIO_ERROR_DECODE.
    RecordChannel(int freq, int chans, uint32_t flags) : Channel(freq, chans, flags | STREAM_DECODE, CTYPE_STREAM) {}
    // Pull thread: nothing to pull, the audio goes to the recording's callback.
    int64_t Read(float*, int64_t) override { return ended.load() ? -1 : 0; }
    // Any thread.
    void OnStop() override;

    std::mutex lock;
    // A plain pointer, because the recording already owns the channel through a shared_ptr and
    // owning both ways would keep the two alive for good.
    Recording* recording = nullptr; // guarded by lock; null once the recording is gone
};

// One RecordStart: its own capture session and callback.
struct Recording : detail::CaptureRunState {
    int device = -1;
    void* user = nullptr;
    RecordProc proc = nullptr;
    bool wantFloat = false;
    std::shared_ptr<RecordChannel> channel;
    std::unique_ptr<CaptureSession> session;
    std::unique_ptr<backend::S16Converter> converter;
    std::vector<int16_t> converted;     // delivery thread only
    std::vector<float> convertedFloat;  // delivery thread only

    void Stop()
    {
        started.store(false);
        channel->ended.store(true);
        // The session may still be null here, since the handle is registered before the session is
        // opened.
        if (session)
            session->Stop();
    }
    ~Recording()
    {
        {
            // Waits for an OnStop in progress and makes a later one do nothing, so no stop reaches
            // a recording that is being destroyed.
            std::lock_guard<std::mutex> g(channel->lock);
            channel->recording = nullptr;
        }
        HandleTable::Instance().Remove(channel->handle());
        started.store(false);
        // Must be done here by hand: members are destroyed in reverse order, so the converter and
        // the buffers a running callback uses would otherwise go before the session.
        session.reset(); // waits for a callback that may be running
    }
};

void RecordChannel::OnStop()
{
    // Held throughout Stop, which keeps the recording's destructor waiting until Stop has
    // returned.
    std::lock_guard<std::mutex> g(lock);
    if (recording)
        recording->Stop();
}

// An initialised device: how often it was initialised (each RecordFree
// gives one back) and the recordings on it.
struct RecordState {
    int index = -1;
    // Taken from the list at RecordInit; RecordStart opens this entry without listing the devices
    // again.
    CaptureDeviceDesc desc;
    int refs = 0;                                       // guarded by the table's lock
    std::vector<std::shared_ptr<Recording>> recordings; // guarded by the table's lock
};

detail::DeviceTable<RecordState> g_table;

std::shared_ptr<RecordState> Current() { return g_table.Current(); }

// The recording the calling thread's user started last on the current device.
std::shared_ptr<Recording> CurrentRecording(const RecordState& st)
{
    // New recordings are appended, so walking backwards finds the user's latest first, also when
    // older stopped ones are still listed. The caller holds the table's mutex.
    for (auto it = st.recordings.rbegin(); it != st.recordings.rend(); ++it)
        if ((*it)->user == g_table.CurrentUser())
            return *it;
    // A user without a recording gets the latest of any user; an empty list gives null.
    return st.recordings.empty() ? nullptr : st.recordings.back();
}

} // namespace

bool RecordGetDeviceInfo(int device, RecordDeviceInfo* info)
{
    const auto list = backend::Capture().ListRecordDevices();
    if (device < 0 || size_t(device) >= list.size())
        return Fail(AUDIO_ERROR_DEVICE, false);
    if (info) {
        info->name = list[size_t(device)].name;
        info->driver = list[size_t(device)].id;
        // The initialised bit comes from this layer's own table below, not from the back end.
        info->flags = list[size_t(device)].flags & (backend::DEVFLAG_ENABLED | backend::DEVFLAG_DEFAULT);
        if (g_table.IsInitialised(device))
            info->flags |= backend::DEVFLAG_INIT;
    }
    SetLastError(AUDIO_OK);
    return true;
}

bool RecordInit(int device)
{
    if (device == -1)
        device = 0;
    const auto list = backend::Capture().ListRecordDevices();
    if (device < 0 || size_t(device) >= list.size())
        return Fail(AUDIO_ERROR_DEVICE, false);
    std::lock_guard<std::mutex> g(g_table.Mutex());
    // Selected before the lookup, so the device becomes current for the thread in the
    // AUDIO_ERROR_ALREADY case too.
    g_table.Select(device);
    if (auto shared = g_table.Find(device)) {
        // Another user of the same device: it shares it.
        ++shared->refs;
        // Returns false although the count went up: this caller owes a RecordFree as well.
        return Fail(AUDIO_ERROR_ALREADY, false);
    }
    auto st = std::make_shared<RecordState>();
    st->index = device;
    st->desc = list[size_t(device)];
    st->refs = 1;
    g_table.Insert(device, st);
    SetLastError(AUDIO_OK);
    return true;
}

bool RecordSetDevice(int device, void* user)
{
    {
        // One lock covers the check and the selection, so the device cannot be freed between them.
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (g_table.Contains(device)) {
            g_table.Select(device, user);
            SetLastError(AUDIO_OK);
            return true;
        }
    }
    // Not initialised: tell a missing device from one that exists (the list
    // is read outside the lock).
    const bool exists = device >= 0 && size_t(device) < backend::Capture().ListRecordDevices().size();
    return Fail(exists ? AUDIO_ERROR_INIT : AUDIO_ERROR_DEVICE, false);
}

int RecordGetDevice()
{
    if (!Current())
        return Fail(AUDIO_ERROR_INIT, -1);
    SetLastError(AUDIO_OK);
    return g_table.CurrentDevice();
}

uint32_t RecordStart(int freq, int chans, uint32_t flags, RecordProc proc, void* user)
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, 0);
    if (freq <= 0 || chans <= 0 || chans > 8 || (flags & ~SAMPLE_FLOAT) != 0)
        return Fail(AUDIO_ERROR_FORMAT, 0);
    // Done before the duplicate check, so a start refused with AUDIO_ERROR_ALREADY still selects
    // this user for RecordFree and RecordGetStatus.
    g_table.SelectUser(user);
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        for (const auto& r : st->recordings)
            if (r->user == user && r->started.load())
                return Fail(AUDIO_ERROR_ALREADY, 0);
    }
    auto rec = std::make_shared<Recording>();
    rec->device = st->index;
    rec->user = user;
    rec->proc = proc;
    rec->wantFloat = (flags & SAMPLE_FLOAT) != 0;
    rec->channel = std::make_shared<RecordChannel>(freq, chans, flags);
    const uint32_t handle = HandleTable::Instance().Add(rec->channel);
    if (handle == 0)
        return 0;
    rec->channel->recording = rec.get();
    // The callbacks belong to the session and the session to the recording, so capturing a
    // shared_ptr would form a cycle. The plain pointer holds because the destructor waits for the
    // session.
    Recording* raw = rec.get();
    backend::CaptureCallbacks cb;
    cb.onData = [raw](const void* data, size_t bytes) {
        const void* out = data;
        size_t outBytes = bytes;
        if (raw->wantFloat) {
            if (!raw->converter->FloatPassThrough()) {
                // The buffer is reused from block to block, so what the user's function receives
                // is overwritten by the next one.
                raw->convertedFloat.clear();
                raw->converter->ConvertFloat(data, bytes, raw->convertedFloat);
                out = raw->convertedFloat.data();
                outBytes = raw->convertedFloat.size() * 4;
            }
        } else if (!raw->converter->PassThrough()) {
            raw->converted.clear();
            raw->converter->Convert(data, bytes, raw->converted);
            out = raw->converted.data();
            outBytes = raw->converted.size() * 2;
        }
        // A conversion that yields nothing is no reason to stop; the user's function is just not
        // called with an empty block.
        if (outBytes == 0)
            return true;
        raw->bytes.fetch_add(outBytes);
        // Without a function the audio is counted and discarded. A false answer clears started,
        // which lets the same user start anew, and tells the session to end.
        if (raw->proc && !raw->proc(raw->channel->handle(), out, uint32_t(outBytes), raw->user)) {
            raw->started.store(false);
            raw->channel->ended.store(true);
            return false;
        }
        return true;
    };
    cb.onFailure = [raw](int code, const std::string& message) {
        raw->channel->ended.store(true);
        raw->OnFailure(DeviceFamily::Record, raw->device, code, message);
    };
    cb.onLoss = [raw](uint64_t frames, const char* reason) {
        raw->OnLoss(DeviceFamily::Record, raw->device, frames, reason);
    };
    rec->session = backend::Capture().OpenRecord(st->desc, freq, chans, std::move(cb));
    if (!rec->session) {
        // Read before the reset, because tearing the recording down could change the thread's last
        // error.
        const int err = LastError();
        rec.reset(); // drops the handle
        return Fail(err ? err : AUDIO_ERROR_START, 0);
    }
    // Needs the format the opened session settled on, and must exist before Start because onData
    // uses it unchecked.
    rec->converter = std::make_unique<backend::S16Converter>(rec->session->Format(), freq, chans);
    // Set before Start: the first callback may already answer false, and setting it afterwards
    // would undo that stop.
    rec->started.store(true);
    if (!rec->session->Start()) {
        const int err = LastError();
        rec->started.store(false);
        rec.reset();
        return Fail(err ? err : AUDIO_ERROR_START, 0);
    }
    {
        // Listed only after a successful start, so the failure paths above need no removal.
        std::lock_guard<std::mutex> g(g_table.Mutex());
        st->recordings.push_back(rec);
    }
    SetLastError(AUDIO_OK);
    return handle;
}

int RecordIsActive(uint32_t handle)
{
    // -1 stands for not found. Both an unknown and a stopped handle give 0, told apart by the last
    // error. Recordings on all devices are searched, not just the current one.
    int active = -1;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        g_table.ForEach([&](int, const RecordState& st) {
            for (const auto& r : st.recordings)
                if (r->channel->handle() == handle && handle != 0)
                    active = r->started.load() ? 1 : 0;
        });
    }
    if (active < 0)
        return Fail(AUDIO_ERROR_HANDLE, 0);
    SetLastError(AUDIO_OK);
    return active;
}

bool RecordGetStatus(DeviceStatus* status)
{
    auto st = Current();
    if (!st)
        return Fail(AUDIO_ERROR_INIT, false);
    std::shared_ptr<Recording> rec;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        // The shared_ptr keeps the recording alive for FillStatus after the lock is released, even
        // if RecordFree removes it meanwhile.
        rec = CurrentRecording(*st);
    }
    if (rec) {
        rec->FillStatus(status);
    } else if (status) {
        *status = DeviceStatus{};
        status->initialized = true;
    }
    SetLastError(AUDIO_OK);
    return true;
}

bool RecordFree()
{
    // Holds the removed recordings past the lock. Destroying one waits for its callback, and a
    // callback calling RecordIsActive waits for the table's mutex, so doing it under the lock
    // could block both for good.
    std::vector<std::shared_ptr<Recording>> gone;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        const int device = g_table.CurrentDevice();
        const std::shared_ptr<RecordState> found = g_table.Find(device);
        if (!found)
            return Fail(AUDIO_ERROR_INIT, false);
        RecordState& st = *found;
        // The caller's recordings end; the device stays for its other users.
        auto& list = st.recordings;
        // With two initialisations by users A and B, A's RecordFree leaves a count of 1 and ends
        // A's recordings; the next one reaches 0 and ends whatever is left.
        const bool last = --st.refs <= 0;
        for (auto r = list.begin(); r != list.end();) {
            if (last || (*r)->user == g_table.CurrentUser()) {
                gone.push_back(*r);
                r = list.erase(r);
            } else {
                ++r;
            }
        }
        if (last)
            g_table.Erase(device);
    }
    // Outside the lock: stopping waits for a callback that may be running.
    gone.clear();
    SetLastError(AUDIO_OK);
    return true;
}

} // namespace kelvoro::audio
