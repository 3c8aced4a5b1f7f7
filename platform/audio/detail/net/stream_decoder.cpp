#include "platform/audio/detail/net/stream_decoder.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/detail/frame_converter.h"
#include "platform/audio/detail/net/http_download.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kelvoro::audio::net {

namespace {

constexpr int kIoBufferSize = 4096;
// How much of the stream the format may be looked for in, and how much may
// be read to learn its parameters.
constexpr int kProbeBytes = 64 * 1024;
constexpr int64_t kAnalyzeMicroseconds = 200000;
// A guess below this probe score is no stream format at all (random bytes
// make FFmpeg's MP3 probe answer 1).
constexpr int kMinProbeScore = AVPROBE_SCORE_EXTENSION / 2;
// How often (in seconds of decoded audio) the stream's real bit rate is
// measured: a variable-rate stream may run far below the rate its header
// states, and the download buffer holds milliseconds of audio, not bytes.
constexpr double kBitrateCheckSeconds = 2.0;

struct ReaderState {
    StreamCore* core = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool timedOut = false;
};

int ReadPacket(void* opaque, uint8_t* buf, int size)
{
    auto* r = static_cast<ReaderState*>(opaque);
    const int n = r->core->bytes.Read(buf, static_cast<size_t>(size), r->deadline);
    if (n > 0)
        return n;
    if (n == 0)
        return AVERROR_EOF;
    if (r->core->bytes.DeadlinePassed())
        r->timedOut = true;
    return AVERROR_EXIT;
}

int Interrupted(void* opaque)
{
    return static_cast<ReaderState*>(opaque)->core->stop.load() ? 1 : 0;
}

// The stream never makes FFmpeg open anything besides the bytes we hand it.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

uint32_t CTypeOfStream(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1:
        return CTYPE_STREAM_MP3;
    case AV_CODEC_ID_AAC:
        return CTYPE_STREAM_AAC;
    case AV_CODEC_ID_VORBIS:
        return CTYPE_STREAM_OGG;
    case AV_CODEC_ID_OPUS:
        return CTYPE_STREAM_OPUS;
    case AV_CODEC_ID_FLAC:
        return CTYPE_STREAM_FLAC;
    default:
        return 0;
    }
}

std::vector<std::string> CommentLines(const AVDictionary* dict)
{
    std::vector<std::string> lines;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
        lines.push_back(std::string(e->key) + "=" + e->value);
    return lines;
}

} // namespace

struct StreamDecoder::Impl {
    std::shared_ptr<StreamCore> core;
    ReaderState reader;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    FrameConverter converter;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    AVStream* st = nullptr;
    int streamIndex = -1;
    int rate = 0;
    int chans = 0;
    uint32_t ctype = 0;
    int bitrate = 0;
    bool hasComments = false; // Ogg and FLAC carry Vorbis comments

    std::vector<float> out;

    ~Impl()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        if (fmt)
            avformat_close_input(&fmt);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }

    int Fail(int code)
    {
        // When the download failed, its reason explains the failure best.
        if (reader.timedOut)
            return AUDIO_ERROR_TIMEOUT;
        const int download = core->bytes.DownloadEnded() ? core->bytes.DownloadError() : 0;
        return download != 0 && download != AUDIO_ERROR_ENDED ? download : code;
    }

    int Open()
    {
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer)
            return AUDIO_ERROR_MEM;
        avio = avio_alloc_context(buffer, kIoBufferSize, 0, &reader, ReadPacket, nullptr, nullptr);
        if (!avio) {
            av_free(buffer);
            return AUDIO_ERROR_MEM;
        }
        avio->seekable = 0;
        fmt = avformat_alloc_context();
        if (!fmt)
            return AUDIO_ERROR_MEM;
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->io_open = RefuseNestedOpen;
        fmt->interrupt_callback = AVIOInterruptCB{Interrupted, &reader};
        fmt->format_probesize = kProbeBytes;
        fmt->probesize = kProbeBytes;
        fmt->max_analyze_duration = kAnalyzeMicroseconds;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", "mp3,aac,ogg,flac", 0);
        const int r = avformat_open_input(&fmt, "", nullptr, &options);
        av_dict_free(&options);
        if (r < 0) {
            fmt = nullptr; // freed by avformat_open_input on failure
            return Fail(AUDIO_ERROR_FILEFORM);
        }
        if (fmt->probe_score < kMinProbeScore)
            return Fail(AUDIO_ERROR_FILEFORM);
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            return Fail(AUDIO_ERROR_FILEFORM);
        streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0)
            return Fail(AUDIO_ERROR_FILEFORM);
        st = fmt->streams[streamIndex];
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex)
                fmt->streams[i]->discard = AVDISCARD_ALL;
        ctype = CTypeOfStream(st->codecpar->codec_id);
        if (ctype == 0)
            return Fail(AUDIO_ERROR_CODEC);
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return AUDIO_ERROR_CODEC;
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, st->codecpar) < 0)
            return AUDIO_ERROR_CODEC;
        dec->pkt_timebase = st->time_base;
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) < 0)
            return AUDIO_ERROR_CODEC;
        rate = dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate;
        chans = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : st->codecpar->ch_layout.nb_channels;
        if (rate <= 0 || rate > 384000 || chans <= 0 || chans > 32)
            return Fail(AUDIO_ERROR_FILEFORM);
        bitrate = static_cast<int>(std::clamp<int64_t>(st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : 0, 0, 100000000));
        const std::string name = fmt->iformat->name;
        hasComments = name == "ogg" || name == "flac";
        if (hasComments) {
            std::vector<std::string> lines = CommentLines(st->metadata);
            if (lines.empty())
                lines = CommentLines(fmt->metadata);
            core->SetComments(std::move(lines));
        }
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!pkt || !frame)
            return AUDIO_ERROR_MEM;
        return AUDIO_OK;
    }

    bool EnsureConverter() { return converter.Prepare(frame, rate, chans); }

    // The comments of an Ogg or FLAC stream changed (a new chain, or an
    // update the demuxer passes along with a packet).
    void CheckComments()
    {
        if (!hasComments)
            return;
        size_t size = 0;
        const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_METADATA_UPDATE, &size);
        if (side) {
            AVDictionary* dict = nullptr;
            if (av_packet_unpack_dictionary(side, size, &dict) >= 0)
                core->SetComments(CommentLines(dict));
            av_dict_free(&dict);
        }
        if (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) {
            st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
            core->SetComments(CommentLines(st->metadata));
        }
        if (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) {
            fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
            if (!st->metadata)
                core->SetComments(CommentLines(fmt->metadata));
        }
    }

    // Converts the decoded frame and queues it; false when stopped.
    bool QueueFrame(PcmQueue& queue, int64_t* frames)
    {
        if (!EnsureConverter())
            return true; // a frame we cannot convert is skipped
        const int room = swr_get_out_samples(converter.Get(), frame->nb_samples);
        if (room <= 0)
            return true;
        if (out.size() < static_cast<size_t>(room) * chans)
            out.resize(static_cast<size_t>(room) * chans);
        uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
        const int n = swr_convert(converter.Get(), &o, room, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        if (n <= 0)
            return true;
        *frames += n;
        return queue.Push(out.data(), static_cast<size_t>(n));
    }

    void Run(PcmQueue& queue, int bufferMs)
    {
        // Everything decoded so far came from every byte taken so far (what
        // the format search took is decoded first), so the two totals give
        // the average bit rate.
        int64_t decoded = 0;
        const int64_t checkEvery = static_cast<int64_t>(kBitrateCheckSeconds * rate);
        int64_t nextCheck = checkEvery;
        int sizedFor = bitrate;
        bool inputEnded = false;
        while (!core->stop.load()) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                const bool ok = QueueFrame(queue, &decoded);
                av_frame_unref(frame);
                if (!ok)
                    break;
                if (decoded >= nextCheck) {
                    nextCheck += checkEvery;
                    const double seconds = static_cast<double>(decoded) / rate;
                    const int measured = static_cast<int>(static_cast<double>(core->bytes.Consumed()) * 8.0 / seconds);
                    if (measured > 0 && (sizedFor <= 0 || std::abs(measured - sizedFor) > sizedFor / 20)) {
                        sizedFor = measured;
                        core->bytes.SetNominal(BufferBytesFor(bufferMs, measured));
                    }
                }
                continue;
            }
            if (r == AVERROR_EOF)
                break;
            if (r != AVERROR(EAGAIN))
                continue; // a damaged frame: go on with the next
            if (inputEnded)
                break;
            const int rr = av_read_frame(fmt, pkt);
            if (rr < 0) {
                if (rr == AVERROR_EXIT || core->stop.load())
                    break;
                inputEnded = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == streamIndex) {
                CheckComments();
                avcodec_send_packet(dec, pkt); // damaged packets are skipped
            }
            av_packet_unref(pkt);
        }
        queue.MarkEnded();
    }
};

StreamDecoder::StreamDecoder() : d(std::make_unique<Impl>()) {}
StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::Open(std::shared_ptr<StreamCore> core, Clock::time_point deadline,
                                                   int* error)
{
    // Damaged streams are answered with error codes; FFmpeg's own complaints
    // about them would only clutter standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    std::unique_ptr<StreamDecoder> s(new StreamDecoder());
    s->d->core = std::move(core);
    s->d->reader.core = s->d->core.get();
    s->d->reader.deadline = deadline;
    const int code = s->d->Open();
    if (error)
        *error = code;
    if (code != AUDIO_OK)
        return nullptr;
    s->d->reader.deadline = Clock::time_point::max(); // from now on the read time-out governs
    return s;
}

int StreamDecoder::rate() const { return d->rate; }
int StreamDecoder::chans() const { return d->chans; }
uint32_t StreamDecoder::ctype() const { return d->ctype; }
int StreamDecoder::bitrate() const { return d->bitrate; }

void StreamDecoder::Run(PcmQueue& queue, int bufferMs)
{
    pthread_setname_np(pthread_self(), "NetDecode");
    d->Run(queue, bufferMs);
}

} // namespace kelvoro::audio::net
