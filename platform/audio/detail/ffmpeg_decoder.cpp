/*
 * Demuxes a container from the caller's read and seek callbacks, decodes one audio stream and
 * converts its frames to float samples. OpenContainer comes first, then SelectAudioStream picks
 * the stream and codec that OpenDecoder needs. After that, Next leaves each decoded frame in
 * frame_, where Convert reads it and UnrefFrame releases it. A step that fails leaves what it had
 * already stored to the destructor.
 */
#include "platform/audio/detail/ffmpeg_decoder.h"

#include "platform/audio/audio_errors.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <mutex>

namespace kelvoro::audio {

namespace {

// 64 MiB, or 67,108,864 bytes, for a single block: a damaged size field in a file then gives a
// failed allocation instead of a huge one.
constexpr size_t kMaxAllocation = size_t(64) << 20;

// Containers that name further files (playlists, concatenation lists, HLS)
// are not followed: only the bytes the caller hands over are ever read.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

} // namespace

FFmpegDecoder::~FFmpegDecoder()
{
    av_frame_free(&frame_);
    if (!ff_)
        return; // nothing was opened
    // fmt_ is closed before avio_, which it reads through. With custom I/O, closing the container
    // leaves avio_ alone, so it is freed here.
    ff_->av_packet_free(&pkt_);
    ff_->avcodec_free_context(&dec_);
    if (fmt_)
        ff_->avformat_close_input(&fmt_);
    if (avio_) {
        // Taken from the context, not from the pointer first allocated, because the library may
        // have replaced the buffer meanwhile.
        av_freep(&avio_->buffer);
        ff_->avio_context_free(&avio_);
    }
}

// Both settings hold for the whole process, not for one decoder, so they are made once.
void FFmpegDecoder::LimitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_max_alloc(kMaxAllocation);
        av_log_set_level(AV_LOG_FATAL);
    });
}

bool FFmpegDecoder::OpenContainer(const Input& input)
{
    ff_ = Ffmpeg();
    if (!ff_) {
        libraryMissing_ = true;
        return false;
    }
    LimitLibrary();
    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(input.bufferSize)));
    avio_ = buffer ? ff_->avio_alloc_context(buffer, input.bufferSize, 0, input.opaque, input.read, nullptr, input.seek)
                   : nullptr;
    if (!avio_) {
        // The context did not take the buffer over, so it is still ours; av_free accepts null.
        av_free(buffer);
        outOfMemory_ = true;
        return false;
    }
    if (!input.seek)
        avio_->seekable = 0;
    AVFormatContext* f = ff_->avformat_alloc_context();
    if (!f) {
        outOfMemory_ = true;
        return false;
    }
    f->pb = avio_;
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->io_open = RefuseNestedOpen;
    if (input.interrupted)
        f->interrupt_callback = AVIOInterruptCB{input.interrupted, input.interruptOpaque};
    f->probesize = input.probeBytes;
    f->format_probesize = int(input.probeBytes);
    f->max_analyze_duration = input.analyzeMicroseconds;
    f->max_streams = input.maxStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", input.formats, 0);
    // No decoder has this name, so probing the streams cannot open one.
    if (!input.decoders)
        av_dict_set(&options, "codec_whitelist", "none", 0);
    const int r = ff_->avformat_open_input(&f, input.name, nullptr, &options);
    av_dict_free(&options);
    if (r < 0)
        return false; // f was freed by avformat_open_input
    // Stored only on success: after a failed open the destructor must not close it again.
    fmt_ = f;
    return true;
}

bool FFmpegDecoder::FindStreamInfo()
{
    return ff_->avformat_find_stream_info(fmt_, nullptr) >= 0;
}

int FFmpegDecoder::SelectAudioStream()
{
    streamIndex_ = ff_->av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec_, 0);
    // The second search asks for no decoder, so st_ can still describe the stream although the
    // result is an error.
    if (streamIndex_ == AVERROR_DECODER_NOT_FOUND) {
        // The stream is there; it is only the decoder that is missing.
        streamIndex_ = ff_->av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex_ >= 0)
            st_ = fmt_->streams[streamIndex_];
        return AUDIO_ERROR_CODEC;
    }
    if (streamIndex_ < 0)
        return AUDIO_ERROR_FILEFORM;
    st_ = fmt_->streams[streamIndex_];
    // The demuxer may then skip the other streams' packets; Next still checks the index.
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex_)
            fmt_->streams[i]->discard = AVDISCARD_ALL;
    return AUDIO_OK;
}

int FFmpegDecoder::OpenDecoder(bool singleThread)
{
    if (!codec_)
        return AUDIO_ERROR_CODEC;
    dec_ = ff_->avcodec_alloc_context3(codec_);
    if (!dec_ || ff_->avcodec_parameters_to_context(dec_, st_->codecpar) < 0)
        return AUDIO_ERROR_CODEC;
    dec_->pkt_timebase = st_->time_base;
    if (singleThread)
        dec_->thread_count = 1;
    if (ff_->avcodec_open2(dec_, codec_, nullptr) < 0)
        return AUDIO_ERROR_CODEC;
    // The decoder's own values win; the container's fill in where the decoder has none yet.
    rate_ = dec_->sample_rate > 0 ? dec_->sample_rate : st_->codecpar->sample_rate;
    channels_ = dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : st_->codecpar->ch_layout.nb_channels;
    pkt_ = ff_->av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_)
        return AUDIO_ERROR_MEM;
    return AUDIO_OK;
}

// Takes out every frame the decoder has ready before sending another packet, so one packet may
// serve several calls. Stopped sets no end flag, so a later call reads on.
FFmpegDecoder::Step FFmpegDecoder::Next()
{
    for (;;) {
        if (outputEnded_)
            return Step::End;
        const int r = ff_->avcodec_receive_frame(dec_, frame_);
        if (r == 0)
            return Step::Frame;
        if (r == AVERROR_EOF) {
            outputEnded_ = true;
            return Step::End;
        }
        if (r != AVERROR(EAGAIN))
            continue; // a damaged frame: go on with the next
        if (inputEnded_) {
            outputEnded_ = true;
            return Step::End;
        }
        const int rr = ff_->av_read_frame(fmt_, pkt_);
        if (rr == AVERROR_EXIT)
            return Step::Stopped;
        // A read error ends the input just as the end of file does. The null packet makes the
        // decoder hand out the frames it still holds.
        if (rr < 0) {
            inputEnded_ = true;
            ff_->avcodec_send_packet(dec_, nullptr);
            continue;
        }
        if (pkt_->stream_index == streamIndex_) {
            if (packetHook_)
                packetHook_(pkt_);
            ff_->avcodec_send_packet(dec_, pkt_); // damaged packets are skipped
        }
        ff_->av_packet_unref(pkt_);
    }
}

void FFmpegDecoder::UnrefFrame()
{
    av_frame_unref(frame_);
}

// Returns the sample frames written per channel, 0 when the resampler gave none, or -1 when it
// could not be prepared.
int FFmpegDecoder::Convert(int outRate, int outChans, std::vector<float>& out)
{
    if (!converter_.Prepare(frame_, outRate, outChans))
        return -1;
    const int room = swr_get_out_samples(converter_.Get(), frame_->nb_samples);
    if (room <= 0)
        return 0;
    // The buffer only grows, so its size is no measure of the result: room for 1024 frames in 2
    // channels takes 2048 floats, of which fewer may be filled.
    if (out.size() < static_cast<size_t>(room) * outChans)
        out.resize(static_cast<size_t>(room) * outChans);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
    // Unlike data, extended_data also reaches the planes beyond the eighth channel.
    const int n = swr_convert(converter_.Get(), &o, room, const_cast<const uint8_t**>(frame_->extended_data),
                              frame_->nb_samples);
    return n > 0 ? n : 0;
}

// A drained decoder takes no packets until it is flushed. The read position in the container is
// not moved here.
void FFmpegDecoder::Restart()
{
    ff_->avcodec_flush_buffers(dec_);
    inputEnded_ = outputEnded_ = false;
}

} // namespace kelvoro::audio
