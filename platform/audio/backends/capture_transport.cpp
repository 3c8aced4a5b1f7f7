/*
 * Carries frames from a producing thread to the session's callbacks through a ring and a
 * semaphore. Writers fill the ring, count losses in lost_ and post wake_; Run then reports losses,
 * delivers what waits and finally looks at failure and stop. accepting_ gates the producer, stop_
 * asks the thread to end and delivering_ tells others whether it still runs. A failure is
 * permanent: Start refuses from then on.
 */
#include "platform/audio/backends/capture_transport.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/config.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvoro::audio::backend {

namespace {

// Takes an index into lost_: 0 is the ring's own overflow, and a DeviceLoss kind sits one higher,
// so Overrun is 1, Xrun 2 and Gap 3, the default case.
const char* LossText(size_t kind)
{
    switch (kind) {
    case 0:
        return "capture buffer overrun: the capture callback did not keep up";
    case 1 + size_t(DeviceLoss::Overrun):
        return "the recording device overran";
    case 1 + size_t(DeviceLoss::Xrun):
        return "JACK skipped cycles (xrun)";
    default:
        return "gap in the sound server's stream (filled with silence)";
    }
}

} // namespace

CaptureTransport::Options CaptureTransport::OptionsFor(const StreamFormat& format, const char* threadName)
{
    const size_t rate = size_t(std::max(format.rate, 1));
    Options o;
    o.bytesPerFrame = std::max<size_t>(format.BytesPerFrame(), 1);
    // At 48000 Hz this is 48000 * (2000 + 500 - 200) / 1000 = 110400 frames, with wake-ups after
    // 9600 frames, or 24000 when relaxed. The minimums of 1 keep tiny or zero rates from giving
    // empty blocks.
    o.ringFrames = rate * (kCaptureRingMs + kRelaxedDeliveryPeriodMs - kDeliveryPeriodMs) / 1000;
    o.wakeFrames = std::max<size_t>(rate * kDeliveryPeriodMs / 1000, 1);
    o.relaxedWakeFrames = std::max<size_t>(rate * kRelaxedDeliveryPeriodMs / 1000, 1);
    o.blockFrames = o.wakeFrames;
    o.threadName = threadName;
    return o;
}

CaptureTransport::CaptureTransport(const Options& options, CaptureCallbacks callbacks)
    : options_(options),
      callbacks_(std::move(callbacks)),
      ring_(std::max<size_t>(options.ringFrames, 1) * options.bytesPerFrame),
      block_(std::max<size_t>(options.blockFrames, 1) * options.bytesPerFrame)
{
    sem_init(&wake_, 0, 0);
}

CaptureTransport::~CaptureTransport()
{
    Stop();
    if (thread_.joinable())
        thread_.detach(); // stopped from its own callback (not allowed to free it, see above)
    sem_destroy(&wake_);
}

void CaptureTransport::Wake()
{
    sem_post(&wake_);
}

size_t CaptureTransport::Write(const void* data, size_t frames)
{
    if (!accepting_.load(std::memory_order_acquire) || frames == 0)
        return 0;
    const size_t bpf = options_.bytesPerFrame;
    size_t fit = frames;
    if (!ring_.Write(static_cast<const uint8_t*>(data), frames * bpf)) {
        // The block did not fit whole, so its beginning is kept. Rounding down to whole frames
        // keeps the ring aligned: with 480 frames offered and room for 300, 300 are written, 180
        // counted as lost and 300 returned.
        fit = ring_.WriteAvailable() / bpf;
        if (fit > 0)
            ring_.Write(static_cast<const uint8_t*>(data), fit * bpf);
        lost_[0].fetch_add(frames - fit, std::memory_order_relaxed);
    }
    const size_t wakeFrames =
        options_.relaxedWakeFrames && CaptureRelaxed() ? options_.relaxedWakeFrames : options_.wakeFrames;
    // Counts the frames offered, lost ones included, so a full ring still wakes the thread. With a
    // threshold of 9600, 9200 counted before and 480 now make 9680: the count restarts at 0 and
    // the thread is woken.
    if (sinceWake_.fetch_add(frames, std::memory_order_relaxed) + frames >= wakeFrames) {
        sinceWake_.store(0, std::memory_order_relaxed);
        Wake();
    }
    return fit;
}

void CaptureTransport::WriteSilence(size_t frames)
{
    if (!accepting_.load(std::memory_order_acquire))
        return;
    const size_t fit = std::min(frames, ring_.WriteAvailable() / options_.bytesPerFrame);
    // Zeroes the ring's memory directly, in two pieces when the free space wraps round its end.
    // Zero bytes are silence for both 16-bit and float samples.
    const auto spans = ring_.WriteSpans(fit * options_.bytesPerFrame);
    std::memset(spans.first, 0, spans.firstCount);
    if (spans.secondCount)
        std::memset(spans.second, 0, spans.secondCount);
    ring_.CommitWrite(fit * options_.bytesPerFrame);
    Wake();
}

void CaptureTransport::CountDeviceLoss(DeviceLoss kind, uint64_t frames)
{
    if (!accepting_.load(std::memory_order_acquire) || frames == 0)
        return;
    // Only counted here; the callback hears of it from ReportLosses on the delivery thread, which
    // is woken at once and not after a period.
    lost_[1 + size_t(kind)].fetch_add(frames, std::memory_order_relaxed);
    Wake();
}

size_t CaptureTransport::FramesFree() const
{
    return ring_.WriteAvailable() / options_.bytesPerFrame;
}

void CaptureTransport::Fail(int code, const std::string& message)
{
    {
        std::lock_guard<std::mutex> g(failLock_);
        // The first failure keeps its message. It is stored before the code is set, because Run
        // reads it once it sees the code.
        if (failCode_.load() != 0)
            return;
        failMessage_ = message;
    }
    FailFromSignal(code, nullptr);
}

void CaptureTransport::FailFromSignal(int code, const char* staticMessage)
{
    int none = 0;
    if (staticMessage)
        failStatic_.store(staticMessage, std::memory_order_release);
    // Only the change from 0 succeeds, so the first code stays and later ones wake nobody. As 0
    // means no failure, a code of 0 becomes AUDIO_ERROR_UNKNOWN.
    if (failCode_.compare_exchange_strong(none, code != 0 ? code : AUDIO_ERROR_UNKNOWN))
        Wake();
}

bool CaptureTransport::Start()
{
    if (const int code = FailureCode())
        return audio::Fail(code, false); // the layer's last error (the member Fail fails the transport)
    if (thread_.joinable()) {
        if (delivering_.load()) {
            SetLastError(AUDIO_OK);
            return true;
        }
        thread_.join(); // ended by its callback: start afresh
    }
    ring_.Clear();
    // Posts left over from the last run would only cause empty passes.
    while (sem_trywait(&wake_) == 0) {
    }
    sinceWake_.store(0);
    stop_.store(false);
    // Set before the thread exists, so that Delivering() is already true when Start returns; a
    // reader started next would otherwise end at once.
    delivering_.store(true);
    accepting_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { Run(); });
    SetLastError(AUDIO_OK);
    return true;
}

void CaptureTransport::Stop()
{
    // New audio is shut out first, then the thread is told to stop and woken, so its last pass
    // works on a ring that is no longer being refilled.
    accepting_.store(false, std::memory_order_release);
    stop_.store(true);
    Wake();
    // A thread cannot join itself; when a callback calls this, Run ends after the present pass and
    // a later Start or Stop joins it.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    thread_.join();
}

void CaptureTransport::ReportLosses()
{
    for (size_t kind = 0; kind < 4; ++kind) {
        // Taking the count and zeroing it in one step means a frame counted meanwhile is told next
        // time, neither lost nor told twice.
        const uint64_t frames = lost_[kind].exchange(0, std::memory_order_relaxed);
        if (frames && callbacks_.onLoss)
            callbacks_.onLoss(frames, LossText(kind));
    }
}

bool CaptureTransport::DeliverWaiting()
{
    const size_t bpf = options_.bytesPerFrame;
    for (;;) {
        const size_t frames = std::min(ring_.ReadAvailable() / bpf, options_.blockFrames);
        if (frames == 0)
            return true;
        // The whole frames before the ring's end go to the callback in place.
        // When a frame is split by the end, that frame and the ones after it
        // go through the block's copy instead. The device cannot write over
        // frames handed on in place until they are committed.
        const auto spans = ring_.ReadSpans(frames * bpf);
        // With 6-byte frames and 10 bytes before the ring's end, one frame goes out in place. The
        // next round finds 4 bytes there, so inPlace is 0 and the block is put together from both
        // spans.
        const size_t inPlace = spans.firstCount / bpf;
        const uint8_t* data = spans.first;
        size_t bytes = inPlace * bpf;
        if (inPlace == 0) {
            bytes = frames * bpf;
            std::memcpy(block_.data(), spans.first, spans.firstCount);
            std::memcpy(block_.data() + spans.firstCount, spans.second, bytes - spans.firstCount);
            data = block_.data();
        }
        const bool more = !callbacks_.onData || callbacks_.onData(data, bytes);
        // Also done when the callback asks to stop: it has seen this block. Without a data
        // callback, frames are simply discarded.
        ring_.CommitRead(bytes);
        if (!more)
            return false;
    }
}

void CaptureTransport::Run()
{
    pthread_setname_np(pthread_self(), options_.threadName);
    for (;;) {
        // A signal can interrupt the wait without a post, so it is taken up again.
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // Read before this pass hands anything on: what the device gave
        // before Stop (and the losses it counted) is then handed on in this
        // pass, however late in the last one it came.
        const bool stopping = stop_.load();
        ReportLosses();
        if (!DeliverWaiting()) {
            accepting_.store(false, std::memory_order_release);
            ReportLosses();
            break; // the callback asked to stop
        }
        // Looked at after DeliverWaiting, so audio waiting in the ring goes out before the failure
        // is told.
        if (FailureCode() != 0 && !failureTold_) {
            accepting_.store(false, std::memory_order_release);
            ReportLosses();
            failureTold_ = true;
            std::string message;
            {
                std::lock_guard<std::mutex> g(failLock_);
                message = failMessage_;
            }
            if (message.empty())
                if (const char* s = failStatic_.load(std::memory_order_acquire))
                    message = s;
            // Called without failLock_, so a callback that itself reports a failure does not
            // deadlock.
            if (callbacks_.onFailure)
                callbacks_.onFailure(FailureCode(), message);
            break;
        }
        if (stopping)
            break;
    }
    // Tells a device reader to end and lets the next Start join this thread and begin again.
    delivering_.store(false);
}

} // namespace kelvoro::audio::backend
