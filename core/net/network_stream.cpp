#include "core/net/network_stream.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/net/http_client.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "core/net/podcast_feed.h"
#include "core/net/stream_titles.h"

#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace kelvoro {

namespace {

constexpr int kBufferPollMs = 50;
constexpr qint64 kMaxArtworkBytes = 16 * 1024 * 1024;

} // namespace

// What the connect thread, the audio layer's callbacks and the artwork worker
// hold of a client: a way to run code on the main thread with the client if
// it still exists then. Callbacks that may outlive every thread of ours (the
// channel's syncs) hold only the link's id and find the link through a table.
struct TNetStreamLink {
    TNetworkStream* Client = nullptr; // main thread only
    std::atomic<bool> Closed{false};
    uint64_t Id = 0;

    ~TNetStreamLink();

    // The audio layer's callbacks (user value: the link's id).
    static void NetDownloadProc(const void* buffer, uint32_t length, void* user);
    static void MetaSyncProc(audio::Handle sync, audio::Handle chan, uint32_t data, void* user);

    // Queues proc for the main thread; it runs only if the client is still there.
    static void Post(const std::shared_ptr<TNetStreamLink>& link, std::function<void(TNetworkStream&)> proc,
                     std::function<void()> orphaned = {})
    {
        QueueToMainThread([link, proc = std::move(proc), orphaned = std::move(orphaned)] {
            if (link->Client)
                proc(*link->Client);
            else if (orphaned)
                orphaned();
        });
    }
};

namespace {

// The links by id. Never destroyed: a connect thread that a background
// terminator ends may drop the last link while the process exits, after
// every static object is gone.
struct TLinkTable {
    std::mutex Lock;
    std::unordered_map<uint64_t, std::weak_ptr<TNetStreamLink>> Links; // guarded by Lock
    uint64_t NextId = 0;                                             // guarded by Lock
};

TLinkTable& LinkTable()
{
    static TLinkTable* table = new TLinkTable;
    return *table;
}

std::shared_ptr<TNetStreamLink> NewLink(TNetworkStream* client)
{
    auto link = std::make_shared<TNetStreamLink>();
    link->Client = client;
    TLinkTable& t = LinkTable();
    std::lock_guard lock(t.Lock);
    link->Id = ++t.NextId;
    t.Links[link->Id] = link;
    return link;
}

void* CookieOf(const TNetStreamLink& link)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(link.Id));
}

std::shared_ptr<TNetStreamLink> LinkOf(void* cookie)
{
    TLinkTable& t = LinkTable();
    std::lock_guard lock(t.Lock);
    auto it = t.Links.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cookie)));
    return it == t.Links.end() ? nullptr : it->second.lock();
}

} // namespace

// The audio layer's download procedure: the reply headers' first line is the status.
void TNetStreamLink::NetDownloadProc(const void* buffer, uint32_t length, void* user)
{
    if (!buffer || length != 0 || !user)
        return;
    std::shared_ptr<TNetStreamLink> link = LinkOf(user);
    if (!link || link->Closed.load())
        return;
    const QString firstLine = QString::fromLatin1(static_cast<const char*>(buffer));
    TNetStreamLink::Post(link, [firstLine](TNetworkStream& c) { c.HandleHeaders(firstLine); });
}

// New ICY metadata or Ogg comments: the title is read again on the main thread.
void TNetStreamLink::MetaSyncProc(audio::Handle, audio::Handle, uint32_t, void* user)
{
    std::shared_ptr<TNetStreamLink> link = LinkOf(user);
    if (link && !link->Closed.load())
        TNetStreamLink::Post(link, [](TNetworkStream& c) { c.UpdateMeta(); });
}

TNetStreamLink::~TNetStreamLink()
{
    TLinkTable& t = LinkTable();
    std::lock_guard lock(t.Lock);
    t.Links.erase(Id);
}

bool IsWmaStream(audio::Handle, const QString& url)
{
    // No WMA decoder exists here, so only the address can tell.
    return url.toLower().startsWith(QLatin1String("mms:"));
}

int TitleDelayMs(int netBufferMs, int64_t bufferedBytes, int64_t bufferSizeBytes)
{
    if (bufferSizeBytes <= 0 || bufferedBytes <= 0 || netBufferMs <= 0)
        return 0;
    const double delay = static_cast<double>(netBufferMs) * static_cast<double>(bufferedBytes)
                       / static_cast<double>(bufferSizeBytes);
    return static_cast<int>(std::min(delay, static_cast<double>(netBufferMs)));
}

// ---- health ---------------------------------------------------------------------------

bool TStreamHealth::RunningLonger(std::atomic<int64_t>& since, int64_t now, int64_t limitMs)
{
    const int64_t s = since.load();
    return s != 0 && now - s > limitMs;
}

// Starts a timer when the condition holds (unless it runs), stops it otherwise.
void TStreamHealth::Track(std::atomic<int64_t>& since, bool condition, int64_t now)
{
    if (condition) {
        int64_t idle = 0;
        since.compare_exchange_strong(idle, now);
    } else {
        since.store(0);
    }
}

bool TStreamHealth::Check(const TReadings& r, const TRules& rules)
{
    const int64_t now = static_cast<int64_t>(FClock.TickMs());
    Track(FBufferEmptyStartTS, rules.BufferStateCheck && r.BufferBytes == 0, now);
    if (RunningLonger(FBufferEmptyStartTS, now, rules.StallTimeoutMs))
        return false;

    if (r.Active == audio::ACTIVE_STOPPED)
        return false;
    Track(FStrmStallTime, r.Active == audio::ACTIVE_STALLED, now);
    if (RunningLonger(FStrmStallTime, now, rules.StallTimeoutMs))
        return false;

    Track(FDisconnectedBufferTS, r.Connected != 1, now);
    if (r.Connected == 1)
        return true;
    if (r.BufferBytes == 0)
        return false;
    if (rules.UseDisconnectTimeout && RunningLonger(FDisconnectedBufferTS, now, 2 * static_cast<int64_t>(rules.NetBufferMs)))
        return false;
    return true; // disconnected, but the buffer still plays
}

// ---- the connect thread -------------------------------------------------------------------

class TConnectThrd : public TVXThread {
public:
    TConnectThrd(std::shared_ptr<TNetStreamLink> link, const QString& url, int attempts, int attemptTimeout,
                 uint32_t flags, audio::Handle mixer)
        : TVXThread(true), FLink(std::move(link)), FUrl(url), FAttempts(attempts), FAttemptTimeout(attemptTimeout),
          FFlags(flags), FMixer(mixer)
    {
    }
    ~TConnectThrd() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override;
    void TerminatedSet() override
    {
        {
            std::lock_guard lock(FSleepLock);
        }
        FSleepCv.notify_all();
    }

private:
    // Waits ms unless the thread is terminated first; false when it was.
    bool Sleep(int ms)
    {
        std::unique_lock lock(FSleepLock);
        FSleepCv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return Terminated(); });
        return !Terminated();
    }
    void Send(std::function<void(TNetworkStream&)> proc)
    {
        if (!Terminated())
            TNetStreamLink::Post(FLink, std::move(proc));
    }
    bool OpenUrl();
    bool WaitForBuffer(bool* timedOut);
    void ReadStreamName();
    void SetMetaSyncs();

    std::shared_ptr<TNetStreamLink> FLink;
    const QString FUrl;
    const int FAttempts;
    const int FAttemptTimeout;
    const uint32_t FFlags;
    const audio::Handle FMixer;
    std::mutex FSleepLock;
    std::condition_variable FSleepCv;

    bool Podcast = false;
    QString PodcastTitle;
    audio::Handle Chan = 0;
    QString Url;
};

bool TConnectThrd::OpenUrl()
{
    Chan = 0;
    // The caller's flags without a pre-scan and without speaker assignment, for
    // a decode channel that reports its reply headers.
    const uint32_t flags = (FFlags & ~(audio::STREAM_PRESCAN | 0x07000000u)) | audio::AUDIO_UNICODE | audio::STREAM_STATUS
                         | audio::STREAM_DECODE | audio::STREAM_BLOCK;
    for (int attempt = 1; attempt <= FAttempts; ++attempt) {
        Chan = audio::StreamCreateURL(Url.toStdString(), 0, flags, TNetStreamLink::NetDownloadProc, CookieOf(*FLink));
        if (Chan != 0 || Terminated())
            break;
        const int error = audio::LastError();
        if (!Sleep(FAttemptTimeout))
            break;
        audio::SetLastError(error);
    }
    return Chan != 0;
}

bool TConnectThrd::WaitForBuffer(bool* timedOut)
{
    *timedOut = false;
    const int64_t size = audio::StreamGetFilePosition(Chan, audio::FILEPOS_END);
    const int64_t readTimeout = audio::GetConfig(audio::CONFIG_NET_READTIMEOUT);
    const uint64_t start = GetTickMs();
    int fill = 0;
    do {
        const int64_t download = audio::StreamGetFilePosition(Chan, audio::FILEPOS_DOWNLOAD);
        const int64_t current = audio::StreamGetFilePosition(Chan, audio::FILEPOS_CURRENT);
        if (size == -1 || download == -1 || current == -1)
            return true;
        fill = size == 0 ? 1 : static_cast<int>(static_cast<double>(download - current) / static_cast<double>(size) * 100.0);
        const QString text = QString::asprintf("Buffering: %d%%", fill);
        Send([text](TNetworkStream& c) { c.HandleBuffering(text); });
        Sleep(kBufferPollMs);
        // A read time-out of 0 means none: the owner's own wait bounds the connect then.
        *timedOut = readTimeout > 0 && GetTickMs() - start > static_cast<uint64_t>(2 * readTimeout);
    } while (fill <= 90 && !Terminated() && !*timedOut);
    return !Terminated() && !*timedOut;
}

void TConnectThrd::ReadStreamName()
{
    std::vector<std::string> lines;
    if (!audio::ChannelGetTags(Chan, audio::TAG_ICY, &lines))
        audio::ChannelGetTags(Chan, audio::TAG_HTTP, &lines);
    QList<QByteArray> headers;
    for (const std::string& l : lines)
        headers.append(QByteArray::fromStdString(l));
    const QString name = StreamNameFromHeaders(headers, Podcast ? PodcastTitle : QString());
    Send([name](TNetworkStream& c) { c.HandleStreamName(name); });
}

void TConnectThrd::SetMetaSyncs()
{
    audio::ChannelSetSync(Chan, audio::SYNC_META, 0, TNetStreamLink::MetaSyncProc, CookieOf(*FLink));
    audio::ChannelSetSync(Chan, audio::SYNC_OGG_CHANGE, 0, TNetStreamLink::MetaSyncProc, CookieOf(*FLink));
}

void TConnectThrd::Execute()
{
    NameThreadForDebugging("NSConnect");
    Url = CleanStreamURL(FUrl, false);
    Podcast = IsPodcastEntry(FUrl) || Url.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
    if (Podcast) {
        QString itemTitle;
        // A feed is read on this thread: a stop ends its download and its
        // reading at once.
        Url = ResolvePodcastFeed(Url, PodcastTitle, itemTitle, false, [this] { return Terminated(); });
        if (Terminated())
            return;
        Send([itemTitle](TNetworkStream& c) { c.HandlePodcastTitle(itemTitle); });
    }

    int error = 0;
    bool timedOut = false;
    bool ok = OpenUrl() && !Terminated();
    if (ok && !WaitForBuffer(&timedOut)) {
        ok = false;
        if (timedOut)
            error = audio::AUDIO_ERROR_TIMEOUT;
    }
    ok = ok && !Terminated() && audio::MixerStreamAddChannel(FMixer, Chan, audio::STREAM_AUTOFREE);
    if (ok) {
        ReadStreamName();
        ok = !Terminated();
    }
    if (ok) {
        SetMetaSyncs();
        ok = !Terminated();
    }
    if (ok) {
        const audio::Handle chan = Chan;
        // A client that went meanwhile never takes the channel: free it, or it
        // would play on in the mixer.
        TNetStreamLink::Post(FLink, [chan](TNetworkStream& c) { c.HandleReady(chan); },
                             [chan] { audio::StreamFree(chan); });
        return;
    }
    if (error == 0)
        error = audio::LastError();
    if (Chan != 0)
        audio::StreamFree(Chan);
    Chan = 0;
    if (!Terminated()) {
        const int code = error != 0 ? error : kNetStreamNoErrorCode;
        Send([code](TNetworkStream& c) { c.HandleConnectError(code); });
    }
}

// ---- the client ----------------------------------------------------------------------------

TNetworkStream::TNetworkStream(const QString& AUrl, int AStreamID, QObject* ANotifyContext, TNetStreamNotify ANotify,
                               int ABuffer, int ATimeout, TClock& AClock)
    : FUrl(AUrl), FStreamID(AStreamID), FNotifyContext(ANotifyContext), FNotify(std::move(ANotify)), FNetBuffer(ABuffer),
      FHealth(AClock)
{
    FLink = NewLink(this);
    audio::SetConfig(audio::CONFIG_NET_PLAYLIST, 1);
    audio::SetConfig(audio::CONFIG_NET_PREBUF, 0);
    if (ABuffer != -1)
        audio::SetConfig(audio::CONFIG_NET_BUFFER, static_cast<uint32_t>(std::max(ABuffer, 0)));
    if (ATimeout != -1)
        audio::SetConfig(audio::CONFIG_NET_READTIMEOUT, static_cast<uint32_t>(std::max(ATimeout, 0)));
    FTitleTimer.setSingleShot(true);
    QObject::connect(&FTitleTimer, &QTimer::timeout, &FTitleTimer, [this] {
        Notify(TNetStreamStatus{nsTitleChanged, FStreamID, FPendingTitle, 0});
    });
}

TNetworkStream::~TNetworkStream()
{
    OnError = nullptr;
    FNotifyContext = nullptr;
    FTitleTimer.stop();
    FLink->Client = nullptr;
    FLink->Closed.store(true);
    if (const audio::Handle chan = FChan.exchange(0))
        audio::StreamFree(chan); // leaves the mixer with it
    if (FThrd) {
        FThrd->Terminate();
        FreeThreadInBackground(FThrd, 0);
        FThrd = nullptr;
    }
}

audio::Handle TNetworkStream::StreamCreate(uint32_t AFlags, int AAttempts, int AAttemptTimeout, audio::Handle AMixer)
{
    audio::Handle mixer = AMixer;
    if (mixer == 0)
        mixer = audio::MixerStreamCreate(96000, 2, AFlags);
    auto* thread = new TConnectThrd(FLink, FUrl, AAttempts, AAttemptTimeout, AFlags, mixer);
    if (FThrd) {
        FThrd->Terminate();
        FreeThreadInBackground(FThrd, 0);
    }
    FThrd = thread;
    thread->Start();
    FHealth.ResetDisconnected();
    return mixer;
}

bool TNetworkStream::CheckStream()
{
    const audio::Handle chan = FChan.load();
    if (chan == 0)
        return false;
    TStreamHealth::TReadings r;
    r.BufferBytes = audio::StreamGetFilePosition(chan, audio::FILEPOS_BUFFER);
    r.Active = audio::ChannelIsActive(chan);
    r.Connected = audio::StreamGetFilePosition(chan, audio::FILEPOS_CONNECTED);
    TStreamHealth::TRules rules;
    rules.BufferStateCheck = FBufferStateCheckEnabled.load();
    rules.StallTimeoutMs = FStallTimeout.load();
    rules.UseDisconnectTimeout = FUseDisconnectTimeout.load();
    rules.NetBufferMs = FNetBuffer;
    return FHealth.Check(r, rules);
}

void TNetworkStream::Notify(const TNetStreamStatus& status)
{
    if (!FNotifyContext || !FNotify)
        return;
    // The link tells whether this client is still there when the call runs:
    // the owner hears nothing from a client it has freed.
    QMetaObject::invokeMethod(
        FNotifyContext.data(),
        [notify = FNotify, status, link = FLink] {
            if (link->Client)
                notify(status);
        },
        Qt::QueuedConnection);
}

void TNetworkStream::SetStatus(const QString& text)
{
    FStatus = CleanStreamText(text);
    Notify(TNetStreamStatus{nsStatusChanged, FStreamID, FStatus, 0});
}

void TNetworkStream::SetError(int code)
{
    FErrCode = code;
    Notify(TNetStreamStatus{nsStreamError, FStreamID, QString(), code});
    if (OnError)
        OnError(this);
}

void TNetworkStream::HandleHeaders(const QString& firstLine) { SetStatus(firstLine); }
void TNetworkStream::HandleConnectError(int code) { SetError(code); }
void TNetworkStream::HandleBuffering(const QString& text) { SetStatus(text); }
void TNetworkStream::HandleStreamName(const QString& name) { FStreamName = CleanStreamText(name); }

void TNetworkStream::HandlePodcastTitle(const QString& title)
{
    FIsPodcast = true;
    FPodcastStreamTitle = CleanStreamText(title);
}

void TNetworkStream::HandleReady(audio::Handle chan)
{
    SetStatus(QString());
    FChan.store(chan);
    FHealth.ResetDisconnected();
    if (FNotifyContext && FNotify) {
        Notify(TNetStreamStatus{nsStreamReady, FStreamID, QString(), 0});
        // The first title is read once the owner has heard that the stream is
        // ready (a queued call on an object of the client: gone with it).
        QMetaObject::invokeMethod(&FTitleTimer, [this] { UpdateMeta(); }, Qt::QueuedConnection);
    }
}

void TNetworkStream::UpdateMeta()
{
    const audio::Handle chan = FChan.load();
    if (chan == 0)
        return; // a sync that came before the channel was handed over: the hand-over reads the tags
    QString title;
    QByteArray meta; // what the title was read from
    bool icyTitle = false;
    bool heardNow = false;
    std::vector<std::string> tags;
    if (FIsPodcast) {
        title = FPodcastStreamTitle;
        meta = title.toUtf8();
    } else if (IsWmaStream(chan, FUrl)) {
        title.clear();
    } else if (audio::ChannelGetTags(chan, audio::TAG_META, &tags) && !tags.empty()) {
        meta = QByteArray::fromStdString(tags.front());
        title = IcyStreamTitle(meta, &icyTitle);
    } else if (audio::ChannelGetTags(chan, audio::TAG_OGG, &tags)) {
        QList<QByteArray> comments;
        for (const std::string& t : tags) {
            comments.append(QByteArray::fromStdString(t));
            meta += comments.back() + '\n';
        }
        title = OggStreamTitle(comments);
        // Comments change when the decoder reaches them, behind the buffered
        // audio already: the title is heard now.
        heardNow = true;
    }
    // The first read after the connection and a metadata sync that raced it
    // read the same metadata: the second read is no new track. New metadata
    // with the same title (another StreamUrl, say) is one and is announced.
    if (FMetaRead && meta == FLastMeta)
        return;
    FMetaRead = true;
    FLastMeta = meta;

    if (icyTitle) {
        std::vector<std::string> http;
        QList<QByteArray> headers;
        if (audio::ChannelGetTags(chan, audio::TAG_HTTP, &http))
            for (const std::string& h : http)
                headers.append(QByteArray::fromStdString(h));
        if (IsShoutcastV2(headers)) {
            const QString artwork = ShoutcastArtworkUrl(FUrl);
            if (!artwork.isEmpty())
                FetchArtwork(artwork);
        }
    }
    SetSongTitle(title, heardNow);
}

void TNetworkStream::FetchArtwork(const QString& url)
{
    const uint64_t request = ++FArtworkRequest;
    const QString caFile = QString::fromStdString(audio::NetExtraCAFile());
    std::shared_ptr<TNetStreamLink> link = FLink;
    TVXThread* worker = TVXThread::CreateAnonymousThread([link, url, request, caFile] {
        QByteArray data;
        try {
            std::unique_ptr<THTTPClient> client = CreateHTTPClient();
            client->ExtraCAFile = caFile;
            // Ends the download when the client is gone, when more than the cap
            // arrives, or when the server announced an empty answer.
            client->OnProgress = [link](qint64 received, qint64 total) {
                return !link->Closed.load() && total != 0 && received <= kMaxArtworkBytes;
            };
            data = client->Get(url).Body;
        } catch (const EHTTPError&) {
            return; // the artwork stays as it was
        }
        if (data.isEmpty())
            return;
        TNetStreamLink::Post(link, [data, request](TNetworkStream& c) {
            if (request == c.FArtworkRequest)
                c.FArtwork = data;
        });
    });
    worker->Start();
}

void TNetworkStream::SetSongTitle(const QString& title, bool heardNow)
{
    const bool wasEmpty = FSongTitle.isEmpty();
    FSongTitle = title;
    if (!FNotifyContext || !FNotify)
        return;
    const audio::Handle chan = FChan.load();
    // The new title's metadata arrived with the download: it is heard once
    // the audio now waiting in the buffer has played.
    const int delay = TitleDelayMs(static_cast<int>(audio::GetConfig(audio::CONFIG_NET_BUFFER)),
                                   audio::StreamGetFilePosition(chan, audio::FILEPOS_BUFFER),
                                   audio::StreamGetFilePosition(chan, audio::FILEPOS_END));
    FTitleTimer.stop(); // only the newest title is announced
    if (wasEmpty || FDisableTitleSync || heardNow) {
        Notify(TNetStreamStatus{nsTitleChanged, FStreamID, title, 0});
        return;
    }
    FPendingTitle = title;
    FTitleTimer.start(delay);
}

} // namespace kelvoro
