#pragma once
// URL streams: a decode channel that plays an internet radio stream.
//
// The address is fetched over HTTP or HTTPS (certificates and host names
// verified, TLS 1.2 or later) with "Icy-MetaData: 1", so servers interleave
// their title metadata, which is taken out of the audio here. Playlists
// (.pls, .m3u) are followed when CONFIG_NET_PLAYLIST is set. The audio bytes
// go into a download buffer of CONFIG_NET_BUFFER ms (at the stream's bit
// rate); a thread of the stream decodes them through FFmpeg (MP3, AAC in
// ADTS, Ogg Vorbis, Ogg Opus, FLAC) into a queue of a quarter second of
// float frames, which ChannelGetData takes without ever waiting: a stream
// that has no audio at the moment gives 0 bytes and reports ACTIVE_STALLED.
//
// Time-outs: CONFIG_NET_TIMEOUT bounds the connection and the reply headers;
// CONFIG_NET_READTIMEOUT ends a connection that sends nothing for that long
// (0: never) and bounds the wait for the first audio. The user agent is
// CONFIG_NET_AGENT. A stream does not reconnect by itself: when its
// connection ends, it plays what is buffered and then ends (ACTIVE_STOPPED).
#include "platform/audio/audio_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvoro::audio {

// URL stream flags (besides STREAM_DECODE, SAMPLE_FLOAT, STREAM_AUTOFREE and
// AUDIO_UNICODE).
inline constexpr uint32_t STREAM_BLOCK = 0x100000;  // keep only a download buffer (always so here)
inline constexpr uint32_t STREAM_STATUS = 0x800000; // hand the reply headers to the download procedure

// StreamGetFilePosition modes; every value is a byte count of the audio
// data (metadata not counted) unless stated. Bytes whose audio waits decoded
// in the stream's queue count as not yet played (their number is estimated
// from the bytes per frame decoded so far).
enum FilePosMode : uint32_t {
    FILEPOS_CURRENT = 0,   // bytes played: taken by the decoder, less those still waiting decoded
    FILEPOS_DOWNLOAD = 1,  // bytes received
    FILEPOS_END = 2,       // the size of the download buffer
    FILEPOS_START = 3,     // always 0
    FILEPOS_CONNECTED = 4, // 1 while the connection is open, else 0
    FILEPOS_BUFFER = 5,    // bytes not played yet, in the download buffer or decoded (DOWNLOAD - CURRENT)
};

// Tag kinds of ChannelGetTags.
enum TagKind : uint32_t {
    TAG_OGG = 2,  // Vorbis comments of an Ogg or FLAC stream: "KEY=value" lines
    TAG_HTTP = 3, // reply headers of an HTTP server; the first line is the status line
    TAG_ICY = 4,  // reply headers of a server that answered "ICY 200 OK"
    TAG_META = 5, // the last ICY metadata text, as sent ("StreamTitle='…';…"), one line
};

// Sync types of URL streams (ChannelSetSync).
inline constexpr uint32_t SYNC_META = 4;        // new ICY metadata arrived (on the download thread)
inline constexpr uint32_t SYNC_OGG_CHANGE = 12; // the decoder reached new Vorbis comments (on the decoding thread)

// Download procedure. With STREAM_STATUS it is called with the reply headers
// of each answer (buffer: the header lines, each ended by a NUL, then an
// empty line; length 0), which all arrive before StreamCreateURL returns.
// Afterwards it gets the audio bytes as they arrive (length > 0) and, when
// the download ends, (null, 0). Runs on the calling thread of
// StreamCreateURL or the stream's download thread.
using DownloadProc = void (*)(const void* buffer, uint32_t length, void* user);

// Opens an http:// or https:// address (the user name and password of the
// address are used for basic authentication; they never appear in tags or
// info). Blocks until the stream's format is known. offset must be 0. On
// failure 0 with the last error set: AUDIO_ERROR_PROTOCOL (not http or
// https), AUDIO_ERROR_FILEOPEN (no connection, an error status, too many
// redirects, oversized reply headers, no playable playlist entry),
// AUDIO_ERROR_SSL (the secure connection failed or is not trusted),
// AUDIO_ERROR_TIMEOUT, AUDIO_ERROR_FILEFORM (not an audio stream),
// AUDIO_ERROR_CODEC, AUDIO_ERROR_INIT (the no-sound device is not
// initialised), AUDIO_ERROR_ILLPARAM.
Handle StreamCreateURL(const std::string& url, uint64_t offset, uint32_t flags, DownloadProc proc, void* user);

// A position of a URL stream (FilePosMode); -1 with the last error set for a
// handle that is not a URL stream (AUDIO_ERROR_HANDLE, AUDIO_ERROR_NOTAVAIL)
// or an unknown mode (AUDIO_ERROR_ILLTYPE).
int64_t StreamGetFilePosition(Handle handle, uint32_t mode);

// The tags of a kind (TagKind). False with AUDIO_ERROR_NOTAVAIL when the
// stream has none of that kind (yet).
bool ChannelGetTags(Handle handle, uint32_t kind, std::vector<std::string>* tags);

// A PEM file of CA certificates that https streams trust besides the system
// store (empty: none). Process-wide; read when a stream is created.
void NetSetExtraCAFile(const std::string& path);
std::string NetExtraCAFile();

} // namespace kelvoro::audio
