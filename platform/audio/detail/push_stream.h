#pragma once
// PushStream: a channel whose audio is handed to it with StreamPutData.
//
// The queue grows as needed up to a cap (kPushStreamQueueSeconds of audio,
// at most kPushStreamQueueBytes) and is reused, so a steady feed allocates
// nothing. When a put would pass the cap, the oldest queued frames make room
// and are reported lost (loss.h). Putting and pulling may happen on
// different threads; both hold the queue lock only to copy.
#include "platform/audio/detail/channel.h"

#include <mutex>
#include <vector>

namespace kelvoro::audio {

inline constexpr int kPushStreamQueueSeconds = 30;
inline constexpr size_t kPushStreamQueueBytes = size_t(64) << 20;

class PushStream : public Channel {
public:
    // Any thread.
    PushStream(int freq, int chans, uint32_t flags);

    // Any thread. Appends bytes in the stream's sample format; `end` marks
    // that no more data will follow. Returns the bytes queued afterwards.
    int64_t Put(const void* data, uint32_t length, bool end);
    // Any thread.
    int64_t Queued();

    // Pull thread.
    int64_t Read(float* dst, int64_t frames) override;
    // Any thread.
    bool IsStalled() override;
    // Any thread. Drops what is queued.
    void Clear();
    // With the pull lock held. Position 0 drops what is queued; a push stream
    // has no other position to go to.
    bool SeekFrame(int64_t frame) override;

private:
    const size_t cap_;
    std::mutex mutex_;
    std::vector<uint8_t> ring_; // guarded by mutex_
    size_t head_ = 0;           // guarded by mutex_: read offset
    size_t size_ = 0;           // guarded by mutex_: bytes queued
    bool endMarked_ = false;    // guarded by mutex_
};

} // namespace kelvoro::audio
