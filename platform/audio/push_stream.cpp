/*
 * Keeps audio handed over by a caller in a byte ring until the channel is read. StreamPutData
 * finds the stream by its handle and passes the block to Put, which appends it, grows the ring on
 * demand and drops the oldest frames at the cap; Read takes whole frames out and gives them as
 * float. head_, size_ and endMarked_ describe the queue together and are used under mutex_, so one
 * thread may put while another reads. An end mark turns an empty queue from a stall into the end
 * of the stream.
 */
#include "platform/audio/push_stream.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/loss_report.h"
#include "platform/audio/detail/push_stream.h"

#include <algorithm>
#include <cstring>

namespace kelvoro::audio {

namespace {

size_t CapFor(int freq, int bytesPerFrame)
{
    // The smaller of the time and byte limits wins, in whole frames: 48000 Hz 16-bit stereo has
    // 4-byte frames, so 30 seconds give 1440000 frames or 5760000 bytes.
    const size_t frames = std::min(size_t(freq) * kPushStreamQueueSeconds, kPushStreamQueueBytes / size_t(bytesPerFrame));
    return std::max<size_t>(frames, 1) * size_t(bytesPerFrame);
}

} // namespace

// Rounding up to a multiple of 8 may leave the ring a few bytes larger than cap_; Put still limits
// the content to cap_.
PushStream::PushStream(int freq, int chans, uint32_t flags)
    : Channel(freq, chans, flags, CTYPE_STREAM), cap_(CapFor(freq, bytesPerFrame()))
{
    // Half a second to start with; grows only when more is queued.
    ring_.resize((std::min(cap_, std::max<size_t>(4096, static_cast<size_t>(freq) * bytesPerFrame() / 2)) + 7) &
                 ~size_t(7));
}

int64_t PushStream::Put(const void* data, uint32_t length, bool end)
{
    const size_t bpf = static_cast<size_t>(bytesPerFrame());
    size_t dropped = 0;
    int64_t queued;
    {
        std::lock_guard lock(mutex_);
        if (length > 0 && data) {
            const auto* src = static_cast<const uint8_t*>(data);
            size_t len = length;
            if (size_ + len > cap_) {
                // The oldest whole frames make room: first from the queue, then
                // from the front of this very block.
                size_t excess = size_ + len - cap_;
                // Rounded up to whole frames so that the channels stay aligned: 6 bytes over with
                // 4-byte frames drops 8.
                excess = (excess + bpf - 1) / bpf * bpf;
                const size_t fromQueue = std::min(excess, size_ - size_ % bpf);
                head_ = (head_ + fromQueue) % ring_.size();
                size_ -= fromQueue;
                const size_t fromBlock = std::min(len, excess - fromQueue);
                src += fromBlock;
                len -= fromBlock;
                dropped = fromQueue + fromBlock;
            }
            if (size_ + len > ring_.size()) {
                // Grow, keeping the queued bytes in order at the start.
                std::vector<uint8_t> bigger((std::min(cap_, std::max(ring_.size() * 2, size_ + len)) + 7) & ~size_t(7));
                // The queue may wrap, so it is copied in two runs: with a 16-byte ring, head_ 12
                // and size_ 8, 4 bytes come from the end and 4 from the start.
                const size_t first = std::min(size_, ring_.size() - head_);
                std::memcpy(bigger.data(), ring_.data() + head_, first);
                std::memcpy(bigger.data() + first, ring_.data(), size_ - first);
                ring_.swap(bigger);
                head_ = 0;
            }
            const size_t tail = (head_ + size_) % ring_.size();
            const size_t first = std::min<size_t>(len, ring_.size() - tail);
            std::memcpy(ring_.data() + tail, src, first);
            std::memcpy(ring_.data(), src + first, len - first);
            size_ += len;
            // New audio takes back an earlier end mark; a block that carries the mark itself sets
            // it again below.
            endMarked_ = false;
            ended.store(false);
        }
        if (end)
            endMarked_ = true;
        queued = static_cast<int64_t>(size_);
    }
    // Reported after mutex_ is released, so the report does not hold up Read or another Put.
    if (dropped > 0) {
        LossReport report;
        report.source = LossSource::PushStream;
        report.handle = handle();
        report.frames = dropped / bpf;
        report.reason = "push stream queue full: its oldest audio was dropped";
        detail::ReportLoss(report);
    }
    return queued;
}

int64_t PushStream::Queued()
{
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(size_);
}

void PushStream::Clear()
{
    std::lock_guard lock(mutex_);
    head_ = 0;
    size_ = 0;
}

bool PushStream::SeekFrame(int64_t frame)
{
    if (frame != 0) {
        return Fail(AUDIO_ERROR_POSITION, false);
    }
    Clear();
    return true;
}

bool PushStream::IsStalled()
{
    std::lock_guard lock(mutex_);
    // Matches the case where Read gives 0: a leftover part of a frame counts as nothing to play.
    return size_ < static_cast<size_t>(bytesPerFrame()) && !endMarked_;
}

int64_t PushStream::Read(float* dst, int64_t frames)
{
    std::lock_guard lock(mutex_);
    const int bpf = bytesPerFrame();
    const int64_t avail = static_cast<int64_t>(size_ / bpf);
    const int64_t n = std::min(avail, frames);
    if (n == 0)
        return endMarked_ ? -1 : 0;
    const size_t bytes = static_cast<size_t>(n) * bpf;
    const size_t sampleSize = isFloat() ? 4 : 2;
    size_t done = 0;
    while (done < bytes) {
        // Stops at the wrap point, so a wrapped read takes two passes.
        const size_t chunk = std::min(bytes - done, ring_.size() - head_);
        const uint8_t* src = ring_.data() + head_;
        float* out = dst + done / sampleSize;
        if (isFloat()) {
            std::memcpy(out, src, chunk);
        } else {
            // Ring sizes are multiples of 8 and reads take whole frames, so a
            // sample never straddles the wrap point.
            const size_t samples = chunk / 2;
            int16_t tmp;
            for (size_t i = 0; i < samples; ++i) {
                std::memcpy(&tmp, src + i * 2, 2);
                out[i] = static_cast<float>(tmp) * (1.0f / 32768.0f);
            }
        }
        head_ = (head_ + chunk) % ring_.size();
        done += chunk;
    }
    size_ -= bytes;
    // An empty ring restarts at 0, so the next block that fits is written in one piece.
    if (size_ == 0)
        head_ = 0;
    return n;
}

Handle StreamCreatePush(int freq, int chans, uint32_t flags)
{
    if (!CheckStreamFormat(freq, chans))
        return 0;
    return RegisterChannel(std::make_shared<PushStream>(freq, chans, flags));
}

int64_t StreamPutData(Handle handle, const void* buffer, uint32_t length)
{
    std::shared_ptr<PushStream> ps = HandleTable::Instance().Lookup<PushStream>(handle);
    if (!ps)
        return -1;
    const bool end = (length & STREAMPROC_END) != 0;
    // The end flag shares the word with the byte count and must be masked off before length serves
    // as a size. The flag alone, with length 0, just marks the end.
    length &= ~STREAMPROC_END;
    if (length > 0 && !buffer) {
        return Fail(AUDIO_ERROR_ILLPARAM, -1);
    }
    const int64_t queued = ps->Put(buffer, length, end);
    SetLastError(AUDIO_OK);
    return queued;
}

} // namespace kelvoro::audio
