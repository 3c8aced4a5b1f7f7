#pragma once
// Push streams: channels whose audio the caller hands over with
// StreamPutData (a capture callback's blocks, a monitor's copy of a mix).
//
// A push stream's queue is bounded: it holds up to 30 seconds of audio (64
// MiB at most); when a put would pass that, the oldest queued frames make
// room and are reported through the loss handler (loss.h). Any thread may
// make these calls.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// Creates a push stream (flags: STREAM_DECODE, SAMPLE_FLOAT, STREAM_AUTOFREE).
// 0 with the last error set on failure.
Handle StreamCreatePush(int freq, int chans, uint32_t flags);

// ChannelSetPosition(stream, 0) drops what is queued (any other position
// fails with AUDIO_ERROR_POSITION).

// Queues data on a push stream. length may carry STREAMPROC_END. With no data
// (null, 0) nothing is added. Returns the bytes now queued, -1 on error.
int64_t StreamPutData(Handle handle, const void* buffer, uint32_t length);

} // namespace kelvoro::audio
