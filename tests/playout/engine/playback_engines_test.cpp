// The playback engines on decode mixers pulled by the test: every sync fires
// once at its frame, a mix overlaps by the mix time, fades reach silence on
// time, pause and DTMF items have their lengths and tones, duration limits
// count across engines, messages for a freed engine are dropped, the
// stream manager picks and tidies its engines, a voice-over ducks the item
// while it plays, and the watchdog ends an item whose stream ran dry.
#include "playout/engine/dtmf_generator.h"
#include "playout/engine/playback_engines.h"
#include "playout/engine/stream_manager.h"
#include "playout/playlist/playlist_item.h"
#include "playout/util/playback_report.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

using namespace kelvoro;
using namespace kelvoro::enginetest;

namespace {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 441;  // 10 ms

class Engines : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvoro::test::EnsureNoSoundDevice();
        InitEngineUnit();
        ASSERT_TRUE(dir.isValid());
        mixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
        ASSERT_NE(mixer, 0u);
        manager = std::make_unique<TStreamManager>(mixer, 0);
        manager->SetPlayback(&player);
        player.Settings.CrossfadeCurve = csLine;
        player.Settings.SmoothSeek = false;
    }
    void TearDown() override
    {
        manager.reset();
        DrainEngineMessages();
        audio::StreamFree(mixer);
    }
    QString File(const QString& name, const std::vector<float>& samples, int chans = 2)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(kelvoro::test::WriteWavFloat(path, kRate, chans, samples));
        return path;
    }
    // Records every event of an engine with the output frame it arrived at.
    void Watch(TPlaybackEngine* e, const std::string& tag)
    {
        auto rec = [this, tag](const char* what) {
            return [this, tag, what](TPlaybackEngine*) { events.push_back({tag + what, frames}); };
        };
        e->OnMixEvent = rec(":mix");
        e->OnEndEvent = rec(":end");
        e->OnFadeOutEvent = rec(":fadeout");
        e->OnOutroEvent = rec(":outro");
        e->OnPreloadEvent = rec(":preload");
        e->OnDurationLimit = rec(":limit");
        e->OnStartSilenceEnd = rec(":silence-end");
    }
    // Pulls ms of output in 10 ms blocks, handling the engines' messages
    // after each; returns the left channel.
    std::vector<float> Pull(int ms)
    {
        std::vector<float> left;
        std::vector<float> block(kBlockFrames * 2);
        for (int i = 0; i < ms / 10; ++i) {
            const int64_t got = audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            EXPECT_EQ(got, static_cast<int64_t>(block.size() * 4));
            frames += kBlockFrames;
            for (int f = 0; f < kBlockFrames; ++f)
                left.push_back(block[static_cast<size_t>(f * 2)]);
            DrainEngineMessages();
        }
        return left;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.first == what;
        return n;
    }
    // The output frame an event arrived at, in ms.
    double AtMs(const std::string& what) const
    {
        for (const auto& e : events)
            if (e.first == what)
                return e.second * 1000.0 / kRate;
        return -1;
    }

    QTemporaryDir dir;
    audio::Handle mixer = 0;
    TFakePlayer player;
    std::unique_ptr<TStreamManager> manager;
    std::vector<std::pair<std::string, int64_t>> events;
    int64_t frames = 0;
};

// An event handled after the block in which its mark was reached: at most
// one block late, never early.
#define EXPECT_AT(what, ms)                                \
    do {                                                   \
        EXPECT_EQ(Count(what), 1) << what;                 \
        EXPECT_GE(AtMs(what), (ms)) << what;               \
        EXPECT_LE(AtMs(what), (ms) + 10.0) << what;        \
    } while (0)

TEST_F(Engines, EverySyncFiresOnceAtItsMark)
{
    const QString fn = File("a.wav", Level(kRate, 2, 3000, 0.5f));
    player.Settings.PreloadTime = 1000;
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    ASSERT_EQ(e->GetPlaybackLen(), 3000);
    EXPECT_EQ(e->ItemId(), player.ItemId);
    e->SetTimeMark(tmMix, 1000);     // mix at 2000
    e->SetTimeMark(tmOutro, 1500);   // outro at 1500
    e->SetTimeMark(tmCueOut, 2800);  // ends at 2800
    Watch(e, "a");
    e->Play();
    EXPECT_EQ(e->PlaybackState(), psPlay);
    const std::vector<float> out = Pull(3200);
    EXPECT_AT("a:preload", 1000.0);
    EXPECT_AT("a:outro", 1500.0);
    EXPECT_AT("a:mix", 2000.0);
    EXPECT_AT("a:end", 2800.0);
    EXPECT_EQ(Count("a:fadeout"), 0);
    EXPECT_EQ(e->PlaybackState(), psEnd);
    // The audio stops with the item, and the preamp left the level alone.
    EXPECT_FLOAT_EQ(out[kRate * 1], 0.5f);
    EXPECT_EQ(out[static_cast<size_t>(kRate * 2.85)], 0.0f);
}

TEST_F(Engines, MarksBehindTheStartFireRightAfterPlayAndEndFiresMixFirst)
{
    const QString fn = File("short.wav", Level(kRate, 2, 500, 0.5f));
    player.Settings.PreloadTime = 5000;
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->SetTimeMark(tmMix, 800);  // before the start
    Watch(e, "s");
    e->Play();
    DrainEngineMessages();
    EXPECT_EQ(Count("s:mix"), 1);
    EXPECT_EQ(Count("s:preload"), 1);
    Pull(700);
    ASSERT_EQ(Count("s:end"), 1);
    EXPECT_EQ(Count("s:mix"), 1);

    // A plain end: the mix event comes first, once.
    events.clear();
    TPlaybackEngine* f = manager->NewStream(fn, false, 0);
    f->SetTimeMark(tmCueOut, f->GetPlaybackLen());
    Watch(f, "f");
    f->Play();
    Pull(700);
    std::vector<std::string> order;
    for (const auto& ev : events)
        if (ev.first == "f:mix" || ev.first == "f:end")
            order.push_back(ev.first);
    EXPECT_EQ(order, (std::vector<std::string>{"f:mix", "f:end"}));
}

TEST_F(Engines, ALoopingItemStartsOverWithoutEndingAndItsOneTimeSyncsStayQuiet)
{
    const QString fn = File("loop.wav", Level(kRate, 2, 500, 0.5f));
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmMix, 100);  // at 400
    e->SetTimeMark(tmCueOut, 10000);
    e->SetLoop(true);
    Watch(e, "l");
    e->Play();
    const std::vector<float> out = Pull(1700);
    EXPECT_EQ(Count("l:end"), 0);
    EXPECT_AT("l:mix", 400.0);
    EXPECT_EQ(e->PlaybackState(), psPlay);
    EXPECT_NEAR(out[kRate * 16 / 10], 0.5f, 1e-4) << "still playing in its fourth pass";
    e->Stop();
    EXPECT_EQ(e->PlaybackState(), psEnd);
}

TEST_F(Engines, MixFromOneEngineToTheNextOverlapsByTheMixTime)
{
    const QString fa = File("a.wav", Level(kRate, 2, 2000, 0.25f));
    const QString fb = File("b.wav", Level(kRate, 2, 2000, 0.5f));
    TPlaybackEngine* a = manager->NewStream(fa, false, 0);
    a->SetTimeMark(tmCueOut, a->GetPlaybackLen());
    a->SetTimeMark(tmMix, 500);
    Watch(a, "a");
    a->OnMixEvent = [&](TPlaybackEngine*) {
        events.push_back({"a:mix", frames});
        TPlaybackEngine* b = manager->NewStream(fb, false, 0);
        b->SetTimeMark(tmCueOut, b->GetPlaybackLen());
        Watch(b, "b");
        b->Play();
    };
    a->Play();
    const std::vector<float> out = Pull(4000);
    EXPECT_AT("a:mix", 1500.0);
    EXPECT_AT("a:end", 2000.0);
    int both = 0;
    for (float v : out)
        both += std::fabs(v - 0.75f) < 1e-4f;
    // B starts at the block after the mix point: the overlap is the mix time
    // less at most that block.
    EXPECT_GE(both, kRate / 2 - kBlockFrames);
    EXPECT_LE(both, kRate / 2);
}

TEST_F(Engines, FadeOutAtItsMarkReachesSilenceOnTimeAndEndsTheItem)
{
    const QString fn = File("f.wav", Level(kRate, 2, 3000, 0.8f));
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->SetTimeMark(tmFadeOut, 1000);          // fade starts at 2000
    e->SetTimeMark(tmFadeOutDuration, 500);   // silent at 2500
    Watch(e, "f");
    e->Play();
    const std::vector<float> out = Pull(3000);
    EXPECT_AT("f:fadeout", 2000.0);
    // The fade starts with the block after the mark: half way 250 ms later.
    const size_t start = static_cast<size_t>(AtMs("f:fadeout") * kRate / 1000);
    EXPECT_NEAR(out[start + kRate / 4], 0.4f, 0.01f);
    EXPECT_EQ(out[start + kRate / 2 + kBlockFrames], 0.0f);
    ASSERT_EQ(Count("f:end"), 1);
    EXPECT_NEAR(AtMs("f:end"), AtMs("f:fadeout") + 500, 20);
}

TEST_F(Engines, FadeOutByHandEndsTheItemWhenSilentOrWhenItsAudioEnds)
{
    const QString fn = File("h.wav", Level(kRate, 2, 3000, 0.8f));
    struct Case {
        const char* name;
        int at;      // ms played before the fade-out
        int fade;    // its length
        double end;  // when the item ends, ms after the fade-out began
    } cases[] = {{"a fade inside the audio", 1000, 500, 500}, {"a fade longer than what is left", 2500, 2000, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        TPlaybackEngine* e = manager->NewStream(fn, false, 0);
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        e->SetTimeMark(tmMix, 200);
        Watch(e, "h");
        e->Play();
        Pull(c.at);
        const int64_t from = frames;
        e->SetTimeMark(tmFadeOutDuration, c.fade);
        e->FadeOut();
        const std::vector<float> out = Pull(2500);
        // A straight line down from full level.
        EXPECT_NEAR(out[static_cast<size_t>(kRate) / 4], 0.8f * (1 - 250.0f / static_cast<float>(c.fade)), 0.01f);
        ASSERT_EQ(Count("h:end"), 1);
        // A finished fade is seen in the block after it, and handled after that one.
        EXPECT_GE(AtMs("h:end") - from * 1000.0 / kRate, c.end);
        EXPECT_LE(AtMs("h:end") - from * 1000.0 / kRate, c.end + 20);
        EXPECT_EQ(Count("h:mix"), 0) << "a faded item raises no mix event";
        EXPECT_EQ(e->PlaybackState(), psEnd);
        EXPECT_FALSE(manager->IsMusic());
        EXPECT_EQ(out.back(), 0.0f);
    }
}

TEST_F(Engines, FadesFollowTheirCurve)
{
    // The gain a quarter and half way through a 1 s fade (from silence for a
    // fade-in, from full for a fade-out), worked out from each curve.
    struct Case {
        const char* name;
        TCrossfadeCurveShape curve;
        bool in;
        float quarter, half;
    } cases[] = {
        {"line in", csLine, true, 0.25f, 0.5f},
        {"line out", csLine, false, 0.75f, 0.5f},
        {"parabola down in", csParabolaDown, true, 0.4375f, 0.75f},
        {"parabola down out", csParabolaDown, false, 0.9375f, 0.75f},
        {"parabola up in", csParabolaUp, true, 0.0625f, 0.25f},
        {"parabola up out", csParabolaUp, false, 0.5625f, 0.25f},
    };
    const QString fn = File("one.wav", Level(kRate, 2, 3000, 1.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.Settings.CrossfadeCurve = c.curve;
        TPlaybackEngine* e = manager->NewStream(fn, false, 0);
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        e->SetTimeMark(tmFadeIn, c.in ? 1000 : 0);
        e->Play();
        if (!c.in) {
            e->SetTimeMark(tmFadeOutDuration, 1000);
            e->FadeOut();
        }
        const std::vector<float> out = Pull(1200);
        EXPECT_NEAR(out[kRate / 4], c.quarter, 1e-3);
        EXPECT_NEAR(out[kRate / 2], c.half, 1e-3);
        EXPECT_EQ(out[kRate + kBlockFrames], c.in ? 1.0f : 0.0f);
        e->Stop();
        DrainEngineMessages();
    }
}

TEST_F(Engines, TempoChangesTheSpeedAndAFailedOneLeavesTheItemAsItWas)
{
    // A report window of our own: the failure is reported there.
    struct Reports : QObject {
        bool event(QEvent* ev) override
        {
            if (ev->type() != TPlaybackReportEvent::EventType())
                return QObject::event(ev);
            texts << static_cast<TPlaybackReportEvent*>(ev)->Text;
            return true;
        }
        QStringList texts;
    } reports;
    SetReportWindow(&reports);
    const QString fn = File("t.wav", Level(kRate, 2, 2000, 0.5f));
    struct Case {
        double percent;
        double endsAt; // ms of output: the marks stay in the item's own time
        bool fails;
    } cases[] = {{0, 2000, false}, {25, 1600, false}, {-50, 4000, false}, {1000, 2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        events.clear();
        reports.texts.clear();
        const int64_t start = frames;
        TPlaybackEngine* e = manager->NewStream(fn, false, c.percent);
        EXPECT_EQ(e->PlaybackState(), TPlaybackState::psNone) << "the engine is ready to play";
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        Watch(e, "t");
        e->Play();
        const std::vector<float> out = Pull(static_cast<int>(c.endsAt) + 200);
        ASSERT_EQ(Count("t:end"), 1);
        EXPECT_NEAR(AtMs("t:end") - start * 1000.0 / kRate, c.endsAt, 20);
        EXPECT_NEAR(out[static_cast<size_t>(c.endsAt / 2 * kRate / 1000)], 0.5f, 0.01f) << "the level stays";
        EXPECT_EQ(reports.texts.size(), c.fails ? 1 : 0);
        if (c.fails && !reports.texts.isEmpty()) {
            EXPECT_TRUE(reports.texts.first().startsWith(QStringLiteral("Error applying time stretch (code ")));
        }
    }
    SetReportWindow(nullptr);
}

TEST_F(Engines, CueInStartsTheItemThereAlsoAfterAnMpegPreRoll)
{
    // 440 Hz for 2 s, 1 kHz for 2 s, 1.5 kHz for 2 s; the same as MP3.
    std::vector<float> tones(static_cast<size_t>(kRate) * 6 * 2);
    for (size_t f = 0; f < tones.size() / 2; ++f) {
        const double freq = f < kRate * 2u ? 440 : (f < kRate * 4u ? 1000 : 1500);
        const float v
            = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * freq * static_cast<double>(f) / kRate));
        tones[2 * f] = tones[2 * f + 1] = v;
    }
    const QString wav = File("tones.wav", tones);
    const QString mp3 = dir.filePath("tones.mp3");
    ASSERT_TRUE(kelvoro::test::RunTool(
        QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"), wav, mp3}));
    struct Case {
        QString fn;
        int cueIn; // 100 ms before a change of tone
        double before, after;
    } cases[] = {{wav, 1900, 440, 1000}, {wav, 3900, 1000, 1500}, {mp3, 1900, 440, 1000}, {mp3, 3900, 1000, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << QFileInfo(c.fn).fileName().toStdString() << " " << c.cueIn);
        TPlaybackEngine* e = manager->NewStream(c.fn, false, 0);
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        e->SetTimeMark(tmCueIn, c.cueIn);
        e->Play();
        EXPECT_NEAR(e->GetPlaybackPos(), c.cueIn, 2);
        const std::vector<float> out = Pull(300);
        const size_t window = kRate * 6 / 100;
        const float* first = out.data() + kRate / 100;
        const float* then = out.data() + kRate * 13 / 100;
        EXPECT_GT(Goertzel(first, window, c.before, kRate), 0.4);
        EXPECT_LT(Goertzel(first, window, c.after, kRate), 0.05);
        EXPECT_GT(Goertzel(then, window, c.after, kRate), 0.4);
        EXPECT_LT(Goertzel(then, window, c.before, kRate), 0.05);
        e->Stop();
        DrainEngineMessages();
    }
}

TEST_F(Engines, StartDelayAndBedPlayThroughTheEnginesOwnMixer)
{
    const QString fn = File("item.wav", Level(kRate, 2, 2000, 0.5f));
    const QString bedFile = File("bed.wav", Level(kRate, 1, 700, 0.2f), 1);
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->StartDelay = 300;
    e->Bed().Enabled = true;
    e->Bed().FN = bedFile;
    e->Bed().Level = -6.0206;  // half
    Watch(e, "d");
    e->Play();
    EXPECT_TRUE(e->SilenceNow());
    const std::vector<float> out = Pull(2600);
    // The bed runs from the start, looping; the item enters after the delay.
    EXPECT_NEAR(out[kRate / 10], 0.1f, 1e-4);
    EXPECT_NEAR(out[kRate * 4 / 10], 0.6f, 1e-4);
    EXPECT_NEAR(out[kRate * 19 / 10], 0.6f, 1e-4);
    EXPECT_AT("d:silence-end", 300.0);
    EXPECT_FALSE(e->SilenceNow());
    // The item ends at its cue-out in its own time, 300 ms later in the
    // output, and takes the bed with it.
    EXPECT_AT("d:end", 2300.0);
    EXPECT_EQ(out[static_cast<size_t>(kRate * 2.45)], 0.0f);
}

TEST_F(Engines, AutoIntroDucksTheMusicWhileItPlays)
{
    player.Settings.MusicAttForAutoIntro = -6;
    player.Settings.MusicAttForAutoIntoFade = 0;
    player.Settings.AutoIntroFadeIn = 0;  // 50 ms
    player.Settings.AutoIntroFadeOut = 0;
    const QString fn = File("music.wav", Level(kRate, 2, 3000, 0.5f));
    const QString jingle = File("jingle.wav", Level(kRate, 2, 1000, 0.2f));
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    TAJParams aj;
    aj.Enabled = true;
    aj.FN = jingle;
    aj.Pos = 1500;  // the jingle ends here, so it starts at 500
    e->SetAutoIntro(aj);
    e->Play();
    EXPECT_EQ(e->AJPosStart(), 500);
    const std::vector<float> out = Pull(2500);
    const float ducked = 0.5f * static_cast<float>(std::pow(10.0, -6.0 / 20));
    EXPECT_NEAR(out[kRate * 4 / 10], 0.5f, 1e-4) << "before the jingle";
    EXPECT_NEAR(out[kRate * 1], ducked + 0.2f, 0.01f) << "the jingle over the ducked music";
    EXPECT_NEAR(out[kRate * 18 / 10], 0.5f, 1e-4) << "the music back up after it";
}

TEST_F(Engines, PauseFadeHoldsThePositionAndUnpauseFadesBackIn)
{
    const QString fn = File("p.wav", Level(kRate, 2, 5000, 1.0f));
    TPlaybackEngine* e = manager->NewStream(fn, false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->Play();
    Pull(500);
    e->Pause(200);
    EXPECT_EQ(e->PlaybackState(), psPause);
    Pull(300);
    const int pos = e->GetPlaybackPos();
    EXPECT_EQ(Pull(500).back(), 0.0f);
    EXPECT_EQ(e->GetPlaybackPos(), pos) << "a finished pause fade pauses the channel";
    e->Unpause(100);
    const std::vector<float> out = Pull(300);
    EXPECT_EQ(out.back(), 1.0f);
    EXPECT_GT(e->GetPlaybackPos(), pos);
}

TEST_F(Engines, PauseAndDtmfItemsHaveTheirLengthsAndTones)
{
    struct Case {
        const char* entry;
        int length;
    } cases[] = {{"pause #2", 2000}, {"pause 3", 180000}, {"dtmf=123", 680}, {"dtmf=", 200}, {"dtmf=1x2", 680}};
    for (const Case& c : cases) {
        auto e = manager->NewSimpleStream(QString::fromLatin1(c.entry), 0, nullptr);
        EXPECT_EQ(e->GetPlaybackLen(), c.length) << c.entry;
        EXPECT_EQ(e->GetTimeMark(tmCueOut), c.length) << c.entry;
    }

    // "dtmf=1x2": the rows and columns of 1 and 2 by Goertzel on the output
    // of each digit's tone, x silent, then silence.
    auto e = manager->NewSimpleStream(QStringLiteral("dtmf=1x2"), 0, nullptr);
    Watch(e.get(), "d");
    e->Play();
    const std::vector<float> out = Pull(800);
    auto tone = [&](int slot, double freq) {
        const size_t from = static_cast<size_t>((slot * 160 + 30) * kRate / 1000);
        return Goertzel(out.data() + from, static_cast<size_t>(60 * kRate / 1000), freq, kRate);
    };
    const double full = 12000.0 / 32768;
    EXPECT_NEAR(tone(0, 697), full, 0.02);
    EXPECT_NEAR(tone(0, 1209), full, 0.02);
    EXPECT_LT(tone(0, 1336), 0.03);
    EXPECT_LT(tone(1, 697), 0.005) << "x is a silent digit";
    EXPECT_NEAR(tone(2, 697), full, 0.02);
    EXPECT_NEAR(tone(2, 1336), full, 0.02);
    EXPECT_LT(tone(2, 1209), 0.03);
    EXPECT_LT(tone(3, 697), 0.005) << "the closing silent slot";
    // The stream ends after (3 + 1) x 160 ms and ends the item.
    EXPECT_AT("d:end", 640.0);
}

TEST_F(Engines, SilentDtmfSlotsHoldNoOffset)
{
    // A slot without tones follows a digit whose oscillators stopped at
    // some phase: the whole slot (ramps and hold included) stays at zero,
    // measured as its mean and its peak.
    struct Case {
        const char* entry;
        std::vector<int> silentSlots;
    } cases[] = {{"dtmf=1x2", {1, 3}}, {"dtmf=123", {3}}, {"dtmf=abcd*#0", {7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        auto e = manager->NewSimpleStream(QString::fromLatin1(c.entry), 0, nullptr);
        e->Play();
        const std::vector<float> out = Pull((c.silentSlots.back() + 1) * 160 + 20);
        for (int slot : c.silentSlots) {
            const size_t from = static_cast<size_t>(slot * 160 * kRate / 1000);
            const size_t n = static_cast<size_t>(160 * kRate / 1000);
            double sum = 0;
            float peak = 0;
            for (size_t i = from; i < from + n; ++i) {
                sum += out[i];
                peak = std::max(peak, std::fabs(out[i]));
            }
            EXPECT_NEAR(sum / static_cast<double>(n), 0.0, 1e-5) << "slot " << slot;
            EXPECT_LT(peak, 1e-3f) << "slot " << slot;
        }
        // The tones themselves are untouched.
        EXPECT_NEAR(Goertzel(out.data() + kRate * 30 / 1000, kRate * 60 / 1000, 697, kRate), 12000.0 / 32768, 0.02);
        e->Stop();
        DrainEngineMessages();
    }
}

TEST_F(Engines, PreampReachesSixteenBitStreamsAsFloat)
{
    auto e = manager->NewSimpleStream(QStringLiteral("dtmf=5"), 0, nullptr);
    e->Preamp().SetByIndex(piGain, -6.0206);  // half
    e->Play();
    const std::vector<float> out = Pull(160);
    const double a = Goertzel(out.data() + kRate * 30 / 1000, kRate * 60 / 1000, 770, kRate);
    EXPECT_NEAR(a, 12000.0 / 32768 / 2, 0.01);
}

TEST_F(Engines, SmoothSeekCrossfadesTheOldPlaceIntoTheNew)
{
    player.Settings.SmoothSeek = true;
    // 0.2 in the first half, 0.8 in the second.
    std::vector<float> v = Level(kRate, 2, 5000, 0.2f);
    const std::vector<float> loud = Level(kRate, 2, 5000, 0.8f);
    v.insert(v.end(), loud.begin(), loud.end());
    TPlaybackEngine* e = manager->NewStream(File("s.wav", v), false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->Play();
    Pull(300);
    e->SetPlaybackPos(6000);
    const std::vector<float> out = Pull(800);
    // The tail of the old place fades out while the stream fades in at the
    // target: over 500 ms the level moves in a straight line from the old
    // place's to the new one's, where a plain seek would jump.
    EXPECT_NEAR(out[0], 0.2f, 0.01f);
    EXPECT_NEAR(out[kRate / 4], 0.5f, 0.02f);
    EXPECT_NEAR(out[kRate / 2 + 441], 0.8f, 1e-4);
    EXPECT_NEAR(e->GetPlaybackPos(), 6800, 20);
}

TEST_F(Engines, SmoothSeekTailHasTheStreamsOwnFormat)
{
    player.Settings.SmoothSeek = true;
    auto finite = [](const std::vector<float>& out) {
        return std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.0f; });
    };

    // A 16-bit item: the tail carries its samples as 16-bit, not read as floats.
    auto dtmf = manager->NewSimpleStream(QStringLiteral("dtmf=1111111111"), 0, nullptr);
    dtmf->Play();
    EXPECT_TRUE(finite(Pull(300)));
    dtmf->SetPlaybackPos(1000);
    const std::vector<float> afterDtmf = Pull(600);
    EXPECT_TRUE(finite(afterDtmf));
    EXPECT_GT(Goertzel(afterDtmf.data(), kRate / 10, 697, kRate), 0.05) << "the old place fades out as a tone";
    dtmf->Stop();
    DrainEngineMessages();

    // A mono file in its own mixer (here for a start delay): the tail stays
    // mono, so the old place keeps its pitch and its 500 ms. A 1 kHz tone
    // for 5 s, then silence; the seek goes into the silence.
    std::vector<float> mono(static_cast<size_t>(kRate) * 10, 0.0f);
    for (size_t i = 0; i < static_cast<size_t>(kRate) * 5; ++i)
        mono[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    TPlaybackEngine* e = manager->NewStream(File("mono.wav", mono, 1), false, 0);
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    e->StartDelay = 100;
    e->Play();
    Pull(400);
    e->SetPlaybackPos(7000);
    const std::vector<float> out = Pull(600);
    const size_t window = kRate / 10;
    const double early = Goertzel(out.data(), window, 1000, kRate);
    EXPECT_GT(early, 0.3) << "the tail plays the old place at its pitch";
    EXPECT_LT(Goertzel(out.data(), window, 2000, kRate), 0.02);
    // Fading out linearly over 500 ms: still there after 300 ms, gone after 500.
    EXPECT_NEAR(Goertzel(out.data() + kRate * 3 / 10, window, 1000, kRate), early * 0.5, 0.1);
    EXPECT_LT(Goertzel(out.data() + kRate * 51 / 100, window / 2, 1000, kRate), 0.01);
}

TEST_F(Engines, CustomSeekMovesTheReportedPositionAndTheSyncsWithIt)
{
    auto e = manager->NewSimpleStream(QStringLiteral("pause #10"), 0, nullptr);
    Watch(e.get(), "p");
    e->Play();
    Pull(200);
    e->SetPlaybackPos(9500);
    EXPECT_NEAR(e->GetPlaybackPos(), 9500, 1);
    Pull(600);
    EXPECT_AT("p:end", 700.0);
}

TEST_F(Engines, DurationLimitCountsAcrossEnginesAndRestartsAfterTheEvent)
{
    const QString fn = File("d.wav", Level(kRate, 2, 3000, 0.1f));
    TPlaybackEngine* a = manager->NewStream(fn, false, 0);
    TPlaybackEngine* b = manager->NewStream(fn, false, 0);
    for (auto [e, tag] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        Watch(e, tag);
        e->SetDurationLimit(901, 1);
        e->Play();
    }
    Pull(2500);
    // Both count together: the first passes 1 s after 0.5 s of output, then
    // the survivor counts alone from 0 and passes 1 s a second later.
    ASSERT_EQ(Count("a:limit") + Count("b:limit"), 2);
    EXPECT_EQ(Count("a:limit"), 1);
    EXPECT_EQ(Count("b:limit"), 1);
    const double first = std::min(AtMs("a:limit"), AtMs("b:limit"));
    const double second = std::max(AtMs("a:limit"), AtMs("b:limit"));
    EXPECT_NEAR(first, 500, 30);
    EXPECT_NEAR(second, 1500, 60);
    RemoveDurationPlayed(901);
}

TEST_F(Engines, SixteenBitItemsCountTheirTimeOnceInLimitsAndGainDelays)
{
    // The pause and DTMF streams are 16-bit; their DSPs see float blocks.
    auto pause = manager->NewSimpleStream(QStringLiteral("pause #10"), 0, nullptr);
    Watch(pause.get(), "p");
    pause->SetDurationLimit(902, 2);
    pause->Play();
    Pull(2500);
    EXPECT_AT("p:limit", 2000.0);
    pause->Stop();
    RemoveDurationPlayed(902);

    // The automatic gain waits its whole delay (0.5 s) below the target
    // before its first raise.
    auto dtmf = manager->NewSimpleStream(QStringLiteral("dtmf=123456"), 0, nullptr);
    dtmf->AutoAmp().Preset = FX_AUTOAMPPRESET{1.0f, 0.0f, 0.01f, 0.5f};
    dtmf->AutoAmp().Update();
    dtmf->Play();
    dtmf->AutoAmp().Add();
    ASSERT_TRUE(dtmf->AutoAmp().IsAutoAmp());
    Pull(450);
    EXPECT_EQ(dtmf->AutoAmp().StateData().multiplier, 1.0f) << "raised before its delay";
    Pull(100);
    EXPECT_GT(dtmf->AutoAmp().StateData().multiplier, 1.0f);
    dtmf->Stop();
}

TEST_F(Engines, MessagesForAFreedEngineAreDropped)
{
    const QString fn = File("m.wav", Level(kRate, 2, 1000, 0.5f));
    int calls = 0;
    {
        auto e = manager->NewSimpleStream(fn, 0, nullptr);
        e->SetTimeMark(tmMix, 800);  // mix at 200
        e->OnMixEvent = [&](TPlaybackEngine*) { ++calls; };
        e->Play();
        // Pull past the mix point without running main-thread calls: the
        // message waits in the queue while the engine goes.
        std::vector<float> block(kRate / 2 * 2);
        audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
    }
    DrainEngineMessages();
    EXPECT_EQ(calls, 0);
}

TEST_F(Engines, MissingFileEndsTheEngineWithTheErrorCode)
{
    TPlaybackEngine* e = manager->NewStream(dir.filePath("none.wav"), false, 0);
    EXPECT_EQ(e->PlaybackState(), psEnd);
    EXPECT_EQ(e->ErrorCode(), static_cast<uint32_t>(audio::AUDIO_ERROR_FILEOPEN));
}

TEST_F(Engines, TimeMarksOfTheBaseEngine)
{
    auto e = manager->NewSimpleStream(QStringLiteral("pause 3"), 0, nullptr);
    e->SetTimeMark(tmLen, 200000);
    e->SetTimeMark(tmCueOut, 195000);
    EXPECT_EQ(e->GetTimeMark(tmEndSilence), 5000);
    EXPECT_THROW(e->SetTimeMark(tmEndSilence, 1), std::logic_error);
    e->SetTimeMark(tmMix, 8000);
    EXPECT_EQ(e->GetPlaybackMixPos(), 172000);
    EXPECT_EQ(e->GetPlaybackEndPos(), 195000);
    EXPECT_NO_THROW(e->SetItem(nullptr)) << "a simple stream takes a new item";
    TPlaybackEngine* regular = manager->NewStream(QStringLiteral("pause 3"), false, 0);
    EXPECT_THROW(regular->SetItem(nullptr), std::logic_error);
}

TEST_F(Engines, StreamManagerPicksEngineClassesAndTidiesUp)
{
    struct Case {
        const char* fn;
        const char* cls;
    } cases[] = {{"/music/a.mp3", "TPlaybackEngineFile"},
                 {"pause #30", "TPlaybackEnginePause"},
                 {"dtmf=12", "TPlaybackEngineDTMF"},
                 {"http://radio.example/live", "TPlaybackEngineURL"}};
    for (const Case& c : cases)
        EXPECT_STREQ(manager->GetStreamType(QString::fromLatin1(c.fn)).Name, c.cls) << c.fn;
    manager->OnGetStreamType = [](const QString&, const TPlaybackEngineClass*& t) { t = &DTMFEngineClass(); };
    EXPECT_STREQ(manager->GetStreamType(QStringLiteral("pause #30")).Name, "TPlaybackEngineDTMF");
    manager->OnGetStreamType = nullptr;

    // 12 finished engines and one playing: only the playing one stays.
    TPlaybackEngine* playing = manager->NewStream(QStringLiteral("pause #60"), false, 0);
    playing->Play();
    for (int i = 0; i < 12; ++i)
        manager->NewStream(QStringLiteral("pause #60"), false, 0)->Stop();
    ASSERT_EQ(manager->Count(), 13);
    manager->CleanupStreams();
    EXPECT_EQ(manager->Count(), 13) << "the tidy-up runs later, never inside the call";
    QCoreApplication::processEvents();
    ASSERT_EQ(manager->Count(), 1);
    EXPECT_EQ(manager->MainStream(), playing);
    EXPECT_TRUE(manager->IsMusic());

    // 12 playing: the two oldest go.
    for (int i = 0; i < 11; ++i)
        manager->NewStream(QStringLiteral("pause #60"), false, 0)->Play();
    manager->CleanupStreams();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->Count(), TStreamManager::kMaxEngines);
    for (const auto& e : manager->List())
        EXPECT_NE(e.get(), playing);
}

TEST_F(Engines, VoiceTrackLevelsFollowWhatPlays)
{
    player.Settings.MusicAttForVT = -8;
    manager->UpdateVTLevels();
    // Nothing plays: the VT level slides back to 0.
    EXPECT_FALSE(player.VolSliderVT().Active()) << "from 0 to 0 is no slide";
    TPlaybackEngine* music = manager->NewStream(QStringLiteral("pause #60"), false, 0);
    music->Play();
    manager->UpdateVTLevels();
    EXPECT_FALSE(player.VolSliderVT().Active()) << "music alone: no voice track";

    // A voice track over the music: the music slides down, and the voice
    // track's own bed is muted while music plays.
    TPlaybackEngine* vt = manager->NewStream(QStringLiteral("pause #60"), false, 0);
    vt->SetIsVoicetrack(true);
    vt->Play();
    manager->UpdateVTLevels();
    EXPECT_TRUE(player.VolSliderVT().Active()) << "the music slides to the voice-track level";
    EXPECT_TRUE(vt->Bed().IsMuted);

    // The music ends: the voice track's bed comes back.
    music->Stop();
    manager->UpdateVTLevels();
    EXPECT_FALSE(vt->Bed().IsMuted);
    EXPECT_TRUE(player.VolSliderVT().Active());

    // The voice track ends too: the level goes back (from 0 to 0 here).
    vt->Stop();
    manager->UpdateVTLevels();
    EXPECT_FALSE(player.VolSliderVT().Active());
}

// ---- voice-over ----------------------------------------------------------------------------

// A simple stream of the music whose item carries a voice-over at voiceIns
// ("path|position|probability|level[|expiration|expires]").
std::unique_ptr<TPlaybackEngine> WithVoiceOver(TStreamManager& manager, const QString& music, int voiceIns,
                                               const QString& params)
{
    auto e = manager.NewSimpleStream(music, 0, nullptr);
    auto item = std::make_unique<TPlaylistItem>();
    item->T.VoiceIns = voiceIns;
    item->T.VoiceInsParams = params;
    e->SetItem(std::move(item));
    return e;
}

// The expiry field of a voice-over: days since 30 Dec 1899 at noon.
QString ExpiresOn(const QDate& day)
{
    return QString::number(QDate(1899, 12, 30).daysTo(day)) + QStringLiteral(".5");
}

class VoiceOver : public Engines {
protected:
    void SetUp() override
    {
        Engines::SetUp();
        player.Settings.MusicAttForVT = -6;
        music = File("music.wav", Level(kRate, 2, 3000, 0.5f));
        // 0.4 played 6 dB down: 0.2 in the output.
        voice = File("voice.wav", Level(kRate, 2, 500, 0.4f));
    }
    void TearDown() override
    {
        VoiceoverEnabled = true;
        Engines::TearDown();
    }
    QString Params(int position, int probability, const QString& expiry = QString()) const
    {
        return QStringLiteral("%1|%2|%3|-6.0206%4").arg(voice).arg(position).arg(probability).arg(expiry);
    }

    const float ducked = 0.5f * static_cast<float>(std::pow(10.0, -6.0 / 20));
    QString music;
    QString voice;
};

TEST_F(VoiceOver, TheItemDucksWhileTheVoicePlaysAndComesBackAfter)
{
    player.Settings.MusicAttForVTFade = 100;    // down over 100 ms when the voice starts
    player.Settings.MusicAttForVTFadeIn = 200;  // up over the voice's last 200 ms
    const QString tomorrow = QStringLiteral("|1|") + ExpiresOn(player.GetCurrentTime().date().addDays(1));
    // Each places the 500 ms voice at 1000..1500 ms of the item.
    struct Case {
        const char* name;
        int voiceIns;
        QString params;
    } cases[] = {{"starts at its mark", 1000, Params(0, 100)},
                 {"ends at its mark", 1500, Params(1, 100)},
                 {"not yet expired", 1000, Params(0, 100, tomorrow)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = WithVoiceOver(*manager, music, c.voiceIns, c.params);
        e->Play();
        EXPECT_EQ(e->VOPos(), 1000);
        EXPECT_EQ(e->VOLen(), 500);
        const std::vector<float> out = Pull(1700);
        auto at = [&out](int ms) { return out[static_cast<size_t>(ms) * kRate / 1000]; };
        EXPECT_FLOAT_EQ(at(900), 0.5f) << "before the voice";
        EXPECT_NEAR(at(1250), ducked + 0.2f, 1e-3) << "the voice over the ducked music";
        // The music rises during the voice's last 200 ms.
        EXPECT_GT(at(1400), ducked + 0.2f + 0.01f);
        EXPECT_LT(at(1400), 0.7f - 0.01f);
        EXPECT_FLOAT_EQ(at(1600), 0.5f) << "the music back up, the voice gone";
        e->Stop();
        DrainEngineMessages();
    }
}

TEST_F(VoiceOver, AVoiceBeforeTheCueInPlaysFirstAndTheMusicEntersDucked)
{
    player.Settings.MusicAttForVTFadeIn = 0;
    // Ends at 300 ms, so it starts 200 ms before the item's first moment.
    auto e = WithVoiceOver(*manager, music, 300, Params(1, 100));
    e->Play();
    EXPECT_EQ(e->VOPos(), -200);
    const std::vector<float> out = Pull(800);
    EXPECT_NEAR(out[kRate / 10], 0.2f, 1e-3) << "the voice alone";
    EXPECT_NEAR(out[kRate * 35 / 100], ducked + 0.2f, 1e-3) << "the music entered ducked";
    EXPECT_FLOAT_EQ(out[kRate * 7 / 10], 0.5f) << "the music back up after the voice";
    // The music entered 200 ms late: its position lags the output by that.
    EXPECT_NEAR(e->GetPlaybackPos(), 600, 20);
}

TEST_F(VoiceOver, NothingIsMixedInUnlessEveryConditionHolds)
{
    const QString yesterday = QStringLiteral("|1|") + ExpiresOn(player.GetCurrentTime().date().addDays(-1));
    struct Case {
        const char* name;
        QString params;
        int cueIn;
        bool enabled;
    } cases[] = {{"probability 0", Params(0, 0), 0, true},
                 {"expired", Params(0, 100, yesterday), 0, true},
                 {"file missing", QStringLiteral("%1|0|100").arg(dir.filePath("none.wav")), 0, true},
                 {"cue-in after its end", Params(0, 100), 1600, true},
                 {"parameters too short", QStringLiteral("%1|0").arg(voice), 0, true},
                 {"voice-overs switched off", Params(0, 100), 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceoverEnabled = c.enabled;
        auto e = WithVoiceOver(*manager, music, 1000, c.params);
        e->SetTimeMark(tmCueIn, c.cueIn);
        e->Play();
        EXPECT_EQ(e->VOLen(), 0);
        const std::vector<float> out = Pull(1200);
        const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
        EXPECT_FLOAT_EQ(*lo, 0.5f) << "the music never ducks";
        EXPECT_FLOAT_EQ(*hi, 0.5f) << "no voice in the mix";
        e->Stop();
        DrainEngineMessages();
    }
}

// ---- watchdog ------------------------------------------------------------------------------

// An engine on a feed that runs dry after 300 ms without ending (a stalled
// decoder or network feed): it reports 1000 ms, so neither its end nor its
// cue-out sync ever fires.
class TDryFeedEngine : public TPlaybackEngineBass {
public:
    TDryFeedEngine(audio::Handle mixer, TEnginePlayer* player) : TPlaybackEngineBass(QStringLiteral("feed"), mixer)
    {
        FPlayback = player;
        InitPlayback();
        SetTimeMark(tmCueOut, FLength);
    }

protected:
    void CreateStream() override
    {
        FStream = audio::StreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        const std::vector<float> feed = Level(kRate, 2, 300, 0.5f);
        audio::StreamPutData(FStream, feed.data(), static_cast<uint32_t>(feed.size() * 4));
        FLength = 1000;
    }
};

TEST_F(Engines, WatchdogIsOffAndWhenOnEndsAnItemWhoseStreamRanDry)
{
    EXPECT_FALSE(EngineWatchdogEnabled) << "the program runs without it";
    {
        // Without the watchdog a dry feed keeps its item playing.
        TDryFeedEngine e(mixer, &player);
        Watch(&e, "off");
        e.Play();
        Pull(600);
        EXPECT_EQ(audio::ChannelIsActive(e.SourceStream()), audio::ACTIVE_STALLED);
        EXPECT_EQ(e.PlaybackState(), psPlay);
        EXPECT_EQ(Count("off:end"), 0);
    }

    EngineWatchdogEnabled = true;
    struct Restore {
        ~Restore() { EngineWatchdogEnabled = false; }
    } restore;
    TDryFeedEngine e(mixer, &player);
    Watch(&e, "on");
    e.Play();
    Pull(600);
    // The watchdog's own timer catches the stall; wait for its end event.
    const QDeadlineTimer limit(5000);
    while (Count("on:end") == 0 && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(Count("on:end"), 1);
    EXPECT_EQ(Count("on:mix"), 1) << "the end brings the mix event first";
    EXPECT_EQ(e.PlaybackState(), psEnd);
    e.WatchdogTimer();
    EXPECT_EQ(Count("on:end"), 1) << "a tick after the end changes nothing";
}

TEST_F(Engines, WatchdogTickEndsOnlyAPlayingStreamThatStopped)
{
    // One tick by hand after pulling ms of output.
    struct Case {
        const char* name;
        int pullMs;
        bool pause;
        bool ends;
    } cases[] = {{"feed still running", 100, false, false},
                 {"feed dry", 500, false, true},
                 {"paused on a dry feed", 500, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        TDryFeedEngine e(mixer, &player);
        Watch(&e, "w");
        e.Play();
        Pull(c.pullMs);
        if (c.pause)
            e.Pause(0);
        e.WatchdogTimer();
        EXPECT_EQ(Count("w:end"), c.ends ? 1 : 0);
        EXPECT_EQ(e.PlaybackState(), c.ends ? psEnd : (c.pause ? psPause : psPlay));
    }

    // A file that reached its end while its end sync's message still waits:
    // the tick ends it, and the late message finds the end already done.
    const QString fn = File("w.wav", Level(kRate, 2, 300, 0.5f));
    TPlaybackEngine* f = manager->NewStream(fn, false, 0);
    f->SetTimeMark(tmCueOut, 10000);
    Watch(f, "f");
    f->Play();
    std::vector<float> block(kRate / 2 * 2);
    audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
    static_cast<TPlaybackEngineBass*>(f)->WatchdogTimer();
    EXPECT_EQ(Count("f:end"), 1);
    DrainEngineMessages();
    EXPECT_EQ(Count("f:end"), 1);
}

} // namespace
