// The internet-stream source against a local radio server: the chain from
// the stream to the recording mixer, the caption, titles, reconnecting,
// retrying, the real-time limit, stopping at awkward moments, and servers
// that misbehave.
#include "recorder/stream/stream_source.h"

#include "core/log/program_log.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/platform/audio/net/support/stream_test_server.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelvoro;
namespace kt = kelvoro::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

class LogLines : public TLogView {
public:
    void AppendLogLine(const QString& line, bool) override { lines << line.mid(line.indexOf(QLatin1Char(']')) + 2); }
    QStringList lines;
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// What the recorder would hand the source, and what reaches the recording mixer.
struct Recorder {
    audio::Handle recMixer = 0;
    audio::Handle sourceMixer = 0;
    QString url;
    bool limitToRealTime = true;
    TPlayerSettings settings;
    std::atomic<int64_t> frames{0};
    std::mutex lock;
    std::vector<float> left; // the first seconds of the left channel
    QStringList titles;
    std::vector<int64_t> pullMs; // when the reader pulled (steady clock), guarded by lock

    static void Dsp(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        const int64_t n = length / 8;
        r->frames += n;
        std::lock_guard g(r->lock);
        for (int64_t i = 0; i < n && r->left.size() < size_t(kRate * 4); ++i)
            r->left.push_back(buffer[i * 2]);
    }
};

Recorder* g_recorder = nullptr;

TNetReaderConfig Params()
{
    TNetReaderConfig c;
    c.Mixer = g_recorder->recMixer;
    // The recorder's pull: the recording mixer into a block of its own.
    c.Pull = [](uint32_t bytes) {
        {
            std::lock_guard g(g_recorder->lock);
            g_recorder->pullMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count());
        }
        thread_local std::vector<uint8_t> block;
        block.resize(bytes);
        return audio::ChannelGetData(g_recorder->recMixer, block.data(), bytes);
    };
    c.SourceURL = g_recorder->url;
    c.PlayerSettings = &g_recorder->settings;
    c.LimitToRealTime = g_recorder->limitToRealTime;
    return c;
}

void OnTitle(const QString& title)
{
    g_recorder->titles << title;
}

long ResidentKiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

class StreamSource : public kt::StreamServerTest {
protected:

    void SetUp() override
    {
        kt::StreamServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir_.isValid());
        Log = new TKVLog(&view_, dir_.filePath("Log.txt"));
        rec_ = std::make_unique<Recorder>();
        g_recorder = rec_.get();
        rec_->settings.NetBuffer = 2000;
        rec_->settings.NetReadTimeout = 3000;
        rec_->settings.StreamStallTimeout = 2000;
        rec_->recMixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        rec_->sourceMixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        ASSERT_TRUE(audio::MixerStreamAddChannel(rec_->recMixer, rec_->sourceMixer,
                                                 audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT));
        ASSERT_NE(audio::ChannelSetDSP(rec_->recMixer, &Recorder::Dsp, rec_.get(), -1000), 0u);
    }

    void TearDown() override
    {
        StopNetReader();
        audio::StreamFree(rec_->sourceMixer);
        audio::StreamFree(rec_->recMixer);
        ProcessMainThreadQueue();
        delete Log;
        Log = nullptr;
        g_recorder = nullptr;
        kt::StreamServerTest::TearDown();
    }

    void Start(const QString& url)
    {
        rec_->url = url;
        StopNetReader();
        reader_ = std::make_unique<TNetReader>(rec_->sourceMixer, Params(), &OnTitle);
        reader_->Start();
    }
    // Stops and frees the source, as its recorder does; returns once its
    // thread has ended.
    void StopNetReader()
    {
        if (std::unique_ptr<TNetReader> reader = std::move(reader_))
            reader->Stop();
    }
    bool IsNetStreamActive() const { return reader_ && reader_->IsStreamActive(); }
    QString GetNetStreamCaption(const QString& byDefault) const
    {
        return reader_ && reader_->NetReader() ? reader_->Caption() : byDefault;
    }

    bool WaitForCaption(const std::function<bool(const QString&)>& pred, std::chrono::milliseconds timeout = 15s)
    {
        return kt::WaitUntil([&] { return pred(GetNetStreamCaption("none")); }, timeout);
    }
    bool WaitForCaption(const QString& caption, std::chrono::milliseconds timeout = 15s)
    {
        return WaitForCaption([&](const QString& c) { return c == caption; }, timeout);
    }
    int LogCount(const QString& prefix)
    {
        ProcessMainThreadQueue();
        return view_.Count(prefix);
    }

    QTemporaryDir dir_;
    LogLines view_;
    std::unique_ptr<Recorder> rec_;
    std::unique_ptr<TNetReader> reader_;
};

TEST_F(StreamSource, DrivesTheStreamIntoTheRecordingMixerWithItsTitles)
{
    // Each title lasts longer than the 2 s buffer that delays its announcement,
    // as on a real station, so that none is superseded before it is heard.
    Start(server_->StreamUrl("tone.mp3", "metaint=8000&titles=Morning%20Show|News&every=3&name=Test"));
    ASSERT_TRUE(WaitForCaption([](const QString& c) { return c.startsWith("[Buffering: "); }));
    ASSERT_TRUE(WaitForCaption("Morning Show"));
    EXPECT_TRUE(IsNetStreamActive());
    ASSERT_TRUE(kt::WaitUntil([&] { return rec_->titles.size() >= 2; }, 15s));
    EXPECT_EQ(rec_->titles.mid(0, 2), (QStringList{"Morning Show", "News"})) << rec_->titles.join("|").toStdString();
    EXPECT_TRUE(WaitForCaption("News"));
    // The tone went through the reader's mixer and the source mixer, resampled to 48 kHz.
    ASSERT_TRUE(kt::WaitUntil([&] { return rec_->frames.load() > kRate * 3; }, 10s));
    std::lock_guard g(rec_->lock);
    ASSERT_GE(rec_->left.size(), size_t(kRate * 2));
    EXPECT_NEAR(kt::MeasureFrequency(rec_->left.data() + kRate, size_t(kRate), 1, kRate),
                kt::StreamTestServer::kToneHz, 5.0);
    EXPECT_EQ(LogCount("Stream connected: http://127.0.0.1:"), 1);
}

// A stream that carries no titles shows its status, "stream ready", while
// it plays: the empty title it announces replaces no caption with nothing.
TEST_F(StreamSource, AStreamWithoutTitlesShowsThatItPlays)
{
    Start(server_->StreamUrl("tone.mp3"));
    ASSERT_TRUE(kt::WaitUntil([&] { return rec_->frames.load() > kRate * 3; }, 15s));
    ProcessMainThreadQueue();
    EXPECT_EQ(GetNetStreamCaption("none"), "stream ready");
    EXPECT_TRUE(rec_->titles.join("").isEmpty()) << rec_->titles.join("|").toStdString();
}

TEST_F(StreamSource, PullsNoFasterThanRealTimeWhenLimited)
{
    // Also while relaxed, when a pass takes a longer block.
    const auto quickAgain = qScopeGuard([] { audio::SetConfig(audio::CONFIG_REC_RELAXED, 0); });
    struct Case {
        const char* name;
        bool limited;
        bool relaxed;
    };
    for (const Case& c : {Case{"limited", true, false}, Case{"unlimited", false, false},
                          Case{"limited, relaxed", true, true}}) {
        SCOPED_TRACE(c.name);
        const bool limited = c.limited;
        ASSERT_TRUE(audio::SetConfig(audio::CONFIG_REC_RELAXED, c.relaxed ? 1 : 0));
        rec_->limitToRealTime = limited;
        rec_->frames = 0;
        // Four seconds of audio come at once, then the rest in real time.
        const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
        Start(server_->StreamUrl("tone.mp3", QStringLiteral("burst=%1").arg(rate * 4)));
        ASSERT_TRUE(kt::WaitUntil([&] { return IsNetStreamActive(); }, 15s));
        QElapsedTimer since;
        since.start();
        int64_t most = 0;
        kt::WaitUntil(
            [&] {
                const double allowed = double(since.elapsed() + 250) / 1000.0 * kRate + kRate / 10;
                most = std::max<int64_t>(most, rec_->frames.load() - int64_t(allowed));
                return false;
            },
            1500ms);
        if (limited)
            EXPECT_LE(most, 0) << "frames ahead of real time";
        else
            EXPECT_GT(rec_->frames.load(), kRate * 3) << "the burst was drained at once";
        StopNetReader();
    }
}

// While nobody follows the recording closely (the audio layer relaxed), the
// reader takes what was decoded in passes twice a second instead of five
// times: each pass wakes the reader and, through the decoded queue, the
// decoder. A relaxed pass takes what gathered in one pull, not in blocks
// with a pause between them. The audio still arrives in full.
TEST_F(StreamSource, PassesComeLessOftenWhileTheAudioLayerIsRelaxed)
{
    const auto quickAgain = qScopeGuard([] { audio::SetConfig(audio::CONFIG_REC_RELAXED, 0); });
    std::map<bool, int> passes;
    size_t relaxedPulls = 0;
    for (bool relaxed : {false, true}) {
        SCOPED_TRACE(relaxed ? "relaxed" : "quick");
        ASSERT_TRUE(audio::SetConfig(audio::CONFIG_REC_RELAXED, relaxed ? 1 : 0));
        Start(server_->StreamUrl("tone.mp3"));
        ASSERT_TRUE(kt::WaitUntil([&] { return IsNetStreamActive() && rec_->frames.load() > 0; }, 15s));
        std::this_thread::sleep_for(600ms);
        {
            std::lock_guard g(rec_->lock);
            rec_->pullMs.clear();
        }
        const int64_t frames0 = rec_->frames.load();
        std::this_thread::sleep_for(3s);
        const int64_t frames = rec_->frames.load() - frames0;
        StopNetReader();
        // The pulls of one pass follow each other within milliseconds.
        std::lock_guard g(rec_->lock);
        for (size_t i = 0; i < rec_->pullMs.size(); ++i)
            passes[relaxed] += i == 0 || rec_->pullMs[i] - rec_->pullMs[i - 1] > 120 ? 1 : 0;
        if (relaxed)
            relaxedPulls = rec_->pullMs.size();
        EXPECT_GT(frames, kRate * 2) << "the audio did not keep coming";
    }
    // 15 passes in 3 s at the quick pace, 6 relaxed.
    EXPECT_GE(passes[false], 10);
    EXPECT_LE(passes[true], 7);
    EXPECT_GE(passes[true], 4);
    // One pull for most relaxed passes, a second when a pass came late (three
    // in blocks of 200 ms).
    EXPECT_LT(relaxedPulls, size_t(2 * passes[true])) << passes[true] << " passes";
}

TEST_F(StreamSource, ReconnectsWhenTheStreamEnds)
{
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    // Every connection ends after 3 s of audio.
    Start(server_->StreamUrl("tone.mp3", QStringLiteral("end_after=%1&metaint=8000&titles=Again").arg(rate * 3)));
    ASSERT_TRUE(WaitForCaption("Again"));
    ASSERT_TRUE(kt::WaitUntil([&] { return LogCount("Stream connected: ") >= 2; }, 20s));
    EXPECT_GE(LogCount("Stream connection lost, reconnecting: http://127.0.0.1:"), 1);
    EXPECT_TRUE(kt::WaitUntil([&] { return rec_->titles.size() >= 2; }, 5s)); // each connection's first title
    EXPECT_TRUE(WaitForCaption("Again"));
}

TEST_F(StreamSource, RetriesAStreamThatCannotBeOpened)
{
    Start(QStringLiteral("http://dj:s3cret@127.0.0.1:1/live"));
    ASSERT_TRUE(WaitForCaption("Error code = 2"));
    int attempts = 0;
    QString last;
    kt::WaitUntil(
        [&] {
            const QString c = GetNetStreamCaption("none");
            if (c == "connecting" && last != c)
                ++attempts;
            last = c;
            return false;
        },
        3500ms);
    EXPECT_GE(attempts, 2); // about one attempt a second, for as long as it runs
    EXPECT_EQ(LogCount("Stream error: "), 1); // the log hears of the cause once
    ProcessMainThreadQueue();
    for (const QString& line : view_.lines)
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
}

TEST_F(StreamSource, GivesUpOnABufferThatNeverFills)
{
    rec_->settings.NetReadTimeout = 1000;
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    // A third of real time: the buffer would take six seconds to fill.
    Start(server_->Url(QStringLiteral("/stream?file=tone.mp3&type=audio/mpeg&burst=%1&rate=%2").arg(rate / 2).arg(rate / 3)));
    EXPECT_TRUE(WaitForCaption("Error code = 40"));
}

TEST_F(StreamSource, StopsWhileTheReaderWaitsForTheMainThread)
{
    // At once: the reader is about to ask the main thread for its first stream client.
    Start(server_->StreamUrl("tone.mp3"));
    StopNetReader();
    EXPECT_EQ(GetNetStreamCaption("stopped"), "stopped");
    // While connecting to a server that never answers.
    Start(server_->Url("/silent"));
    ASSERT_TRUE(WaitForCaption("connecting"));
    StopNetReader();
    // In the pause after a failed attempt.
    Start(QStringLiteral("http://127.0.0.1:1/"));
    ASSERT_TRUE(WaitForCaption("Error code = 2"));
    StopNetReader();
    // While streaming.
    Start(server_->StreamUrl("tone.mp3"));
    ASSERT_TRUE(kt::WaitUntil([&] { return IsNetStreamActive(); }, 15s));
    StopNetReader();
    EXPECT_FALSE(IsNetStreamActive());
}

TEST_F(StreamSource, AStartReplacesTheRunningReader)
{
    Start(server_->StreamUrl("tone.mp3", "metaint=8000&titles=One"));
    ASSERT_TRUE(WaitForCaption("One"));
    const size_t handles = audio::testbackend::LiveHandleCount();
    Start(server_->StreamUrl("tone.mp3", "metaint=8000&titles=Two"));
    ASSERT_TRUE(WaitForCaption("Two"));
    EXPECT_EQ(audio::testbackend::LiveHandleCount(), handles); // the old reader's mixer and stream are gone
}

TEST_F(StreamSource, SurvivesServersThatMisbehave)
{
    rec_->settings.NetReadTimeout = 1500;
    rec_->settings.StreamStallTimeout = 1000;
    const int rate = kt::StreamTestServer::ByteRate("tone.mp3");
    struct Case {
        const char* name;
        QString url;
        QString caption;    // the caption the reader shows
        bool reconnects;    // the stream played, failed and was connected again
    };
    const Case cases[] = {
        {"endless headers", server_->Url("/headers-flood"), "Error code = 2", false},
        {"a huge header", server_->Url("/headers-huge"), "Error code = 2", false},
        {"redirect loop", server_->Url("/redirect-loop"), "Error code = 2", false},
        {"bytes that are not audio", server_->Url("/stream?noise=1&type=audio/mpeg&rate=64000"), "Error code = 41", false},
        {"a byte a second", server_->Url(QStringLiteral("/stream?trickle=1&rate=%1").arg(rate)), "Error code = 40", false},
        {"a title without its closing quote", server_->StreamUrl("tone.mp3", "metaint=8000&titles=No%20end&unclosed=1"),
         "No end", false},
        // The connection is left at the first metadata block, so the buffer never fills.
        {"a metadata length that lies", server_->StreamUrl("tone.mp3", "metaint=8000&titles=A|B&every=1&lying=1"),
         "Error code = 40", false},
        {"a stall in mid-stream", server_->StreamUrl("tone.mp3", QStringLiteral("stall_after=%1").arg(rate * 3)), "",
         true},
    };
    const long before = ResidentKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int lost = LogCount("Stream connection lost");
        Start(c.url);
        if (!c.caption.isEmpty()) {
            EXPECT_TRUE(WaitForCaption(c.caption, 20s)) << GetNetStreamCaption("none").toStdString();
        }
        if (c.reconnects) {
            EXPECT_TRUE(kt::WaitUntil([&] { return LogCount("Stream connection lost") > lost; }, 20s));
        }
        StopNetReader();
    }
    EXPECT_LT(ResidentKiB() - before, 64 * 1024) << "memory grew by more than 64 MiB";
}

} // namespace
