/*
 * Captures from JACK devices behind an ASIO-style interface. Open devices live in a shared table,
 * and most calls act on the one currently selected there. Enabling and joining channels only
 * records settings; AsioStart turns them into groups and opens a capture session with the channels
 * in group order, and each captured block is then split by group and handed to that group's
 * callback. So AsioInit or AsioSetDevice comes first, then enabling and joining, then AsioStart.
 * AsioFail and Ok record the outcome in a per-thread code kept apart from LastError.
 */
#include "platform/audio/asio.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture.h"
#include "platform/audio/detail/capture_run_state.h"
#include "platform/audio/detail/device_table.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvoro::audio {

namespace {

thread_local int t_asioError = 0;

// Sets this thread's driver error and gives back the failing call's value.
template <typename T>
T AsioFail(int code, T value)
{
    t_asioError = code;
    return value;
}
bool Ok()
{
    t_asioError = 0;
    return true;
}

// Settings of one input; a channel without an entry counts as disabled. Enabling clears joinedTo
// and joining clears enabled, so a channel either has its own callback or rides in another's.
struct Channel {
    bool enabled = false;
    AsioProc proc = nullptr;
    void* user = nullptr;
    int joinedTo = -1;
};

// One callback's share of the capture. The proc and user pointer are copies made by AsioStart, so
// an AsioChannelReset during a run changes the channel map but not the running groups.
struct Group {
    int primary = 0;
    std::vector<int> members;  // channel indexes, the primary first
    AsioProc proc = nullptr;
    void* user = nullptr;
};

struct AsioState : detail::CaptureRunState {
    int index = -1;
    std::unique_ptr<backend::AsioDriver> driver;
    std::map<int, Channel> channels;
    double wantedRate = 0;
    std::unique_ptr<backend::CaptureSession> session;
    std::vector<Group> groups;
    std::vector<float> scratch;  // used by the delivering thread only
    int refs = 1;                // AsioInit calls not given back by AsioFree; guarded by the table's lock
};

detail::DeviceTable<AsioState> g_table;

std::shared_ptr<AsioState> Current() { return g_table.Current(); }

// Bounds-checks against the driver's present inputs and sets the error itself, so callers just
// return on false.
bool ValidInput(AsioState& st, bool input, uint32_t channel)
{
    if (!input)
        return AsioFail(AUDIO_ERROR_NOTAVAIL, false);  // no output channels here
    if (channel >= st.driver->InputChannels().size())
        return AsioFail(AUDIO_ERROR_ILLPARAM, false);
    return true;
}

// The current device when channel is one of its inputs; null (with the error
// set) otherwise.
std::shared_ptr<AsioState> CurrentWithInput(bool input, uint32_t channel)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, nullptr);
    if (!ValidInput(*st, input, channel))
        return nullptr;
    return st;
}

// As CurrentWithInput, for changes that are refused while the device runs.
std::shared_ptr<AsioState> StoppedWithInput(bool input, uint32_t channel)
{
    auto st = CurrentWithInput(input, channel);
    if (st && st->started.load())
        return AsioFail(AUDIO_ERROR_START, nullptr);
    return st;
}

} // namespace

int AsioErrorGetCode() { return t_asioError; }

bool AsioGetDeviceInfo(int device, AsioDeviceInfo* info)
{
    const auto list = backend::Capture().ListAsioDevices();
    if (device < 0 || size_t(device) >= list.size())
        return AsioFail(AUDIO_ERROR_DEVICE, false);
    if (info) {
        info->name = list[size_t(device)].name;
        info->driver = list[size_t(device)].id;
    }
    return Ok();
}

bool AsioInit(int device, uint32_t flags)
{
    const auto list = backend::Capture().ListAsioDevices();
    // -1 picks the first listed device; other negative numbers fail with AUDIO_ERROR_DEVICE.
    if (device == -1)
        device = 0;
    if (device < 0 || size_t(device) >= list.size())
        return AsioFail(AUDIO_ERROR_DEVICE, false);
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (auto shared = g_table.Find(device)) {
            // Another user of the device: it stays open until the last AsioFree.
            ++shared->refs;
            g_table.Select(device);
            // The result is false although the device is now selected and usable, so the caller
            // has to look at the code: AUDIO_ERROR_ALREADY here still owes one AsioFree.
            return AsioFail(AUDIO_ERROR_ALREADY, false);
        }
    }
    auto st = std::make_shared<AsioState>();
    st->index = device;
    st->driver = backend::Capture().OpenAsio(list[size_t(device)]);
    // Takes over the layer's own error as the cause, or reports a driver error when none was
    // recorded.
    if (!st->driver)
        return AsioFail(LastError() ? LastError() : AUDIO_ERROR_DRIVER, false);
    std::lock_guard<std::mutex> g(g_table.Mutex());
    if (g_table.Contains(device))
        return AsioFail(AUDIO_ERROR_ALREADY, false);
    g_table.Insert(device, st);
    g_table.Select(device);
    return Ok();
}

bool AsioSetDevice(int device)
{
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        if (g_table.Contains(device)) {
            g_table.Select(device);
            return Ok();
        }
    }
    // Not initialised: tell a missing device from one that exists (the list
    // is read outside the lock).
    const bool exists = device >= 0 && size_t(device) < backend::Capture().ListAsioDevices().size();
    // With one device listed, 0 not yet opened gives AUDIO_ERROR_INIT, while 1 or -1 gives
    // AUDIO_ERROR_DEVICE.
    return AsioFail(exists ? AUDIO_ERROR_INIT : AUDIO_ERROR_DEVICE, false);
}

int AsioGetDevice()
{
    if (!Current())
        return AsioFail(AUDIO_ERROR_INIT, -1);
    Ok();
    return g_table.CurrentDevice();
}

bool AsioFree()
{
    std::shared_ptr<AsioState> st;
    {
        std::lock_guard<std::mutex> g(g_table.Mutex());
        st = g_table.Find(g_table.CurrentDevice());
        if (!st)
            return AsioFail(AUDIO_ERROR_INIT, false);
        // After two AsioInit calls refs is 2: the first AsioFree leaves 1 and returns here with
        // the device still open, the second reaches 0 and closes it.
        if (--st->refs > 0)
            return Ok();
        g_table.Erase(g_table.CurrentDevice());
    }
    // The closing runs after the table's lock is released, so it does not hold up calls on other
    // devices. The session goes before the driver that opened it.
    st->started.store(false);
    st->session.reset();
    st->driver.reset();
    return Ok();
}

bool AsioGetInfo(AsioInfo* info)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    if (info) {
        info->name = "JACK";
        info->inputs = int(st->driver->InputChannels().size());
        info->outputs = 0;
        info->bufpref = 0;
    }
    return Ok();
}

bool AsioChannelGetInfo(bool input, uint32_t channel, AsioChannelInfo* info)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    if (!input)
        return AsioFail(AUDIO_ERROR_ILLPARAM, false);
    // One copy serves both the check and the lookup, so the index stays in range even if the
    // server's ports change in between.
    const auto names = st->driver->InputChannels();
    if (channel >= names.size())
        return AsioFail(AUDIO_ERROR_ILLPARAM, false);
    if (info) {
        info->name = names[channel];
        info->format = ASIO_FORMAT_FLOAT;
    }
    return Ok();
}

bool AsioSetRate(double rate)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    st->wantedRate = rate;  // the server's rate stays; the caller resamples
    return Ok();
}

// Gives the driver's rate, whatever AsioSetRate asked for: after a wish of 44100 on a 48000 Hz
// server this still returns 48000. 0.0 means failure.
double AsioGetRate()
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, 0.0);
    Ok();
    return st->driver->Rate();
}

// A null proc disables the channel. Either way an earlier join is dropped.
bool AsioChannelEnable(bool input, uint32_t channel, AsioProc proc, void* user)
{
    auto st = StoppedWithInput(input, channel);
    if (!st)
        return false;
    Channel& c = st->channels[int(channel)];
    c.enabled = proc != nullptr;
    c.proc = proc;
    c.user = user;
    c.joinedTo = -1;
    return Ok();
}

bool AsioChannelJoin(bool input, uint32_t channel, int channel2)
{
    auto st = StoppedWithInput(input, channel);
    if (!st)
        return false;
    // The sign is tested before the cast, since -1 as size_t would be huge and unjoining would be
    // refused.
    if (channel2 == int(channel) ||
        (channel2 >= 0 && size_t(channel2) >= st->driver->InputChannels().size()))
        return AsioFail(AUDIO_ERROR_ILLPARAM, false);
    Channel& c = st->channels[int(channel)];
    c.joinedTo = channel2;
    // A negative channel2 only undoes the join; the channel stays without a callback until
    // AsioChannelEnable is called again.
    if (channel2 >= 0) {
        c.enabled = false;
        c.proc = nullptr;
    }
    return Ok();
}

bool AsioChannelSetFormat(bool input, uint32_t channel, uint32_t format)
{
    auto st = CurrentWithInput(input, channel);
    if (!st)
        return false;
    if (format != ASIO_FORMAT_FLOAT)
        return AsioFail(AUDIO_ERROR_FORMAT, false);
    return Ok();
}

bool AsioChannelSetRate(bool input, uint32_t channel, double rate)
{
    auto st = CurrentWithInput(input, channel);
    if (!st)
        return false;
    // 0 is accepted as no particular rate. The tolerance absorbs rounding: at 48000 Hz, 48000.4
    // passes and 44100 fails.
    if (rate != 0 && std::abs(rate - st->driver->Rate()) > 0.5)
        return AsioFail(AUDIO_ERROR_FORMAT, false);
    return Ok();
}

bool AsioChannelReset(bool input, int channel, uint32_t flags)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    if (!input)
        return AsioFail(AUDIO_ERROR_ILLPARAM, false);
    if (channel >= 0 && !ValidInput(*st, input, uint32_t(channel)))
        return false;
    // The two flags are independent: a joined channel reset with ASIO_RESET_ENABLE alone keeps its
    // join and still comes with its group at the next start.
    for (auto& [i, c] : st->channels) {
        if (channel >= 0 && i != channel)
            continue;
        if (flags & ASIO_RESET_ENABLE) {
            c.enabled = false;
            c.proc = nullptr;
        }
        if (flags & ASIO_RESET_JOIN)
            c.joinedTo = -1;
        // ASIO_RESET_PAUSE: channels are never paused here, so un-pausing is done.
    }
    return Ok();
}

bool AsioStart(uint32_t buflen, uint32_t threads)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    if (st->started.load())
        return AsioFail(AUDIO_ERROR_ALREADY, false);
    if (!st->driver->Alive())
        return AsioFail(AUDIO_ERROR_DRIVER, false);
    // Build the groups: each enabled channel with the channels joined to it
    // (following chains: c joined to b joined to a come as a, b, c).
    st->groups.clear();
    std::vector<int> order;
    for (auto& [i, c] : st->channels) {
        // Only an enabled, unjoined channel leads a group; joined ones are picked up through their
        // leader below.
        if (!c.enabled || c.joinedTo >= 0)
            continue;
        Group grp;
        grp.primary = i;
        grp.proc = c.proc;
        grp.user = c.user;
        grp.members.push_back(i);
        for (bool grown = true; grown;) {
            grown = false;
            for (auto& [j, o] : st->channels) {
                // Looks for the channel joined to the newest member. With 1 joined to 0 and 2
                // joined to 1, the members grow from 0 to 0, 1 and then 0, 1, 2; the next pass
                // finds nothing and ends the loop.
                if (o.joinedTo == grp.members.back() &&
                    std::find(grp.members.begin(), grp.members.end(), j) == grp.members.end()) {
                    grp.members.push_back(j);
                    grown = true;
                    break;
                }
            }
        }
        // Keeps each group's channels side by side in the captured frame, which the offsets in
        // onData rely on.
        order.insert(order.end(), grp.members.begin(), grp.members.end());
        st->groups.push_back(std::move(grp));
    }
    // Also reached when channels are joined but none of them leads back to an enabled one.
    if (order.empty())
        return AsioFail(AUDIO_ERROR_NOCHAN, false);
    // Cleared before the new session exists, so nothing that session reports can be wiped.
    st->ClearFailure();
    // A plain pointer, because the state owns the session that receives these callbacks; a
    // shared_ptr in them would form a cycle and keep the state alive.
    AsioState* raw = st.get();
    const size_t total = order.size();
    backend::CaptureCallbacks cb;
    cb.onData = [raw, total](const void* data, size_t bytes) {
        const auto* in = static_cast<const float*>(data);
        // With groups 0, 1 and 2 alone, total is 3, so 5760 bytes are 480 frames. The first group
        // gets 3840 bytes from offset 0, the second 1920 bytes from offset 2.
        const size_t frames = bytes / (total * sizeof(float));
        raw->bytes.fetch_add(bytes);
        size_t offset = 0;
        for (const Group& grp : raw->groups) {
            const size_t n = grp.members.size();
            // A single group already has the layout its callback expects, so the block is passed
            // on without a copy.
            if (raw->groups.size() == 1) {
                grp.proc(true, uint32_t(grp.primary), const_cast<float*>(in), uint32_t(bytes), grp.user);
                break;
            }
            // The buffer is reused for the next group and the next block, so a callback must copy
            // what it wants to keep.
            raw->scratch.resize(frames * n);
            for (size_t f = 0; f < frames; ++f)
                for (size_t c = 0; c < n; ++c)
                    raw->scratch[f * n + c] = in[f * total + offset + c];
            grp.proc(true, uint32_t(grp.primary), raw->scratch.data(), uint32_t(frames * n * sizeof(float)), grp.user);
            offset += n;
        }
        return true;
    };
    cb.onFailure = [raw](int code, const std::string& message) {
        raw->OnFailure(DeviceFamily::Asio, raw->index, code, message);
    };
    cb.onLoss = [raw](uint64_t frames, const char* reason) {
        raw->OnLoss(DeviceFamily::Asio, raw->index, frames, reason);
    };
    st->session = st->driver->OpenCapture(order, std::move(cb));
    if (!st->session)
        return AsioFail(LastError() ? LastError() : AUDIO_ERROR_DRIVER, false);
    // Raised before Start, so a callback that runs during the start already sees the device as
    // running; a failed start lowers it again.
    st->started.store(true);
    if (!st->session->Start()) {
        st->started.store(false);
        // Read before the session is destroyed, since closing it could change the thread's last
        // error.
        const int err = LastError();
        st->session.reset();
        return AsioFail(err ? err : AUDIO_ERROR_START, false);
    }
    return Ok();
}

// Keeps the device open and its channel settings in place, so AsioStart can follow directly.
// Stopping an idle device succeeds too.
bool AsioStop()
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    st->started.store(false);
    st->session.reset();
    return Ok();
}

// False means either stopped or no current device; AsioErrorGetCode tells them apart with 0 or
// AUDIO_ERROR_INIT.
bool AsioIsStarted()
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    Ok();
    return st->started.load();
}

bool AsioGetStatus(DeviceStatus* status)
{
    auto st = Current();
    if (!st)
        return AsioFail(AUDIO_ERROR_INIT, false);
    st->FillStatus(status);
    return Ok();
}

} // namespace kelvoro::audio
