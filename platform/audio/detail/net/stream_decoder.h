#pragma once
// StreamDecoder: decodes a URL stream's downloaded bytes through FFmpeg.
//
// FFmpeg reads the bytes through a custom reader that cannot seek and never
// opens anything itself; only the stream formats of internet radio are
// accepted (MP3, AAC in ADTS, Ogg with Vorbis, Opus or FLAC, and FLAC).
// Output is interleaved 32-bit float at the rate and channel count found
// when the stream was opened; a later change (a new Ogg chain) is converted
// to them.
#include "platform/audio/detail/net/stream_core.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace kelvoro::audio::net {

class StreamDecoder {
public:
    using Clock = std::chrono::steady_clock;

    // Finds the format in the first bytes of the buffer, waiting for them up
    // to the deadline. Null with *error set on failure: AUDIO_ERROR_FILEFORM
    // (not a stream format of internet radio), AUDIO_ERROR_CODEC,
    // AUDIO_ERROR_TIMEOUT (no format before the deadline), or the download's
    // own error when the download failed first.
    static std::unique_ptr<StreamDecoder> Open(std::shared_ptr<StreamCore> core, Clock::time_point deadline, int* error);
    ~StreamDecoder();

    int rate() const;
    int chans() const;
    uint32_t ctype() const;
    // Bits per second the format states, 0 when it states none.
    int bitrate() const;

    // The decoding thread's body: decodes into the queue until the download
    // is over and every byte is decoded, or the queue is stopped. The
    // download buffer is sized to bufferMs of audio at the bit rate measured
    // while decoding.
    void Run(PcmQueue& queue, int bufferMs);

private:
    StreamDecoder();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvoro::audio::net
