#pragma once
// Streams whose audio comes from the caller: a stream procedure that the
// pull calls for each block (generated audio: silence, tones), a push stream
// (push_stream.h) or a dummy stream that only runs the caller's own blocks
// through its DSPs and effects.
//
// Every call sets the calling thread's last error: 0 on success. Any thread.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// Fills up to `length` bytes of `buffer` in the stream's sample format
// (16-bit, or float with SAMPLE_FLOAT; whole frames) and returns the bytes
// written. With STREAMPROC_END added to the result the stream ends after
// those bytes (which may be none). Called on the pulling thread, inside the
// pull: it may call the layer for other channels, and must not block.
using StreamProc = uint32_t (*)(Handle handle, void* buffer, uint32_t length, void* user);

// Special procedures for StreamCreate.
StreamProc StreamProcPush();  // a push stream: StreamCreatePush
StreamProc StreamProcDummy(); // a dummy stream, see below
#define STREAMPROC_PUSH (::kelvoro::audio::StreamProcPush())
#define STREAMPROC_DUMMY (::kelvoro::audio::StreamProcDummy())

// Creates a stream of `freq` Hz and `chans` channels (flags: STREAM_DECODE,
// SAMPLE_FLOAT, STREAM_AUTOFREE) whose audio comes from proc.
// With STREAMPROC_DUMMY the stream has no audio of its own:
// ChannelGetData(stream, block, length) runs the caller's block (in the
// stream's format) through the stream's DSPs and effects in place and
// returns its length. 0 with the last error set on failure
// (AUDIO_ERROR_FREQ, AUDIO_ERROR_ILLPARAM, AUDIO_ERROR_INIT).
Handle StreamCreate(int freq, int chans, uint32_t flags, StreamProc proc, void* user);

} // namespace kelvoro::audio
