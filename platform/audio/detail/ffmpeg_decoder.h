#pragma once
// FFmpegDecoder: the FFmpeg part the file decoder and the stream decoder
// share. It opens a container through a reader of the caller's (a file
// window, a download buffer), so FFmpeg never opens a file, URL or protocol
// by itself, not even one a container names; only the formats the caller
// lists are read, and probing and single allocations are bounded. It picks
// the best audio stream, opens its decoder, decodes frame by frame and
// converts each frame to interleaved 32-bit float. One thread at a time.
#include "platform/audio/detail/ffmpeg_library.h"
#include "platform/audio/detail/frame_converter.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvoro::audio {

class FFmpegDecoder {
public:
    // Where the container's bytes come from. read and seek are FFmpeg's
    // reader callbacks with opaque as their first argument; no seek makes
    // the input a stream that cannot seek.
    struct Input {
        void* opaque = nullptr;
        int (*read)(void* opaque, uint8_t* buffer, int size) = nullptr;
        int64_t (*seek)(void* opaque, int64_t offset, int whence) = nullptr;
        int bufferSize = 64 * 1024;
        const char* formats = "";      // the container formats read (FFmpeg's names, comma-separated)
        const char* name = "";         // only helps probing by its extension; never opened
        int64_t probeBytes = 1 << 20;  // read to identify the format and to find the streams
        int64_t analyzeMicroseconds = 5 * AV_TIME_BASE;
        int maxStreams = 16;
        bool decoders = true;          // false: no decoder is opened (reading the container's length only)
        int (*interrupted)(void* opaque) = nullptr; // non-zero ends a blocked read
        void* interruptOpaque = nullptr;
    };

    // What the next decoding step gave.
    enum class Step {
        Frame,   // a frame is ready: Frame(), then Convert
        End,     // every packet is decoded
        Stopped, // the reader was interrupted
    };

    FFmpegDecoder() = default;
    ~FFmpegDecoder();
    FFmpegDecoder(const FFmpegDecoder&) = delete;
    FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

    // Sets FFmpeg's process-wide limits once: the largest single allocation
    // (a tag or a chunk whose header claims a huge size asks for that much)
    // and its log level (damaged input is answered with error codes; its
    // complaints would only clutter standard error).
    static void LimitLibrary();

    // Opens the container; false when it is no container of the listed
    // formats (or memory ran out: OutOfMemory() tells; or FFmpeg's libraries
    // could not be loaded: LibraryMissing() tells).
    bool OpenContainer(const Input& input);
    bool OutOfMemory() const { return outOfMemory_; }
    bool LibraryMissing() const { return libraryMissing_; }
    // FFmpeg's calls; valid once OpenContainer has got past loading them.
    const FfmpegCalls& Calls() const { return *ff_; }
    // Reads the streams' parameters; false when they cannot be found.
    bool FindStreamInfo();
    // Picks the best audio stream and lets every other one be skipped;
    // AUDIO_OK, AUDIO_ERROR_FILEFORM (none) or AUDIO_ERROR_CODEC (no
    // decoder for it).
    int SelectAudioStream();
    // Opens the selected stream's decoder (one thread when singleThread);
    // AUDIO_OK, AUDIO_ERROR_CODEC or AUDIO_ERROR_MEM. The rate and channel
    // count are then known (0 when the stream states none).
    int OpenDecoder(bool singleThread);

    AVFormatContext* Format() const { return fmt_; }
    AVIOContext* Io() const { return avio_; }
    AVStream* Stream() const { return st_; }
    int StreamIndex() const { return streamIndex_; }
    AVPacket* Packet() const { return pkt_; }
    AVFrame* Frame() const { return frame_; }
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }

    // Called with every packet of the selected stream before it is decoded.
    void SetPacketHook(std::function<void(AVPacket*)> hook) { packetHook_ = std::move(hook); }

    // Decodes until a frame is ready, the input is over and the decoder
    // drained, or the reader was interrupted. Damaged packets and frames are
    // skipped. After Frame, convert or drop the frame, then UnrefFrame.
    Step Next();
    void UnrefFrame();

    // Converts the ready frame to interleaved float at outRate with outChans
    // channels into out (grown as needed); the frames made, or -1 when no
    // converter can be made for the frame's format.
    int Convert(int outRate, int outChans, std::vector<float>& out);

    // After a seek of the container: forgets what the decoder holds and
    // reads on from the new place.
    void Restart();

private:
    const FfmpegCalls* ff_ = nullptr;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    const AVCodec* codec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVStream* st_ = nullptr;
    int streamIndex_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    bool outOfMemory_ = false;
    bool libraryMissing_ = false;
    bool inputEnded_ = false;
    bool outputEnded_ = false;
    FrameConverter converter_;
    std::function<void(AVPacket*)> packetHook_;
};

} // namespace kelvoro::audio
