#pragma once
// MediaDecoder: decoding of media files through the FFmpeg libraries.
//
// The file is opened by us and handed to FFmpeg through a custom reader, so a
// file name is never taken for a protocol or an option, and a container can
// never make FFmpeg open further files or URLs. Only the containers this
// program plays and records are read; probing and single allocations are
// bounded; a length the file states is believed only when the file's size
// can hold it (else the packets are counted). Output is interleaved 32-bit
// float at the file's own rate and channel count. One thread at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace kelvoro::audio {

class MediaDecoder {
public:
    // Opens a file; null with *error set to an audio error code on failure
    // (AUDIO_ERROR_FILEOPEN, AUDIO_ERROR_FILEFORM, AUDIO_ERROR_CODEC,
    // AUDIO_ERROR_NOTAUDIO). `exactLength` scans the whole file when its
    // container gives only an estimate of the length.
    static std::unique_ptr<MediaDecoder> Open(const std::string& path, bool mono, bool exactLength, int* error);
    // The same for the `length` bytes of the file from `offset` (0: to its
    // end), as if they were the whole file; their length is counted.
    // AUDIO_ERROR_POSITION for an offset at or past the end of the file.
    static std::unique_ptr<MediaDecoder> Open(const std::string& path, bool mono, bool exactLength, uint64_t offset,
                                              uint64_t length, int* error);
    ~MediaDecoder();

    int rate() const;
    int chans() const;
    uint32_t ctype() const;
    int bitsPerSample() const; // of the source, 0 for compressed formats
    // Length in frames, -1 when unknown.
    int64_t lengthFrames() const;

    // Decodes up to `frames` frames; 0 at the end of the file.
    int64_t Read(float* dst, int64_t frames);
    // Moves to a frame, exactly where the format's timestamps allow.
    bool Seek(int64_t frame);

private:
    MediaDecoder();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvoro::audio
