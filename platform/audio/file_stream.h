#pragma once
// File streams: a channel that decodes a media file (MP3, Ogg Vorbis, AAC,
// FLAC, Opus, WAV and whatever else FFmpeg reads).
#include "platform/audio/channel.h"
#include "platform/audio/detail/media_decoder.h"

#include <string>

namespace kelvoro::audio {

class FileStream : public Channel {
public:
    FileStream(std::unique_ptr<MediaDecoder> decoder, std::string path, uint32_t flags);

    int64_t Read(float* dst, int64_t frames) override;
    int64_t LengthFrames() override;
    bool SeekFrame(int64_t frame) override;
    void FillInfo(ChannelInfo& info) override;
    void OnClose() override;

private:
    std::unique_ptr<MediaDecoder> decoder_;
    std::string path_;
    int64_t length_;
};

// Opens a media file (UTF-8 path). Flags: STREAM_DECODE, SAMPLE_FLOAT,
// SAMPLE_MONO, STREAM_PRESCAN, STREAM_AUTOFREE, AUDIO_UNICODE. offset and
// length must be 0 (whole file). 0 with the last error set on failure:
// AUDIO_ERROR_FILEOPEN (cannot be read), AUDIO_ERROR_FILEFORM (not a media
// file or no audio in it), AUDIO_ERROR_CODEC (no decoder), AUDIO_ERROR_INIT
// (the owning device is not initialised).
Handle StreamCreateFile(const std::string& path, uint64_t offset, uint64_t length, uint32_t flags);

} // namespace kelvoro::audio
