#include "platform/audio/user_stream.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/playback.h"
#include "platform/audio/detail/sample_convert.h"
#include "platform/audio/push_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace kelvoro::audio {

namespace {

uint32_t PushMarker(Handle, void*, uint32_t, void*) { return 0; }
uint32_t DummyMarker(Handle, void*, uint32_t, void*) { return 0; }

// A stream whose audio a procedure of the caller makes, block by block.
class UserStream final : public Channel {
public:
    UserStream(int freq, int chans, uint32_t flags, StreamProc proc, void* user)
        : Channel(freq, chans, flags, CTYPE_STREAM), proc_(proc), user_(user)
    {
    }

    // Pull thread.
    int64_t Read(float* dst, int64_t frames) override
    {
        if (ending_)
            return -1;
        const int bpf = bytesPerFrame();
        const int64_t most = std::min<int64_t>(frames, std::numeric_limits<uint32_t>::max() / 2 / bpf);
        void* into = dst;
        if (!isFloat()) {
            if (s16_.size() < static_cast<size_t>(most) * chans())
                s16_.resize(static_cast<size_t>(most) * chans());
            into = s16_.data();
        }
        const uint32_t result = proc_(handle(), into, static_cast<uint32_t>(most * bpf), user_);
        const bool end = (result & STREAMPROC_END) != 0;
        const int64_t got = std::min<int64_t>((result & ~STREAMPROC_END) / static_cast<uint32_t>(bpf), most);
        if (!isFloat() && got > 0)
            S16ToFloat(s16_.data(), dst, static_cast<size_t>(got) * chans());
        if (end)
            ending_ = true;
        if (got == 0)
            return end ? -1 : 0;
        return got;
    }

private:
    StreamProc proc_;
    void* user_;
    bool ending_ = false;        // guarded by the pull lock
    std::vector<int16_t> s16_;   // guarded by the pull lock
};

// A stream that runs the caller's blocks through its DSPs: a direct pull
// reads the very block it writes to.
class DummyStream final : public Channel {
public:
    DummyStream(int freq, int chans, uint32_t flags) : Channel(freq, chans, flags, CTYPE_STREAM) {}

    // Any thread, right before the pull of the same block.
    void PrepareGetData(const void* buffer, uint32_t length) override
    {
        std::lock_guard lock(pullMutex());
        input_ = buffer;
        inputFrames_ = length / static_cast<uint32_t>(bytesPerFrame());
    }

    // Pull thread: the caller's block, as float.
    int64_t Read(float* dst, int64_t frames) override
    {
        const int64_t n = std::min<int64_t>(frames, inputFrames_);
        if (n <= 0 || !input_)
            return 0;
        const size_t samples = static_cast<size_t>(n) * chans();
        if (isFloat()) {
            if (static_cast<const void*>(dst) != input_)
                std::memmove(dst, input_, samples * sizeof(float));
        } else {
            S16ToFloat(static_cast<const int16_t*>(input_), dst, samples);
        }
        input_ = static_cast<const uint8_t*>(input_) + n * bytesPerFrame();
        inputFrames_ -= n;
        return n;
    }

private:
    const void* input_ = nullptr; // guarded by the pull lock
    int64_t inputFrames_ = 0;     // guarded by the pull lock
};

} // namespace

StreamProc StreamProcPush() { return &PushMarker; }
StreamProc StreamProcDummy() { return &DummyMarker; }

Handle StreamCreate(int freq, int chans, uint32_t flags, StreamProc proc, void* user)
{
    if (proc == &PushMarker)
        return StreamCreatePush(freq, chans, flags);
    if (!CheckStreamFormat(freq, chans))
        return 0;
    if (!proc) {
        return Fail(AUDIO_ERROR_ILLPARAM, 0);
    }
    if (proc == &DummyMarker)
        return RegisterChannel(std::make_shared<DummyStream>(freq, chans, flags | STREAM_DECODE));
    return RegisterChannel(std::make_shared<UserStream>(freq, chans, flags, proc, user));
}

} // namespace kelvoro::audio
