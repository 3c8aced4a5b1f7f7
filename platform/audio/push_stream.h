#pragma once
// Push streams: a channel whose audio is handed to it with StreamPutData.
//
// The queue grows as needed (so no audio is ever dropped) and is reused, so a
// steady feed allocates nothing. Putting and pulling may happen on different
// threads; both hold the queue lock only to copy.
#include "platform/audio/channel.h"

#include <mutex>
#include <vector>

namespace kelvoro::audio {

class PushStream : public Channel {
public:
    PushStream(int freq, int chans, uint32_t flags);

    // Appends bytes in the stream's sample format; `end` marks that no more
    // data will follow. Returns the bytes queued afterwards.
    int64_t Put(const void* data, uint32_t length, bool end);
    int64_t Queued();

    int64_t Read(float* dst, int64_t frames) override;
    bool IsStalled() override;
    void Clear();

private:
    std::mutex mutex_;
    std::vector<uint8_t> ring_;
    size_t head_ = 0; // read offset
    size_t size_ = 0; // bytes queued
    bool endMarked_ = false;
};

// Creates a push stream (flags: STREAM_DECODE, SAMPLE_FLOAT, STREAM_AUTOFREE).
// 0 with the last error set on failure.
Handle StreamCreatePush(int freq, int chans, uint32_t flags);

// Queues data on a push stream. length may carry STREAMPROC_END. With no data
// (null, 0) nothing is added. Returns the bytes now queued, -1 on error.
int64_t StreamPutData(Handle handle, const void* buffer, uint32_t length);

} // namespace kelvoro::audio
