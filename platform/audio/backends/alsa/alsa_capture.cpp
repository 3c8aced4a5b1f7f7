/*
 * Lists ALSA capture PCMs and records from one of them. OpenRecord opens and configures a PCM and
 * hands it to an AlsaSession, which closes it in its destructor. Start sets the PCM running, then
 * the transport's delivery thread, then a reader thread; audio passes from the PCM through the
 * reader's buffer into the transport and on to the callbacks. Stopping runs the other way along
 * that path: the reader is joined before the transport, so periods already read still reach the
 * callbacks. The reader ends on stop_, when delivery has ended, or when the device cannot be
 * recovered.
 */
#include "platform/audio/backends/alsa/alsa_capture.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/backends/capture_transport.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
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

// The handler is process-wide, so it is set once, even when listing and opening run on several
// threads.
void InstallQuietHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietErrorHandler); });
}

// Puts a several-line ALSA description on one line: "Card\nFront" becomes "Card, Front". Null
// gives an empty string.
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

// Builds the list from ALSA's name hints. The "default" entry goes in first and without asking
// ALSA, so the list has an entry even when the hints cannot be read.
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
        // ALSA leaves IOID null for a PCM that works in both directions, so null counts as able to
        // capture.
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
        // ALSA hands these strings over as allocated memory; free accepts the null ones.
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
    return list;
}

// snd_card_next steps from -1 to the first card and sets -1 again after the last, which ends the
// count.
int CardCount()
{
    int count = 0;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0)
        ++count;
    return count;
}

// Takes ALSA's negative codes as they are: -EBUSY is negated and gives AUDIO_ERROR_BUSY.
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

// One recording: a thread of the session reads the device period by period
// into the transport, which delivers to the callbacks.
class AlsaSession final : public CaptureSession {
public:
    AlsaSession(snd_pcm_t* pcm, StreamFormat fmt, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
                CaptureCallbacks cb)
        : pcm_(pcm),
          format_(fmt),
          period_(period),
          buffer_(buffer),
          transport_(CaptureTransport::OptionsFor(fmt, "AudioRecord"), std::move(cb))
    {
    }
    ~AlsaSession() override
    {
        // The reader uses pcm_ until it is joined, so the close has to come after Stop.
        Stop();
        snd_pcm_close(pcm_);
    }

    // Any thread.
    StreamFormat Format() const override { return format_; }

    // Any thread but the session's own.
    bool Start() override
    {
        // The transport never clears a failure, so a session that failed stays failed and a new
        // one has to be opened.
        if (const int code = transport_.FailureCode())
            return Fail(code, false);
        if (reader_.joinable()) {
            // Already recording: a second Start changes nothing.
            if (transport_.Delivering() && !stop_.load()) {
                SetLastError(AUDIO_OK);
                return true;
            }
            StopReader(); // ended by its callback: start afresh
        }
        // After the drop in StopReader the PCM must be prepared before it can start again.
        int err = snd_pcm_prepare(pcm_);
        if (err >= 0)
            err = snd_pcm_start(pcm_);
        if (err < 0)
            return Fail(ErrorFromErrno(err), false);
        if (!transport_.Start())
            return false;
        // StopReader leaves stop_ set, so it is cleared before the new thread looks at it. The
        // transport is running by now; otherwise Delivering() would be false and Read would end at
        // once.
        stop_.store(false);
        reader_ = std::thread([this] { Read(); });
        SetLastError(AUDIO_OK);
        return true;
    }

    // Any thread.
    void Stop() override
    {
        // Can be called from a data callback: the reader never waits for the delivery thread, so
        // joining it there cannot deadlock, and transport_.Stop does not join its own thread.
        StopReader();
        transport_.Stop();
    }

private:
    void StopReader()
    {
        // The reader sees the flag when its present wait ends, so the join can take about as long
        // as that wait. The PCM is dropped only afterwards, when the reader no longer uses it.
        stop_.store(true);
        if (reader_.joinable())
            reader_.join();
        snd_pcm_drop(pcm_);
    }

    // Frames lost by an overrun: what the device's buffer held (dropped by
    // the recovery) and what arrived while it stood still.
    uint64_t OverrunFrames()
    {
        snd_pcm_status_t* status;
        snd_pcm_status_alloca(&status);
        uint64_t frames = buffer_;
        // Only in the XRUN state does the trigger time mark the moment of the overrun. With a
        // buffer of 38400 frames and half a second since then at 48000 Hz, the result is 38400 +
        // 24000 = 62400.
        if (snd_pcm_status(pcm_, status) == 0 && snd_pcm_status_get_state(status) == SND_PCM_STATE_XRUN) {
            snd_htimestamp_t now{}, since{};
            snd_pcm_status_get_htstamp(status, &now);
            snd_pcm_status_get_trigger_htstamp(status, &since);
            const double seconds = double(now.tv_sec - since.tv_sec) + double(now.tv_nsec - since.tv_nsec) / 1e9;
            // Negative or absurdly long spans are ignored, which leaves the buffer's size as the
            // estimate.
            if (seconds > 0 && seconds < 3600)
                frames += uint64_t(seconds * format_.rate);
        }
        return frames;
    }

    // The session's reading thread.
    void Read()
    {
        pthread_setname_np(pthread_self(), "AlsaRead");
        std::vector<uint8_t> buf(period_ * format_.BytesPerFrame());
        // Twice the period in milliseconds, at least 100: 9600 frames at 48000 Hz give 400. The
        // limit lets the loop look at stop_ even when the device delivers nothing.
        const int waitMs = int(std::max<snd_pcm_uframes_t>(period_ * 2000 / snd_pcm_uframes_t(format_.rate), 100));
        while (!stop_.load() && transport_.Delivering()) {
            int err = snd_pcm_wait(pcm_, waitMs);
            if (stop_.load())
                break;
            if (err >= 0) {
                // The PCM is non-blocking, so after a wait that timed out this returns -EAGAIN and
                // the loop goes round again. A read may also give fewer frames than a period; just
                // those are written.
                const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf.data(), period_);
                if (n > 0) {
                    transport_.Write(buf.data(), size_t(n));
                    continue;
                }
                if (n == -EAGAIN || n == 0)
                    continue;
                err = int(n);
            }
            // The loss is measured before the recovery, which takes the PCM out of the XRUN state
            // that OverrunFrames looks for.
            if (err == -EPIPE)
                transport_.CountDeviceLoss(DeviceLoss::Overrun, OverrunFrames());
            // Errors from the wait and from the read both end here. Recovery from an overrun
            // leaves the PCM only prepared, so capture is started again.
            if (snd_pcm_recover(pcm_, err, 1) < 0 || snd_pcm_start(pcm_) < 0) {
                transport_.Fail(AUDIO_ERROR_DEVICE, std::string("recording device failed: ") + snd_strerror(err));
                return;
            }
        }
    }

    snd_pcm_t* pcm_;
    StreamFormat format_;
    snd_pcm_uframes_t period_;
    // In frames, as period_; used to estimate what an overrun lost.
    snd_pcm_uframes_t buffer_;
    CaptureTransport transport_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
};

} // namespace

std::vector<CaptureDeviceDesc> ListRecordDevices()
{
    InstallQuietHandler();
    static std::mutex lock;
    static std::vector<CaptureDeviceDesc> cache;
    static std::chrono::steady_clock::time_point when;
    static int cards = -1;
    // Held while enumerating too, so callers arriving together share one renewal; the copy
    // returned is made before it is released.
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    const int nowCards = CardCount();
    // A changed card count renews the list at once; other changes show once it is more than five
    // seconds old.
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
        return Fail(AUDIO_ERROR_FORMAT, nullptr);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes a busy device fail with -EBUSY instead of waiting for it, and keeps
    // later reads from blocking.
    int err = snd_pcm_open(&pcm, dev.source.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err == -ENOENT) {
        // The configuration is read once per process, and some of it only
        // applies while a sound server runs (the PulseAudio plug-in makes
        // "default" its own only then): a device it did not know may be
        // there now. Read afresh (the configuration counts its users, so
        // PCMs open elsewhere keep theirs) and try once more.
        snd_config_update_free_global();
        err = snd_pcm_open(&pcm, dev.source.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    }
    if (err < 0)
        return Fail(ErrorFromErrno(err), nullptr);
    // Soft resampling on: the plug layer converts rate, channels and format.
    // The buffer holds four delivery periods; ALSA makes a period of a quarter.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                             unsigned(rate), 1, 4u * kDeliveryPeriodMs * 1000u);
    if (err < 0) {
        snd_pcm_close(pcm);
        // A code with no meaning of its own here is told as a format error, because it was the
        // requested parameters that were refused.
        return Fail(ErrorFromErrno(err) == AUDIO_ERROR_DRIVER ? AUDIO_ERROR_FORMAT : ErrorFromErrno(err), nullptr);
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    // Falls back on the sizes asked for: at 48000 Hz a period of 9600 frames and a buffer of
    // 38400.
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) {
        period = snd_pcm_uframes_t(rate) * kDeliveryPeriodMs / 1000;
        buffer = 4 * period;
    }
    StreamFormat fmt;
    fmt.rate = rate;
    fmt.channels = channels;
    fmt.type = SampleType::Int16;
    SetLastError(AUDIO_OK);
    // The session owns pcm from here on. It is configured but not running until Start.
    return std::make_unique<AlsaSession>(pcm, fmt, period, buffer, std::move(cb));
}

} // namespace kelvoro::audio::backend::alsa
