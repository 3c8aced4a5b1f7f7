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
    // With the pull lock held: a looping stream's position starts again at 0.
    void AdvancePosition(int64_t frames) override;
    int64_t FramesUntilPosition(int64_t frame) override;

private:
    std::unique_ptr<MediaDecoder> decoder_; // guarded by the pull lock
    int64_t loopPosition_ = 0;              // guarded by the pull lock: where a looping stream stands
    const std::string path_;
    const int64_t length_;
    const int bitsPerSample_; // of the file, for the channel's info
};

} // namespace kelvoro::audio
