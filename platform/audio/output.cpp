/*
 * Keeps the table of output devices and plays channels on them. Init opens a device for use,
 * RegisterChannel lists a new channel under the current device (decode channels under device 0),
 * and Free closes the device and frees the channels listed there. ChannelPlay opens a sink and
 * starts a DevicePlayback, whose thread pulls blocks from the channel, applies the volume and
 * writes them until the channel ends or the sink fails. g_devMutex guards the device table and a
 * channel's playMutex guards its session; ChannelPlay and Free let go of them before stopping an
 * old session or freeing channels.
 */
#include "platform/audio/output.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/playback.h"
#include "platform/audio/channel.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/playback.h"
#include "platform/audio/detail/push_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

namespace kelvoro::audio {

namespace {

// An entry stays in g_devices after Free with initialised false, so a lookup must test that flag
// as well as the entry's presence.
struct DeviceState {
    bool initialised = false;
    int freq = 0;
    std::string sinkId; // empty: the system default
    std::set<Handle> channels; // freed ones among them until the next registration
};

std::mutex g_devMutex;
std::map<int, DeviceState> g_devices;
int g_lastInit = -1;
thread_local int t_current = -1;

// A thread's own choice, made by Init or SetDevice on that thread, goes before the device
// initialised last; -1 when there is neither. The caller holds g_devMutex and must still check the
// number against the table, since the device may have been freed.
int CurrentDevice()
{
    return t_current >= 0 ? t_current : g_lastInit;
}

// Stands in for a device on "No sound": takes the audio at the pace it would
// be played, so positions and ends behave as on a real device.
class NullSink : public backend::PlaybackSink {
public:
    explicit NullSink(int rate) : rate_(rate) {}
    bool Write(const float*, size_t frames) override
    {
        const auto now = std::chrono::steady_clock::now();
        // next_ is the moment at which all audio written so far would have been played. Adding to
        // it instead of to the present time keeps late wake-ups from piling up, and a writer that
        // has fallen behind starts again from now without rushing. At 48000 Hz, 960 frames move it
        // on by 20 ms.
        if (next_ < now)
            next_ = now;
        next_ += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / rate_);
        std::this_thread::sleep_until(next_);
        return true;
    }
    void SetPaused(bool) override { next_ = std::chrono::steady_clock::now(); }
    void Flush() override {}
    // Write returns only when its block's time is over, so nothing is ever queued.
    uint64_t LatencyFrames() override { return 0; }
    void Interrupt() override {} // a write sleeps one block at most

private:
    int rate_;
    std::chrono::steady_clock::time_point next_{};
};

} // namespace

// Plays one channel on its device from a thread of its own.
class DevicePlayback final : public PlaybackSession {
public:
    // Any thread.
    DevicePlayback(std::shared_ptr<Channel> channel, std::unique_ptr<backend::PlaybackSink> sink)
        : channel_(std::move(channel)), sink_(std::move(sink))
    {
    }

    // Any thread but the session's own.
    ~DevicePlayback() override { Stop(); }

    // Any thread, once.
    void Start()
    {
        quit_ = false;
        // Set before the thread exists: afterwards it could overwrite the Finished of a run that
        // ended at once.
        state_ = Playing;
        thread_ = std::thread([this] { Run(); });
    }

    // Any thread. Returns at once: a write waiting for room on a paused
    // device is interrupted.
    void Stop() override
    {
        {
            std::lock_guard lock(mutex_);
            // Changed under the mutex so that Run cannot miss the wake-up between testing quit_
            // and going to sleep.
            quit_ = true;
        }
        cv_.notify_all();
        if (sink_)
            sink_->Interrupt();
        if (thread_.joinable()) {
            // A thread cannot join itself, so in this case Stop returns while Run is still on its
            // way out.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach(); // stopped from one of its own callbacks
            else
                thread_.join();
        }
        if (sink_)
            sink_->Flush();
    }

    // Any thread. The position heard when paused is kept: while the device
    // is held, its queue accounting says little about what was heard.
    void Pause(int64_t heardFrames) override
    {
        {
            std::lock_guard lock(mutex_);
            state_ = Paused;
            pausedAt_ = heardFrames;
        }
        sink_->SetPaused(true);
    }

    // Any thread.
    void Resume() override
    {
        {
            std::lock_guard lock(mutex_);
            state_ = Playing;
            // A negative value makes Heard compute the position again.
            pausedAt_ = -1;
        }
        sink_->SetPaused(false);
        cv_.notify_all();
    }

    // Any thread. Frames heard so far, given the frames the channel has produced.
    int64_t Heard(int64_t produced) override
    {
        {
            std::lock_guard lock(mutex_);
            if (pausedAt_ >= 0)
                return pausedAt_;
        }
        // With 48000 frames produced and 9600 still in the device, 38400 have been heard. The
        // lower bound covers the start, when the device may report more delay than has been
        // produced.
        return std::max<int64_t>(0, produced - Latency());
    }

    // Any thread.
    int state() const override { return state_.load(); }
    // Any thread.
    bool running() const override { return thread_.joinable() && state_ != Finished; }
    // Any thread.
    int64_t Latency() { return state_ == Finished ? 0 : static_cast<int64_t>(sink_->LatencyFrames()); }
    // Any thread.
    void Flush() override { sink_->Flush(); }

private:
    // The result of PullFloat steers the loop: a positive count is written, 0 means nothing for
    // now and is tried again after 10 ms, a negative value is the end. mutex_ is not held during a
    // pull or a write, so Pause and Stop get through meanwhile.
    void Run()
    {
        pthread_setname_np(pthread_self(), "AudioPlayback");
        // This reference keeps the channel object alive until Run returns, even past the
        // StreamFree below.
        std::shared_ptr<Channel> ch = channel_;
        // 882 frames at 44100 Hz; the floor of 64 takes over below 3200 Hz.
        const int block = std::max(64, ch->freq() / 50); // 20 ms
        std::vector<float> buf(static_cast<size_t>(block) * ch->chans());
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // quit_ is part of the condition so that a paused session can be stopped without
                // being resumed.
                cv_.wait(lock, [&] { return quit_ || state_ != Paused; });
                if (quit_)
                    return;
            }
            const int64_t n = ch->PullFloat(buf.data(), block);
            if (n > 0) {
                // Read once per block, so a volume change takes effect from the next block pulled.
                const float vol = ch->volume.load(std::memory_order_relaxed);
                if (vol != 1.0f)
                    for (size_t i = 0, m = static_cast<size_t>(n) * ch->chans(); i < m; ++i)
                        buf[i] *= vol;
                if (!sink_->Write(buf.data(), static_cast<size_t>(n))) {
                    state_ = Finished; // the device failed or went away
                    return;
                }
            } else if (n == 0) {
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return quit_; });
            } else {
                // Let what is queued on the device be heard before reporting the end.
                const int64_t queued = static_cast<int64_t>(sink_->LatencyFrames());
                // 24000 queued frames at 48000 Hz give 500 ms. The cap of two seconds keeps a very
                // large latency figure from holding the thread.
                const auto drain = std::chrono::milliseconds(std::min<int64_t>(2000, queued * 1000 / ch->freq()));
                {
                    std::unique_lock lock(mutex_);
                    // True means Stop came during the wait: the thread then leaves without
                    // reporting the end or freeing the channel.
                    if (cv_.wait_for(lock, drain, [&] { return quit_; }))
                        return;
                }
                // Set before the channel is freed, so that from here on Latency gives 0 without
                // asking the sink.
                state_ = Finished;
                if (ch->flags() & STREAM_AUTOFREE)
                    StreamFree(ch->handle());
                return;
            }
        }
    }

    std::shared_ptr<Channel> channel_;
    std::unique_ptr<backend::PlaybackSink> sink_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    int64_t pausedAt_ = -1;
    // Atomic because state(), running() and Latency() read it without mutex_, and Run sets it to
    // Finished without the lock.
    std::atomic<int> state_{Finished};
};

bool Init(int device, int freq, uint32_t)
{
    if (device == -1)
        device = 1;
    if (device < 0) {
        return Fail(AUDIO_ERROR_DEVICE, false);
    }
    if (freq <= 0 || freq > 384000) {
        return Fail(AUDIO_ERROR_FREQ, false);
    }
    std::string sinkId;
    // Devices 0 and 1 are fixed, "No sound" and "Default"; from 2 on the number is an index into
    // the backend's list, so 3 means sinks[1]. The sink's id is what gets stored, so a later
    // change in the list's order does not redirect the device. The list is fetched before
    // g_devMutex is taken, so that other callers need not wait for it.
    if (device >= 2) {
        const std::vector<backend::OutputDeviceInfo> sinks = backend::ListOutputDevices();
        if (device - 2 >= static_cast<int>(sinks.size())) {
            return Fail(AUDIO_ERROR_DEVICE, false);
        }
        sinkId = sinks[device - 2].id;
    }
    std::lock_guard lock(g_devMutex);
    DeviceState& d = g_devices[device];
    if (d.initialised) {
        return Fail(AUDIO_ERROR_ALREADY, false);
    }
    d.initialised = true;
    d.freq = freq;
    d.sinkId = sinkId;
    t_current = device;
    g_lastInit = device;
    SetLastError(AUDIO_OK);
    return true;
}

bool Free()
{
    std::set<Handle> channels;
    {
        std::lock_guard lock(g_devMutex);
        const int device = CurrentDevice();
        auto it = g_devices.find(device);
        if (device < 0 || it == g_devices.end() || !it->second.initialised) {
            return Fail(AUDIO_ERROR_INIT, false);
        }
        it->second.initialised = false;
        // The list is taken over under the lock but worked off after it: freeing a channel may
        // involve its playback thread, which may itself need g_devMutex.
        channels.swap(it->second.channels);
        if (g_lastInit == device) {
            g_lastInit = -1;
            // The map runs in ascending order and the last match wins: with devices 0 and 2 still
            // open, 2 becomes the fallback.
            for (auto& [n, st] : g_devices)
                if (st.initialised)
                    g_lastInit = n;
        }
    }
    // Results are ignored, as the list may still name channels freed earlier; the last error is
    // set only after the loop.
    for (Handle h : channels)
        StreamFree(h);
    SetLastError(AUDIO_OK);
    return true;
}

bool SetDevice(int device)
{
    std::lock_guard lock(g_devMutex);
    auto it = g_devices.find(device);
    if (it == g_devices.end() || !it->second.initialised) {
        // Only a negative number counts as no device. Any other number without an open entry, even
        // one beyond the backend's list, is reported as not initialised.
        return Fail(device < 0 ? AUDIO_ERROR_DEVICE : AUDIO_ERROR_INIT, false);
    }
    t_current = device;
    SetLastError(AUDIO_OK);
    return true;
}

int GetDevice()
{
    std::lock_guard lock(g_devMutex);
    const int device = CurrentDevice();
    auto it = g_devices.find(device);
    if (device < 0 || it == g_devices.end() || !it->second.initialised) {
        return Fail(AUDIO_ERROR_INIT, -1);
    }
    SetLastError(AUDIO_OK);
    return device;
}

bool GetDeviceInfo(int device, DeviceInfo* info)
{
    DeviceInfo out;
    if (device == 0) {
        out.name = "No sound";
        out.flags = DEVICE_ENABLED;
    } else if (device == 1) {
        out.name = "Default";
        out.flags = DEVICE_ENABLED | DEVICE_DEFAULT;
    } else if (device >= 2) {
        const std::vector<backend::OutputDeviceInfo> sinks = backend::ListOutputDevices();
        if (device - 2 >= static_cast<int>(sinks.size())) {
            return Fail(AUDIO_ERROR_DEVICE, false);
        }
        const backend::OutputDeviceInfo& s = sinks[device - 2];
        out.name = s.name.empty() ? s.id : s.name;
        out.driver = s.id;
        out.flags = DEVICE_ENABLED | (s.isDefault ? uint32_t{DEVICE_DEFAULT} : 0u);
    } else {
        return Fail(AUDIO_ERROR_DEVICE, false);
    }
    {
        std::lock_guard lock(g_devMutex);
        auto it = g_devices.find(device);
        if (it != g_devices.end() && it->second.initialised)
            out.flags |= DEVICE_INIT;
    }
    // A null info is allowed, and the call then only tells whether the device number exists.
    if (info)
        *info = out;
    SetLastError(AUDIO_OK);
    return true;
}

// The same test as in RegisterChannel, without needing a channel. Registration repeats it, because
// the device may be freed in between.
bool CanCreateChannel(uint32_t flags)
{
    std::lock_guard lock(g_devMutex);
    const int owner = (flags & STREAM_DECODE) ? 0 : CurrentDevice();
    auto it = g_devices.find(owner);
    if (owner < 0 || it == g_devices.end() || !it->second.initialised) {
        return Fail(AUDIO_ERROR_INIT, false);
    }
    return true;
}

Handle RegisterChannel(std::shared_ptr<Channel> channel)
{
    // Held until the handle is in the list, so that Free cannot empty the list between the test
    // and the insertion and leave the channel behind.
    std::lock_guard lock(g_devMutex);
    const int owner = channel->isDecode() ? 0 : CurrentDevice();
    auto it = g_devices.find(owner);
    if (owner < 0 || it == g_devices.end() || !it->second.initialised) {
        return Fail(AUDIO_ERROR_INIT, 0);
    }
    channel->device = owner;
    const Handle h = HandleTable::Instance().Add(channel);
    if (h == 0)
        return 0;
    // Channels freed since leave the device's list here: a channel is taken
    // out of the handle table before it closes, and never tells its device.
    std::erase_if(it->second.channels, [](Handle old) { return !HandleTable::Instance().Get(old); });
    it->second.channels.insert(h);
    SetLastError(AUDIO_OK);
    return h;
}

bool ChannelPlay(Handle handle, bool restart)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    if (ch->isDecode()) {
        return Fail(AUDIO_ERROR_DECODE, false);
    }
    std::string sinkId;
    {
        std::lock_guard lock(g_devMutex);
        auto it = g_devices.find(ch->device);
        if (it == g_devices.end() || !it->second.initialised) {
            return Fail(AUDIO_ERROR_INIT, false);
        }
        // Copied out because the sink is opened further down, without this lock.
        sinkId = it->second.sinkId;
    }
    // A session that is to be replaced is stopped outside the lock: its
    // thread may be freeing the channel at this moment and need the lock.
    std::shared_ptr<PlaybackSession> old;
    {
        std::lock_guard lock(ch->playMutex);
        if (ch->playback) {
            // Without restart a paused session goes on and a running one is left alone. A finished
            // session, or any session on restart, is taken out and replaced.
            if (!restart && ch->playback->state() == PlaybackSession::Paused) {
                ch->playback->Resume();
                SetLastError(AUDIO_OK);
                return true;
            }
            if (!restart && ch->playback->running()) {
                SetLastError(AUDIO_OK);
                return true;
            }
            old = std::move(ch->playback);
        }
    }
    if (old) {
        // Stop joins the old thread, unless called on it, so the old session is no longer pulling
        // when the channel is rewound below.
        old->Stop();
        old.reset();
    }
    if (restart) {
        // A push stream is cleared instead of being sought. Other channels go back to frame 0 if
        // they have a length; one with a negative length carries on from where it is.
        if (auto* push = dynamic_cast<PushStream*>(ch.get()))
            push->Clear();
        else if (ch->LengthFrames() >= 0 && !ch->SetPositionFrame(0))
            return false;
    }
    // The channel may have been freed while no lock was held, and a closed one must not get a new
    // session.
    if (ch->closed.load()) {
        FailHandle();
        return false;
    }
    std::unique_ptr<backend::PlaybackSink> sink;
    if (ch->device == 0) {
        sink = std::make_unique<NullSink>(ch->freq());
    } else {
        sink = backend::OpenPlayback(sinkId, ch->freq(), ch->chans());
        if (!sink) {
            // An error already set is kept; the general device error only fills in when there is
            // none.
            if (LastError() == AUDIO_OK)
                SetLastError(AUDIO_ERROR_DEVICE);
            return false;
        }
    }
    std::lock_guard lock(ch->playMutex);
    // Tested again because playMutex was free while the sink was being opened. The sink opened
    // here is then dropped unused.
    if (ch->playback) {
        // Another thread started it meanwhile.
        SetLastError(AUDIO_OK);
        return true;
    }
    auto session = std::make_shared<DevicePlayback>(ch, std::move(sink));
    session->Start();
    ch->playback = std::move(session);
    SetLastError(AUDIO_OK);
    return true;
}

bool ChannelPause(Handle handle)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    std::lock_guard lock(ch->playMutex);
    if (!ch->playback || ch->playback->state() != PlaybackSession::Playing) {
        SetLastError(ch->playback && ch->playback->state() == PlaybackSession::Paused ? AUDIO_ERROR_ALREADY
                                                                                       : AUDIO_ERROR_NOPLAY);
        return false;
    }
    // Heard is evaluated before Pause sets the state and holds the device, so the latency it
    // subtracts is that of a device still playing.
    ch->playback->Pause(ch->playback->Heard(ch->positionFrames.load()));
    SetLastError(AUDIO_OK);
    return true;
}

// A valid handle gives true whether or not a session exists, unlike ChannelPause, which fails with
// AUDIO_ERROR_NOPLAY when nothing is playing.
bool ChannelStop(Handle handle)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    ch->StopPlayback();
    ch->OnStop();
    SetLastError(AUDIO_OK);
    return true;
}

} // namespace kelvoro::audio
