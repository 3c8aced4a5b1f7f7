// The out-of-process loader against a scripted helper, with a test clock for
// the restart throttle.
#include "tags/library/external_tag_lib.h"

#include "platform/taglib/bstr.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace kelvoro;

namespace {

QString FakeHelper() { return test::BuildDir() + QStringLiteral("/tests/tags/library/fake_tag_helper"); }

// The record a read fills, with markers in every variable so that a failed
// read can be seen to leave them alone.
struct ReadTarget {
    // These slots must not be read as strings until a read has filled them, because the
    // constructor puts the marker 0x1 in each.
    taglib::BSTR s[taglib::tsStringCount];
    uint64_t year = 111;
    uint64_t track = 222;
    taglib::TTaggerData data{};

    explicit ReadTarget(bool picture)
    {
        for (taglib::BSTR& v : s)
            v = reinterpret_cast<taglib::BSTR>(0x1);
        data.need_picture = picture ? -1 : 0;
        // From here on data points into this object, so a target must stay where it is while its
        // data is in use.
        taglib::PointAtStrings(data, s, &year, &track);
    }
    ~ReadTarget()
    {
        for (taglib::BSTR v : s) {
            // A slot that still holds the marker was never allocated and must not reach
            // SysFreeString.
            if (v != reinterpret_cast<taglib::BSTR>(0x1))
                taglib::SysFreeString(v);
        }
    }
    bool Untouched() const
    {
        for (taglib::BSTR v : s) {
            if (v != reinterpret_cast<taglib::BSTR>(0x1))
                return false;
        }
        return year == 111 && track == 222;
    }
    // The length comes from the string's own prefix. Call this only after a read that succeeded,
    // since the marker is no address that can be looked at.
    std::u16string Title() const { return std::u16string(s[taglib::tsTitle], taglib::SysStringLen(s[taglib::tsTitle])); }
};

// Waits long enough for a loaded machine where the test is not about them.
THelperTimings Patient()
{
    THelperTimings t;
    t.pingMs = t.sendMs = t.acceptMs = t.replyMs = 5000;
    t.startMs = 10000;
    return t;
}

class ExternalTagLibTest : public ::testing::Test {
protected:
    // Call it once in a test: a second call would overwrite old, and the loader that TearDown has
    // to put back would be gone.
    void Use(THelperTimings timings = Patient(), const char* mode = nullptr)
    {
        modeEnv = std::make_unique<test::ScopedEnv>("KELVORO_FAKE_HELPER_MODE",
                                                    mode ? std::optional<std::string>(mode) : std::nullopt);
        auto external = std::make_unique<TTagLibExternal>(FakeHelper(), clock, timings);
        // Ownership goes to ReplaceTagLoader in the next step; this plain pointer is good only
        // until the loader is replaced again.
        loader = external.get();
        old = ReplaceTagLoader(std::move(external));
    }
    void TearDown() override { ReplaceTagLoader(std::move(old)); }

    int Read(const char16_t* name, ReadTarget& target) { return loader->ReadTag(name, &target.data); }
    int Read(const char16_t* name)
    {
        ReadTarget target(false);
        return Read(name, target);
    }
    QStringList LogLines() const
    {
        return QString::fromUtf8(test::ReadFileBytes(logFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int Starts() const { return int(LogLines().count(QStringLiteral("start"))); }

    // The order of these members matters: the log path is made from dir, and the environment
    // variable from the log path.
    QTemporaryDir dir;
    QString logFile = dir.filePath(QStringLiteral("helper.log"));
    test::ScopedEnv logEnv{"KELVORO_FAKE_HELPER_LOG", logFile.toStdString()};
    std::unique_ptr<test::ScopedEnv> modeEnv;
    TTestClock clock;
    TTagLibExternal* loader = nullptr;
    std::unique_ptr<TTagLibLoaderBase> old;
};

TEST_F(ExternalTagLibTest, TheFirstRequestStartsTheHelperAndLaterOnesReuseIt)
{
    Use();
    ReadTarget target(true);
    ASSERT_EQ(Read(u"/music/a.mp3", target), 0);
    EXPECT_EQ(target.Title(), u"/music/a.mp3");
    EXPECT_EQ(target.year, 2001u);
    EXPECT_EQ(target.track, 0u); // "-3" is no track number
    EXPECT_EQ(taglib::SysStringByteLen(target.s[taglib::tsPicture]), 4u);
    EXPECT_EQ(Read(u"/music/b.mp3"), 0);
    EXPECT_EQ(Starts(), 1);
    // The helper logs the request code, which is 9 for a read that wants the picture and 1 for one
    // that does not.
    EXPECT_EQ(LogLines().filter(QStringLiteral("request 9 /music/a.mp3")).size(), 1);
    EXPECT_EQ(LogLines().filter(QStringLiteral("request 1 /music/b.mp3")).size(), 1);
}

TEST_F(ExternalTagLibTest, RepliesWithTheWrongShapeAreRefusedAndChangeNothing)
{
    Use();
    // Sixteen records are the right count, so 15 and 17 try one too few and one too many. None of
    // the four replies may cost the helper its connection, which the single start at the end
    // confirms.
    for (const char16_t* name : {u"records:15", u"records:17", u"negative", u"refuse"}) {
        ReadTarget target(false);
        EXPECT_EQ(Read(name, target), -1);
        EXPECT_TRUE(target.Untouched());
    }
    // The pieces are 20 bytes long and the frame header takes 12, so the first piece carries the
    // header and 8 bytes of the records. The loader has to go on collecting until the whole frame
    // is there.
    ReadTarget split(false);
    EXPECT_EQ(Read(u"split", split), 0);
    EXPECT_EQ(split.Title(), u"split");
    EXPECT_EQ(Starts(), 1);
}

TEST_F(ExternalTagLibTest, WritesNeedOneRecordBackAndPicturesAreNotSent)
{
    Use();
    taglib::BSTR title = taglib::SysAllocString(u"T");
    uint64_t year = 2020, track = 1;
    taglib::TTaggerData data{};
    data.title = &title;
    data.year = &year;
    data.tracknumber = &track;
    EXPECT_EQ(loader->WriteTag(u"/music/a.mp3", &data), 0);
    // The caller still owns the strings it passed to WriteTag and frees them itself.
    taglib::SysFreeString(title);
    EXPECT_EQ(loader->WriteArtwork(u"/music/a.mp3", nullptr), -1);
    int32_t length = 0, bitrate = 0, rate = 0, channels = 0;
    EXPECT_EQ(loader->ReadAudioProperties(u"/music/a.mp3", &length, &bitrate, &rate, &channels), 0);
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(LogLines().filter(QStringLiteral("request")).size(), 2); // the write and the properties
}

// A reply that comes after its request gave up is dropped, not taken as the
// next request's.
TEST_F(ExternalTagLibTest, ALateReplyIsNeverTakenForTheNextRequest)
{
    THelperTimings timings = Patient();
    // This wait must stay below the helper's 800 ms, or the first read would succeed. The ping
    // wait stays long, because the helper is still asleep when the next request comes.
    timings.replyMs = THelperTimings().replyMs; // the helper answers "late" after 800 ms
    Use(timings);
    EXPECT_EQ(Read(u"late"), -1);
    ReadTarget next(false);
    ASSERT_EQ(Read(u"next", next), 0);
    EXPECT_EQ(next.Title(), u"next");
    EXPECT_EQ(Starts(), 1);
}

TEST_F(ExternalTagLibTest, AHelperThatDiesMidReplyIsStartedAgainAfterTheThrottle)
{
    Use();
    EXPECT_EQ(Read(u"die"), -1);
    // The two steps add up to 1000 + 4001 = 5001 ms since the first start, just past the throttle;
    // after the first step alone the read must fail.
    clock.Advance(1000);
    EXPECT_EQ(Read(u"again"), -1); // within 5 s of the last start: not started again
    EXPECT_EQ(Starts(), 1);
    clock.Advance(4001);
    EXPECT_EQ(Read(u"again"), 0);
    EXPECT_EQ(Starts(), 2);
}

TEST_F(ExternalTagLibTest, AHelperThatNeverAnnouncesIsRestartedAtMostEveryFiveSeconds)
{
    THelperTimings quick;
    quick.startMs = 200; // the start fails after this
    quick.pingMs = 100;
    Use(quick, "silent");
    // A silent helper never answers, so its process id tells the starts apart.
    EXPECT_EQ(Read(u"a"), -1);
    // The process id is kept although the start failed, and it must not change while the throttle
    // holds.
    const pid_t first = loader->HelperPid();
    EXPECT_GT(first, 0);
    clock.Advance(1000);
    EXPECT_EQ(Read(u"a"), -1);
    EXPECT_EQ(loader->HelperPid(), first);
    clock.Advance(4001);
    EXPECT_EQ(Read(u"a"), -1);
    EXPECT_NE(loader->HelperPid(), first);
    EXPECT_GT(loader->HelperPid(), 0);
    // The new process writes its log line in its own time, so the count is waited for and not read
    // at once.
    EXPECT_TRUE(test::WaitUntil([this] { return Starts() == 2; }));
}

TEST_F(ExternalTagLibTest, AWrongPingAnswerCountsAsNotAnswering)
{
    Use(Patient(), "pong2");
    EXPECT_EQ(Read(u"a"), 0); // freshly started: no ping
    const pid_t first = loader->HelperPid();
    // The second request is the first to ping, and the answer 2 instead of 1 makes it fail.
    EXPECT_EQ(Read(u"b"), -1);
    clock.Advance(5001);
    EXPECT_EQ(Read(u"c"), 0);
    EXPECT_EQ(Starts(), 2);
    EXPECT_NE(loader->HelperPid(), first);
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for would still be found, so this also shows that it was reaped.
    EXPECT_NE(::kill(first, 0), 0) << "the old helper was not ended";
}

TEST_F(ExternalTagLibTest, TheHelperEndsWithItsLoaderAndRefusesAnythingButItsSocket)
{
    Use();
    ASSERT_EQ(Read(u"a"), 0);
    const pid_t helper = loader->HelperPid();
    ASSERT_GT(helper, 0);
    // The returned loader is dropped at the end of this statement, which destroys it and must end
    // the helper before the check below.
    ReplaceTagLoader(std::move(old));
    EXPECT_NE(::kill(helper, 0), 0);

    // The real helper started by hand on a descriptor that is no socket.
    QProcess stranger;
    // Descriptor 0 of the new process is the pipe QProcess gives it as standard input, hence no
    // socket.
    stranger.start(test::ProgramDir() + QStringLiteral("/pelomar_helper"), {QStringLiteral("--info"), QStringLiteral("0")});
    stranger.closeWriteChannel();
    ASSERT_TRUE(stranger.waitForFinished(10000));
    EXPECT_EQ(stranger.exitCode(), 2);
    EXPECT_TRUE(stranger.readAllStandardError().contains("not the owner's socket"));
}

} // namespace
