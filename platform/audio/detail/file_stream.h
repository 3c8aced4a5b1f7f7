#pragma once
// FileStream: a channel that decodes a media file through MediaDecoder.
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/media_decoder.h"

#include <string>

namespace kelvoro::audio {

class FileStream : public Channel {
public:
    // Any thread.
    FileStream(std::unique_ptr<MediaDecoder> decoder, std::string path, uint32_t flags);

    // Pull thread.
    int64_t Read(float* dst, int64_t frames) override;
    // Any thread.
    int64_t LengthFrames() override;
    // Any thread holding the pull lock.
    bool SeekFrame(int64_t frame) override;
    // Any thread.
    void FillInfo(ChannelInfo& info) override;
    // Any thread.
    void OnClose() override;

private:
    std::unique_ptr<MediaDecoder> decoder_; // guarded by the pull lock
    std::string path_;
    int64_t length_;
};

} // namespace kelvoro::audio
