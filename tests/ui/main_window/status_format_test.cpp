/*
 * Checks the texts and levels the main window's status area is built from: recorded time,
 * remaining time with its low-space warning, and the two channel levels in a packed peak. The
 * functions under test take plain values and return results, so the cases are independent of each
 * other and need no window.
 */
#include "ui/main_window/status_format.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

// Below 3600 seconds the text is minutes and seconds; from there on hours lead without padding and
// never roll over into days, so 360000 reads 100:00:00. A negative time counts as zero.
TEST(StatusFormat, RecordedTimeShowsHoursOnlyFromTheFirstHourOnAndBeyondADay)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00"},         {59, "00:59"},         {61, "01:01"},          {3599, "59:59"},
        {3600, "1:00:00"},    {3661, "1:01:01"},     {86400, "24:00:00"},    {360000, "100:00:00"},
        {-5, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatRecordedTime(seconds), QLatin1String(text)) << seconds;
    EXPECT_STREQ(kIdleRecordedTime, "0:00:00");
}

// Less than two full days counts as low, and hours are cut off, not rounded. At 16384 bytes a
// second, 3538944000 bytes last 216000 seconds, or 60 hours: 2 days 12 hours. One byte under two
// days already reads 1 days 23 hours with the warning. For a tiny rate the result stops at 9e18
// seconds, which still fits a signed 64-bit number.
TEST(StatusFormat, RemainingTimeIsTheFreeSpaceOverTheRate)
{
    struct Case {
        qint64 freeBytes;
        int kbps;
        const char* text;
        bool low;
    };
    const qint64 perSecond128 = 128 * 128;  // bytes a second at 128 kbit/s
    const Case cases[] = {
        {3538944000LL, 128, "2 days 12 hours", false},
        {perSecond128 * (2 * 86400), 128, "2 days 0 hours", false},
        {perSecond128 * (2 * 86400) - 1, 128, "* LOW! * 1 days 23 hours", true},
        {perSecond128 * (86400 + 23 * 3600), 128, "* LOW! * 1 days 23 hours", true},
        {0, 128, "* LOW! * 0 days 0 hours", true},
        {-1, 64, "* LOW! * 0 days 0 hours", true},
        // 1 TB at 320 kbit/s: the day count is not limited.
        {1000000000000LL, 320, "282 days 13 hours", false},
    };
    for (const auto& c : cases) {
        const auto r =
            RemainingSpaceText(c.freeBytes, c.kbps * 128.0, QStringLiteral("days"), QStringLiteral("hours"));
        // Stops here if there is no text, as the next lines dereference the optional.
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->text, QLatin1String(c.text));
        EXPECT_EQ(r->low, c.low) << c.text;
    }
    // Without a rate the label keeps what it shows.
    EXPECT_FALSE(RemainingSpaceText(1 << 30, 0, QStringLiteral("days"), QStringLiteral("hours")).has_value());
    // A rate near nothing gives the most days, not a number out of range.
    EXPECT_EQ(RemainingSpaceText(1LL << 40, 1e-300, QStringLiteral("days"), QStringLiteral("hours"))->text,
        QStringLiteral("104166666666666 days 16 hours"));
    // The unit words come from the caller, while the warning mark stays the same in any language.
    EXPECT_EQ(RemainingSpaceText(0, 128 * 128.0, QStringLiteral("Tage"), QStringLiteral("Stunden"))->text,
              QStringLiteral("* LOW! * 0 Tage 0 Stunden"));
    EXPECT_EQ(UnknownRemainingText(QStringLiteral("days"), QStringLiteral("hours")), QStringLiteral("? days ? hours"));
    EXPECT_EQ(LowSpaceColor(), QColor(255, 0, 0));
}

// The low 16 bits are the left channel and the high 16 the right, each read as unsigned and
// divided by 32767. 0x4000 gives 16384 / 32767, about 0.5; 0xFFFF gives about 2.0 because nothing
// is clamped.
TEST(StatusFormat, PackedPeakUnpacksToFullScaleLevels)
{
    const struct {
        uint32_t packed;
        float left, right;
    } cases[] = {
        {0x00007FFFu, 1.0f, 0.0f},
        {0x7FFF0000u, 0.0f, 1.0f},
        {0x40004000u, 16384 / 32767.0f, 16384 / 32767.0f},
        {0xFFFFFFFFu, 65535 / 32767.0f, 65535 / 32767.0f},  // over full scale shows as such
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        const TStereoLevel l = UnpackLevel(c.packed);
        EXPECT_FLOAT_EQ(l.left, c.left) << std::hex << c.packed;
        EXPECT_FLOAT_EQ(l.right, c.right) << std::hex << c.packed;
    }
}

} // namespace
