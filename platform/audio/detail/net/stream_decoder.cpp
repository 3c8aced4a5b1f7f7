#include "platform/audio/detail/net/stream_decoder.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/detail/ffmpeg_decoder.h"
#include "platform/audio/detail/net/http_download.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
    FFmpegDecoder decoder; // declared after the reader it reads through
    AVFormatContext* fmt = nullptr;
    AVStream* st = nullptr;
    int rate = 0;
    int chans = 0;
    uint32_t ctype = 0;
    int bitrate = 0;
    bool hasComments = false; // Ogg and FLAC carry Vorbis comments

    std::vector<float> out;

    int FailureCode(int code)
    {
        // When the download failed, its reason explains the failure best.
        if (reader.timedOut)
            return AUDIO_ERROR_TIMEOUT;
        const int download = core->bytes.DownloadEnded() ? core->bytes.DownloadError() : 0;
        return download != 0 && download != AUDIO_ERROR_ENDED ? download : code;
    }

    int Open()
    {
        FFmpegDecoder::Input in;
        in.opaque = &reader;
        in.read = ReadPacket; // no seek: a stream cannot go back
        in.bufferSize = kIoBufferSize;
        in.formats = "mp3,aac,ogg,flac";
        in.probeBytes = kProbeBytes;
        in.analyzeMicroseconds = kAnalyzeMicroseconds;
        in.interrupted = Interrupted;
        in.interruptOpaque = &reader;
        if (!decoder.OpenContainer(in))
            return decoder.OutOfMemory()
                       ? AUDIO_ERROR_MEM
                       : FailureCode(decoder.LibraryMissing() ? AUDIO_ERROR_NOTAVAIL : AUDIO_ERROR_FILEFORM);
        fmt = decoder.Format();
        if (fmt->probe_score < kMinProbeScore)
            return FailureCode(AUDIO_ERROR_FILEFORM);
        if (!decoder.FindStreamInfo())
            return FailureCode(AUDIO_ERROR_FILEFORM);
        const int selected = decoder.SelectAudioStream();
        st = decoder.Stream();
        if (!st)
            return FailureCode(AUDIO_ERROR_FILEFORM);
        ctype = CTypeOfStream(st->codecpar->codec_id);
        if (ctype == 0)
            return FailureCode(AUDIO_ERROR_CODEC);
        if (selected != AUDIO_OK)
            return selected;
        if (const int code = decoder.OpenDecoder(true); code != AUDIO_OK)
            return code;
        rate = decoder.Rate();
        chans = decoder.Channels();
        if (rate <= 0 || rate > 384000 || chans <= 0 || chans > 32)
            return FailureCode(AUDIO_ERROR_FILEFORM);
        bitrate = static_cast<int>(std::clamp<int64_t>(st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : 0, 0, 100000000));
        const std::string name = fmt->iformat->name;
        hasComments = name == "ogg" || name == "flac";
        if (hasComments) {
            std::vector<std::string> lines = CommentLines(st->metadata);
            if (lines.empty())
                lines = CommentLines(fmt->metadata);
            core->SetComments(std::move(lines));
            decoder.SetPacketHook([this](AVPacket* pkt) { CheckComments(pkt); });
        }
        return AUDIO_OK;
    }

    // The comments of an Ogg or FLAC stream changed (a new chain, or an
    // update the demuxer passes along with a packet).
    void CheckComments(AVPacket* pkt)
    {
        size_t size = 0;
        const uint8_t* side = decoder.Calls().av_packet_get_side_data(pkt, AV_PKT_DATA_METADATA_UPDATE, &size);
        if (side) {
            AVDictionary* dict = nullptr;
            if (decoder.Calls().av_packet_unpack_dictionary(side, size, &dict) >= 0)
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
        const int n = decoder.Convert(rate, chans, out);
        if (n <= 0)
            return true; // a frame we cannot convert is skipped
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
        while (!core->stop.load() && decoder.Next() == FFmpegDecoder::Step::Frame) {
            const bool ok = QueueFrame(queue, &decoded);
            decoder.UnrefFrame();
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
        }
        queue.MarkEnded();
    }
};

StreamDecoder::StreamDecoder() : d(std::make_unique<Impl>()) {}
StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::Open(std::shared_ptr<StreamCore> core, Clock::time_point deadline,
                                                   int* error)
{
    std::unique_ptr<StreamDecoder> s(new StreamDecoder());
    s->d->core = std::move(core);
    s->d->reader.core = s->d->core.get();
    s->d->reader.deadline = deadline;
    int code = s->d->Open();
    // A read that ran out of time may have ended the format search early with
    // what it had: FFmpeg takes that for the end of the input, which would
    // end the stream a moment after it began.
    if (code == AUDIO_OK && s->d->reader.timedOut)
        code = AUDIO_ERROR_TIMEOUT;
    if (error)
        *error = code;
    if (code != AUDIO_OK)
        return nullptr;
    s->d->reader.deadline = Clock::time_point::max(); // from now on the read time-out governs
    s->d->core->decoding.store(true);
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
