/*
 * Two ring queues that pass a stream between threads: StreamBuffer holds downloaded bytes,
 * PcmQueue holds float frames. They keep their limits differently. StreamBuffer never blocks its
 * writer, which asks HasRoom first and is called back once a full buffer has drained, while its
 * reader waits for data up to a deadline. PcmQueue has a fixed size and blocks the pusher, while
 * Pop takes what is there. In both, Stop wakes the waiting side for good.
 */
#include "platform/audio/detail/net/stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace kelvoro::audio::net {

// ---- StreamBuffer ---------------------------------------------------------------

StreamBuffer::StreamBuffer(size_t nominal) : nominal_(std::max<size_t>(nominal, 1)) {}

// The limit is advisory: Write accepts data beyond nominal_ and grows the ring.
bool StreamBuffer::HasRoom() const
{
    std::lock_guard lock(mutex_);
    return size_ < nominal_;
}

void StreamBuffer::Write(const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        // Doubling keeps repeated growth rare, and nominal_ as a lower bound lets the first write
        // allocate the usual size at once.
        if (size_ + length > ring_.size()) {
            // Grow, keeping the waiting bytes in order at the start.
            std::vector<uint8_t> bigger(std::max(size_ + length, std::max(ring_.size() * 2, nominal_)));
            // The waiting bytes may wrap: with a ring of 16, head 12 and 10 waiting, 4 are copied
            // from the end and then 6 from the start.
            const size_t first = std::min(size_, ring_.size() - head_);
            if (first > 0)
                std::memcpy(bigger.data(), ring_.data() + head_, first);
            if (size_ > first)
                std::memcpy(bigger.data() + first, ring_.data(), size_ - first);
            ring_.swap(bigger);
            head_ = 0;
        }
        // The ring cannot be empty here: a length above 0 has forced it to grow.
        const size_t tail = (head_ + size_) % ring_.size();
        const size_t first = std::min(length, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, data, first);
        if (length > first)
            std::memcpy(ring_.data(), data + first, length - first);
        size_ += length;
        downloaded_ += length;
        // Set as soon as the limit is reached, not when the writer is refused, so a read that
        // makes room in between still triggers the callback.
        writerWaiting_ = size_ >= nominal_;
    }
    dataCv_.notify_all();
}

void StreamBuffer::SetConnected(bool connected)
{
    std::lock_guard lock(mutex_);
    connected_ = connected;
}

// Bytes already waiting stay readable; Read reports the end only after they are used up.
void StreamBuffer::EndDownload(int error)
{
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        ended_ = true;
        error_ = error;
    }
    dataCv_.notify_all();
}

void StreamBuffer::SetRoomCallback(std::function<void()> onRoom)
{
    std::lock_guard lock(mutex_);
    onRoom_ = std::move(onRoom);
}

// Returns the bytes copied, possibly fewer than asked, 0 at the end of the download, or -1 when
// stopped or past the deadline.
int StreamBuffer::Read(uint8_t* dst, size_t length, Clock::time_point deadline)
{
    std::function<void()> wake;
    size_t n = 0;
    {
        std::unique_lock lock(mutex_);
        while (size_ == 0 && !ended_ && !stopped_) {
            // The state is checked again after a time-out, as data may have arrived just as the
            // wait ran out.
            if (dataCv_.wait_until(lock, deadline) == std::cv_status::timeout && size_ == 0 && !ended_
                && !stopped_) {
                deadlinePassed_ = true;
                return -1;
            }
        }
        // A stop wins over bytes still waiting.
        if (stopped_)
            return -1;
        if (size_ == 0)
            return 0;
        n = std::min(length, size_);
        const size_t first = std::min(n, ring_.size() - head_);
        std::memcpy(dst, ring_.data() + head_, first);
        if (n > first)
            std::memcpy(dst + first, ring_.data(), n - first);
        head_ = (head_ + n) % ring_.size();
        size_ -= n;
        consumed_ += n;
        // Fires once per filling, when the level falls below the limit. The callback is copied and
        // run after unlocking, so it may use this buffer itself.
        if (writerWaiting_ && size_ < nominal_) {
            writerWaiting_ = false;
            wake = onRoom_;
        }
    }
    if (wake)
        wake();
    return static_cast<int>(n);
}

void StreamBuffer::SetNominal(size_t nominal)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        nominal_ = std::max<size_t>(nominal, 1);
        // A raised limit can make room without any read, so a waiting writer has to be told here
        // too.
        if (writerWaiting_ && size_ < nominal_) {
            writerWaiting_ = false;
            wake = onRoom_;
        }
    }
    if (wake)
        wake();
}

void StreamBuffer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    dataCv_.notify_all();
}

size_t StreamBuffer::Nominal() const { return Locked(nominal_); }
uint64_t StreamBuffer::Downloaded() const { return Locked(downloaded_); }
uint64_t StreamBuffer::Consumed() const { return Locked(consumed_); }
size_t StreamBuffer::Waiting() const { return Locked(size_); }
bool StreamBuffer::Connected() const { return Locked(connected_); }
bool StreamBuffer::DownloadEnded() const { return Locked(ended_); }
int StreamBuffer::DownloadError() const { return Locked(error_); }
bool StreamBuffer::Stopped() const { return Locked(stopped_); }
bool StreamBuffer::DeadlinePassed() const { return Locked(deadlinePassed_); }

// ---- PcmQueue -------------------------------------------------------------------

PcmQueue::PcmQueue(int chans, size_t capacityFrames)
    : chans_(chans), ring_(capacityFrames * static_cast<size_t>(chans)), capacity_(capacityFrames)
{
}

// Blocks until all frames are in, piece by piece if they exceed the free room. False means
// stopped; pieces queued before that remain.
bool PcmQueue::Push(const float* frames, size_t count)
{
    while (count > 0) {
        std::unique_lock lock(mutex_);
        while (size_ == capacity_ && !stopped_) {
            pusherWaiting_ = true;
            roomCv_.wait(lock);
        }
        pusherWaiting_ = false;
        if (stopped_)
            return false;
        const size_t n = std::min(count, capacity_ - size_);
        size_t tail = (head_ + size_) % capacity_;
        // At most two runs, split where the ring wraps: capacity 8, tail 6 and n 5 copy 2 frames,
        // then 3.
        for (size_t done = 0; done < n;) {
            const size_t run = std::min(n - done, capacity_ - tail);
            std::memcpy(ring_.data() + tail * chans_, frames + done * chans_, run * chans_ * sizeof(float));
            done += run;
            tail = (tail + run) % capacity_;
        }
        size_ += n;
        pushed_ += n;
        frames += n * chans_;
        count -= n;
    }
    return true;
}

// Wakes nobody, since Pop does not wait; Ended turns true once the remaining frames are taken.
void PcmQueue::MarkEnded()
{
    std::lock_guard lock(mutex_);
    ended_ = true;
}

// Gives fewer frames than asked, or 0, when the queue runs short.
size_t PcmQueue::Pop(float* dst, size_t count)
{
    bool wake = false;
    size_t n;
    {
        std::lock_guard lock(mutex_);
        n = std::min(count, size_);
        for (size_t done = 0; done < n;) {
            const size_t run = std::min(n - done, capacity_ - head_);
            std::memcpy(dst + done * chans_, ring_.data() + head_ * chans_, run * chans_ * sizeof(float));
            done += run;
            head_ = (head_ + run) % capacity_;
        }
        size_ -= n;
        // A waiting decoder is woken once half the queue is free, so that it
        // decodes a run of frames per wake-up rather than one frame each
        // time a little was taken.
        wake = n > 0 && pusherWaiting_ && size_ <= capacity_ / 2;
    }
    if (wake)
        roomCv_.notify_one();
    return n;
}

size_t PcmQueue::Frames() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

// Both values come from one lock, so they belong to the same moment.
void PcmQueue::Level(size_t* waiting, uint64_t* pushed) const
{
    std::lock_guard lock(mutex_);
    *waiting = size_;
    *pushed = pushed_;
}

bool PcmQueue::Ended() const
{
    std::lock_guard lock(mutex_);
    return ended_ && size_ == 0;
}

// Makes a blocked Push return false; frames already queued can still be popped.
void PcmQueue::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    roomCv_.notify_all();
}

} // namespace kelvoro::audio::net
