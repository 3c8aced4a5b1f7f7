#pragma once
// HttpDownload: the download thread of a URL stream, over libcurl.
//
// It asks for the address with "Icy-MetaData: 1", follows redirects (http and
// https only), verifies TLS, hands every reply's headers to the stream's
// download procedure, follows a playlist to the first entry that answers with
// audio, and then writes the audio bytes (metadata taken out) into the
// stream's buffer, pausing the transfer while the buffer is full. It reports
// through the StreamCore: first whether audio is coming (Start::Audio) or the
// error, later the end of the download.
#include "platform/audio/detail/net/stream_core.h"
#include "platform/audio/url_stream.h"

#include <memory>
#include <string>

namespace kelvoro::audio::net {

struct DownloadOptions {
    std::string url;          // as given, user name and password included
    bool followPlaylists = false;
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 0;    // 0: no limit
    int bufferMs = 5000;      // the download buffer in ms of audio
    std::string agent;
    std::string extraCAFile;
    DownloadProc proc = nullptr;
    void* user = nullptr;
    bool status = false;      // hand the reply headers to proc
};

// Reply headers larger than this (in all, per answer) end the connection.
inline constexpr size_t kMaxReplyHeaderBytes = 64 * 1024;
// Bit rate assumed for the buffer size until the stream's own is known.
inline constexpr int kAssumedBitrate = 128000;

// The buffer size in bytes for ms of audio at a bit rate.
size_t BufferBytesFor(int bufferMs, int bitrate);

// The download thread's body: returns when the download is over or stopped.
void RunDownload(std::shared_ptr<StreamCore> core, DownloadOptions options);

} // namespace kelvoro::audio::net
