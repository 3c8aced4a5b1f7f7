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
// SAMPLE_MONO, STREAM_PRESCAN, STREAM_AUTOFREE, AUDIO_UNICODE. offset and
// length must be 0 (whole file). 0 with the last error set on failure:
// AUDIO_ERROR_FILEOPEN (cannot be read), AUDIO_ERROR_FILEFORM (not a media
// file or no audio in it), AUDIO_ERROR_CODEC (no decoder), AUDIO_ERROR_INIT
// (the owning device is not initialised).
Handle StreamCreateFile(const std::string& path, uint64_t offset, uint64_t length, uint32_t flags);

} // namespace kelvoro::audio
