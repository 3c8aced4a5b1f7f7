/*
 * Opens a media file, wraps its decoder in a channel and registers it under a handle. Pulls read
 * float frames from the decoder, and a looping stream seeks back to the start within the block.
 * AdvancePosition then publishes the position that Read left in loopPosition_, so for a looping
 * stream it must run after the Read of the same block. Once the stream is closed the decoder is
 * gone, and reads and seeks fail.
 */
#include "platform/audio/file_stream.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/file_stream.h"
#include "platform/audio/detail/playback.h"

namespace kelvoro::audio {

// The base is built first, while the decoder parameter still holds the object; length_ and
// bitsPerSample_ read through decoder_, so decoder_ must stay declared before them.
FileStream::FileStream(std::unique_ptr<MediaDecoder> decoder, std::string path, uint32_t flags)
    : Channel(decoder->rate(), decoder->chans(), flags, decoder->ctype()),
      decoder_(std::move(decoder)),
      path_(std::move(path)),
      length_(decoder_->lengthFrames()),
      bitsPerSample_(decoder_->bitsPerSample())
{
}

int64_t FileStream::Read(float* dst, int64_t frames)
{
    if (!decoder_)
        return -1;
    if (!(flags() & SAMPLE_LOOP)) {
        const int64_t n = decoder_->Read(dst, frames);
        return n > 0 ? n : -1;
    }
    // Looping: at the end the decoder starts again at the beginning within
    // the same block, so the join has no gap and no frame twice.
    int64_t n = 0;
    int64_t pos = loopPosition_;
    bool restartedEmpty = false;
    while (n < frames) {
        const int64_t got = decoder_->Read(dst + n * chans(), frames - n);
        if (got > 0) {
            n += got;
            pos += got;
            restartedEmpty = false;
            continue;
        }
        // A second restart with no frame in between means the file yields nothing; without this
        // test the loop would never end.
        if (restartedEmpty || !decoder_->Seek(0))
            break; // nothing to loop over
        restartedEmpty = true;
        pos = 0;
        FireSyncs(SYNC_END, 0);
    }
    // In a file of 1000 frames, a 300-frame block from 900 takes 100, restarts and takes 200,
    // which leaves 200 here.
    loopPosition_ = pos;
    return n > 0 ? n : -1;
}

void FileStream::AdvancePosition(int64_t frames)
{
    if (flags() & SAMPLE_LOOP)
        positionFrames.store(loopPosition_, std::memory_order_relaxed);
    else
        Channel::AdvancePosition(frames);
}

// With length 1000, position 900 and target 100, a looping stream gives 1000 - 900 + 100 = 200;
// one that does not loop gives -1.
int64_t FileStream::FramesUntilPosition(int64_t frame)
{
    const int64_t pos = positionFrames.load(std::memory_order_relaxed);
    if (frame >= pos)
        return frame - pos;
    // Looping: reached again in the next pass.
    if ((flags() & SAMPLE_LOOP) && length_ > 0 && frame < length_)
        return length_ - pos + frame;
    return -1;
}

int64_t FileStream::LengthFrames()
{
    return length_;
}

bool FileStream::SeekFrame(int64_t frame)
{
    if (!decoder_ || !decoder_->Seek(frame)) {
        return Fail(AUDIO_ERROR_POSITION, false);
    }
    loopPosition_ = frame;
    return true;
}

void FileStream::FillInfo(ChannelInfo& info)
{
    info.filename = path_;
    // Kept from the start: the decoder goes at the close, which another
    // thread may be making right now.
    info.origres = bitsPerSample_;
}

void FileStream::OnClose()
{
    std::lock_guard lock(pullMutex());
    decoder_.reset();
}

Handle StreamCreateFile(const std::string& path, uint64_t offset, uint64_t length, uint32_t flags)
{
    // Compared this way round because offset + length itself could wrap.
    if (length > UINT64_MAX - offset) {
        return Fail(AUDIO_ERROR_ILLPARAM, 0);
    }
    if (!CanCreateChannel(flags))
        return 0;
    int error = AUDIO_OK;
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(path, (flags & SAMPLE_MONO) != 0,
                                                               (flags & STREAM_PRESCAN) != 0, offset, length, &error);
    if (!decoder) {
        return Fail(error, 0);
    }
    return RegisterChannel(std::make_shared<FileStream>(std::move(decoder), path, flags));
}

} // namespace kelvoro::audio
