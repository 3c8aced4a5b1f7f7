// URL streams against a local radio server (support/stream_test_server.py):
// every stream format, ICY metadata and reply headers, Ogg comments, the
// buffer positions and their bound, playlists, HTTPS with a test CA, and
// servers that fail or misbehave in every way the tests could think of.
#include "platform/audio/audio.h"
#include "tests/platform/audio/net/support/stream_test_server.h"
#include "tests/platform/audio/support/audio_test_support.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class UrlStreams : public kt::StreamServerTest {
protected:

    void SetUp() override
    {
        kt::StreamServerTest::SetUp();
        if (HasFatalFailure())
            return;
        SetConfig(CONFIG_NET_BUFFER, 2000);
        SetConfig(CONFIG_NET_TIMEOUT, 3000);
        SetConfig(CONFIG_NET_READTIMEOUT, 3000);
        SetConfig(CONFIG_NET_PLAYLIST, 1);
        SetConfigPtr(CONFIG_NET_AGENT, nullptr);
    }

    void TearDown() override
    {
        for (Handle h : owned_)
            StreamFree(h);
        kt::StreamServerTest::TearDown();
    }

    // A log that the callbacks of the owned streams write into: it lives until TearDown has freed them, since
    // the stream's threads may still call back after the test body has returned.
    template <class T>
    T& KeepAlive()
    {
        auto log = std::make_shared<T>();
        callbackLogs_.push_back(log);
        return *log;
    }

    Handle Open(const QString& url, uint32_t flags = STREAM_DECODE | SAMPLE_FLOAT, DownloadProc proc = nullptr,
                void* user = nullptr)
    {
        const Handle h = StreamCreateURL(url.toStdString(), 0, flags, proc, user);
        if (h)
            owned_.push_back(h);
        return h;
    }

    // Pulls until `seconds` of audio are gathered, the stream ends or the time-out passes.
    static std::vector<float> Gather(Handle h, double seconds, int timeoutMs = 15000)
    {
        ChannelInfo info;
        if (!ChannelGetInfo(h, &info))
            return {};
        const size_t want = static_cast<size_t>(seconds * info.freq) * info.chans;
        std::vector<float> out;
        std::vector<float> block(4096 * static_cast<size_t>(info.chans));
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want && Clock::now() < deadline) {
            const int64_t got = ChannelGetData(h, block.data(), static_cast<uint32_t>(block.size() * sizeof(float)));
            if (got < 0)
                break;
            if (got == 0)
                QThread::msleep(5);
            out.insert(out.end(), block.begin(), block.begin() + got / static_cast<int64_t>(sizeof(float)));
        }
        return out;
    }

    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (Clock::now() > deadline)
                return pred();
            QThread::msleep(10);
        }
        return true;
    }

    static std::vector<std::string> Tags(Handle h, uint32_t kind)
    {
        std::vector<std::string> t;
        ChannelGetTags(h, kind, &t);
        return t;
    }

    std::vector<std::shared_ptr<void>> callbackLogs_;
    std::vector<Handle> owned_;
};

TEST_F(UrlStreams, DecodesEveryStreamFormat)
{
    struct Case {
        const char* file;
        uint32_t ctype;
        int freq;
    };
    const Case cases[] = {
        {"tone.mp3", CTYPE_STREAM_MP3, 44100},   {"tone.aac", CTYPE_STREAM_AAC, 44100},
        {"tone.ogg", CTYPE_STREAM_OGG, 44100},   {"tone.opus", CTYPE_STREAM_OPUS, 48000},
        {"tone.flac", CTYPE_STREAM_FLAC, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Handle h = Open(server_->StreamUrl(c.file));
        ASSERT_NE(h, 0u) << LastError();
        ChannelInfo info;
        ASSERT_TRUE(ChannelGetInfo(h, &info));
        EXPECT_EQ(info.ctype, c.ctype);
        EXPECT_EQ(info.freq, c.freq);
        EXPECT_EQ(info.chans, 2);
        const std::vector<float> audio = Gather(h, 1.5);
        ASSERT_GE(audio.size(), size_t(c.freq * 2));
        // Past the codec's start-up, the left channel is the 1 kHz tone.
        const size_t skip = static_cast<size_t>(c.freq / 4);
        const size_t frames = audio.size() / 2 - skip;
        EXPECT_NEAR(kt::MeasureFrequency(audio.data() + skip * 2, frames, 2, c.freq), kt::StreamTestServer::kToneHz, 5.0);
        EXPECT_GT(kt::Rms(audio.data() + skip * 2, frames, 2), 0.03); // the source tone's RMS is about 0.06
        StreamFree(h);
    }
}

struct HeaderLog {
    std::mutex mutex;
    std::vector<std::vector<std::string>> blocks;
    std::atomic<int> dataCalls{0};
    std::vector<Clock::time_point> dataTimes; // guarded by mutex
    std::atomic<int> endCalls{0};
};

void CollectHeaders(const void* buffer, uint32_t length, void* user)
{
    auto* log = static_cast<HeaderLog*>(user);
    if (buffer && length == 0) {
        std::vector<std::string> lines;
        for (const char* p = static_cast<const char*>(buffer); *p; p += std::strlen(p) + 1)
            lines.emplace_back(p);
        std::lock_guard lock(log->mutex);
        log->blocks.push_back(lines);
    } else if (buffer) {
        ++log->dataCalls;
        std::lock_guard lock(log->mutex);
        log->dataTimes.push_back(Clock::now());
    } else {
        ++log->endCalls;
    }
}

struct MetaLog {
    Handle channel = 0;
    std::mutex mutex;
    std::vector<std::string> texts;
};

void CollectMeta(Handle, Handle channel, uint32_t, void* user)
{
    auto* log = static_cast<MetaLog*>(user);
    std::vector<std::string> tags;
    ChannelGetTags(channel, TAG_META, &tags);
    std::lock_guard lock(log->mutex);
    log->texts.push_back(tags.empty() ? std::string() : tags[0]);
}

TEST_F(UrlStreams, SeparatesIcyTitlesAndHandsOverTheReplyHeaders)
{
    SetConfigPtr(CONFIG_NET_AGENT, "KelvoroTest/1.0");
    const QString query = QStringLiteral("metaint=8000&titles=One|Two;Three|Four&every=1&name=Test%20Station&br=128"
                                         "&need_icy=1&need_agent=KelvoroTest/1.0");
    HeaderLog& headers = KeepAlive<HeaderLog>();
    const Handle h = Open(server_->StreamUrl("tone.mp3", query), STREAM_DECODE | SAMPLE_FLOAT | STREAM_STATUS,
                          CollectHeaders, &headers);
    ASSERT_NE(h, 0u) << LastError();
    {
        std::lock_guard lock(headers.mutex);
        ASSERT_EQ(headers.blocks.size(), 1u);
        EXPECT_EQ(headers.blocks[0].front().rfind("HTTP/1.0 200", 0), 0u) << headers.blocks[0].front();
    }
    const std::vector<std::string> http = Tags(h, TAG_HTTP);
    ASSERT_FALSE(http.empty());
    EXPECT_EQ(http.front().rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_NE(std::find(http.begin(), http.end(), "icy-name: Test Station"), http.end());
    EXPECT_FALSE(ChannelGetTags(h, TAG_ICY, nullptr));
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);

    MetaLog& meta = KeepAlive<MetaLog>();
    ASSERT_NE(ChannelSetSync(h, SYNC_META, 0, CollectMeta, &meta), 0u);
    ASSERT_GE(Gather(h, 7.0).size(), size_t(44100 * 2 * 6));
    std::lock_guard lock(meta.mutex);
    // Each title once, in the server's order, the ';' inside a title kept in the raw text.
    const std::vector<std::string> cycle = {"StreamTitle='One';StreamUrl='';", "StreamTitle='Two;Three';StreamUrl='';",
                                            "StreamTitle='Four';StreamUrl='';"};
    ASSERT_GE(meta.texts.size(), 3u);
    for (size_t i = 0; i < meta.texts.size(); ++i) {
        const auto at = std::find(cycle.begin(), cycle.end(), meta.texts[i]);
        ASSERT_NE(at, cycle.end()) << meta.texts[i];
        if (i + 1 < meta.texts.size()) {
            EXPECT_EQ(meta.texts[i + 1], cycle[(at - cycle.begin() + 1) % cycle.size()]);
        }
    }
    EXPECT_GT(headers.dataCalls.load(), 0);
}

TEST_F(UrlStreams, ReadsWhatGatheredInFewReadsAndKeepsEveryByteAndTitle)
{
    // The server paces its stream in pieces of a few bytes every millisecond
    // or so; read as they come they would be hundreds a second. The download
    // rests between reads (200 ms, or a second while the audio layer is
    // relaxed), so the audio comes in a few gathered pieces (each metadata
    // block splits one), with every byte and every title in place.
    const auto quickAgain = qScopeGuard([] { SetConfig(CONFIG_REC_RELAXED, 0); });
    for (const int restMs : {200, 1000}) {
        const bool relaxed = restMs == 1000;
        SCOPED_TRACE(relaxed ? "relaxed" : "quick");
        ASSERT_TRUE(SetConfig(CONFIG_REC_RELAXED, relaxed ? 1 : 0));
        const QString query = QStringLiteral("metaint=8000&titles=One|Two&every=1");
        HeaderLog& headers = KeepAlive<HeaderLog>();
        const auto start = Clock::now();
        const Handle h =
            Open(server_->StreamUrl("tone.mp3", query), STREAM_DECODE | SAMPLE_FLOAT, CollectHeaders, &headers);
        ASSERT_NE(h, 0u) << LastError();
        MetaLog& meta = KeepAlive<MetaLog>();
        ASSERT_NE(ChannelSetSync(h, SYNC_META, 0, CollectMeta, &meta), 0u);
        const std::vector<float> audio = Gather(h, 5.0);
        ASSERT_GE(audio.size(), size_t(44100 * 2 * 5));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const int64_t downloaded = int64_t(StreamGetFilePosition(h, FILEPOS_DOWNLOAD));
        ASSERT_GT(downloaded, 0);
        StreamFree(h);
        // A read at most every rest (and a few at the start). A read may come
        // in a few pieces: what arrived while it was handed on is read at
        // once, and each metadata block splits the audio around it. Read as
        // they come, the server's pieces would be hundreds a second.
        const int reads = int(seconds * 1000 / restMs) + 3;
        const int most = 5 * reads + int(downloaded / 8000) + 1;
        EXPECT_LE(headers.dataCalls.load(), most) << "over " << seconds << " s";
        {
            // The pieces of one read follow each other at once; reads are a rest apart.
            std::lock_guard lock(headers.mutex);
            int gathered = 0;
            for (size_t i = 0; i < headers.dataTimes.size(); ++i)
                gathered += i == 0 || headers.dataTimes[i] - headers.dataTimes[i - 1] > 100ms ? 1 : 0;
            EXPECT_LE(gathered, reads) << "over " << seconds << " s";
        }
        // The tone decoded throughout, and the titles in turn: the metadata
        // framing held across the gathered reads.
        const size_t skip = 44100 / 4;
        const size_t frames = audio.size() / 2 - skip;
        EXPECT_NEAR(kt::MeasureFrequency(audio.data() + skip * 2, frames, 2, 44100), kt::StreamTestServer::kToneHz,
                    5.0);
        EXPECT_GT(kt::Rms(audio.data() + skip * 2, frames, 2), 0.03);
        std::lock_guard lock(meta.mutex);
        ASSERT_GE(meta.texts.size(), 2u);
        for (size_t i = 1; i < meta.texts.size(); ++i)
            EXPECT_NE(meta.texts[i], meta.texts[i - 1]);
    }
}

TEST_F(UrlStreams, ARestBetweenReadsNeverOutlastsAShortReadTimeOut)
{
    // A read time-out shorter than the relaxed rest of a second: what gathered
    // during the rest is read before the time-out is checked, so a server
    // sending all the time is never taken for a silent one. Nor does the
    // format search wait out a rest: a server whose first bytes are too few to
    // tell the format by (as a busy machine may read them) is read on as its
    // bytes come, and the stream plays on.
    const auto quickAgain = qScopeGuard([] { SetConfig(CONFIG_REC_RELAXED, 0); });
    ASSERT_TRUE(SetConfig(CONFIG_REC_RELAXED, 1));
    SetConfig(CONFIG_NET_READTIMEOUT, 400);
    for (const char* start : {"", "burst=1500", "burst=4096"}) {
        SCOPED_TRACE(*start ? start : "a burst of two seconds");
        HeaderLog& calls = KeepAlive<HeaderLog>();
        const Handle h =
            Open(server_->StreamUrl("tone.mp3", QString::fromLatin1(start)), STREAM_DECODE | SAMPLE_FLOAT, CollectHeaders,
                 &calls);
        ASSERT_NE(h, 0u) << LastError();
        const std::vector<float> audio = Gather(h, 6.0, 10000);
        EXPECT_GE(audio.size(), size_t(44100 * 2 * 6));
        EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 1);
        EXPECT_EQ(calls.endCalls.load(), 0);
        StreamFree(h);
    }
}

TEST_F(UrlStreams, TellsAnIcyReplyFromAnHttpOne)
{
    const Handle h = Open(server_->StreamUrl("tone.mp3", "icy=1&name=Old%20Server&metaint=4000&titles=T"));
    ASSERT_NE(h, 0u) << LastError();
    const std::vector<std::string> icy = Tags(h, TAG_ICY);
    ASSERT_FALSE(icy.empty());
    EXPECT_EQ(icy.front(), "ICY 200 OK");
    EXPECT_NE(std::find(icy.begin(), icy.end(), "icy-name: Old Server"), icy.end());
    EXPECT_FALSE(ChannelGetTags(h, TAG_HTTP, nullptr));
    ASSERT_TRUE(WaitFor([&] { return !Tags(h, TAG_META).empty(); }, 5000));
    EXPECT_EQ(Tags(h, TAG_META).front(), "StreamTitle='T';StreamUrl='';");
}

TEST_F(UrlStreams, KeepsAnUnclosedTitleAsSent)
{
    const Handle h = Open(server_->StreamUrl("tone.mp3", "metaint=4000&titles=No%20end&unclosed=1"));
    ASSERT_NE(h, 0u) << LastError();
    ASSERT_TRUE(WaitFor([&] { return !Tags(h, TAG_META).empty(); }, 5000));
    EXPECT_EQ(Tags(h, TAG_META).front(), "StreamTitle='No end");
}

struct OggLog {
    std::mutex mutex;
    std::vector<std::vector<std::string>> changes;
};

void CollectOgg(Handle, Handle channel, uint32_t, void* user)
{
    auto* log = static_cast<OggLog*>(user);
    std::vector<std::string> tags;
    ChannelGetTags(channel, TAG_OGG, &tags);
    std::lock_guard lock(log->mutex);
    log->changes.push_back(tags);
}

bool HasComment(const std::vector<std::string>& tags, const std::string& line)
{
    for (const std::string& t : tags) {
        std::string lower;
        for (char c : t)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == line)
            return true;
    }
    return false;
}

TEST_F(UrlStreams, ReportsOggCommentsAndTheirChanges)
{
    const Handle h = Open(server_->StreamUrl("chained.ogg"));
    ASSERT_NE(h, 0u) << LastError();
    EXPECT_TRUE(HasComment(Tags(h, TAG_OGG), "title=first"));
    EXPECT_FALSE(ChannelGetTags(h, TAG_META, nullptr));
    OggLog& log = KeepAlive<OggLog>();
    ASSERT_NE(ChannelSetSync(h, SYNC_OGG_CHANGE, 0, CollectOgg, &log), 0u);
    Gather(h, 7.0);
    std::lock_guard lock(log.mutex);
    ASSERT_FALSE(log.changes.empty());
    EXPECT_TRUE(HasComment(log.changes.back(), "title=second"));
    EXPECT_TRUE(HasComment(Tags(h, TAG_OGG), "title=second"));
}

TEST_F(UrlStreams, BuffersNoMoreThanItsSizeAndReportsPositions)
{
    SetConfig(CONFIG_NET_BUFFER, 1000);
    // Ten times faster than real time: the server could fill any buffer.
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    const Handle h = Open(server_->Url(QStringLiteral("/stream?file=tone.mp3&type=audio/mpeg&rate=%1").arg(rate * 10)));
    ASSERT_NE(h, 0u) << LastError();
    // The decoder knows the bit rate (128 kbit/s): one second of it.
    EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_END), 16000);
    EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_START), 0);
    EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 1);
    QThread::msleep(1500); // nobody pulls
    const int64_t download = StreamGetFilePosition(h, FILEPOS_DOWNLOAD);
    const int64_t current = StreamGetFilePosition(h, FILEPOS_CURRENT);
    const int64_t buffer = StreamGetFilePosition(h, FILEPOS_BUFFER);
    EXPECT_GE(buffer, 16000);
    EXPECT_LE(buffer, 16000 + 64 * 1024); // at most one more chunk of the download
    EXPECT_EQ(download - current, buffer);
    EXPECT_EQ(current, 0) << "audio decoded ahead but not pulled is not played";
    EXPECT_LT(download, 200000); // the download waited for room
    // Pulling moves it on.
    const std::vector<float> played = Gather(h, 3.0);
    ASSERT_GE(played.size(), size_t(44100 * 2 * 3));
    EXPECT_GT(StreamGetFilePosition(h, FILEPOS_DOWNLOAD), download);
    // The bytes of what was played; beyond them the played position counts
    // only part of what the decoder read ahead (one 4 KB read at most).
    const double playedBytes = double(played.size() / 2) * 16000.0 / 44100.0;
    const double playedPos = double(StreamGetFilePosition(h, FILEPOS_CURRENT));
    EXPECT_GE(playedPos, playedBytes - 1000);
    EXPECT_LE(playedPos, playedBytes + 4096 + 1000);
    EXPECT_EQ(StreamGetFilePosition(h, 99), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
}

TEST_F(UrlStreams, PositionsAndTagsNeedAUrlStream)
{
    const Handle push = StreamCreatePush(44100, 2, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(push, 0u);
    owned_.push_back(push);
    EXPECT_EQ(StreamGetFilePosition(push, FILEPOS_DOWNLOAD), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
    EXPECT_FALSE(ChannelGetTags(push, TAG_HTTP, nullptr));
    EXPECT_EQ(StreamGetFilePosition(0, FILEPOS_DOWNLOAD), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    EXPECT_EQ(ChannelSetSync(push, SYNC_META, 0, CollectMeta, nullptr), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
}

TEST_F(UrlStreams, AStallingServerStallsTheChannelThenEndsIt)
{
    SetConfig(CONFIG_NET_READTIMEOUT, 1500);
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    HeaderLog& calls = KeepAlive<HeaderLog>();
    const Handle h = Open(server_->StreamUrl("tone.mp3", QStringLiteral("stall_after=%1").arg(rate * 3)),
                          STREAM_DECODE | SAMPLE_FLOAT, CollectHeaders, &calls);
    ASSERT_NE(h, 0u) << LastError();
    Gather(h, 10.0, 1500); // takes what there is
    // Nothing more arrives: a pull gives nothing at once and the channel is stalled.
    std::vector<float> block(8192);
    EXPECT_EQ(ChannelGetData(h, block.data(), static_cast<uint32_t>(block.size() * sizeof(float))), 0);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STALLED);
    EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 1);
    // The read time-out ends the connection; the channel then ends.
    ASSERT_TRUE(WaitFor([&] { return StreamGetFilePosition(h, FILEPOS_CONNECTED) == 0; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return ChannelGetData(h, block.data(), 4096) == -1; }, 2000));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_EQ(calls.endCalls.load(), 1);
}

TEST_F(UrlStreams, AServerWhoseMetadataCountLiesIsLeft)
{
    const Handle h = Open(server_->StreamUrl("tone.mp3", "metaint=8000&titles=A|B&every=1&lying=1"));
    ASSERT_NE(h, 0u) << LastError();
    ASSERT_TRUE(WaitFor([&] { return StreamGetFilePosition(h, FILEPOS_CONNECTED) == 0; }, 5000));
    EXPECT_FALSE(ChannelGetTags(h, TAG_META, nullptr)); // no garbage ever became a title
    // What was buffered before the damage still plays, then the channel ends.
    Gather(h, 30.0, 5000);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

TEST_F(UrlStreams, FollowsPlaylistsToTheFirstEntryThatPlays)
{
    const QString good = QString::fromLatin1(QUrl::toPercentEncoding(
        QStringLiteral("/stream?file=tone.mp3&type=audio/mpeg&rate=%1").arg(kt::StreamTestServer::ByteRate("tone.mp3"))));
    const QString bad = QString::fromLatin1(QUrl::toPercentEncoding("/status?code=404"));
    for (const char* list : {"/playlist.pls", "/playlist.m3u"}) {
        SCOPED_TRACE(list);
        const Handle h = Open(server_->Url(QStringLiteral("%1?path=%2&path=%3").arg(list, bad, good)));
        ASSERT_NE(h, 0u) << LastError();
        EXPECT_GE(Gather(h, 0.5).size(), size_t(44100));
        StreamFree(h);
    }
    // Nothing in the list plays.
    EXPECT_EQ(Open(server_->Url(QStringLiteral("/playlist.pls?path=%1&path=%1").arg(bad))), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEOPEN);
    // Without the option the list is taken for the stream itself.
    SetConfig(CONFIG_NET_PLAYLIST, 0);
    EXPECT_EQ(Open(server_->Url(QStringLiteral("/playlist.pls?path=%1").arg(good))), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEFORM);
}

TEST_F(UrlStreams, PlaysOverHttpsWithCredentialsKeptOutOfItsInfo)
{
    const QString query = QStringLiteral("need_auth=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding("dj:s3cret")));
    QString url = server_->StreamUrl("tone.mp3", query, true);
    url.replace("https://", "https://dj:s3cret@");
    const Handle h = Open(url);
    ASSERT_NE(h, 0u) << LastError();
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, &info));
    EXPECT_EQ(info.filename.find("dj:s3cret@"), std::string::npos);
    EXPECT_EQ(info.filename.rfind("https://127.0.0.1:", 0), 0u) << info.filename;
    EXPECT_GE(Gather(h, 0.5).size(), size_t(44100));
}

TEST_F(UrlStreams, FailuresGiveTheirCodes)
{
    struct Case {
        const char* name;
        QString url;
        int code;
        int connectTimeoutMs = 3000;
        int readTimeoutMs = 3000;
        bool withCA = true;
    };
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    const std::vector<Case> cases = {
        {"not http", "ftp://127.0.0.1/x.mp3", AUDIO_ERROR_PROTOCOL},
        {"nobody listening", "http://127.0.0.1:1/", AUDIO_ERROR_FILEOPEN},
        {"error status", server_->Url("/status?code=404"), AUDIO_ERROR_FILEOPEN},
        {"missing credentials", server_->StreamUrl("tone.mp3", "need_auth=a%3Ab"), AUDIO_ERROR_FILEOPEN},
        {"redirect loop", server_->Url("/redirect-loop"), AUDIO_ERROR_FILEOPEN},
        {"endless headers", server_->Url("/headers-flood"), AUDIO_ERROR_FILEOPEN},
        {"a huge header", server_->Url("/headers-huge"), AUDIO_ERROR_FILEOPEN},
        {"slow headers", server_->Url("/headers-slow"), AUDIO_ERROR_TIMEOUT, 600},
        {"silent server", server_->Url("/silent"), AUDIO_ERROR_TIMEOUT, 600},
        {"bytes that are not audio", server_->Url("/stream?noise=1&type=audio/mpeg&rate=64000"), AUDIO_ERROR_FILEFORM},
        {"a byte a second", server_->Url(QStringLiteral("/stream?trickle=1&rate=%1").arg(rate)), AUDIO_ERROR_TIMEOUT, 3000, 1500},
        {"untrusted certificate", server_->StreamUrl("tone.mp3", {}, true), AUDIO_ERROR_SSL, 3000, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetConfig(CONFIG_NET_TIMEOUT, static_cast<uint32_t>(c.connectTimeoutMs));
        SetConfig(CONFIG_NET_READTIMEOUT, static_cast<uint32_t>(c.readTimeoutMs));
        NetSetExtraCAFile(c.withCA ? server_->CAFile().toStdString() : std::string());
        EXPECT_EQ(Open(c.url), 0u);
        EXPECT_EQ(LastError(), c.code);
    }
}

} // namespace
