#pragma once
// DspBytesPerSecond: the byte rate of the blocks a channel's DSPs receive.
// The audio layer hands every DSP 32-bit float samples, whatever the
// channel's own sample format (the 16-bit pause and DTMF streams included),
// so a byte count seen in a DSP is reckoned in floats and never with the
// channel's own sample size (ChannelBytes2Seconds, ChannelSeconds2Bytes).
#include "platform/audio/channel.h"

#include <cstdint>

namespace kelvoro {

// 0 when the channel cannot tell its format. It reads the channel's
// information, so a DSP takes the value from its set-up, not on the pull
// thread.
inline int64_t DspBytesPerSecond(audio::Handle AChan)
{
    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(AChan, &info) || info.freq <= 0 || info.chans <= 0)
        return 0;
    return static_cast<int64_t>(info.freq) * info.chans * static_cast<int64_t>(sizeof(float));
}

} // namespace kelvoro
