#include "platform/audio/backends/alsa/alsa_capture.h"

#include "platform/audio/audio_errors.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace kelvoro::audio::backend::alsa {

namespace {

// ALSA prints its complaints on standard error unless told otherwise.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietErrorHandler); });
}

std::string JoinDescription(const char* desc)
{
    std::string out;
    if (!desc)
        return out;
    for (const char* p = desc; *p; ++p) {
        if (*p == '\n')
            out += ", ";
        else
            out += *p;
    }
    return out;
}

std::vector<CaptureDeviceDesc> Enumerate()
{
    std::vector<CaptureDeviceDesc> list;
    CaptureDeviceDesc def;
    def.id = "default";
    def.name = "Default";
    def.flags = DEVFLAG_ENABLED | DEVFLAG_DEFAULT;
    def.source = "default";
    list.push_back(def);

    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return list;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        const bool canCapture = !ioid || std::string(ioid) == "Input";
        if (name && canCapture && std::string(name) != "default") {
            bool dup = false;
            for (const auto& d : list)
                dup = dup || d.id == name;
            if (!dup) {
                CaptureDeviceDesc d;
                d.id = name;
                d.name = desc ? JoinDescription(desc) : std::string(name);
                d.flags = DEVFLAG_ENABLED;
                d.source = name;
                list.push_back(std::move(d));
            }
        }
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
    return list;
}

int CardCount()
{
    int count = 0;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0)
        ++count;
    return count;
}

int ErrorFromErrno(int err)
{
    switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return AUDIO_ERROR_DEVICE;
    case EBUSY:
        return AUDIO_ERROR_BUSY;
    case EACCES:
    case EPERM:
        return AUDIO_ERROR_DENIED;
    case EINVAL:
        return AUDIO_ERROR_FORMAT;
    default:
        return AUDIO_ERROR_DRIVER;
    }
}

class AlsaSession final : public CaptureSession {
public:
    AlsaSession(snd_pcm_t* pcm, StreamFormat fmt, snd_pcm_uframes_t period, CaptureCallbacks cb)
        : pcm_(pcm), format_(fmt), period_(period), cb_(std::move(cb))
    {
    }
    ~AlsaSession() override
    {
        Stop();
        snd_pcm_close(pcm_);
    }

    StreamFormat Format() const override { return format_; }

    bool Start() override
    {
        if (failed_.load())
            return SetLastError(AUDIO_ERROR_DEVICE), false;
        if (thread_.joinable()) {
            if (delivering_.load())
                return SetLastError(AUDIO_OK), true;
            thread_.join();  // ended by its callback: start afresh
        }
        int err = snd_pcm_prepare(pcm_);
        if (err >= 0)
            err = snd_pcm_start(pcm_);
        if (err < 0)
            return SetLastError(ErrorFromErrno(err)), false;
        stop_.store(false);
        delivering_.store(true);
        thread_ = std::thread([this] {
            Run();
            delivering_.store(false);
        });
        return SetLastError(AUDIO_OK), true;
    }

    void Stop() override
    {
        stop_.store(true);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        else if (thread_.joinable())
            thread_.detach();
        snd_pcm_drop(pcm_);
    }

private:
    void Fail(int code, const std::string& msg)
    {
        if (failed_.exchange(true))
            return;
        if (cb_.onFailure)
            cb_.onFailure(code, msg);
    }

    void Run()
    {
        std::vector<uint8_t> buf(period_ * format_.BytesPerFrame());
        while (!stop_.load()) {
            int w = snd_pcm_wait(pcm_, 100);
            if (stop_.load())
                break;
            if (w < 0) {
                if (snd_pcm_recover(pcm_, w, 1) < 0 || snd_pcm_start(pcm_) < 0) {
                    Fail(AUDIO_ERROR_DEVICE, std::string("recording device failed: ") + snd_strerror(w));
                    return;
                }
                continue;
            }
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf.data(), period_);
            if (n == -EAGAIN || n == 0)
                continue;
            if (n < 0) {
                if (snd_pcm_recover(pcm_, int(n), 1) < 0 || snd_pcm_start(pcm_) < 0) {
                    Fail(AUDIO_ERROR_DEVICE, std::string("recording device failed: ") + snd_strerror(int(n)));
                    return;
                }
                continue;
            }
            if (cb_.onData && !cb_.onData(buf.data(), size_t(n) * format_.BytesPerFrame()))
                break;
        }
    }

    snd_pcm_t* pcm_;
    StreamFormat format_;
    snd_pcm_uframes_t period_;
    CaptureCallbacks cb_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> delivering_{false};
    std::atomic<bool> failed_{false};
};

} // namespace

std::vector<CaptureDeviceDesc> ListRecordDevices()
{
    InstallQuietHandler();
    static std::mutex lock;
    static std::vector<CaptureDeviceDesc> cache;
    static std::chrono::steady_clock::time_point when;
    static int cards = -1;
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    const int nowCards = CardCount();
    if (cache.empty() || nowCards != cards || now - when > std::chrono::seconds(5)) {
        cache = Enumerate();
        when = now;
        cards = nowCards;
    }
    return cache;
}

std::unique_ptr<CaptureSession> OpenRecord(const CaptureDeviceDesc& dev, int rate, int channels,
                                           CaptureCallbacks cb)
{
    InstallQuietHandler();
    if (rate <= 0 || channels <= 0 || channels > 8)
        return SetLastError(AUDIO_ERROR_FORMAT), nullptr;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, dev.source.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0)
        return SetLastError(ErrorFromErrno(err)), nullptr;
    // soft resampling on: the plug layer converts rate, channels and format.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                             unsigned(rate), 1, 100000);
    if (err < 0) {
        snd_pcm_close(pcm);
        return SetLastError(ErrorFromErrno(err) == AUDIO_ERROR_DRIVER ? AUDIO_ERROR_FORMAT : ErrorFromErrno(err)),
               nullptr;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0)
        period = snd_pcm_uframes_t(rate / 50);
    StreamFormat fmt;
    fmt.rate = rate;
    fmt.channels = channels;
    fmt.type = SampleType::Int16;
    SetLastError(AUDIO_OK);
    return std::make_unique<AlsaSession>(pcm, fmt, period, std::move(cb));
}

} // namespace kelvoro::audio::backend::alsa
