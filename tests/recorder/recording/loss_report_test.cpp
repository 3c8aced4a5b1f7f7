// Lost audio in the log: at most one line a minute per source, and what was
// held back is told within a minute.
#include "recorder/recording/loss_report.h"
#include "tests/recorder/support/recorder_fixture.h"

using namespace kelvoro;
using namespace kelvoro::test;

using LossReportTest = RecorderFixture;

TEST_F(LossReportTest, OneLineAMinutePerSourceWithWhatWasHeldBack)
{
    ReportAudioLoss("encoder", 4800, 48000, "the encoder reads too slowly");
    ReportAudioLoss("capture", 480, 48000, "overrun"); // another source has its own minute
    clock->Advance(30000);
    ReportAudioLoss("encoder", 960, 48000, "the encoder reads too slowly");
    ReportAudioLoss("encoder", 960, 48000, "the encoder reads too slowly");
    FlushAudioLossReports(); // not due yet
    EXPECT_EQ(LogLines(),
        (QStringList {
            "Audio lost (encoder): 4800 frames (0.100 s), the encoder reads too slowly.",
            "Audio lost (capture): 480 frames (0.010 s), overrun.",
        }));
    clock->Advance(30000);
    FlushAudioLossReports();
    EXPECT_EQ(LogLines().last(), "Audio lost (encoder): 2 more losses in the last minute, 1920 frames (0.040 s).");
    clock->Advance(10000);
    ReportAudioLoss("encoder", 48000, 48000, "the encoder reads too slowly"); // held: a line came 10 s ago
    clock->Advance(60000);
    ReportAudioLoss("encoder", 96000, 48000, "the encoder reads too slowly");
    EXPECT_EQ(LogLines().last(),
        "Audio lost (encoder): 96000 frames (2.000 s), the encoder reads too slowly. 1 more "
        "losses were not reported in the last minute (48000 frames, 1.000 s).");
    EXPECT_EQ(LogLines().size(), 4);
}
