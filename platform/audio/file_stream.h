#pragma once
// File streams: channels that decode a media file (MP3, Ogg Vorbis and
// Opus, FLAC, AAC and MP4 audio, WAV and AIFF, WMA and the like) through
// FFmpeg.
//
// Only the formats this program plays and records are read, with bounded
// probing; a length stated in a file's headers is checked against the
// file's size before it is believed. Any thread may make the call.
#include "platform/audio/audio_types.h"

#include <string>

namespace kelvoro::audio {

// Opens a media file (UTF-8 path). Flags: STREAM_DECODE, SAMPLE_FLOAT,
// SAMPLE_MONO, SAMPLE_LOOP, STREAM_PRESCAN, STREAM_AUTOFREE, AUDIO_UNICODE.
// The stream sees the `length` bytes of the file from `offset` as if they
// were the whole file (length 0: to the end; a length past the end is cut
// there); such a window's length is counted, so a seek past what it holds
// fails. With SAMPLE_LOOP the stream starts again at its beginning when it
// reaches its end, without a gap or a repeated frame; its position starts
// again at 0 and its END syncs are called at each turn.
// 0 with the last error set on failure: AUDIO_ERROR_FILEOPEN (cannot be
// read), AUDIO_ERROR_POSITION (offset at or past the end of the file),
// AUDIO_ERROR_ILLPARAM (offset + length beyond 64 bits),
// AUDIO_ERROR_FILEFORM (not a media file or no audio in it),
// AUDIO_ERROR_CODEC (no decoder), AUDIO_ERROR_INIT (the owning device is not
// initialised).
Handle StreamCreateFile(const std::string& path, uint64_t offset, uint64_t length, uint32_t flags);

} // namespace kelvoro::audio
