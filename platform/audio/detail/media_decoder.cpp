#include "platform/audio/detail/media_decoder.h"
#include "platform/audio/detail/frame_converter.h"
#include "platform/audio/media_probe.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvoro::audio {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The containers this program plays and records (audio files), and those
// whose playing time it measures (video files). FFmpeg identifies a file
// among all it knows but reads only these.
constexpr const char* kAudioFormats = "mp3,ogg,flac,wav,w64,aiff,aac,mov,asf,matroska,tta,ape,wv,dsf,iff,mpc,mpc8";
constexpr const char* kVideoFormats = "mov,avi,flv,matroska,mpeg,mpegts,mpegvideo,asf,ogg";
// Bounds on what reading a file may cost: bytes read to identify it and to
// find its streams, streams taken, and the largest single allocation (a
// tag or a chunk whose header claims a huge size asks for that much).
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeMicroseconds = 5 * AV_TIME_BASE;
constexpr int kMaxStreams = 16;
constexpr size_t kMaxAllocation = size_t(64) << 20;
// A length a file states is believed only when the file could hold it:
// compressed audio takes at least this many bytes per second (far below
// any real encoder's least), and uncompressed audio its samples' worth.
constexpr double kMinBytesPerSecond = 16.0;
// Timestamps beyond this are not believed (a hostile Ogg granule position).
constexpr int64_t kMaxTimestamp = int64_t(1) << 60;

// The part of an opened file FFmpeg reads: `size` bytes from `start` (the
// whole file, or the window a stream was asked to see).
struct FileWindow {
    int fd = -1;
    int64_t start = 0;
    int64_t size = 0;
    int64_t pos = 0; // within the window
};

int ReadPacket(void* opaque, uint8_t* buf, int size)
{
    auto* w = static_cast<FileWindow*>(opaque);
    const int64_t left = w->size - w->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const size_t want = static_cast<size_t>(std::min<int64_t>(size, left));
    for (;;) {
        const ssize_t n = ::pread(w->fd, buf, want, static_cast<off_t>(w->start + w->pos));
        if (n > 0) {
            w->pos += n;
            return static_cast<int>(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t SeekFile(void* opaque, int64_t offset, int whence)
{
    auto* w = static_cast<FileWindow*>(opaque);
    if (whence & AVSEEK_SIZE)
        return w->size;
    whence &= ~AVSEEK_FORCE;
    int64_t to;
    switch (whence) {
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = w->pos + offset;
        break;
    case SEEK_END:
        to = w->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    w->pos = to;
    return to;
}

// Containers that name further files (playlists, concatenation lists, HLS)
// are not followed: only the file the caller named is ever read.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

void LimitAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_max_alloc(kMaxAllocation);
        // Damaged files are answered with error codes; FFmpeg's own
        // complaints about them would only clutter standard error.
        av_log_set_level(AV_LOG_FATAL);
    });
}

// Opens the container of an opened file through our own reader, so a file
// name is never taken for a protocol and a container can never make FFmpeg
// open further files or URLs; only the given formats are read, and probing
// is bounded. On failure *fmt is null and *avio freed.
bool OpenContainer(FileWindow* fd, const std::string& path, const char* formats, bool decoders, AVIOContext** avio,
                   AVFormatContext** fmt)
{
    LimitAllocations();
    *fmt = nullptr;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    *avio = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, fd, ReadPacket, nullptr, SeekFile) : nullptr;
    if (!*avio) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* f = avformat_alloc_context();
    if (!f)
        return false;
    f->pb = *avio;
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->io_open = RefuseNestedOpen;
    f->probesize = kProbeBytes;
    f->format_probesize = int(kProbeBytes);
    f->max_analyze_duration = kAnalyzeMicroseconds;
    f->max_streams = kMaxStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    // Measuring a video's length needs no decoder: none is opened for it.
    if (!decoders)
        av_dict_set(&options, "codec_whitelist", "none", 0);
    // The name only helps format probing by extension; it is never opened.
    const int r = avformat_open_input(&f, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0)
        return false; // f was freed by avformat_open_input
    *fmt = f;
    return true;
}

void CloseContainer(AVIOContext** avio, AVFormatContext** fmt)
{
    if (*fmt)
        avformat_close_input(fmt);
    if (*avio) {
        av_freep(&(*avio)->buffer);
        avio_context_free(avio);
    }
}

bool IsPcm(AVCodecID id)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && std::strncmp(d->name, "pcm_", 4) == 0;
}

uint32_t CTypeOf(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP3:
        return CTYPE_STREAM_MP3;
    case AV_CODEC_ID_MP2:
        return CTYPE_STREAM_MP2;
    case AV_CODEC_ID_MP1:
        return CTYPE_STREAM_MP1;
    case AV_CODEC_ID_VORBIS:
        return CTYPE_STREAM_OGG;
    case AV_CODEC_ID_FLAC:
        return CTYPE_STREAM_FLAC;
    case AV_CODEC_ID_AAC:
        return CTYPE_STREAM_AAC;
    case AV_CODEC_ID_OPUS:
        return CTYPE_STREAM_OPUS;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        return CTYPE_STREAM_WAV_FLOAT;
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_U8:
        return CTYPE_STREAM_WAV_PCM;
    default:
        return CTYPE_STREAM_OTHER;
    }
}

} // namespace

struct MediaDecoder::Impl {
    int fd = -1;
    FileWindow window;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    FrameConverter converter;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVStream* st = nullptr;
    int rate = 0;
    int inChans = 0;
    int outChans = 0;
    uint32_t ctype = 0;
    int bits = 0;
    int64_t length = -1;
    int64_t startPts = 0;
    int64_t fileBytes = 0;

    std::vector<float> pending;
    int64_t pendingFrames = 0;
    int64_t pendingPos = 0;
    int64_t nextFrame = 0;   // file frame index of the next decoded sample
    int64_t skipUntil = -1;  // after a seek: drop frames before this one
    bool inputEnded = false;
    bool outputEnded = false;

    ~Impl()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        CloseContainer(&avio, &fmt);
        if (fd >= 0)
            ::close(fd);
    }

    int Open(const std::string& path, bool mono, uint64_t offset, uint64_t windowLength)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return AUDIO_ERROR_FILEOPEN;
        struct stat sb {};
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))
            return AUDIO_ERROR_FILEOPEN;
        // The window: from offset to its length or the end of the file,
        // whichever comes first; an offset past the end has nothing to play.
        const uint64_t size = static_cast<uint64_t>(sb.st_size);
        if (offset > size || (offset == size && size > 0))
            return AUDIO_ERROR_POSITION;
        const uint64_t rest = size - offset;
        fileBytes = static_cast<int64_t>(windowLength == 0 ? rest : std::min(windowLength, rest));
        window = FileWindow{fd, static_cast<int64_t>(offset), fileBytes, 0};
        if (!OpenContainer(&window, path, kAudioFormats, true, &avio, &fmt))
            return avio ? AUDIO_ERROR_FILEFORM : AUDIO_ERROR_MEM;
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            return AUDIO_ERROR_FILEFORM;
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex == AVERROR_DECODER_NOT_FOUND)
            return AUDIO_ERROR_CODEC;
        if (streamIndex < 0)
            return AUDIO_ERROR_FILEFORM;
        st = fmt->streams[streamIndex];
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex)
                fmt->streams[i]->discard = AVDISCARD_ALL;
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, st->codecpar) < 0)
            return AUDIO_ERROR_CODEC;
        dec->pkt_timebase = st->time_base;
        if (avcodec_open2(dec, codec, nullptr) < 0)
            return AUDIO_ERROR_CODEC;
        rate = dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate;
        inChans = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : st->codecpar->ch_layout.nb_channels;
        if (rate <= 0 || inChans <= 0)
            return AUDIO_ERROR_FILEFORM;
        outChans = mono ? 1 : inChans;
        ctype = CTypeOf(st->codecpar->codec_id);
        bits = st->codecpar->bits_per_raw_sample;
        if (bits == 0 && ctype != CTYPE_STREAM_OTHER && (ctype & 0x50000) == 0x50000)
            bits = st->codecpar->bits_per_coded_sample;
        startPts = st->start_time != AV_NOPTS_VALUE && std::llabs(st->start_time) < kMaxTimestamp ? st->start_time : 0;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->duration < kMaxTimestamp)
            length = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 && fmt->duration < kMaxTimestamp)
            length = av_rescale_q(fmt->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
        if (!Believable(length))
            length = -1; // measured by a scan instead
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!pkt || !frame)
            return AUDIO_ERROR_MEM;
        return AUDIO_OK;
    }

    // Whether the file could hold `frames` frames: uncompressed samples take
    // their size, compressed audio at least kMinBytesPerSecond.
    bool Believable(int64_t frames) const
    {
        if (frames <= 0)
            return false;
        const double seconds = double(frames) / rate;
        if (IsPcm(st->codecpar->codec_id)) {
            const int bits = av_get_bits_per_sample(st->codecpar->codec_id);
            const double bytes = seconds * rate * inChans * (bits > 0 ? bits : 8) / 8.0;
            return bytes <= double(fileBytes) + 1.0;
        }
        return double(fileBytes) >= seconds * kMinBytesPerSecond;
    }

    // Lossy formats carry the encoder's priming and padding, which the
    // decoder drops but the container's duration counts. Decoding the last
    // seconds gives the exact end.
    bool HasPriming() const
    {
        const AVCodecID id = st->codecpar->codec_id;
        return id != AV_CODEC_ID_FLAC && (ctype & 0xF0000) != 0x50000;
    }

    void MeasureEnd()
    {
        if (length <= 0 || !(avio->seekable & AVIO_SEEKABLE_NORMAL))
            return;
        const int64_t from = std::max<int64_t>(0, length - 2 * static_cast<int64_t>(rate));
        if (!SeekTo(from))
            return;
        int64_t end = -1;
        while (DecodeMore()) {
            end = nextFrame;
            pendingPos = pendingFrames;
        }
        if (end > 0 && end <= length)
            length = end;
        SeekTo(0);
    }

    bool SeekTo(int64_t target)
    {
        const int64_t ts = av_rescale_q(target, AVRational{1, rate}, st->time_base) + startPts;
        int r = avformat_seek_file(fmt, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0)
            r = av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            return false;
        avcodec_flush_buffers(dec);
        pendingFrames = pendingPos = 0;
        inputEnded = outputEnded = false;
        skipUntil = target;
        nextFrame = target;
        return true;
    }

    bool LengthIsEstimate() const
    {
        return length < 0 || fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    }

    // Reads every packet and sums their durations: the exact length of
    // containers that only estimate it (raw ADTS, for example).
    int64_t ScanLength()
    {
        // No packet is believed to last more than a minute.
        const int64_t longest = av_rescale_q(60, AVRational{1, 1}, st->time_base);
        int64_t total = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == streamIndex && pkt->duration > 0 && pkt->duration <= longest &&
                total < kMaxTimestamp)
                total += pkt->duration;
            av_packet_unref(pkt);
        }
        const int64_t frames = total > 0 ? av_rescale_q(total, st->time_base, AVRational{1, rate}) : -1;
        return Believable(frames) ? frames : -1;
    }

    bool EnsureConverter() { return converter.Prepare(frame, rate, outChans); }

    // Converts the decoded frame into `pending`, honouring a pending seek.
    void TakeFrame()
    {
        int64_t frameStart = nextFrame;
        const int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE && std::llabs(ts) < kMaxTimestamp)
            frameStart = av_rescale_q(ts - startPts, st->time_base, AVRational{1, rate});
        if (!EnsureConverter()) {
            pendingFrames = pendingPos = 0;
            return;
        }
        const int room = swr_get_out_samples(converter.Get(), frame->nb_samples);
        if (pending.size() < static_cast<size_t>(room) * outChans)
            pending.resize(static_cast<size_t>(room) * outChans);
        uint8_t* out = reinterpret_cast<uint8_t*>(pending.data());
        const int n = swr_convert(converter.Get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        pendingFrames = n > 0 ? n : 0;
        pendingPos = 0;
        if (skipUntil >= 0) {
            const int64_t drop = std::clamp<int64_t>(skipUntil - frameStart, 0, pendingFrames);
            pendingPos = drop;
            if (drop < pendingFrames || frameStart + pendingFrames >= skipUntil)
                skipUntil = -1;
            frameStart += drop;
        }
        nextFrame = frameStart + (pendingFrames - pendingPos);
    }

    bool DecodeMore()
    {
        for (;;) {
            if (outputEnded)
                return false;
            const int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                TakeFrame();
                av_frame_unref(frame);
                if (pendingFrames > pendingPos)
                    return true;
                continue;
            }
            if (r == AVERROR_EOF) {
                outputEnded = true;
                return false;
            }
            if (r != AVERROR(EAGAIN))
                continue; // a damaged frame: go on with the next
            if (inputEnded) {
                outputEnded = true;
                return false;
            }
            const int rr = av_read_frame(fmt, pkt);
            if (rr < 0) {
                inputEnded = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == streamIndex)
                avcodec_send_packet(dec, pkt); // damaged packets are skipped
            av_packet_unref(pkt);
        }
    }
};

MediaDecoder::MediaDecoder() : d(std::make_unique<Impl>()) {}
MediaDecoder::~MediaDecoder() = default;

std::unique_ptr<MediaDecoder> MediaDecoder::Open(const std::string& path, bool mono, bool exactLength, int* error)
{
    return Open(path, mono, exactLength, 0, 0, error);
}

std::unique_ptr<MediaDecoder> MediaDecoder::Open(const std::string& path, bool mono, bool exactLength,
                                                 uint64_t offset, uint64_t length, int* error)
{
    // A window's length is counted: the headers speak of the whole file.
    if (offset != 0 || length != 0)
        exactLength = true;
    std::unique_ptr<MediaDecoder> m(new MediaDecoder());
    int code = m->d->Open(path, mono, offset, length);
    if (code == AUDIO_OK && (exactLength || m->d->LengthIsEstimate())) {
        const int64_t scanned = m->d->ScanLength();
        // Start afresh rather than trust a seek back in a raw stream.
        m.reset(new MediaDecoder());
        code = m->d->Open(path, mono, offset, length);
        if (code == AUDIO_OK && scanned > 0)
            m->d->length = scanned;
    } else if (code == AUDIO_OK && m->d->HasPriming()) {
        m->d->MeasureEnd();
    }
    if (error)
        *error = code;
    if (code != AUDIO_OK)
        return nullptr;
    return m;
}

int MediaDecoder::rate() const { return d->rate; }
int MediaDecoder::chans() const { return d->outChans; }
uint32_t MediaDecoder::ctype() const { return d->ctype; }
int MediaDecoder::bitsPerSample() const { return d->bits; }
int64_t MediaDecoder::lengthFrames() const { return d->length; }

int64_t MediaDecoder::Read(float* dst, int64_t frames)
{
    int64_t produced = 0;
    const int ch = d->outChans;
    while (produced < frames) {
        if (d->pendingPos < d->pendingFrames) {
            const int64_t n = std::min(frames - produced, d->pendingFrames - d->pendingPos);
            std::memcpy(dst + produced * ch, d->pending.data() + d->pendingPos * ch,
                        static_cast<size_t>(n) * ch * sizeof(float));
            d->pendingPos += n;
            produced += n;
            continue;
        }
        if (!d->DecodeMore())
            break;
    }
    return produced;
}

bool MediaDecoder::Seek(int64_t frame)
{
    return d->SeekTo(frame);
}

int64_t ProbeContainerDurationMs(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat sb {};
    int64_t ms = 0;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    const bool regular = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    FileWindow window{fd, 0, regular ? static_cast<int64_t>(sb.st_size) : 0, 0};
    if (regular && OpenContainer(&window, path, kVideoFormats, false, &avio, &fmt)) {
        if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0)
            avformat_find_stream_info(fmt, nullptr); // estimates it from timestamps
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 && fmt->duration < kMaxTimestamp)
            ms = fmt->duration / 1000;
    }
    CloseContainer(&avio, &fmt);
    ::close(fd);
    return ms;
}

} // namespace kelvoro::audio
