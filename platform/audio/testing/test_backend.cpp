#include "platform/audio/testing/test_backend.h"

#include "platform/audio/audio_errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvoro::audio::testbackend {

namespace {

using backend::CaptureCallbacks;
using backend::CaptureDeviceDesc;
using backend::CaptureSession;
using backend::SampleType;
using backend::StreamFormat;

struct DeviceState {
    TestDevice dev;
    std::mutex lock;
    std::deque<float> queue;
    std::vector<float> last;  // the audio queued last, for looping
    size_t loopPos = 0;
    int failCode = 0;
    std::string failMessage;
    int openCount = 0;
    std::atomic<int> capturing{0};
};

class TestSession final : public CaptureSession {
public:
    TestSession(std::shared_ptr<DeviceState> st, StreamFormat fmt, std::vector<int> pick, CaptureCallbacks cb)
        : st_(std::move(st)), format_(fmt), pick_(std::move(pick)), cb_(std::move(cb))
    {
    }
    ~TestSession() override { Stop(); }

    StreamFormat Format() const override { return format_; }

    bool Start() override
    {
        {
            std::lock_guard<std::mutex> g(st_->lock);
            if (st_->failCode)
                return SetLastError(st_->failCode), false;
        }
        if (thread_.joinable()) {
            if (delivering_.load())
                return SetLastError(AUDIO_OK), true;
            thread_.join();  // ended by its callback: start afresh
        }
        stop_.store(false);
        st_->capturing.fetch_add(1);
        delivering_.store(true);
        thread_ = std::thread([this] {
            Run();
            delivering_.store(false);
        });
        return SetLastError(AUDIO_OK), true;
    }

    void Stop() override
    {
        {
            std::lock_guard<std::mutex> g(wakeLock_);
            stop_.store(true);
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run()
    {
        struct Done {
            DeviceState* st;
            ~Done() { st->capturing.fetch_sub(1); }
        } done{st_.get()};
        const int devCh = std::max(st_->dev.channels, 1);
        const size_t blockFrames =
            size_t(st_->dev.blockFrames > 0 ? st_->dev.blockFrames : std::max(st_->dev.rate / 100, 1));
        std::vector<float> raw;
        std::vector<float> out;
        while (!stop_.load()) {
            int failCode = 0;
            std::string failMessage;
            raw.clear();
            {
                std::lock_guard<std::mutex> g(st_->lock);
                failCode = st_->failCode;
                failMessage = st_->failMessage;
                if (!failCode) {
                    const size_t want = blockFrames * size_t(devCh);
                    if (!st_->queue.empty()) {
                        const size_t n = std::min(want, st_->queue.size() - st_->queue.size() % size_t(devCh));
                        raw.assign(st_->queue.begin(), st_->queue.begin() + long(n));
                        st_->queue.erase(st_->queue.begin(), st_->queue.begin() + long(n));
                    } else if (st_->dev.loop && !st_->last.empty()) {
                        for (size_t i = 0; i < want; ++i) {
                            raw.push_back(st_->last[st_->loopPos]);
                            st_->loopPos = (st_->loopPos + 1) % st_->last.size();
                        }
                    }
                }
            }
            if (failCode) {
                if (cb_.onFailure)
                    cb_.onFailure(failCode, failMessage);
                return;
            }
            if (!raw.empty()) {
                const void* data = raw.data();
                size_t bytes = raw.size() * sizeof(float);
                if (!pick_.empty()) {
                    const size_t frames = raw.size() / size_t(devCh);
                    out.assign(frames * pick_.size(), 0.0f);
                    for (size_t f = 0; f < frames; ++f)
                        for (size_t c = 0; c < pick_.size(); ++c)
                            out[f * pick_.size() + c] = raw[f * size_t(devCh) + size_t(pick_[c])];
                    data = out.data();
                    bytes = out.size() * sizeof(float);
                }
                if (cb_.onData && !cb_.onData(data, bytes))
                    return;
            }
            const int wait = st_->dev.intervalMs > 0 ? st_->dev.intervalMs : (raw.empty() ? 1 : 0);
            if (wait > 0) {
                std::unique_lock<std::mutex> g(wakeLock_);
                wake_.wait_for(g, std::chrono::milliseconds(wait), [this] { return stop_.load(); });
            }
        }
    }

    std::shared_ptr<DeviceState> st_;
    StreamFormat format_;
    std::vector<int> pick_;  // channels taken from the device's frames (ASIO); empty = all
    CaptureCallbacks cb_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> delivering_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
};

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
        if (!Alive())
            return SetLastError(AUDIO_ERROR_DRIVER), nullptr;
        const int n = int(InputChannels().size());
        if (channels.empty())
            return SetLastError(AUDIO_ERROR_ILLPARAM), nullptr;
        for (int c : channels)
            if (c < 0 || c >= n)
                return SetLastError(AUDIO_ERROR_ILLPARAM), nullptr;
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
            return SetLastError(AUDIO_ERROR_DEVICE), nullptr;
        std::lock_guard<std::mutex> g(st->lock);
        ++st->openCount;
        if (st->dev.openError)
            return SetLastError(st->dev.openError), nullptr;
        st->failCode = 0;
        st->failMessage.clear();
        return st;
    }

    std::vector<CaptureDeviceDesc> ListRecordDevices() override { return List(Family::Record); }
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
        if (!(dev.flags & backend::DEVFLAG_INPUT))
            return SetLastError(AUDIO_ERROR_NOTAVAIL), nullptr;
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
    if (device.family == Family::Asio && !device.asioChannels.empty())
        st->dev.channels = int(device.asioChannels.size());
    std::lock_guard<std::mutex> g(p.lock);
    p.devices[device.family].push_back(st);
}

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

int OpenCount(Family family, const std::string& id)
{
    if (auto st = Provider().Find(family, id)) {
        std::lock_guard<std::mutex> g(st->lock);
        return st->openCount;
    }
    return 0;
}

bool IsCapturing(Family family, const std::string& id)
{
    auto st = Provider().Find(family, id);
    return st && st->capturing.load() > 0;
}

} // namespace kelvoro::audio::testbackend
