/*
 * Fake devices are shared state that two sides work on: the control functions at the end change a
 * DeviceState under its lock, and a session's thread reads it once per block. An open goes through
 * the provider to OpenState and ends in a TestSession, which holds its own pointer to the state,
 * so a removed device lives on until its last session is gone. For each block the thread has
 * Produce fill the frames under the lock, then picks channels and writes to the transport without
 * it. The install lock comes before the provider's list lock; a device's lock is taken only after
 * the list lock has been released.
 */
#include "platform/audio/testing/test_backend.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture_transport.h"
#include "platform/audio/detail/handle_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kelvoro::audio::testbackend {

namespace {

using backend::CaptureCallbacks;
using backend::CaptureDeviceDesc;
using backend::CaptureTransport;
using backend::DeviceLoss;
using backend::CaptureSession;
using backend::SampleType;
using backend::StreamFormat;

// The lock covers the queue, the counter, the failure and the hold flags. The three atomics stay
// outside it, so a test can poll them while the device's thread works.
struct DeviceState {
    TestDevice dev;
    std::mutex lock;
    std::deque<float> queue;
    std::vector<float> last;  // the audio queued last, for looping
    // Counts samples, not frames, and starts again at 0 with each QueueAudio.
    size_t loopPos = 0;
    uint64_t counter = 0;     // the counter signal's next frame
    uint64_t toLose = 0;      // frames to skip and report lost
    // Non-zero refuses Start and ends a running capture at its next pass; a successful open sets
    // it back to 0.
    int failCode = 0;
    std::string failMessage;
    int openCount = 0;
    bool holdOpens = false;
    bool holdStops = false;
    std::condition_variable released;  // holdOpens or holdStops became false
    // A count and not a flag, since several sessions may run on one device at once.
    std::atomic<int> capturing{0};
    std::atomic<uint64_t> produced{0};  // made: kept by the transport or lost
    std::atomic<uint64_t> delivered{0}; // kept by the transport, for the callback
};

// A device's thread plays the hardware: it makes a block every interval
// and writes it into the session's transport.
class TestSession final : public CaptureSession {
public:
    // When pick is not empty, the format must have as many channels as pick has entries. Options
    // reads the member st_, since the parameter has been moved from; st_ is declared before
    // transport_ and is therefore initialised first.
    TestSession(std::shared_ptr<DeviceState> st, StreamFormat fmt, std::vector<int> pick, CaptureCallbacks cb)
        : st_(std::move(st)), format_(fmt), pick_(std::move(pick)), transport_(Options(*st_, fmt), std::move(cb))
    {
    }
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // here if nobody called Stop. Under HoldStops the destructor waits too.
    ~TestSession() override { Stop(); }

    // Any thread.
    StreamFormat Format() const override { return format_; }

    // Any thread but the session's own.
    bool Start() override
    {
        {
            // A device that failed or was removed after the open is reported here, before any
            // thread starts.
            std::lock_guard<std::mutex> g(st_->lock);
            if (st_->failCode)
                return Fail(st_->failCode, false);
        }
        // The transport starts first, so that the device's first block finds it running.
        if (!transport_.Start())
            return false;
        // A thread not yet joined counts as started, so a second Start adds no other one.
        if (!thread_.joinable()) {
            stop_.store(false);
            // Counted before the thread exists, so IsCapturing does not depend on when the thread
            // first gets to run. Run takes it back on each way out.
            st_->capturing.fetch_add(1);
            thread_ = std::thread([this] { Run(); });
        }
        SetLastError(AUDIO_OK);
        return true;
    }

    // Any thread.
    void Stop() override
    {
        {
            // A held stop waits before the device stops: it goes on delivering.
            std::unique_lock<std::mutex> g(st_->lock);
            st_->released.wait(g, [&] { return !st_->holdStops; });
        }
        {
            // Setting the flag under wakeLock_ keeps it from falling between Run's check and its
            // going to sleep; the notify would then be missed and the stop would last a whole
            // interval.
            std::lock_guard<std::mutex> g(wakeLock_);
            stop_.store(true);
        }
        wake_.notify_all();
        // The writer is joined before the transport stops, so no Write comes after that. A second
        // Stop finds nothing to join.
        if (thread_.joinable())
            thread_.join();
        transport_.Stop();
    }

private:
    static CaptureTransport::Options Options(const DeviceState& st, const StreamFormat& fmt)
    {
        CaptureTransport::Options o = CaptureTransport::OptionsFor(fmt, "TestDelivery");
        // A ring of 20 ms at 48000 Hz is 48000 * 20 / 1000 = 960 frames. The product is made in
        // size_t, and a result of 0 is raised to 1.
        if (st.dev.ringMs > 0)
            o.ringFrames = std::max<size_t>(size_t(fmt.rate) * size_t(st.dev.ringMs) / 1000, 1);
        if (!st.dev.usualPace) {
            o.wakeFrames = 1; // a test device may stop short of a delivery period
            o.relaxedWakeFrames = 0;
        }
        o.blockFrames = BlockFrames(st.dev);
        return o;
    }

    static size_t BlockFrames(const TestDevice& dev)
    {
        // A hundredth of the rate is 10 ms: 480 frames at 48000 Hz, 441 at 44100. The lower limit
        // of 1 keeps a rate under 100 from giving empty blocks.
        return size_t(dev.blockFrames > 0 ? dev.blockFrames : std::max(dev.rate / 100, 1));
    }

    // The next block of the device's own frames (all its channels); false
    // when it has nothing now. Called with the device's lock held.
    bool Produce(std::vector<float>& raw, uint64_t* skipped)
    {
        // At least 1, because the queue's length is divided by it below.
        const size_t devCh = size_t(std::max(st_->dev.channels, 1));
        const size_t want = BlockFrames(st_->dev);
        raw.clear();
        if (st_->dev.signal == Signal::Counter) {
            *skipped = std::exchange(st_->toLose, 0);
            st_->counter += *skipped;
            for (size_t f = 0; f < want; ++f)
                for (size_t c = 0; c < devCh; ++c)
                    raw.push_back(CounterSample(st_->counter + f, int(c)));
            st_->counter += want;
            return true;
        }
        if (!st_->queue.empty()) {
            // Takes whole frames only. With two channels, blocks of 480 frames and 1001 samples
            // queued, the first block takes 960 samples and the next 40, a short block; the last
            // sample waits for audio that completes its frame.
            const size_t n = std::min(want * devCh, st_->queue.size() - st_->queue.size() % devCh);
            raw.assign(st_->queue.begin(), st_->queue.begin() + long(n));
            st_->queue.erase(st_->queue.begin(), st_->queue.begin() + long(n));
        } else if (st_->dev.loop && !st_->last.empty()) {
            // The block is always full and may run over the end of the audio: with 6 samples kept
            // and 8 wanted it takes 0 to 5, then 0 and 1, and goes on from 2. Channels keep their
            // places across the wrap when the kept audio holds whole frames.
            for (size_t i = 0; i < want * devCh; ++i) {
                raw.push_back(st_->last[st_->loopPos]);
                st_->loopPos = (st_->loopPos + 1) % st_->last.size();
            }
        }
        *skipped = std::exchange(st_->toLose, 0);
        // For queued audio a loss removes nothing from the queue; it is only counted, and it is
        // reported even when there is no block.
        return !raw.empty();
    }

    // Each pass copies what it needs under the device's lock and calls the transport after letting
    // it go, so a slow transport does not hold up the control functions.
    void Run()
    {
        // Lowers the capture count on the failure return as well as on a normal stop. The plain
        // pointer holds because the session owns the state and joins this thread before it goes.
        struct Done {
            DeviceState* st;
            ~Done() { st->capturing.fetch_sub(1); }
        } done{st_.get()};
        const size_t devCh = size_t(std::max(st_->dev.channels, 1));
        std::vector<float> raw;
        std::vector<float> out;
        while (!stop_.load()) {
            int failCode = 0;
            std::string failMessage;
            uint64_t skipped = 0;
            bool have = false;
            {
                std::lock_guard<std::mutex> g(st_->lock);
                failCode = st_->failCode;
                failMessage = st_->failMessage;
                if (!failCode)
                    have = Produce(raw, &skipped);
            }
            // The failure is handed on once and the thread ends; it stays joinable until Stop
            // collects it.
            if (failCode) {
                transport_.Fail(failCode, failMessage);
                return;
            }
            // The gap is reported before the block that follows it, so the transport learns of
            // both in the order of the audio.
            if (skipped) {
                st_->produced.fetch_add(skipped);
                transport_.CountDeviceLoss(DeviceLoss::Overrun, skipped);
            }
            if (have) {
                const size_t frames = raw.size() / devCh;
                const float* data = raw.data();
                if (!pick_.empty()) {
                    out.assign(frames * pick_.size(), 0.0f);
                    // With four device channels and a pick of {2, 0}, frame 1 fills out[2] from
                    // raw[6] and out[3] from raw[4].
                    for (size_t f = 0; f < frames; ++f)
                        for (size_t c = 0; c < pick_.size(); ++c)
                            out[f * pick_.size() + c] = raw[f * devCh + size_t(pick_[c])];
                    data = out.data();
                }
                // Without an interval the device is as fast as the consumer.
                while (st_->dev.intervalMs <= 0 && transport_.FramesFree() < frames && !stop_.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The whole block counts as produced before the write, and only what Write took
                // counts as delivered afterwards; the difference was lost to a full transport. A
                // stop that ends the wait above still lets this block be written.
                st_->produced.fetch_add(frames);
                st_->delivered.fetch_add(transport_.Write(data, frames));
            }
            // Without an interval a device that made a block goes on at once, as the wait for free
            // space paces it; one with nothing to send rests 1 ms instead of spinning.
            const int wait = st_->dev.intervalMs > 0 ? st_->dev.intervalMs : (have ? 0 : 1);
            if (wait > 0) {
                std::unique_lock<std::mutex> g(wakeLock_);
                wake_.wait_for(g, std::chrono::milliseconds(wait), [this] { return stop_.load(); });
            }
        }
    }

    std::shared_ptr<DeviceState> st_;
    StreamFormat format_;
    std::vector<int> pick_;  // channels taken from the device's frames (ASIO); empty = all
    CaptureTransport transport_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
};

// The open was counted and held in OpenAsio, so a capture opened from this driver does neither
// again.
class TestAsioDriver final : public backend::AsioDriver {
public:
    explicit TestAsioDriver(std::shared_ptr<DeviceState> st) : st_(std::move(st)) {}
    double Rate() override { return double(st_->dev.rate); }
    std::vector<std::string> InputChannels() override
    {
        std::lock_guard<std::mutex> g(st_->lock);
        return st_->dev.asioChannels;
    }
    bool Alive() override
    {
        std::lock_guard<std::mutex> g(st_->lock);
        return st_->failCode == 0;
    }
    std::unique_ptr<CaptureSession> OpenCapture(const std::vector<int>& channels, CaptureCallbacks cb) override
    {
        // Alive releases the device's lock before InputChannels takes it again; the mutex is not
        // recursive.
        if (!Alive())
            return Fail(AUDIO_ERROR_DRIVER, nullptr);
        const int n = int(InputChannels().size());
        if (channels.empty())
            return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
        // Run uses these numbers as indexes into a frame without checking them. AddDevice makes
        // the channel count equal to the number of names, so an index below n lies inside the
        // frame; with no names, each index is refused.
        for (int c : channels)
            if (c < 0 || c >= n)
                return Fail(AUDIO_ERROR_ILLPARAM, nullptr);
        // The format counts the picked channels, not the device's. A channel picked twice is
        // delivered twice.
        StreamFormat fmt{st_->dev.rate, int(channels.size()), SampleType::Float32};
        SetLastError(AUDIO_OK);
        return std::make_unique<TestSession>(st_, fmt, channels, std::move(cb));
    }

private:
    std::shared_ptr<DeviceState> st_;
};

class TestProvider final : public backend::CaptureProvider {
public:
    std::mutex lock;
    std::map<Family, std::vector<std::shared_ptr<DeviceState>>> devices;

    // The returned pointer keeps the device alive after the list lock is released, even if it is
    // removed meanwhile.
    std::shared_ptr<DeviceState> Find(Family f, const std::string& id)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& st : devices[f])
            if (st->dev.id == id)
                return st;
        return nullptr;
    }

    std::vector<CaptureDeviceDesc> List(Family f)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<CaptureDeviceDesc> out;
        for (auto& st : devices[f]) {
            CaptureDeviceDesc d;
            d.id = st->dev.id;
            d.name = st->dev.name;
            d.flags = st->dev.flags;
            d.rate = st->dev.rate;
            d.channels = st->dev.channels;
            d.source = st->dev.id;
            out.push_back(std::move(d));
        }
        return out;
    }

    std::shared_ptr<DeviceState> OpenState(Family f, const std::string& id)
    {
        auto st = Find(f, id);
        if (!st)
            return Fail(AUDIO_ERROR_DEVICE, nullptr);
        std::unique_lock<std::mutex> g(st->lock);
        // Counted before the hold and the error check, so a test can see that an open has arrived
        // while it is still held, and failed opens count too.
        ++st->openCount;
        // Waiting releases the device's lock, so the test can still change the device. The open
        // error is read afterwards, so a code set during the hold applies to this open.
        st->released.wait(g, [&] { return !st->holdOpens; });
        if (st->dev.openError)
            return Fail(st->dev.openError, nullptr);
        // A device that failed earlier starts fresh with a new open.
        st->failCode = 0;
        st->failMessage.clear();
        return st;
    }

    std::vector<CaptureDeviceDesc> ListRecordDevices() override { return List(Family::Record); }
    // The rate and channels asked for are not used: the session runs in the device's own format,
    // which Format reports.
    std::unique_ptr<CaptureSession> OpenRecord(const CaptureDeviceDesc& dev, int rate, int channels,
                                               CaptureCallbacks cb) override
    {
        auto st = OpenState(Family::Record, dev.id);
        if (!st)
            return nullptr;
        StreamFormat fmt{st->dev.rate, st->dev.channels, SampleType::Float32};
        SetLastError(AUDIO_OK);
        return std::make_unique<TestSession>(st, fmt, std::vector<int>{}, std::move(cb));
    }
    std::vector<CaptureDeviceDesc> ListWasapiDevices() override { return List(Family::Wasapi); }
    std::unique_ptr<CaptureSession> OpenWasapi(const CaptureDeviceDesc& dev, CaptureCallbacks cb) override
    {
        // Checked before OpenState, so a refused device is neither counted as opened nor held.
        if (!(dev.flags & backend::DEVFLAG_INPUT))
            return Fail(AUDIO_ERROR_NOTAVAIL, nullptr);
        auto st = OpenState(Family::Wasapi, dev.id);
        if (!st)
            return nullptr;
        StreamFormat fmt{st->dev.rate, st->dev.channels, SampleType::Float32};
        SetLastError(AUDIO_OK);
        return std::make_unique<TestSession>(st, fmt, std::vector<int>{}, std::move(cb));
    }
    std::vector<CaptureDeviceDesc> ListAsioDevices() override { return List(Family::Asio); }
    std::unique_ptr<backend::AsioDriver> OpenAsio(const CaptureDeviceDesc& dev) override
    {
        auto st = OpenState(Family::Asio, dev.id);
        if (!st)
            return nullptr;
        SetLastError(AUDIO_OK);
        return std::make_unique<TestAsioDriver>(st);
    }
};

std::mutex g_installLock;
std::unique_ptr<TestProvider> g_provider;

// Registers the provider only when it creates it. After Uninstall the object still exists, so it
// takes Install to register it again.
TestProvider& Provider()
{
    std::lock_guard<std::mutex> g(g_installLock);
    if (!g_provider) {
        g_provider = std::make_unique<TestProvider>();
        backend::SetCaptureProvider(g_provider.get());
    }
    return *g_provider;
}

} // namespace

float CounterSample(uint64_t frame, int channel)
{
    return float(CounterValue(frame, channel)) / 32768.0f;
}

int16_t CounterValue(uint64_t frame, int channel)
{
    // Stays within 0 to 32767, so it fits int16_t and is not negative: frame 30000 of channel 1
    // gives 38192 mod 32768 = 5424.
    return int16_t((frame + uint64_t(channel) * 8192u) % 32768u);
}

// A repeated Install keeps the provider object but drops its devices, so each test begins with
// empty lists.
void Install()
{
    std::lock_guard<std::mutex> g(g_installLock);
    if (!g_provider)
        g_provider = std::make_unique<TestProvider>();
    else {
        std::lock_guard<std::mutex> pg(g_provider->lock);
        g_provider->devices.clear();
    }
    backend::SetCaptureProvider(g_provider.get());
}

void Uninstall()
{
    std::lock_guard<std::mutex> g(g_installLock);
    backend::SetCaptureProvider(nullptr);
    // The provider object stays (sessions may still refer to device states
    // through their own shared pointers); its devices are dropped.
    if (g_provider) {
        std::lock_guard<std::mutex> pg(g_provider->lock);
        g_provider->devices.clear();
    }
}

void AddDevice(const TestDevice& device)
{
    TestProvider& p = Provider();
    auto st = std::make_shared<DeviceState>();
    st->dev = device;
    // The names decide the channel count: four names on a device set to two channels make it four.
    if (device.family == Family::Asio && !device.asioChannels.empty())
        st->dev.channels = int(device.asioChannels.size());
    std::lock_guard<std::mutex> g(p.lock);
    p.devices[device.family].push_back(st);
}

void AddDevice(Family family, const std::string& id, const std::string& name, uint32_t flags,
               std::vector<std::string> asioChannels)
{
    TestDevice d;
    d.family = family;
    d.id = id;
    d.name = name;
    d.flags = flags;
    d.asioChannels = std::move(asioChannels);
    AddDevice(d);
}

// The device leaves the list first, so no later open finds it, and is failed second, so a running
// capture ends at its next pass. Queries for its id then answer 0 or false, unless another device
// has the same id.
void RemoveDevice(Family family, const std::string& id)
{
    TestProvider& p = Provider();
    std::shared_ptr<DeviceState> st;
    {
        std::lock_guard<std::mutex> g(p.lock);
        auto& list = p.devices[family];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->dev.id == id) {
                st = *it;
                list.erase(it);
                break;
            }
        }
    }
    if (st) {
        std::lock_guard<std::mutex> g(st->lock);
        st->failCode = AUDIO_ERROR_DEVICE;
        st->failMessage = "the device was removed";
    }
}

void QueueAudio(Family family, const std::string& id, const std::vector<float>& interleaved)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        // The queue grows, but the audio for looping is replaced: after queuing A and then B, a
        // looping device plays A, B, B and so on.
        st->queue.insert(st->queue.end(), interleaved.begin(), interleaved.end());
        st->last = interleaved;
        st->loopPos = 0;
    }
}

void FailDevice(Family family, const std::string& id, int code, const std::string& message)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        st->failCode = code;
        st->failMessage = message;
    }
}

void SetOpenError(Family family, const std::string& id, int code)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        st->dev.openError = code;
    }
}

void HoldOpens(Family family, const std::string& id, bool hold)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        st->holdOpens = hold;
        // Held opens and held stops wait on the same condition, so all are woken and each checks
        // its own flag again.
        st->released.notify_all();
    }
}

void HoldStops(Family family, const std::string& id, bool hold)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        st->holdStops = hold;
        st->released.notify_all();
    }
}

void LoseFrames(Family family, const std::string& id, uint64_t frames)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        // Losses add up until the next block: 100 and then 50 are reported as 150.
        st->toLose += frames;
    }
}

uint64_t FramesProduced(Family family, const std::string& id)
{
    auto st = Provider().Find(family, id);
    return st ? st->produced.load() : 0;
}

uint64_t FramesDelivered(Family family, const std::string& id)
{
    auto st = Provider().Find(family, id);
    return st ? st->delivered.load() : 0;
}

int OpenCount(Family family, const std::string& id)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        return st->openCount;
    }
    return 0;
}

// Stays true during a held stop, since the thread runs until the hold ends.
bool IsCapturing(Family family, const std::string& id)
{
    auto st = Provider().Find(family, id);
    return st && st->capturing.load() > 0;
}

size_t LiveHandleCount()
{
    return HandleTable::Instance().LiveCount();
}

} // namespace kelvoro::audio::testbackend
