// Values of tags and entries: replay gain, voice-over parameters, seconds,
// and the name inside a container entry.
#include "playout/util/value_parsing.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kelvoro;

namespace {

TEST(ValueParsing, ReplayGainText)
{
    // Results are limited to -100..100, so -150 gives -100 and 250 gives 100. The unit is
    // optional, its case does not matter and outer blanks are dropped; text that is no finite
    // number, a decimal comma included, gives 0.
    const std::pair<const char*, double> cases[] = {
        {"+3.5 dB", 3.5}, {"-4.20 DB", -4.2}, {"-150 dB", -100}, {"250", 100}, {"abc", 0},
        {"", 0},          {"nan", 0},         {"inf dB", 0},     {"1,5", 0},   {"  -0.5db\t", -0.5},
    };
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(ParseReplayGainDb(QString::fromUtf8(text)), value) << text;
}

TEST(ValueParsing, ReplayGainByMode)
{
    TPlaylistEntry e;
    e.ReplayGain_A = QStringLiteral("-4.2 dB");
    double gain = 99;
    // The third argument is added to the gain found: -4.2 + 2 = -2.2, compared with a tolerance
    // because the sum is inexact in binary.
    EXPECT_TRUE(GetReplayGain(e, 1, 2, 0, gain));  // no track gain: the album gain
    EXPECT_NEAR(gain, -2.2, 1e-9);

    e.ReplayGain_T = QStringLiteral("-1 dB");
    EXPECT_TRUE(GetReplayGain(e, 1, 0, 0, gain));
    EXPECT_DOUBLE_EQ(gain, -1);
    EXPECT_TRUE(GetReplayGain(e, 2, 0, 0, gain));
    EXPECT_DOUBLE_EQ(gain, -4.2);

    // A false result still sets gain, to the fourth argument and not the third: -3 here, 2 for the
    // entry without gains.
    EXPECT_FALSE(GetReplayGain(e, 0, 6, -3, gain));  // no replay gain wanted
    EXPECT_DOUBLE_EQ(gain, -3);
    EXPECT_FALSE(GetReplayGain(TPlaylistEntry(), 1, 6, 2, gain));
    EXPECT_DOUBLE_EQ(gain, 2);
}

TEST(ValueParsing, VoiceOverParameters)
{
    const TTestClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
    TVIParams p;
    p.Path = QStringLiteral("untouched");
    EXPECT_FALSE(ParseVoiceInsParams(QStringLiteral("/vo|5000"), p, clock));
    EXPECT_EQ(p.Path, QStringLiteral("untouched"));

    ASSERT_TRUE(ParseVoiceInsParams(QStringLiteral("/vo|5000|50"), p, clock));
    EXPECT_EQ(p.Path, QStringLiteral("/vo"));
    EXPECT_EQ(p.Position, 5000);
    EXPECT_EQ(p.Probability, 50);
    EXPECT_EQ(p.Level, 0);
    EXPECT_FALSE(p.Expiration);
    EXPECT_EQ(p.Expires, clock.Now());

    // p still holds 50 from the parse before, so 100 shows that an unreadable probability gets its
    // default. The expiry is a day count whose fraction is the time of day: .5 is noon.
    ASSERT_TRUE(ParseVoiceInsParams(QStringLiteral("/vo|x|y|-3.5|1|46082.5"), p, clock));
    EXPECT_EQ(p.Position, 0);
    EXPECT_EQ(p.Probability, 100);
    EXPECT_EQ(p.Level, -3.5);
    EXPECT_TRUE(p.Expiration);
    EXPECT_EQ(p.Expires, QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
}

TEST(ValueParsing, SecondsToMsRoundsToTheNearest)
{
    EXPECT_EQ(SecondsToMs(1.5f), 1500);
    EXPECT_EQ(SecondsToMs(0.0025f), 2);   // the float is a little below 2.5 ms
    EXPECT_EQ(SecondsToMs(0.0015f), 2);   // and this one a little above 1.5 ms
    EXPECT_EQ(SecondsToMs(-2.0f), -2000);
    // 1e15 ms does not fit an int, so the result stops at INT_MAX.
    EXPECT_EQ(SecondsToMs(1e12f), INT_MAX);
}

TEST(ValueParsing, ContainerNames)
{
    // A doubled percent sign stands for one, so in 100%%25 the 25 stays plain text. The escapes
    // are UTF-8 bytes: %C3%A9 is one character.
    const std::pair<const char*, const char*> cases[] = {
        {"container=<x>My%20Box|opts", "My Box"},
        {"container=Plain+Name", "Plain Name"},
        {"container=100%%25|x", "100%25"},
        {"container=%C3%A9t%C3%A9", "\u00e9t\u00e9"},
        {"container=50%+off%2", "50% off%2"},        // malformed escapes stay as written
        {"container=a|<b>c", "a"},                    // <…> only before the first "|"
        {"container=<unclosed", "<unclosed"},
    };
    for (const auto& [entry, name] : cases)
        EXPECT_EQ(ContainerEntryName(QString::fromUtf8(entry)), QString::fromUtf8(name)) << entry;
}

} // namespace
