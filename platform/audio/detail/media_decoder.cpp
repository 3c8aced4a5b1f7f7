#include "platform/audio/detail/media_decoder.h"
#include "platform/audio/detail/ffmpeg_decoder.h"
#include "platform/audio/media_probe.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// find its streams, and streams taken.
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeMicroseconds = 5 * AV_TIME_BASE;
constexpr int kMaxStreams = 16;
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

// Opens the container of an opened file (its window) through our own reader:
// only the given formats are read, and probing is bounded.
bool OpenContainer(FileWindow* window, const std::string& path, const char* formats, bool decoders,
                   FFmpegDecoder& decoder)
{
    FFmpegDecoder::Input in;
    in.opaque = window;
    in.read = ReadPacket;
    in.seek = SeekFile;
    in.bufferSize = kIoBufferSize;
    in.formats = formats;
    in.name = path.c_str();
    in.probeBytes = kProbeBytes;
    in.analyzeMicroseconds = kAnalyzeMicroseconds;
    in.maxStreams = kMaxStreams;
    // Measuring a video's length needs no decoder: none is opened for it.
    in.decoders = decoders;
    return decoder.OpenContainer(in);
}

bool IsPcm(const FfmpegCalls& ff, AVCodecID id)
{
    const AVCodecDescriptor* d = ff.avcodec_descriptor_get(id);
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
    // Closes the file once the decoder reading it has gone (members go in
    // the reverse order of their declaration).
    struct FileCloser {
        int& fd;
        ~FileCloser()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    FileWindow window;
    FFmpegDecoder decoder;
    AVFormatContext* fmt = nullptr;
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
        if (!OpenContainer(&window, path, kAudioFormats, true, decoder))
            return decoder.OutOfMemory()      ? AUDIO_ERROR_MEM
                   : decoder.LibraryMissing() ? AUDIO_ERROR_NOTAVAIL
                                              : AUDIO_ERROR_FILEFORM;
        if (!decoder.FindStreamInfo())
            return AUDIO_ERROR_FILEFORM;
        if (const int code = decoder.SelectAudioStream(); code != AUDIO_OK)
            return code;
        if (const int code = decoder.OpenDecoder(false); code != AUDIO_OK)
            return code;
        fmt = decoder.Format();
        st = decoder.Stream();
        streamIndex = decoder.StreamIndex();
        pkt = decoder.Packet();
        frame = decoder.Frame();
        rate = decoder.Rate();
        inChans = decoder.Channels();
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
        return AUDIO_OK;
    }

    // Whether the file could hold `frames` frames: uncompressed samples take
    // their size, compressed audio at least kMinBytesPerSecond.
    bool Believable(int64_t frames) const
    {
        if (frames <= 0)
            return false;
        const double seconds = double(frames) / rate;
        if (IsPcm(decoder.Calls(), st->codecpar->codec_id)) {
            const int bits = decoder.Calls().av_get_bits_per_sample(st->codecpar->codec_id);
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
        if (length <= 0 || !(decoder.Io()->seekable & AVIO_SEEKABLE_NORMAL))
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
        int r = decoder.Calls().avformat_seek_file(fmt, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0)
            r = decoder.Calls().av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            return false;
        decoder.Restart();
        pendingFrames = pendingPos = 0;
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
        while (decoder.Calls().av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == streamIndex && pkt->duration > 0 && pkt->duration <= longest &&
                total < kMaxTimestamp)
                total += pkt->duration;
            decoder.Calls().av_packet_unref(pkt);
        }
        const int64_t frames = total > 0 ? av_rescale_q(total, st->time_base, AVRational{1, rate}) : -1;
        return Believable(frames) ? frames : -1;
    }

    // Converts the decoded frame into `pending`, honouring a pending seek.
    void TakeFrame()
    {
        int64_t frameStart = nextFrame;
        const int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE && std::llabs(ts) < kMaxTimestamp)
            frameStart = av_rescale_q(ts - startPts, st->time_base, AVRational{1, rate});
        const int n = decoder.Convert(rate, outChans, pending);
        pendingPos = 0;
        if (n < 0) {
            pendingFrames = 0;
            return;
        }
        pendingFrames = n;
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
        while (decoder.Next() == FFmpegDecoder::Step::Frame) {
            TakeFrame();
            decoder.UnrefFrame();
            if (pendingFrames > pendingPos)
                return true;
        }
        return false;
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
    const bool regular = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    FileWindow window{fd, 0, regular ? static_cast<int64_t>(sb.st_size) : 0, 0};
    {
        FFmpegDecoder container;
        if (regular && OpenContainer(&window, path, kVideoFormats, false, container)) {
            AVFormatContext* fmt = container.Format();
            if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0)
                container.FindStreamInfo(); // estimates it from timestamps
            if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 && fmt->duration < kMaxTimestamp)
                ms = fmt->duration / 1000;
        }
    }
    ::close(fd);
    return ms;
}

} // namespace kelvoro::audio
