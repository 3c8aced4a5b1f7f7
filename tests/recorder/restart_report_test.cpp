// The restart line: its three wordings, the wait for recording to resume
// (simulated time), and that it is told once and only after an unexpected end.
#include "recorder/restart_report.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace kelvoro;

namespace {

// Seconds since the epoch of a local time on 4 March 2024.
double SecsAt(int hour, int minute, int second, int ms = 0)
{
    // Built in local time, so the local times in the expected lines do not depend on the machine's
    // time zone. Dividing by 1000.0 keeps the milliseconds: 250 ms stay .250.
    return double(QDateTime(QDate(2024, 3, 4), QTime(hour, minute, second, ms)).toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

TEST(RestartReport, TellsWhereTheRecordingEndedAndWhenItResumed)
{
    const struct {
        const char* name;
        bool watchdog;
        // Negative when the repair could not tell where the last recording ended.
        double end;
        double resumed; // < 0: never
        const char* line;
    } cases[] = {
        {"resumed", false, SecsAt(13, 0, 5, 250), SecsAt(13, 0, 47, 750),
            "Kelvoro was started again after it ended unexpectedly: recording was interrupted at 2024-03-04 "
            "13:00:05.250 and resumed at 2024-03-04 13:00:47.750; 42.5 s are missing."},
        {"by the watchdog, end unknown", true, -1, SecsAt(13, 1, 0),
            "Kelvoro was restarted by its watchdog: recording resumed at 2024-03-04 13:01:00.000; where the last "
            "recording ended is not known."},
        {"never resumed", false, SecsAt(13, 0, 5), -1,
            "Kelvoro was started again after it ended unexpectedly: recording was interrupted at 2024-03-04 "
            "13:00:05.000 and has not resumed."},
        {"neither known", true, -1, -1, "Kelvoro was restarted by its watchdog: recording has not resumed."},
    };
    // Each case goes through the calls in start-up order: SetStart, BeginMeasuring, Repaired, then
    // either a first file or the end of the wait. In the first case 47.750 - 5.250 gives the 42.5
    // s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestClock clock;
        TRestartReport report(clock);
        // Exactly one of the two flags is set in each case, and either alone makes the start
        // unexpected.
        report.SetStart(c.watchdog, !c.watchdog);
        ASSERT_TRUE(report.Unexpected());
        report.BeginMeasuring();
        EXPECT_EQ(report.TakeLine(), QString()) << "nothing while the repair measures";
        report.Repaired(c.end, true);
        if (c.resumed >= 0) {
            EXPECT_TRUE(report.FileStarted(c.resumed));
            // The file an hour later must not replace the resume time; the line compared below
            // still has the first one.
            EXPECT_FALSE(report.FileStarted(c.resumed + 3600)) << "only the first file counts";
        } else {
            // Tests the limit to the millisecond: one short of it the report is silent, and the
            // next one lets it say that recording has not resumed.
            clock.Advance(TRestartReport::kResumeWaitMs - 1);
            EXPECT_EQ(report.TakeLine(), QString()) << "still waiting for the resume";
            clock.Advance(1);
        }
        EXPECT_EQ(report.TakeLine(), QString::fromLatin1(c.line));
        EXPECT_EQ(report.TakeLine(), QString()) << "told once";
    }
}

TEST(RestartReport, AnExpectedStartTellsNothing)
{
    TTestClock clock;
    TRestartReport report(clock);
    report.SetStart(false, false);
    EXPECT_FALSE(report.Unexpected());
    report.BeginMeasuring();
    report.Repaired(SecsAt(13, 0, 0), false); // unfinished files of a clean run were repaired
    report.FileStarted(SecsAt(13, 5, 0));
    // Far beyond the wait for a resume, so the silence cannot be just a line that is not due yet.
    clock.Advance(TRestartReport::kResumeWaitMs * 10);
    EXPECT_EQ(report.TakeLine(), QString());
}
