/*
 * Prepare compares each frame with the remembered input settings and either keeps the current
 * resampler or frees it and builds another, leaving none behind when that fails.
 */
#include "platform/audio/detail/frame_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace kelvoro::audio {

FrameConverter::~FrameConverter()
{
    Free();
}

void FrameConverter::Free()
{
    swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
}

bool FrameConverter::Prepare(const AVFrame* frame, int outRate, int outChans)
{
    const int inRate = frame->sample_rate > 0 ? frame->sample_rate : outRate;
    // Only the input side is compared, so outRate and outChans must stay the same for as long as
    // the converter is in use.
    if (swr_ && format_ == frame->format && rate_ == inRate &&
        av_channel_layout_compare(&layout_, &frame->ch_layout) == 0)
        return true;
    Free();
    AVChannelLayout inLayout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
        av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChans);
    const int r = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                                      static_cast<AVSampleFormat>(frame->format), inRate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (r < 0 || swr_init(swr_) < 0 || av_channel_layout_copy(&layout_, &frame->ch_layout) < 0) {
        // With swr_ null again, the next call builds afresh and does not rely on the old format_
        // and rate_.
        Free();
        return false;
    }
    format_ = frame->format;
    rate_ = inRate;
    return true;
}

} // namespace kelvoro::audio
