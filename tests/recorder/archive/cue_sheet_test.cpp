// CUE sheets of stream recordings.
#include "recorder/archive/cue_sheet.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace kelvoro;
using namespace kelvoro::test;

using CueSheetTest = RecorderFixture;

// The sheet lives in an inner block, so the file is read after its end. The start seconds become
// minutes, seconds and frames: 425 is 07:05:00, and 6000 is 100:00:00, as minutes are not carried
// into hours. The second A repeats the title before it and gets a track without a TITLE line.
TEST_F(CueSheetTest, TracksTitlesAndIndexesAreWrittenBesideTheRecording)
{
    const QString rec = root.filePath("rec.ogg");
    {
        TCueSheet sheet(rec, "Created in Kelvoro", *clock);
        sheet.AddTrack("A", 0);
        sheet.AddTrack("A", 200);
        sheet.AddTrack("B \"live\"", 425);
        sheet.AddTrack("C", 6000);
    }
    // The fixed year holds because the sheet takes its date from the fixture's clock. Double
    // quotes in a title become single ones, since a double quote would end the quoted text early.
    EXPECT_EQ(ReadFileBytes(root.filePath("rec.cue")),
        "\xEF\xBB\xBF"
        "REM DATE 2024\r\n"
        "REM COMMENT  \"Created in Kelvoro\"\r\n"
        "FILE \"rec.ogg\" OGG\r\n"
        "  TRACK 01 AUDIO\r\n"
        "    TITLE \"A\"\r\n"
        "    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n"
        "    INDEX 01 03:20:00\r\n"
        "  TRACK 03 AUDIO\r\n"
        "    TITLE \"B 'live'\"\r\n"
        "    INDEX 01 07:05:00\r\n"
        "  TRACK 04 AUDIO\r\n"
        "    TITLE \"C\"\r\n"
        "    INDEX 01 100:00:00\r\n");
}

TEST_F(CueSheetTest, EveryTitleIsOnDiskAtOnceSoAnAbruptEndKeepsThem)
{
    const QString rec = root.filePath("live.mp3");
    TCueSheet sheet(rec, "Created in Kelvoro", *clock);
    sheet.AddTrack("First", 0);
    // Read while the sheet still exists, so a sheet that wrote only in its destructor would fail
    // here.
    const QByteArray one = ReadFileBytes(root.filePath("live.cue"));
    EXPECT_TRUE(one.endsWith("    TITLE \"First\"\r\n    INDEX 01 00:00:00\r\n")) << one.toStdString();
    sheet.AddTrack("Second", 61);
    const QByteArray two = ReadFileBytes(root.filePath("live.cue"));
    // What was written for the first title must stay byte for byte, with the new track after it.
    EXPECT_TRUE(two.startsWith(one)) << two.toStdString();
    EXPECT_TRUE(two.endsWith("  TRACK 02 AUDIO\r\n    TITLE \"Second\"\r\n    INDEX 01 01:01:00\r\n")) << two.toStdString();
}

TEST_F(CueSheetTest, TitleFromTheServerCannotAddLines)
{
    TCueSheet sheet(root.filePath("x.mp3"), "Created in Kelvoro", *clock);
    sheet.AddTrack("Song\r\n  TRACK 99 AUDIO\tX", 1);
    // Three header lines and the three lines of one track: a line break let through would add to
    // them.
    EXPECT_EQ(sheet.Lines().size(), 6);
    EXPECT_EQ(sheet.Lines().at(2), "FILE \"x.mp3\" MP3");
    // The carriage return, the line feed and the tab each become one space, which makes four
    // spaces with the two already in the title.
    EXPECT_EQ(sheet.Lines().at(4), "    TITLE \"Song    TRACK 99 AUDIO X\"");
}

TEST_F(CueSheetTest, SheetWithoutTracksWritesNothingAndAFailedWriteIsQuiet)
{
    {
        TCueSheet sheet(root.filePath("empty.mp3"), "Created in Kelvoro", *clock);
        sheet.AddTrack("", 0); // an empty title is no track
        sheet.AddTrack(" \t", 5);
        // The header lines are held in memory from the start, but no file is made until there is a
        // track.
        EXPECT_EQ(sheet.Lines().size(), 3);
    }
    EXPECT_FALSE(QFileInfo::exists(root.filePath("empty.cue")));
    {
        TCueSheet sheet(root.filePath("no/such/folder/f.mp3"), "Created in Kelvoro", *clock);
        sheet.AddTrack("A", 0);
        // The track is kept in memory even though its folder does not exist and nothing can be
        // written.
        EXPECT_EQ(sheet.Lines().size(), 6);
    }
    EXPECT_FALSE(QFileInfo::exists(root.filePath("no/such/folder/f.cue")));
}

// Every track lasts some time and has a title: a title that comes in the
// second its track began replaces it (a file split just as the title
// changed), and an empty title (a stream that reconnected) adds nothing.
TEST_F(CueSheetTest, ATitleThatLastsNoTimeOrIsEmptyAddsNoTrack)
{
    struct Case {
        const char* name;
        // Each pair is a title and the second it began, in the order the stream sent them.
        std::vector<std::pair<QString, int64_t>> titles;
        QStringList tracks; // "title@m:s:f", "@m:s:f" for a track without TITLE line
    };
    // In the fourth case B starts at 60 and is replaced in the same second by A, which is already
    // playing since 0, so no second track remains. In the third case the A at 75 follows an empty
    // title and does get a track, but without a TITLE line, as the title is unchanged.
    const Case cases[] = {
        {"split as the title changed", {{"Old", 0}, {"New", 0}, {"Next", 90}}, {"New@00:00:00", "Next@01:30:00"}},
        {"a reconnect's empty title", {{"A", 0}, {"", 70}, {"B", 130}}, {"A@00:00:00", "B@02:10:00"}},
        {"the same title after a reconnect", {{"A", 0}, {"", 70}, {"A", 75}}, {"A@00:00:00", "@01:15:00"}},
        {"a title replaced by the one before it is no track", {{"A", 0}, {"B", 60}, {"A", 60}}, {"A@00:00:00"}},
        {"three titles in one second: the last", {{"A", 0}, {"B", 30}, {"C", 30}, {"D", 30}},
         {"A@00:00:00", "D@00:30:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the same file name, so a new sheet must replace the file of the case
        // before and not add to it.
        TCueSheet sheet(root.filePath("t.mp3"), "Created in Kelvoro", *clock);
        for (const auto& [title, seconds] : c.titles)
            sheet.AddTrack(title, seconds);
        QStringList expected = {"REM DATE 2024", "REM COMMENT  \"Created in Kelvoro\"", "FILE \"t.mp3\" MP3"};
        for (int i = 0; i < c.tracks.size(); ++i) {
            expected << QString::asprintf("  TRACK %.2d AUDIO", i + 1);
            // The part before the @ is the title and the rest is the time. "@01:15:00" has an
            // empty title, so its TITLE line is left out.
            const QString title = c.tracks[i].section('@', 0, 0);
            if (!title.isEmpty())
                expected << QStringLiteral("    TITLE \"%1\"").arg(title);
            expected << "    INDEX 01 " + c.tracks[i].section('@', 1);
        }
        EXPECT_EQ(sheet.Lines(), expected);
        // What is on disk is what the sheet holds.
        EXPECT_EQ(ReadFileBytes(root.filePath("t.cue")), "\xEF\xBB\xBF" + (expected.join("\r\n") + "\r\n").toUtf8());
    }
}

TEST_F(CueSheetTest, TheSheetStopsAtTrack99AndSaysSoOnce)
{
    {
        TCueSheet sheet(root.filePath("long.mp3"), "Created in Kelvoro", *clock);
        // The titles are 10 seconds apart, so none replaces another and the limit alone decides
        // the count.
        for (int i = 1; i <= 120; ++i)
            sheet.AddTrack(QStringLiteral("T%1").arg(i), i * 10);
    }
    const QStringList lines = QString::fromUtf8(ReadFileBytes(root.filePath("long.cue"))).split("\r\n");
    EXPECT_EQ(lines.filter(QRegularExpression("^  TRACK ")).size(), 99);
    EXPECT_TRUE(lines.contains("  TRACK 99 AUDIO"));
    // Catches a track 100 or higher, which would not fit the two digits of a track number.
    EXPECT_EQ(lines.filter(QRegularExpression("TRACK \\d{3}")).size(), 0);
    EXPECT_FALSE(lines.contains("    TITLE \"T100\""));
    // Titles 100 to 120 are all refused, 21 of them, yet the log gets a single line.
    EXPECT_EQ(CountLog(QStringLiteral("CUE sheet %1 is full: stream titles after track 99 are not listed.")
                           .arg(root.filePath("long.cue"))),
        1);
}
