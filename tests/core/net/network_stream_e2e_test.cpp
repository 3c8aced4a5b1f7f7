// The stream client against a local radio server (the audio layer's test
// server): what the owner hears and when, titles delayed by the buffered
// audio, podcast feeds, Shoutcast v2 artwork, errors, the health check, and a
// client freed while it connects.
#include "core/net/network_stream.h"

#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/platform/audio/net/support/stream_test_server.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace kelvoro;
namespace kt = kelvoro::test;

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;

// The owner: collects every notification with the audio pulled when it came.
struct Owner {
    QObject context;
    std::vector<TNetStreamStatus> all;
    std::vector<double> pulledAt;
    std::function<double()> pulledSeconds = [] { return 0.0; };

    TNetStreamNotify Notify()
    {
        return [this](const TNetStreamStatus& s) {
            all.push_back(s);
            pulledAt.push_back(pulledSeconds());
        };
    }
    void Clear()
    {
        all.clear();
        pulledAt.clear();
        pulledSeconds = [] { return 0.0; };
    }
    std::vector<QString> Of(int code) const
    {
        std::vector<QString> out;
        for (const TNetStreamStatus& s : all)
            if (s.Code == code)
                out.push_back(s.Text);
        return out;
    }
    bool Has(int code) const
    {
        for (const TNetStreamStatus& s : all)
            if (s.Code == code)
                return true;
        return false;
    }
};

// Pulls a mixer in real time on a thread of its own, as the recorder does.
class RealTimePuller {
public:
    explicit RealTimePuller(audio::Handle mixer) : mixer_(mixer), thread_([this] { Run(); }) {}
    ~RealTimePuller()
    {
        stop_ = true;
        thread_.join();
    }
    double Seconds() const { return static_cast<double>(frames_.load()) / kRate; }

private:
    void Run()
    {
        std::vector<float> block(kRate / 100 * 2);
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto due = start + std::chrono::milliseconds(frames_.load() * 1000 / kRate);
            if (std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            const int64_t got = audio::ChannelGetData(mixer_, block.data(), static_cast<uint32_t>(block.size() * 4));
            if (got > 0)
                frames_ += got / 8;
            else
                std::this_thread::sleep_for(5ms);
        }
    }
    const audio::Handle mixer_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> frames_{0};
    std::thread thread_;
};

class NetworkStreams : public kt::StreamServerTest {
protected:

    void SetUp() override
    {
        kt::StreamServerTest::SetUp();
        if (HasFatalFailure())
            return;
        audio::SetConfig(audio::CONFIG_NET_TIMEOUT, 3000);
        mixer_ = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        ASSERT_NE(mixer_, 0u);
    }

    void TearDown() override
    {
        puller_.reset();
        client_.reset();
        audio::StreamFree(mixer_);
        kt::StreamServerTest::TearDown();
    }

    void Connect(const QString& url, int netBuffer = 2000, int readTimeout = 3000)
    {
        client_ = std::make_unique<TNetworkStream>(url, 7, &owner_.context, owner_.Notify(), netBuffer, readTimeout);
        client_->StreamCreate(audio::SAMPLE_FLOAT | audio::STREAM_DECODE, 1, 0, mixer_);
    }

    void StartPulling()
    {
        puller_ = std::make_unique<RealTimePuller>(mixer_);
        owner_.pulledSeconds = [p = puller_.get()] { return p->Seconds(); };
    }

    static QString Encoded(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

    audio::Handle mixer_ = 0;
    Owner owner_;
    std::unique_ptr<TNetworkStream> client_;
    std::unique_ptr<RealTimePuller> puller_;
};

TEST_F(NetworkStreams, ReportsTheConnectionInOrderAndAnnouncesTheFirstTitleAtOnce)
{
    Connect(server_->StreamUrl("tone.mp3", "metaint=8000&titles=Morning%20Show&name=Test%20Station"));
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsTitleChanged); }, 15s));
    const std::vector<QString> statuses = owner_.Of(nsStatusChanged);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), "HTTP/1.0 200 OK");
    EXPECT_TRUE(statuses[1].startsWith("Buffering: ")) << statuses[1].toStdString();
    EXPECT_EQ(statuses.back(), "");
    // Ready comes after the last status, then the title.
    int ready = -1, title = -1, lastStatus = -1;
    for (int i = 0; i < static_cast<int>(owner_.all.size()); ++i) {
        EXPECT_EQ(owner_.all[i].StreamID, 7);
        if (owner_.all[i].Code == nsStreamReady)
            ready = i;
        if (owner_.all[i].Code == nsTitleChanged && title < 0)
            title = i;
        if (owner_.all[i].Code == nsStatusChanged)
            lastStatus = i;
    }
    EXPECT_LT(lastStatus, ready);
    EXPECT_LT(ready, title);
    EXPECT_EQ(owner_.Of(nsTitleChanged).front(), "Morning Show");
    EXPECT_EQ(client_->SongTitle(), "Morning Show");
    EXPECT_EQ(client_->StreamName(), "Test Station");
    EXPECT_EQ(audio::MixerChannelGetMixer(client_->Chan()), mixer_);
    EXPECT_TRUE(client_->CheckStream());
    EXPECT_FALSE(owner_.Has(nsStreamError));
}

TEST_F(NetworkStreams, LaterTitlesWaitForTheirAudio)
{
    // The second title starts 3 s into the audio; the network buffer holds 2 s.
    const QString query = "metaint=8000&titles=First|Second&every=3";
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "delayed" : "at once");
        owner_.Clear();
        Connect(server_->StreamUrl("tone.mp3", query), 2000);
        client_->SetDisableTitleSync(!sync);
        ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsStreamReady); }, 15s));
        StartPulling();
        ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Of(nsTitleChanged).size() >= 2; }, 15s));
        ASSERT_EQ(owner_.Of(nsTitleChanged)[1], "Second");
        double at = 0;
        for (size_t i = 0; i < owner_.all.size(); ++i)
            if (owner_.all[i].Code == nsTitleChanged && owner_.all[i].Text == "Second")
                at = owner_.pulledAt[i];
        if (sync)
            EXPECT_NEAR(at, 3.0, 0.8); // announced when its audio is pulled
        else
            EXPECT_LT(at, 2.0); // announced on arrival, with the buffered audio still ahead
        puller_.reset();
        client_.reset();
    }
}

TEST_F(NetworkStreams, OnlyTheNewestOfQuickTitlesIsAnnounced)
{
    // Titles change every quarter of a second of audio, four seconds long, faster
    // than the one-second buffer lets them be heard; then the server stalls.
    // More titles than changes, so the last one is never the first again.
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    QStringList names;
    for (int i = 1; i <= 24; ++i)
        names << QStringLiteral("T%1").arg(i);
    Connect(server_->StreamUrl("tone.mp3", QStringLiteral("metaint=4000&titles=%1&every=0.25&stall_after=%2")
                                               .arg(names.join('|'))
                                               .arg(rate * 4)),
            1000, 10000);
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsStreamReady); }, 15s));
    StartPulling();
    EXPECT_TRUE(kt::WaitUntil([&] { return owner_.Of(nsTitleChanged).size() >= 2; }, 10s));
    // Wait until the announcements have settled: 1.5 s without a new one.
    size_t seen = 0;
    for (int quiet = 0; quiet < 6 && seen < 100;) {
        std::this_thread::sleep_for(250ms);
        const size_t now = owner_.Of(nsTitleChanged).size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    // A busy machine may let an extra title through while the puller lags, but
    // the sixteen quick changes collapse to a few, in order, ending with the
    // title the stream has now.
    const std::vector<QString> titles = owner_.Of(nsTitleChanged);
    ASSERT_GE(titles.size(), 2u);
    EXPECT_LE(titles.size(), 6u);
    EXPECT_EQ(titles.back(), client_->SongTitle());
    for (size_t i = 1; i < titles.size(); ++i)
        EXPECT_LT(names.indexOf(titles[i - 1]), names.indexOf(titles[i])) << "announced out of order or twice";
}

TEST_F(NetworkStreams, NewMetadataWithTheSameTitleIsAnnouncedAgain)
{
    // The title stays, the StreamUrl changes every second of audio: each is
    // a new track of the stream (a song played twice, say).
    Connect(server_->StreamUrl("tone.mp3", "metaint=8000&titles=Same~one|Same~two&every=1"), 1000);
    client_->SetDisableTitleSync(true);
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsStreamReady); }, 15s));
    StartPulling();
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Of(nsTitleChanged).size() >= 3; }, 15s));
    for (const QString& title : owner_.Of(nsTitleChanged))
        EXPECT_EQ(title, "Same");
}

TEST_F(NetworkStreams, PlaysTheNewestEpisodeOfAPodcast)
{
    const QString episode = "/file?name=tone.mp3&type=audio/mpeg";
    const QString items = QStringLiteral("Old episode~Mon, 07 Dec 2026 10:00:00 +0000~%1|New episode~Sun, 13 Dec 2026 10:00:00 +0000~%1")
                              .arg(episode);
    // Over HTTPS with the test CA: the feed, and the episode it names.
    Connect(server_->Url("/feed.xml?title=" + Encoded("Feed Title") + "&items=" + Encoded(items), true) + " podcast 1");
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsTitleChanged) || owner_.Has(nsStreamError); }, 20s));
    ASSERT_FALSE(owner_.Has(nsStreamError)) << client_->ErrCode();
    EXPECT_EQ(owner_.Of(nsTitleChanged).front(), "New episode");
    EXPECT_EQ(client_->StreamName(), "Feed Title");
}

// A client freed while its connect thread still downloads a feed (this one
// never ends): the thread hears the stop and goes, instead of reading on
// until the request's two-minute limit.
TEST_F(NetworkStreams, AClientFreedWhileItsPodcastFeedArrivesEndsItsConnectThread)
{
    const auto connectThreads = [] { return kt::CountThreadsNamed("NSConnect"); };
    ASSERT_TRUE(kt::WaitUntil([&] { return connectThreads() == 0; }, 60s)) << "an earlier test's thread is still there";
    const QString items = QStringLiteral("Episode~Sun, 13 Dec 2026 10:00:00 +0000~/file?name=tone.mp3");
    Connect(server_->Url("/feed.xml?trickle=1&items=" + Encoded(items)) + " podcast 1");
    ASSERT_TRUE(kt::WaitUntil([&] { return connectThreads() == 1; }, 15s));
    client_.reset();
    EXPECT_TRUE(kt::WaitUntil([&] { return connectThreads() == 0; }, 30s));
    EXPECT_TRUE(owner_.all.empty());
}

TEST_F(NetworkStreams, ReportsAConnectionErrorWithItsCode)
{
    int errors = 0;
    struct Case {
        QString url;
        int code;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/", audio::AUDIO_ERROR_FILEOPEN},
        {server_->Url("/stream?noise=1&type=audio/mpeg&rate=64000"), audio::AUDIO_ERROR_FILEFORM},
        {"unknown://nowhere/", audio::AUDIO_ERROR_PROTOCOL},
    };
    for (const Case& c : cases) {
        owner_.Clear();
        Connect(c.url);
        client_->OnError = [&](TNetworkStream* s) {
            ++errors;
            EXPECT_EQ(s, client_.get());
        };
        ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsStreamError); }, 15s)) << c.url.toStdString();
        EXPECT_EQ(owner_.all.back().ErrCode, c.code);
        EXPECT_EQ(client_->ErrCode(), c.code);
        EXPECT_FALSE(client_->CheckStream());
        client_.reset();
    }
    EXPECT_EQ(errors, 3);
}

TEST_F(NetworkStreams, AClientFreedWhileConnectingReachesNobodyAndLeavesNothing)
{
    const size_t handles = audio::testbackend::LiveHandleCount();
    for (const QString& url : {server_->Url("/silent"), server_->StreamUrl("tone.mp3", "metaint=8000&titles=X")}) {
        owner_.Clear();
        Connect(url);
        QThread::msleep(300); // the connect thread is at work
        client_.reset();
        // The connect thread ends on its own (the silent server: at the reply time-out).
        EXPECT_TRUE(kt::WaitUntil([&] { return audio::testbackend::LiveHandleCount() == handles; }, 15s));
        kt::WaitUntil([] { return false; }, 500ms);
        EXPECT_TRUE(owner_.all.empty()) << url.toStdString();
    }
}

TEST_F(NetworkStreams, FetchesShoutcastArtworkWithoutHoldingTheMainThread)
{
    // The server at "/" says it is a Shoutcast v2 server; its artwork takes 1.5 s.
    Connect(server_->Url(""));
    QElapsedTimer sinceLastTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceLastTick.restart());
    });
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsTitleChanged); }, 15s));
    sinceLastTick.start();
    ticker.start(10);
    ASSERT_TRUE(kt::WaitUntil([&] { return !client_->Artwork().isEmpty(); }, 10s));
    EXPECT_TRUE(client_->Artwork().startsWith("\x89PNG"));
    EXPECT_LT(longestGap, 1000); // the download itself takes 1.5 s
}

TEST_F(NetworkStreams, HealthFailsOnceAStallingServerLeftTheBufferEmpty)
{
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    Connect(server_->StreamUrl("tone.mp3", QStringLiteral("stall_after=%1").arg(rate * 4)), 1000, 10000);
    ASSERT_TRUE(kt::WaitUntil([&] { return owner_.Has(nsStreamReady); }, 15s));
    client_->SetStallTimeout(1000);
    client_->SetBufferStateCheckEnabled(true);
    StartPulling();
    EXPECT_TRUE(client_->CheckStream());
    ASSERT_TRUE(kt::WaitUntil([&] { return !client_->CheckStream(); }, 15s));
    // Not before the audio the server sent has played and the stall time-out passed.
    EXPECT_GE(puller_->Seconds(), 3.5);
}

} // namespace
