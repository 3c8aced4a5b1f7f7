/*
 * Runs the HTTP side of a stream on the calling thread, one transfer at a time, over a curl multi
 * handle. Run tries the given address and, if the reply is a playlist, its entries in turn until
 * one yields audio. Perform drives each transfer in a loop; curl calls OnHeader and OnWrite from
 * inside it, so the state in Transfer stays on one thread and needs no lock. The first body chunk
 * decides between playlist and audio, and audio then passes through the demuxer into the core's
 * buffer. Callbacks note failures in Transfer::error, which Perform turns into the final code.
 */
#include "platform/audio/detail/net/http_download.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/config.h"
#include "platform/audio/net/icy_demuxer.h"
#include "platform/audio/net/playlist.h"
#include "platform/os/curl_errors.h"
#include "platform/os/tls_policy.h"

#include <curl/curl.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace kelvoro::audio::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// How long a start-up step may wait for data when no read time-out is set.
constexpr int kStartTimeoutMs = 15000;
// Once the stream decodes, receiving rests this long, so that what the server sends
// meanwhile waits in the socket and one read takes it. Reading each packet as
// it comes would wake this thread, and the decoder after it, for every few
// hundred bytes; the rest is short beside the stream's buffer of seconds, and
// the titles come with the audio around them, so they keep their place.
// While nobody follows the audio closely (CONFIG_REC_RELAXED), the rest is a
// second: the stream's buffer still holds seconds beyond it, and how soon the
// bytes come in is heard nowhere.
constexpr int kGatherMs = 200;
// Also the upper bound of the poll time in Perform, so it has to stay the longer of the two rests.
constexpr int kRelaxedGatherMs = 1000;
// What one read may take: the most a gathered stretch of a fast stream holds.
constexpr long kReceiveBufferBytes = 256 * 1024;

// curl's global set-up has to precede its first handle. Several downloads may start together;
// call_once lets one thread do it while the others wait.
void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The value of a header line "name: value" when the name matches.
bool HeaderValue(const std::string& line, const char* name, std::string* value)
{
    const size_t n = std::strlen(name);
    // The colon must follow the name directly, so "icy-br" does not match "icy-br2: 64". On a
    // mismatch *value is left as it was.
    if (line.size() <= n || line[n] != ':' || !StartsWithNoCase(line, name))
        return false;
    size_t b = n + 1;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
        ++b;
    *value = line.substr(b);
    return true;
}

// The address without "user:password@".
std::string DisplayUrl(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    // Searches backwards from the end of the host part, so an '@' in the path is not mistaken for
    // the separator, and one inside the password is cut away with it: "u:p@host/x@y" becomes
    // "host/x@y".
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// Whatever has no case of its own becomes AUDIO_ERROR_FILEOPEN, including the HTTP error replies
// that CURLOPT_FAILONERROR turns into a curl code.
int ErrorOfCurlCode(CURLcode rc)
{
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return AUDIO_ERROR_TIMEOUT;
    if (os::IsCurlTlsFailure(rc))
        return AUDIO_ERROR_SSL;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL)
        return AUDIO_ERROR_PROTOCOL;
    return AUDIO_ERROR_FILEOPEN;
}

class Downloader;

// One request: the address, its redirects and its reply.
struct Transfer final : IcyDemuxer::Sink {
    // Undecided until the first body bytes arrive; OnWrite then settles it for the rest of the
    // transfer.
    enum class Mode { Undecided, Audio, Playlist };

    Downloader* owner = nullptr;
    CURL* easy = nullptr;
    bool allowPlaylist = false;
    Mode mode = Mode::Undecided;
    int error = 0; // decided by a callback

    // The lines of the latest answer without their line ends, status line first.
    std::vector<std::string> headers;
    size_t headerBytes = 0;
    // Set by the empty line that closes the headers, cleared by the status line of the next
    // answer.
    bool headerBlockDone = false;
    bool icy = false;
    Clock::time_point replyDeadline;

    std::unique_ptr<IcyDemuxer> demux;
    std::string playlist;
    bool paused = false;    // the buffer was full: waits for room
    bool gathering = false; // receiving rests until gatherEnd
    Clock::time_point gatherEnd;
    // When body bytes were last accepted, or when a full buffer got room again. The silence
    // time-outs count from here, and a change across one perform tells the loop that data came.
    Clock::time_point lastData;

    void Audio(const uint8_t* data, size_t length) override;
    void Metadata(const std::string& text) override;
};

// Lives for one RunDownload call and is used by that thread alone; other threads reach it through
// the core.
class Downloader {
public:
    Downloader(std::shared_ptr<StreamCore> core, DownloadOptions options)
        : core_(std::move(core)), o_(std::move(options)), tls_(o_.extraCAFile)
    {
    }

    void Run();

private:
    friend struct Transfer;
    // Audio means that audio began, even if the transfer broke off later; the error code tells how
    // it ended.
    enum class Outcome { Audio, Playlist, Failed };

    Outcome Perform(const std::string& url, bool allowPlaylist, std::string* playlist, int* error);
    void Configure(Transfer& t, const std::string& url, curl_slist* requestHeaders, curl_slist* aliases);
    void BeginAudio(Transfer& t);
    int StartTimeoutMs() const { return o_.readTimeoutMs > 0 ? o_.readTimeoutMs : kStartTimeoutMs; }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);

    std::shared_ptr<StreamCore> core_;
    DownloadOptions o_;
    // Built from o_.extraCAFile, so it must stay declared after o_: members are initialised in
    // declaration order.
    os::TlsPolicy tls_;
    CURLM* multi_ = nullptr;
};

void Transfer::Audio(const uint8_t* data, size_t length)
{
    // The buffer takes any length and grows if it must; the limit is kept earlier, by the HasRoom
    // check in OnWrite.
    owner->core_->bytes.Write(data, length);
    if (owner->o_.proc)
        owner->o_.proc(data, static_cast<uint32_t>(length), owner->o_.user);
}

void Transfer::Metadata(const std::string& text)
{
    owner->core_->SetMeta(text);
}

// curl calls this once per header line, with data that has no terminating zero. Returning n
// accepts the line; any other value aborts the transfer.
size_t Downloader::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const bool statusLine = StartsWithNoCase(line, "HTTP/") || StartsWithNoCase(line, "ICY ");
    // A status line starts a new answer only after a finished block or at the very beginning. In
    // the middle of a block such a line is kept as an ordinary header.
    if (statusLine && (t->headerBlockDone || t->headers.empty())) {
        // The first line of an answer (after a redirect, a new one).
        t->headers.clear();
        t->headerBytes = 0;
        t->headerBlockDone = false;
        t->icy = StartsWithNoCase(line, "ICY ");
        // Each answer in a redirect chain gets a fresh deadline of twice the connect time-out: 10
        // seconds for the default 5000 ms.
        t->replyDeadline = Clock::now() + std::chrono::milliseconds(2 * t->owner->o_.connectTimeoutMs);
    }
    if (line.empty()) {
        t->headerBlockDone = true;
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        // Redirects that curl follows and interim replies such as 100 are not handed over; error
        // replies from 400 up are.
        if (code >= 200 && !redirect && t->owner->o_.status && t->owner->o_.proc) {
            // Each line ends in a zero and one more zero closes the block, so "A" and "B" become
            // A, 0, B, 0, 0. The length is passed as 0, which sets headers apart from audio; the
            // end of the download is a null pointer with 0.
            std::string block;
            for (const std::string& h : t->headers) {
                block += h;
                block += '\0';
            }
            block += '\0';
            t->owner->o_.proc(block.data(), 0, t->owner->o_.user);
        }
        return n;
    }
    t->headerBytes += n;
    if (t->headerBytes > kMaxReplyHeaderBytes) {
        t->error = AUDIO_ERROR_FILEOPEN;
        return 0; // ends the transfer
    }
    t->headers.push_back(std::move(line));
    return n;
}

// Runs once per audio transfer, on its first body chunk. SetStart comes last, so that type,
// address, headers and buffer size are in place when audio is announced.
void Downloader::BeginAudio(Transfer& t)
{
    StreamCore& core = *core_;
    char* type = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    // Both strings belong to the curl handle and go with it, hence the copies. The type is null
    // when the reply names none.
    core.contentType = type ? type : "";
    core.url = DisplayUrl(effective ? effective : "");
    uint32_t metaint = 0;
    int bitrateKbps = 0;
    std::string value;
    for (const std::string& h : t.headers) {
        if (HeaderValue(h, "icy-metaint", &value))
            metaint = IcyDemuxer::ParseMetaint(value);
        else if (HeaderValue(h, "icy-br", &value))
            bitrateKbps = std::clamp(std::atoi(value.c_str()), 0, 100000);
    }
    t.demux = std::make_unique<IcyDemuxer>(metaint);
    // 0 stands for an unknown rate, from a missing header or text without a number. The clamp to
    // 100000 kbps keeps this product within an int.
    core.bitrateHint = bitrateKbps * 1000;
    {
        std::lock_guard lock(core.tagMutex);
        core.replyHeaders = t.headers;
        core.icyReply = t.icy;
    }
    core.bytes.SetNominal(BufferBytesFor(o_.bufferMs, core.bitrateHint > 0 ? core.bitrateHint : kAssumedBitrate));
    core.bytes.SetConnected(true);
    core.SetStart(StreamCore::Start::Audio, 0);
}

// Called from curl_multi_perform and also from curl_easy_pause when a held chunk is released.
// Returning n accepts the chunk, 0 aborts the transfer, and the pause value makes curl keep the
// chunk and offer it again.
size_t Downloader::OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    Downloader& d = *t->owner;
    const size_t n = size * count;
    if (d.core_->stop.load())
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Decided from the first chunk together with the content type and the address after redirects.
    // Playlist entries run with allowPlaylist false, so a playlist inside a playlist is not
    // followed.
    if (t->mode == Transfer::Mode::Undecided) {
        char* type = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
        char* effective = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
        if (t->allowPlaylist && LooksLikePlaylist(type ? type : "", effective ? effective : "", bytes, n)) {
            t->mode = Transfer::Mode::Playlist;
        } else {
            t->mode = Transfer::Mode::Audio;
            d.BeginAudio(*t);
        }
    }
    if (t->mode == Transfer::Mode::Playlist) {
        if (t->playlist.size() + n > kMaxPlaylistBytes) {
            t->error = AUDIO_ERROR_FILEFORM;
            return 0;
        }
        t->playlist.append(data, n);
        t->lastData = Clock::now();
        return n;
    }
    // Must come before Feed: curl delivers a refused chunk again, and bytes already fed would
    // enter the stream twice. A chunk is taken whole once there is any room, so the buffer may
    // pass its nominal size by part of a chunk.
    if (!d.core_->bytes.HasRoom()) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE; // handed to us again once the decoder made room
    }
    if (!t->demux->Feed(bytes, n, *t)) {
        t->error = AUDIO_ERROR_FILEFORM; // the metadata framing is lost: reconnecting finds it again
        return 0;
    }
    t->lastData = Clock::now();
    return n;
}

// curl keeps the pointers to t and to both lists without copying them, so they must outlive the
// easy handle.
void Downloader::Configure(Transfer& t, const std::string& url, curl_slist* requestHeaders, curl_slist* aliases)
{
    CURL* c = t.easy;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for time-outs, which would affect the whole process from this
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Two settings are needed: the first covers the address itself, the second where redirects
    // lead.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, o_.agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, requestHeaders);
    // Servers of the old protocol answer "ICY 200 OK" instead of an HTTP status line.
    curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, aliases);
    // Without this the body of a 404 page would reach OnWrite and be taken for audio.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // Where the library cannot take the extra CA, a server that needs it
    // fails its certificate check: refused, never trusted unchecked.
    tls_.Apply(c);
    // At least 1, because curl reads 0 as its own long default.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, o_.connectTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Downloader::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Downloader::OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

// Blocks until the address is finished, failed or stopped. *error is set on each return; *playlist
// only with Outcome::Playlist.
Downloader::Outcome Downloader::Perform(const std::string& url, bool allowPlaylist, std::string* playlist, int* error)
{
    Transfer t;
    t.owner = this;
    t.allowPlaylist = allowPlaylist;
    t.easy = curl_easy_init();
    if (!t.easy) {
        *error = AUDIO_ERROR_MEM;
        return Outcome::Failed;
    }
    curl_slist* requestHeaders = curl_slist_append(nullptr, "Icy-MetaData: 1");
    curl_slist* aliases = curl_slist_append(nullptr, "ICY 200");
    Configure(t, url, requestHeaders, aliases);
    const auto start = Clock::now();
    t.replyDeadline = start + std::chrono::milliseconds(2 * o_.connectTimeoutMs);
    t.lastData = start;
    curl_multi_add_handle(multi_, t.easy);

    bool done = false;
    bool stopped = false;
    CURLcode rc = CURLE_OK;
    while (!done) {
        if (core_->stop.load()) {
            stopped = true;
            break;
        }
        // Taken before the perform, so that the comparison further down shows whether this round
        // brought data.
        const Clock::time_point dataBefore = t.lastData;
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == t.easy) {
                done = true;
                rc = m->data.result;
            }
        }
        if (done)
            break;
        const auto now = Clock::now();
        // The flags are cleared before curl_easy_pause because that call may run OnWrite, which
        // can set paused again; clearing them afterwards would lose this. lastData is renewed so
        // that time spent waiting for the decoder does not count as silence of the server.
        if (t.paused && core_->bytes.HasRoom()) {
            t.paused = false;
            t.gathering = false;
            t.lastData = now;
            curl_easy_pause(t.easy, CURLPAUSE_CONT); // may hand the held chunk over at once
            continue;
        }
        if (t.gathering && now >= t.gatherEnd) {
            t.gathering = false;
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
            continue; // the next perform reads what gathered
        }
        // Rests begin only once the decoder runs, so start-up data is taken without delay. If curl
        // refuses the pause, gathering stays false and receiving goes on as before.
        if (t.mode == Transfer::Mode::Audio && !t.paused && !t.gathering && t.lastData != dataBefore
            && core_->decoding.load()) {
            // A paused transfer's socket is not watched: only a stop or the
            // end of the rest wakes this thread meanwhile.
            t.gathering = curl_easy_pause(t.easy, CURLPAUSE_RECV) == CURLE_OK;
            t.gatherEnd = now + std::chrono::milliseconds(CaptureRelaxed() ? kRelaxedGatherMs : kGatherMs);
        }
        if (t.mode == Transfer::Mode::Undecided && !t.headerBlockDone && now > t.replyDeadline) {
            t.error = AUDIO_ERROR_TIMEOUT; // no complete answer in time
            break;
        }
        // Once audio flows, a read time-out of 0 means no limit; until then StartTimeoutMs
        // supplies one. Neither applies while paused or gathering, when the silence is of our own
        // making.
        const int dataTimeout = t.mode == Transfer::Mode::Audio ? o_.readTimeoutMs : StartTimeoutMs();
        if (!t.paused && !t.gathering && (t.headerBlockDone || t.mode != Transfer::Mode::Undecided)
            && dataTimeout > 0 && now - t.lastData > std::chrono::milliseconds(dataTimeout)) {
            t.error = AUDIO_ERROR_TIMEOUT; // the server went silent
            break;
        }
        // These are upper bounds: socket activity or curl_multi_wakeup ends the poll sooner. They
        // limit how late a stop, fresh room or a passed deadline is noticed if no wake-up comes.
        int waitMs = t.paused ? 100 : 250;
        // The cast drops part milliseconds, so one is added to keep from waking just before
        // gatherEnd: 199.6 ms left gives 199 + 1 = 200.
        if (t.gathering)
            waitMs = int(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t.gatherEnd - now).count() + 1, 1,
                kRelaxedGatherMs));
        curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
    // Order matters: the handle leaves the multi before it is freed, and the lists go last because
    // the handle still refers to them.
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(requestHeaders);
    curl_slist_free_all(aliases);

    // The callback's own error comes first. A callback that returns 0 makes curl report a write
    // error, which would otherwise hide, say, AUDIO_ERROR_FILEFORM behind AUDIO_ERROR_FILEOPEN.
    int code = t.error;
    if (code == 0 && stopped)
        code = AUDIO_ERROR_ENDED;
    if (code == 0 && rc != CURLE_OK)
        code = ErrorOfCurlCode(rc);
    if (code == 0 && t.mode == Transfer::Mode::Undecided)
        code = AUDIO_ERROR_FILEFORM; // an answer without a body

    // Once audio has begun, the end is reported through the buffer, with 0 for a normal finish,
    // and the null call tells the procedure that no more follows.
    if (t.mode == Transfer::Mode::Audio) {
        core_->bytes.EndDownload(code);
        if (o_.proc)
            o_.proc(nullptr, 0, o_.user);
        *error = code;
        return Outcome::Audio;
    }
    *error = code;
    if (code == 0 && t.mode == Transfer::Mode::Playlist) {
        *playlist = std::move(t.playlist);
        return Outcome::Playlist;
    }
    return Outcome::Failed;
}

void Downloader::Run()
{
    pthread_setname_np(pthread_self(), "NetDownload");
    multi_ = curl_multi_init();
    if (!multi_) {
        core_->SetStart(StreamCore::Start::Failed, AUDIO_ERROR_MEM);
        return;
    }
    {
        // The lambda holds the bare multi handle. curl_multi_wakeup is the one multi function
        // meant to be called from another thread.
        std::lock_guard lock(core_->wakeMutex);
        CURLM* multi = multi_;
        core_->wakeDownload = [multi] { curl_multi_wakeup(multi); };
    }
    // A raw pointer on purpose: a shared_ptr stored in the core's own buffer would keep the core
    // alive for as long as the callback is set.
    core_->bytes.SetRoomCallback([core = core_.get()] { core->WakeDownload(); });

    std::string playlist;
    int error = 0;
    Outcome outcome = Perform(o_.url, o_.followPlaylists, &playlist, &error);
    if (outcome == Outcome::Playlist) {
        const std::vector<std::string> entries = ParsePlaylist(playlist);
        // A preset for when no entry gets tried. Each Perform below overwrites it, so after
        // several failures the last entry's error is reported.
        error = entries.empty() ? AUDIO_ERROR_FILEFORM : AUDIO_ERROR_FILEOPEN;
        outcome = Outcome::Failed;
        for (const std::string& entry : entries) {
            if (core_->stop.load())
                break;
            std::string nested;
            outcome = Perform(entry, false, &nested, &error);
            if (outcome == Outcome::Audio)
                break;
        }
    }
    // With Outcome::Audio, BeginAudio and Perform have already reported the start and the end.
    if (outcome != Outcome::Audio) {
        core_->bytes.EndDownload(error);
        core_->SetStart(StreamCore::Start::Failed, error != 0 ? error : AUDIO_ERROR_FILEOPEN);
    }

    // Both ways to wake this thread are taken down before the multi handle is freed, since they
    // would otherwise call into a freed handle.
    core_->bytes.SetRoomCallback({});
    {
        std::lock_guard lock(core_->wakeMutex);
        core_->wakeDownload = nullptr;
    }
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
}

} // namespace

// Milliseconds times bits per second, divided by 8000, gives bytes: 5000 ms at 128000 is 80000.
// The product is formed in 64 bits, as 60000 ms at 320000 already exceeds 32. The result is held
// between 4 KiB and 16 MiB, so a zero or negative input gives 4096.
size_t BufferBytesFor(int bufferMs, int bitrate)
{
    const uint64_t bytes = static_cast<uint64_t>(std::max(bufferMs, 0)) * static_cast<uint64_t>(std::max(bitrate, 0)) / 8000;
    return static_cast<size_t>(std::clamp<uint64_t>(bytes, 4 * 1024, 16 * 1024 * 1024));
}

// Takes its own share of the core, which therefore lives at least until the download returns.
void RunDownload(std::shared_ptr<StreamCore> core, DownloadOptions options)
{
    GlobalInitOnce();
    Downloader d(std::move(core), std::move(options));
    d.Run();
}

} // namespace kelvoro::audio::net
