#pragma once
// FrameConverter: turns decoded FFmpeg frames into interleaved float at a
// fixed rate and channel count. The resampler is made for the first frame
// and made again whenever a frame's sample format, rate or channel layout
// differs from the one it was made for (a chained stream or file may change
// any of them between frames).
extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace kelvoro::audio {

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // A resampler from this frame's format to float at outRate with
    // outChans channels (a frame without a rate is taken to be at outRate);
    // false when none can be made.
    bool Prepare(const AVFrame* frame, int outRate, int outChans);
    // The resampler Prepare made, nullptr before.
    SwrContext* Get() const { return swr_; }

private:
    void Free();

    SwrContext* swr_ = nullptr;
    int format_ = -1;
    int rate_ = 0;
    AVChannelLayout layout_{}; // as the frame gave it, so the next frame compares equal
};

} // namespace kelvoro::audio
