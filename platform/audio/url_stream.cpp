/*
 * Plays audio from an HTTP or HTTPS address as a channel. A download thread feeds the byte buffer
 * of a shared StreamCore, a decode thread turns those bytes into frames in a PcmQueue, and the
 * channel's Read takes them out. StreamCreateURL builds this in a fixed order: download, wait for
 * audio, open the decoder, register the channel, and only then decode. The threads capture shared
 * pointers to what they use, not the stream itself, so they can end after it is closed. The
 * position and tag queries find the stream by its handle and read the same shared core.
 */
#include "platform/audio/url_stream.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/config.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/net/http_download.h"
#include "platform/audio/detail/net/stream_core.h"
#include "platform/audio/detail/net/stream_decoder.h"
#include "platform/audio/detail/playback.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvoro::audio {

namespace {

using Clock = std::chrono::steady_clock;

// How long the audio format may take to show when no read time-out is set.
constexpr int kFormatTimeoutMs = 15000;
// How long a freed stream waits for its threads before it leaves them to end
// on their own (they only need the state they share).
constexpr int kJoinWaitMs = 500;
// The decoded-audio queue: more than a pass of the puller takes at its
// slowest (500 ms), so that a pass takes what it needs at once and the
// decoder, woken once half the queue is free, runs in long stretches: about
// twice a second rather than once for every block pulled. What waits here
// counts in FILEPOS_BUFFER, so a title's delay includes it.
constexpr int kDecodedQueueMs = 1000;

// Guards the path below, which one thread may set while another creates a stream.
std::mutex g_caMutex;
std::string g_extraCAFile;

bool IsHttpUrl(const std::string& url)
{
    std::string scheme;
    for (char c : url.substr(0, 8))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
}

// The stream's two threads and how to end them.
class Workers {
public:
    ~Workers() { Stop(); }

    // The thread gets copies of the shared pointers and no pointer to this object, so it can still
    // set its done flag after Workers is gone.
    void StartDownload(std::shared_ptr<net::StreamCore> core, net::DownloadOptions options)
    {
        core_ = core;
        download_ = std::thread([core, options = std::move(options), done = done_]() mutable {
            net::RunDownload(std::move(core), std::move(options));
            done->Set(&Done::download);
        });
    }

    // Not reached when creating the stream fails earlier; Stop then finds no queue and no decode
    // thread.
    void StartDecode(std::shared_ptr<net::StreamDecoder> decoder, std::shared_ptr<net::PcmQueue> queue, int bufferMs)
    {
        queue_ = queue;
        decode_ = std::thread([decoder = std::move(decoder), queue = std::move(queue), bufferMs, done = done_] {
            decoder->Run(*queue, bufferMs);
            done->Set(&Done::decode);
        });
    }

    // Stops both threads; waits a little for them, then lets them end alone.
    void Stop()
    {
        if (core_) {
            // The stop flag is set before the calls that wake, so that a thread they wake finds it
            // true.
            core_->stop.store(true);
            core_->bytes.Stop();
            core_->WakeDownload();
        }
        if (queue_)
            queue_->Stop();
        // A sync procedure may free the stream from one of its own threads.
        const std::thread::id me = std::this_thread::get_id();
        // A thread cannot wait for its own end, so a call from either one skips the wait. The id
        // of a thread that was not started equals that of no running thread.
        const bool self = me == download_.get_id() || me == decode_.get_id();
        {
            std::unique_lock lock(done_->mutex);
            // One limit covers both threads together, and a thread that was not started counts as
            // done.
            if (!self)
                done_->cv.wait_for(lock, std::chrono::milliseconds(kJoinWaitMs), [&] {
                    return (!download_.joinable() || done_->download) && (!decode_.joinable() || done_->decode);
                });
        }
        for (std::thread* t : {&download_, &decode_}) {
            if (!t->joinable())
                continue;
            std::unique_lock lock(done_->mutex);
            const bool finished = t == &download_ ? done_->download : done_->decode;
            lock.unlock();
            // Setting the flag is the thread's last step, so this join is short. A thread that is
            // late, or is the caller itself, is detached. Neither is joinable afterwards, which
            // makes a second Stop harmless to them.
            if (finished && t->get_id() != me)
                t->join();
            else
                t->detach();
        }
    }

private:
    // The thread bodies' last step, so a waiter can tell a join will not block.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool download = false;
        bool decode = false;
        // The caller's shared pointer keeps this object alive through the notify, even if Workers
        // has been destroyed by then.
        void Set(bool Done::*flag)
        {
            {
                std::lock_guard lock(mutex);
                this->*flag = true;
            }
            cv.notify_all();
        }
    };

    std::shared_ptr<net::StreamCore> core_;
    std::shared_ptr<net::PcmQueue> queue_;
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    std::thread download_;
    std::thread decode_;
};

class UrlStream final : public Channel {
public:
    // The queue's size is in frames: 44100 Hz for 1000 ms gives 44100, and low rates still get
    // 1024.
    UrlStream(std::shared_ptr<net::StreamCore> core, int freq, int chans, uint32_t flags, uint32_t ctype)
        : Channel(freq, chans, flags, ctype), core_(std::move(core)),
          queue_(std::make_shared<net::PcmQueue>(chans, std::max(1024, freq * kDecodedQueueMs / 1000)))
    {
    }

    net::StreamCore& core() { return *core_; }
    Workers& workers() { return *workers_; }
    // The download has to run before the format is known, so its threads exist before the stream
    // and are handed over here.
    void TakeWorkers(std::unique_ptr<Workers> workers) { workers_ = std::move(workers); }
    const std::shared_ptr<net::PcmQueue>& queue() { return queue_; }

    // Of the `consumed` bytes the decoder took, those whose audio waits
    // decoded in the queue (not played yet), at the average bytes per frame
    // decoded so far. Never more than `consumed`.
    uint64_t DecodedBytesWaiting(uint64_t consumed)
    {
        size_t waiting = 0;
        uint64_t pushed = 0;
        queue_->Level(&waiting, &pushed);
        if (pushed == 0)
            return 0;
        // With 160000 bytes consumed, 441000 frames decoded and 44100 of them waiting, a tenth is
        // unplayed: 16000 bytes. Working in double keeps the product from overflowing 64 bits.
        return std::min(consumed, static_cast<uint64_t>(static_cast<double>(consumed) * static_cast<double>(waiting) /
                                                        static_cast<double>(pushed)));
    }

    int64_t Read(float* dst, int64_t frames) override
    {
        const size_t n = queue_->Pop(dst, static_cast<size_t>(frames));
        // The end is reported only once the queue is empty, so audio decoded before the download
        // ended is still played. A result of 0 means nothing is there yet.
        if (n == 0 && queue_->Ended())
            return -1;
        return static_cast<int64_t>(n);
    }

    bool IsStalled() override { return queue_->Frames() == 0 && !queue_->Ended(); }

    bool AcceptsSync(uint32_t type) override
    {
        return type == SYNC_META || type == SYNC_OGG_CHANGE || Channel::AcceptsSync(type);
    }

    void OnClose() override
    {
        // Closing ends the threads without waiting for the destructor, which runs later if someone
        // still holds the stream.
        if (workers_)
            workers_->Stop();
    }

    void FillInfo(ChannelInfo& info) override
    {
        info.filename = core_->url;
        info.origres = 0;
    }

private:
    std::shared_ptr<net::StreamCore> core_;
    std::shared_ptr<net::PcmQueue> queue_;
    std::unique_ptr<Workers> workers_;
};

// Callers return at once on null and leave the last error as it stands. The shared pointer keeps
// the stream alive for the rest of their call.
std::shared_ptr<UrlStream> FindUrlStream(Handle handle)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return nullptr;
    auto url = std::dynamic_pointer_cast<UrlStream>(ch);
    if (!url)
        SetLastError(AUDIO_ERROR_NOTAVAIL);
    return url;
}

} // namespace

// Blocks the caller until the format is known or an attempt fails or times out.
Handle StreamCreateURL(const std::string& url, uint64_t offset, uint32_t flags, DownloadProc proc, void* user)
{
    // The argument checks come before any thread starts, so a refused call makes no connection.
    if (offset != 0) {
        return Fail(AUDIO_ERROR_ILLPARAM, 0);
    }
    if (!IsHttpUrl(url)) {
        return Fail(AUDIO_ERROR_PROTOCOL, 0);
    }
    if (!CanCreateChannel(flags))
        return 0;

    net::DownloadOptions options;
    options.url = url;
    options.followPlaylists = GetConfig(CONFIG_NET_PLAYLIST) != 0;
    // Values are limited as 64-bit numbers before they are narrowed to int. The connect time-out
    // is at least 1 ms, while the read time-out may be 0, which means none is set.
    options.connectTimeoutMs = static_cast<int>(std::clamp<int64_t>(GetConfig(CONFIG_NET_TIMEOUT), 1, 600000));
    options.readTimeoutMs = static_cast<int>(std::clamp<int64_t>(GetConfig(CONFIG_NET_READTIMEOUT), 0, 3600000));
    options.bufferMs = static_cast<int>(std::clamp<int64_t>(GetConfig(CONFIG_NET_BUFFER), 0, 3600000));
    options.agent = GetConfigText(CONFIG_NET_AGENT);
    options.extraCAFile = NetExtraCAFile();
    options.proc = proc;
    options.user = user;
    options.status = (flags & STREAM_STATUS) != 0;
    // Both times are taken out now, because options is moved into the download thread before they
    // are used.
    const int bufferMs = options.bufferMs;
    const int formatTimeoutMs = options.readTimeoutMs > 0 ? options.readTimeoutMs : kFormatTimeoutMs;

    // The real bit rate is not known yet, so the buffer is first sized for an assumed one.
    auto core = std::make_shared<net::StreamCore>(net::BufferBytesFor(bufferMs, net::kAssumedBitrate));
    auto workers = std::make_unique<Workers>();
    workers->StartDownload(core, std::move(options));

    int error = 0;
    if (core->WaitStart(&error) != net::StreamCore::Start::Audio) {
        workers->Stop();
        return Fail(error != 0 ? error : AUDIO_ERROR_FILEOPEN, 0);
    }
    // The time for the format starts here, after the wait for the first audio, not at the start of
    // the call.
    std::shared_ptr<net::StreamDecoder> decoder =
        net::StreamDecoder::Open(core, Clock::now() + std::chrono::milliseconds(formatTimeoutMs), &error);
    if (!decoder) {
        workers->Stop();
        return Fail(error, 0);
    }
    // Corrects the nominal size to the stream's own rate; without a known rate the first estimate
    // stands.
    if (decoder->bitrate() > 0)
        core->bytes.SetNominal(net::BufferBytesFor(bufferMs, decoder->bitrate()));

    auto stream = std::make_shared<UrlStream>(core, decoder->rate(), decoder->chans(),
                                              flags & ~(STREAM_BLOCK | STREAM_STATUS), decoder->ctype());
    // From here the stream owns the threads: freeing it ends them.
    stream->TakeWorkers(std::move(workers));
    const Handle h = RegisterChannel(stream);
    if (h == 0) {
        // The code is saved first, since stopping the threads may change the last error.
        const int code = LastError();
        stream->workers().Stop();
        return Fail(code, 0);
    }
    {
        // The download thread already shares the core, hence the lock. The channel is set after it
        // has a handle and before decoding starts, so the decoder can find it from its first
        // frame.
        std::lock_guard lock(core->channelMutex);
        core->channel = stream;
    }
    stream->workers().StartDecode(std::move(decoder), stream->queue(), bufferMs);
    SetLastError(AUDIO_OK);
    return h;
}

int64_t StreamGetFilePosition(Handle handle, uint32_t mode)
{
    std::shared_ptr<UrlStream> s = FindUrlStream(handle);
    if (!s)
        return -1;
    const net::StreamBuffer& b = s->core().bytes;
    int64_t value;
    switch (mode) {
    case FILEPOS_CURRENT: {
        // Read once and used for both terms: the waiting part is at most this value, so the
        // unsigned difference cannot drop below 0. With the numbers 160000 and 16000 the position
        // is 144000.
        const uint64_t consumed = b.Consumed();
        value = static_cast<int64_t>(consumed - s->DecodedBytesWaiting(consumed));
        break;
    }
    case FILEPOS_DOWNLOAD:
        value = static_cast<int64_t>(b.Downloaded());
        break;
    case FILEPOS_END:
        // This is the buffer's nominal size, the buffering time at the stream's bit rate, and not
        // a length of the audio.
        value = static_cast<int64_t>(b.Nominal());
        break;
    case FILEPOS_START:
        value = 0;
        break;
    case FILEPOS_CONNECTED:
        value = b.Connected() ? 1 : 0;
        break;
    case FILEPOS_BUFFER:
        // Adds the bytes not decoded yet to those decoded but not played.
        value = static_cast<int64_t>(b.Waiting() + s->DecodedBytesWaiting(b.Consumed()));
        break;
    default:
        return Fail(AUDIO_ERROR_ILLTYPE, -1);
    }
    SetLastError(AUDIO_OK);
    return value;
}

bool ChannelGetTags(Handle handle, uint32_t kind, std::vector<std::string>* tags)
{
    std::shared_ptr<UrlStream> s = FindUrlStream(handle);
    if (!s)
        return false;
    net::StreamCore& core = s->core();
    std::vector<std::string> out;
    bool have = false;
    {
        // The tags are copied while the lock is held and handed over after it is released. On
        // failure the caller's vector stays as it was.
        std::lock_guard lock(core.tagMutex);
        switch (kind) {
        case TAG_META:
            have = !core.meta.empty();
            if (have)
                out.push_back(core.meta);
            break;
        case TAG_HTTP:
        case TAG_ICY:
            // Both kinds read the same headers, and the type of the reply decides which one has
            // them, so at most one of the two succeeds for a stream.
            have = !core.replyHeaders.empty() && core.icyReply == (kind == TAG_ICY);
            if (have)
                out = core.replyHeaders;
            break;
        case TAG_OGG:
            // A flag of its own tells an empty comment list, which succeeds, from having no
            // comments at all.
            have = core.hasComments;
            if (have)
                out = core.comments;
            break;
        default:
            break;
        }
    }
    if (!have) {
        return Fail(AUDIO_ERROR_NOTAVAIL, false);
    }
    // A null pointer only asks whether the tags exist.
    if (tags)
        *tags = std::move(out);
    SetLastError(AUDIO_OK);
    return true;
}

// Applies to streams created afterwards; a running download keeps the path copied into its
// options.
void NetSetExtraCAFile(const std::string& path)
{
    std::lock_guard lock(g_caMutex);
    g_extraCAFile = path;
    SetLastError(AUDIO_OK);
}

std::string NetExtraCAFile()
{
    std::lock_guard lock(g_caMutex);
    return g_extraCAFile;
}

} // namespace kelvoro::audio
