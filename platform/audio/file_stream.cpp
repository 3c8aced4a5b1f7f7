#include "platform/audio/file_stream.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/file_stream.h"
#include "platform/audio/detail/playback.h"

namespace kelvoro::audio {

FileStream::FileStream(std::unique_ptr<MediaDecoder> decoder, std::string path, uint32_t flags)
    : Channel(decoder->rate(), decoder->chans(), flags, decoder->ctype()),
      decoder_(std::move(decoder)),
      path_(std::move(path)),
      length_(decoder_->lengthFrames())
{
}

int64_t FileStream::Read(float* dst, int64_t frames)
{
    if (!decoder_)
        return -1;
    const int64_t n = decoder_->Read(dst, frames);
    return n > 0 ? n : -1;
}

int64_t FileStream::LengthFrames()
{
    return length_;
}

bool FileStream::SeekFrame(int64_t frame)
{
    if (!decoder_ || !decoder_->Seek(frame)) {
        SetLastError(AUDIO_ERROR_POSITION);
        return false;
    }
    return true;
}

void FileStream::FillInfo(ChannelInfo& info)
{
    info.filename = path_;
    info.origres = decoder_ ? decoder_->bitsPerSample() : 0;
}

void FileStream::OnClose()
{
    std::lock_guard lock(pullMutex());
    decoder_.reset();
}

Handle StreamCreateFile(const std::string& path, uint64_t offset, uint64_t length, uint32_t flags)
{
    if (offset != 0 || length != 0) {
        SetLastError(AUDIO_ERROR_ILLPARAM);
        return 0;
    }
    if (!CanCreateChannel(flags))
        return 0;
    int error = AUDIO_OK;
    std::unique_ptr<MediaDecoder> decoder =
        MediaDecoder::Open(path, (flags & SAMPLE_MONO) != 0, (flags & STREAM_PRESCAN) != 0, &error);
    if (!decoder) {
        SetLastError(error);
        return 0;
    }
    return RegisterChannel(std::make_shared<FileStream>(std::move(decoder), path, flags));
}

} // namespace kelvoro::audio
