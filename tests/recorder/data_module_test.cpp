// The data module's timers in simulated time: the weekly schedule, the
// splits, the archive clean-up, and the engine's start.
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/source_health.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <limits>
#include <time.h>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Weekday 0 = Sunday, as the schedule counts.
int Slot(int weekday, int hour)
{
    return 7 * hour + weekday + 1;
}

class DataModuleTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        RecordHeaderedInputOnEmptySchedule();
        Settings->RecDeleteOld = false;
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
        dm->Init();
        // Simulated hours pass in real milliseconds: the source, which
        // delivers in real time, never counts as stopped here.
        dm->SourceHealth().Timing().StallMs = std::numeric_limits<int>::max();
        dm->StatusCallback = [this] {
            ++statusCalls;
            // Simulated minutes pass in microseconds: give a new file's
            // encoder the real moment it takes to create the file, and the
            // file its first block (which dates it).
            if (State().IsRecording())
                WaitForFileFed();
        };
        ASSERT_TRUE(InitMixer());
        ASSERT_TRUE(WaitForFirstBlock());
    }
    void TearDown() override
    {
        RecorderFixture::TearDown();
        dm.reset();
    }
    // The current file exists and has had its first block: a file ended
    // before it was handed any audio goes with its entry.
    bool WaitForFileFed()
    {
        return WaitUntil(
            [&] { return QFileInfo::exists(State().ArchiveData.Filename) && State().RecordedBytes.load() > 0; });
    }
    void Mark(int weekday, int hour, bool on = true)
    {
        Settings->FSchedule[Slot(weekday, hour) - 1] = on ? QLatin1Char('1') : QLatin1Char('0');
    }
    void SetAuto(bool on)
    {
        CurrentScheduleSlot = -1;
        dm->HourChecker.SetEnabled(on);
        dm->SplitChecker.SetEnabled(on);
    }
    // Runs the timers until the given local time.
    void RunUntil(const QDateTime& t) { dm->AdvanceTimers(*clock, clock->Now().msecsTo(t)); }
    QStringList RecordingLines()
    {
        QStringList out;
        for (const QString& l : LogLines())
            if (l.startsWith("Recording"))
                out << l;
        return out;
    }
    std::unique_ptr<TdmMain> dm;
    int statusCalls = 0;
};

QDateTime At(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second)); // 4 March 2024 is a Monday
}

} // namespace

TEST_F(DataModuleTest, AWholeScheduledWeek)
{
    Settings->SplitRecords = true;
    Settings->iSplitMin = 20;
    Settings->SaveFilename = QStringLiteral("%y-%m-%d\\%hh%mm-%sn");
    Settings->SerNumValue = QStringLiteral("001");
    Settings->SerNumAutoIncrement = true;
    dm->ApplySettings(); // as after the settings dialog
    Mark(1, 14); // Monday 14:00-16:00
    Mark(1, 15);
    Mark(2, 23); // Tuesday 23:00-00:00
    Mark(5, 10); // Friday 10:00-11:00, whose first name is taken already
    Mark(6, 23); // Saturday 23:00 into Sunday 01:00, across the week's end
    Mark(0, 0);
    QDir().mkpath(saveFolder + "/2024-03-08");
    ASSERT_TRUE(WriteFileBytes(saveFolder + "/2024-03-08/1000-010.raw", "an older file"));

    clock->SetNow(At(4, 0, 0));
    SetAuto(true);
    RunUntil(At(4, 14, 0, 1));
    EXPECT_EQ(CurrentScheduleSlot, 100); // Monday 14:xx
    RunUntil(At(4, 15, 30));
    Mark(1, 15, false); // unmarking the hour being recorded does not stop it
    RunUntil(At(5, 23, 0, 1));
    EXPECT_EQ(CurrentScheduleSlot, Slot(2, 23));
    RunUntil(At(9, 23, 30));
    EXPECT_EQ(CurrentScheduleSlot, 168); // Saturday 23:xx
    RunUntil(At(10, 0, 30));
    EXPECT_EQ(CurrentScheduleSlot, 1); // Sunday 00:xx
    RunUntil(At(11, 0, 0)); // to Monday 00:00

    EXPECT_EQ(RecordingLines(),
        (QStringList {
            "Recording hour 14:00-15:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording hour 15:00-16:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording stopped (scheduler)",
            "Recording hour 23:00-00:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording stopped (scheduler)",
            "Recording hour 10:00-11:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording stopped (scheduler)",
            "Recording hour 23:00-00:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording hour 00:00-01:00",
            "Recording started",
            "Recording started (split)",
            "Recording started (split)",
            "Recording stopped (scheduler)",
        }));
    EXPECT_EQ(statusCalls, 22); // every start, split and stop
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));

    const QStringList expected = {"2024-03-04/1400-001.raw", "2024-03-04/1420-002.raw", "2024-03-04/1440-003.raw",
        "2024-03-04/1500-004.raw", "2024-03-04/1520-005.raw", "2024-03-04/1540-006.raw", "2024-03-05/2300-007.raw",
        "2024-03-05/2320-008.raw", "2024-03-05/2340-009.raw", "2024-03-08/1000-010.raw", "2024-03-08/1000-011 (1).raw",
        "2024-03-08/1020-012.raw", "2024-03-08/1040-013.raw", "2024-03-09/2300-014.raw", "2024-03-09/2320-015.raw",
        "2024-03-09/2340-016.raw", "2024-03-10/0000-017.raw", "2024-03-10/0020-018.raw", "2024-03-10/0040-019.raw"};
    EXPECT_EQ(SavedFiles(), expected);
    EXPECT_EQ(Settings->SerNumValue, "020");
    // One finished entry per recorded file, in order, dated by its first
    // sample: within a moment of its minute (the simulated clock runs on
    // while the first block is on its way, and that block may be longer
    // when blocks queued up).
    ASSERT_EQ(ArchiveList.size(), expected.size() - 1);
    int i = 0;
    for (const QString& f : expected) {
        if (f == "2024-03-08/1000-010.raw")
            continue; // the older file is not ours
        const TArchiveItem& item = ArchiveList.at(i++);
        EXPECT_EQ(item.Filename, saveFolder + "/" + f);
        EXPECT_FALSE(item.Pending);
        const QDateTime named = QDateTime::fromString(f.left(15), "yyyy-MM-dd/hhmm");
        const qint64 early = DaysToDateTime(item.DT).msecsTo(named);
        EXPECT_LE(std::abs(early), 1000) << f.toStdString();
    }
    // The index on disk holds them too (written at each start).
    const QList<TArchiveItem> inMemory = ArchiveList;
    dm->Stop();
    ArchiveList.clear();
    ASSERT_TRUE(LoadArchive());
    EXPECT_EQ(ArchiveList.size(), inMemory.size());
}

TEST_F(DataModuleTest, WithoutSplitsConsecutiveHoursMakeOneFile)
{
    Settings->SplitRecords = false;
    Mark(1, 14);
    Mark(1, 15);
    clock->SetNow(At(4, 13, 59, 50));
    SetAuto(true);
    RunUntil(At(4, 16, 0, 5));
    EXPECT_EQ(RecordingLines(),
        (QStringList {"Recording hour 14:00-15:00", "Recording started", "Recording hour 15:00-16:00",
            "Recording stopped (scheduler)"}));
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    EXPECT_EQ(SavedFiles().size(), 1);
}

// The recorder advances its own serial number; the data module stores it in
// the settings and saves them with each file, so that the program started
// again (settings read afresh from logger.xml) goes on where it stopped.
TEST_F(DataModuleTest, SerialNumbersGoOnAcrossARestart)
{
    Settings->SaveFilename = QStringLiteral("take %sn");
    Settings->SerNumValue = QStringLiteral("08");
    Settings->SerNumAutoIncrement = true;
    dm->ApplySettings();
    ASSERT_TRUE(dm->StartRecording());
    ASSERT_TRUE(dm->StartRecording());
    EXPECT_EQ(Settings->SerNumValue, "10");
    dm->StopRecording();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    dm->Stop();

    Settings->SerNumValue = QStringLiteral("99"); // never saved: not what the next run reads
    dm.reset();
    InitRecorderSettings();
    EXPECT_EQ(Settings->SerNumValue, "10");
    dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(*dm);
    dm->Init();
    dm->SourceHealth().Timing().StallMs = std::numeric_limits<int>::max();
    ASSERT_TRUE(dm->OpenSource());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    ASSERT_TRUE(WaitForFileFed());
    dm->StopRecording();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    EXPECT_EQ(SavedFiles(), (QStringList {"take 08.raw", "take 09.raw", "take 10.raw"}));
    EXPECT_TRUE(ReadFileBytes(TLoggerIni::FileName()).contains("SerNumValue = '11'"));
}

TEST_F(DataModuleTest, AnEntryWaitsForItsEncoderToEndAndGoesOnlyWhenNoFileWasWritten)
{
    // An encoder may create its file only once it has read its input: a
    // short recording then ends before the file exists.
    const struct {
        const char* command;
        bool written;
    } cases[] = {
        {"sh -c \"cat >/dev/null && echo x >$0\" ::s", true},
        {"sh -c \"cat >/dev/null\" ::s", false},
        // An empty file holds nothing: it goes with its entry.
        {"sh -c \"cat >/dev/null && : >$0\" ::s", false},
    };
    int day = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Settings->curencprs = QString::fromLatin1(c.command);
        dm->ApplySettings();
        dm->StatusCallback = nullptr;
        ArchiveList.clear();
        Mark((day - 3) % 7, 14); // 4 March 2024 is a Monday
        clock->SetNow(At(day, 13, 59, 59));
        SetAuto(true);
        RunUntil(At(day, 14, 0, 5));
        ASSERT_TRUE(State().IsRecording());
        ASSERT_EQ(ArchiveList.size(), 1);
        const QString file = ArchiveList.first().Filename;
        EXPECT_FALSE(QFileInfo::exists(file));
        RunUntil(At(day, 15, 0, 5));
        EXPECT_FALSE(State().IsRecording());
        ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
        EXPECT_EQ(QFileInfo::exists(file), c.written);
        if (c.written) {
            ASSERT_EQ(ArchiveList.size(), 1);
            EXPECT_EQ(ArchiveList.first().Filename, file);
            EXPECT_FALSE(ArchiveList.first().Pending);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return ArchiveList.isEmpty(); })); // settled on the main thread
        }
        Mark((day - 3) % 7, 14, false);
        ++day;
    }
}

TEST_F(DataModuleTest, AutoModeInsideAScheduledHourStartsAtOnceAndSplitsLater)
{
    Settings->SplitRecords = true;
    Settings->iSplitMin = 15;
    Mark(1, 10);
    clock->SetNow(At(4, 10, 15, 3));
    SetAuto(true);
    RunUntil(At(4, 10, 29, 59));
    EXPECT_EQ(RecordingLines(), (QStringList {"Recording hour 10:00-11:00", "Recording started"}));
    RunUntil(At(4, 10, 30, 1));
    EXPECT_EQ(RecordingLines().last(), "Recording started (split)");
    // Leaving Auto mode stops the timers; the file goes on until Stop.
    SetAuto(false);
    RunUntil(At(4, 11, 30));
    EXPECT_TRUE(State().IsRecording());
    dm->StopRecording();
    EXPECT_FALSE(State().IsRecording());
}

// The hour and split checks run just after each whole second of the wall
// clock, not once a second from whenever Auto mode was switched on: an hour
// and a piece start within milliseconds of their minute, and both checks
// wake the thread together.
TEST_F(DataModuleTest, HoursAndPiecesStartWithinMillisecondsOfTheirMinute)
{
    Settings->SplitRecords = true;
    Settings->iSplitMin = 15;
    Mark(1, 11);
    clock->SetNow(At(4, 10, 59, 58).addMSecs(400));
    SetAuto(true);
    // A first check as soon as Auto mode is switched on, then each second.
    EXPECT_EQ(dm->HourChecker.DueTick(), clock->TickMs());
    RunUntil(At(4, 10, 59, 58).addMSecs(500));
    EXPECT_EQ(dm->HourChecker.DueTick(), dm->SplitChecker.DueTick());
    EXPECT_EQ(dm->HourChecker.DueTick() - clock->TickMs(), 500u + TClockTimer::kAlignMarginMs);
    RunUntil(At(4, 10, 59, 59).addMSecs(999));
    EXPECT_TRUE(RecordingLines().isEmpty());
    RunUntil(At(4, 11, 0, 0).addMSecs(2 * TClockTimer::kAlignMarginMs));
    EXPECT_EQ(RecordingLines(), (QStringList {"Recording hour 11:00-12:00", "Recording started"}));
    RunUntil(At(4, 11, 14, 59).addMSecs(999));
    EXPECT_EQ(RecordingLines().size(), 2);
    RunUntil(At(4, 11, 15, 0).addMSecs(2 * TClockTimer::kAlignMarginMs));
    EXPECT_EQ(RecordingLines().last(), "Recording started (split)");
    EXPECT_EQ(dm->HourChecker.DueTick(), dm->SplitChecker.DueTick());
    dm->StopRecording();
}

TEST_F(DataModuleTest, FailedScheduledStartIsTriedAgainEveryTenSeconds)
{
    Settings->curencprs = QStringLiteral("kelvoro-no-such-encoder ::s");
    dm->ApplySettings();
    Mark(1, 14);
    clock->SetNow(At(4, 14, 0, 0));
    SetAuto(true);
    RunUntil(At(4, 14, 0, 35));
    EXPECT_EQ(CountLog("Recording hour 14:00-15:00"), 4); // at once, then each time more than 10 s later
    EXPECT_EQ(CurrentScheduleSlot, -1);
    EXPECT_TRUE(State().GetExpectedRecording());
    Settings->curencprs = QStringLiteral("tee ::s");
    dm->ApplySettings();
    RunUntil(At(4, 14, 0, 50));
    EXPECT_EQ(CurrentScheduleSlot, Slot(1, 14));
    EXPECT_TRUE(State().IsRecording());
}

TEST_F(DataModuleTest, LowDiskSpaceCountsTheHourAsHandled)
{
    SetLowDiskSpaceLimitForTesting(int64_t(1) << 62);
    Mark(1, 14);
    clock->SetNow(At(4, 14, 0, 0));
    SetAuto(true);
    RunUntil(At(4, 14, 5, 0));
    EXPECT_EQ(CountLog("Low disk space. Recording not started."), 1);
    EXPECT_EQ(CurrentScheduleSlot, Slot(1, 14));
    EXPECT_FALSE(State().IsRecording());
}

TEST_F(DataModuleTest, ScheduleOfTheWrongLength)
{
    // In logger.xml: made 168 hours long when read.
    Settings->FSchedule = QStringLiteral("0111");
    Settings->Save(true);
    InitRecorderSettings();
    EXPECT_EQ(Settings->FSchedule.size(), 168);
    EXPECT_TRUE(Settings->FSchedule.startsWith("01110000"));
    // Shortened in memory: the hours beyond its end count as unmarked.
    UseWasapiInput("in");
    Settings->SaveFolder = saveFolder;
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->FSchedule = QStringLiteral("1");
    clock->SetNow(At(3, 0, 0)); // Sunday 00:00, slot 1
    SetAuto(true);
    RunUntil(At(3, 0, 0, 1));
    EXPECT_EQ(CurrentScheduleSlot, 1);
    RunUntil(At(4, 14, 0, 1));
    EXPECT_EQ(CurrentScheduleSlot, -1);
    EXPECT_EQ(RecordingLines(),
        (QStringList {"Recording hour 00:00-01:00", "Recording started", "Recording stopped (scheduler)"}));
}

// The schedule reads the local hour from a cache that lasts a local minute:
// when the UTC offset changes, the marked hour still starts and ends by the
// local clock. Times are counted in real seconds from 01:30 local time.
TEST_F(DataModuleTest, TheScheduleFollowsTheLocalClockAcrossDaylightSavingChanges)
{
    if (!QTimeZone(QByteArrayLiteral("Europe/Berlin")).isValid())
        GTEST_SKIP() << "no time-zone data for Europe/Berlin";
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const struct {
        QDate sunday;
        int hour; // the one marked hour
        int startS;
        int stopS;
        const char* line;
    } cases[] = {
        // 02:00 CET becomes 03:00 CEST half an hour in.
        {QDate(2024, 3, 31), 3, 30 * 60, 90 * 60, "Recording hour 03:00-04:00"},
        // 03:00 CEST becomes 02:00 CET an hour and a half in: 02:xx twice.
        {QDate(2024, 10, 27), 2, 30 * 60, 150 * 60, "Recording hour 02:00-03:00"},
    };
    Settings->SplitRecords = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sunday.toString(Qt::ISODate).toStdString());
        Settings->FSchedule = QString(168, QLatin1Char('0'));
        Mark(0, c.hour);
        const QDateTime t0(c.sunday, QTime(1, 30));
        clock->SetNow(t0);
        SetAuto(true);
        RunUntil(t0.addSecs(c.startS - 1));
        EXPECT_FALSE(State().IsRecording());
        RunUntil(t0.addSecs(c.startS + 1));
        EXPECT_TRUE(State().IsRecording());
        EXPECT_EQ(CurrentScheduleSlot, Slot(0, c.hour));
        EXPECT_EQ(RecordingLines().value(RecordingLines().size() - 2), c.line);
        RunUntil(t0.addSecs(c.stopS - 1));
        EXPECT_TRUE(State().IsRecording());
        RunUntil(t0.addSecs(c.stopS + 1));
        EXPECT_FALSE(State().IsRecording());
        EXPECT_EQ(RecordingLines().last(), "Recording stopped (scheduler)");
        SetAuto(false);
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST_F(DataModuleTest, ArchiveCleanUpDeletesOldRecordingsFirstAfterTwoSecondsThenHourly)
{
    Settings->RecDeleteOld = true;
    Settings->RecLifetime = 30;
    clock->SetNow(At(4, 12, 0));
    auto add = [&](const char* name, double ageDays) {
        const QString f = saveFolder + "/" + name;
        QDir().mkpath(saveFolder);
        EXPECT_TRUE(WriteFileBytes(f, "x"));
        const double dt = ageDays < 0 ? -1 : DateTimeToDays(clock->Now()) - ageDays;
        ArchiveList.append(TArchiveItem {dt, 60, f, false, false});
        return f;
    };
    const QString old = add("old.raw", 31);
    const QString young = add("young.raw", 30.9);
    const QString unknown = add("unknown-date.raw", -1);
    // A new module: its clean-up timer starts with it.
    dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(*dm);
    dm->AdvanceTimers(*clock, 1999);
    EXPECT_TRUE(QFileInfo::exists(old));
    dm->AdvanceTimers(*clock, 1);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(unknown)) << "an unknown date is never taken for an old one";
    EXPECT_EQ(ArchiveList.size(), 2);
    EXPECT_EQ(dm->ArchiveChecker.Interval(), 3600000);
    dm->AdvanceTimers(*clock, 3600000 - 1);
    EXPECT_TRUE(QFileInfo::exists(young)); // 30.94 days: not yet
    dm->AdvanceTimers(*clock, 2 * 3600000 + 1);
    EXPECT_FALSE(QFileInfo::exists(young)); // past 31 days, at an hourly tick

    // Switched off: nothing is deleted and the timer keeps its first
    // interval, but looks on the whole seconds the one-second checks wake the
    // program at, not with a wake-up of its own. Started off the second.
    Settings->RecDeleteOld = false;
    const QString older = add("older.raw", 400);
    clock->Advance(337);
    dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(*dm);
    dm->SilenceChecker.SetEnabled(true);
    dm->AdvanceTimers(*clock, 10000);
    EXPECT_TRUE(QFileInfo::exists(older));
    EXPECT_EQ(dm->ArchiveChecker.Interval(), 2000);
    const uint64_t due = dm->ArchiveChecker.DueTick();
    EXPECT_EQ((int64_t(due) - int64_t(dm->SilenceChecker.DueTick())) % 1000, 0);
    EXPECT_LE(due - clock->TickMs(), 2000u);
    // Switched on later: the next look cleans up, and the next clean-up comes
    // an hour after it.
    Settings->RecDeleteOld = true;
    dm->AdvanceTimers(*clock, int64_t(due - clock->TickMs()));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_EQ(dm->ArchiveChecker.Interval(), 3600000);
    EXPECT_EQ(dm->ArchiveChecker.DueTick(), due + 3600000);
}

TEST_F(DataModuleTest, StartLoadsTheArchiveAndCreatesTheProgramLog)
{
    ArchiveList = {TArchiveItem {45000, 10, "/r/a.raw", false, false}};
    SaveArchive();
    ArchiveList.clear();
    delete Log;
    Log = nullptr;
    CapturedLogView window;
    dm->Start(&window);
    ASSERT_NE(Log, nullptr);
    EXPECT_EQ(window.lines, QStringList {"Kelvoro started"});
    EXPECT_EQ(ArchiveList.size(), 1);
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(DataFolder + "Log.txt").size() > 0; }));
    delete Log;
    Log = new TKVLog(&view, root.filePath("Log.txt"));
}

// A run that ended cleanly (Exit) is not taken for a crash at the next
// start, even when it left an entry whose file holds nothing (a dead source
// does that); one that did not end cleanly is told, from where the last
// file's audio ended to the first sample of the first new file.
TEST_F(DataModuleTest, OnlyARunWithoutItsCleanExitIsToldAsEndedUnexpectedly)
{
    QDir().mkpath(saveFolder);
    for (const bool cleanExit : {true, false}) {
        SCOPED_TRACE(cleanExit ? "Exit" : "killed");
        const QString played = saveFolder + "/a.raw";
        const QString empty = saveFolder + "/b.raw";
        ASSERT_TRUE(WriteFileBytes(played, QByteArray(60 * 48000 * 4, '\1')));
        ASSERT_TRUE(WriteFileBytes(empty, QByteArray()));
        ArchiveList = {TArchiveItem {DateTimeToDays(At(4, 13, 0)), 60, played, false, false},
            TArchiveItem {DateTimeToDays(At(4, 13, 20)), 0, empty, false, false}};
        SaveArchive();
        ArchiveList.clear();
        CapturedLogView first, second;
        const auto startModule = [&](CapturedLogView& window) {
            delete Log;
            Log = nullptr;
            dm.reset();
            dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
            UseRecorderOf(*dm);
            dm->Init();
            dm->SourceHealth().Timing().StallMs = std::numeric_limits<int>::max();
            ArchiveList.clear();
            dm->Start(&window);
        };
        startModule(first);
        if (cleanExit)
            dm->Stop();
        startModule(second);
        // The entry that holds nothing goes, with its file.
        ASSERT_TRUE(WaitUntil([&] { return ArchiveList.size() == 1; }));
        EXPECT_FALSE(QFileInfo::exists(empty));
        ASSERT_TRUE(InitMixer());
        ASSERT_TRUE(WaitForFirstBlock());
        // The file's first sample came that long before the clock's now as
        // the first pull handed its encoder (a block of 10 ms, or more when
        // blocks queued up before the pull ran).
        const QDateTime now = clock->Now();
        ASSERT_TRUE(dm->StartRecording());
        ASSERT_EQ(ArchiveList.size(), 2);
        // The entry takes its first sample's time before the clock moves on.
        const double opened = ArchiveList.last().DT;
        ASSERT_TRUE(WaitUntil([&] { return ArchiveList.last().DT != opened; }));
        dm->AdvanceTimers(*clock, 11000);
        WaitUntil([&] { return second.lines.filter("ended unexpectedly").size() > 0; }, std::chrono::milliseconds(500));
        const QStringList told = second.lines.filter("ended unexpectedly");
        if (cleanExit) {
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        } else {
            ASSERT_EQ(told.size(), 1);
            const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("^Kelvoro was started again after it ended unexpectedly: "
                                                    "recording was interrupted at 2024-03-04 13:01:00.000 and resumed "
                                                    "at (\\S+ \\S+); (\\d+\\.\\d) s are missing\\.$"))
                      .match(told.first());
            ASSERT_TRUE(m.hasMatch()) << told.first().toStdString();
            const QDateTime resumed = QDateTime::fromString(m.captured(1), "yyyy-MM-dd hh:mm:ss.zzz");
            EXPECT_GE(resumed.msecsTo(now), 0) << told.first().toStdString();
            EXPECT_LE(resumed.msecsTo(now), 1000) << told.first().toStdString();
            EXPECT_EQ(m.captured(2), QString::number(At(4, 13, 1).msecsTo(resumed) / 1000.0, 'f', 1));
        }
        dm->StopRecording();
        ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
        dm->Stop();
        QDir(saveFolder).removeRecursively();
        QDir().mkpath(saveFolder);
    }
    delete Log;
    Log = new TKVLog(&view, root.filePath("Log.txt"));
}

TEST_F(DataModuleTest, RealTimersRunTheSilenceCheckWhileItIsSwitchedOn)
{
    TdmMain real(SystemClock(), TdmMain::TTimerDrive::Qt);
    int checks = 0;
    real.SilenceCheck = [&] { ++checks; };
    EXPECT_FALSE(real.SilenceChecker.Enabled());
    real.SilenceChecker.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return checks >= 2; }, std::chrono::seconds(5)));
    real.SilenceChecker.SetEnabled(false);
    const int stopped = checks;
    WaitUntil([&] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_EQ(checks, stopped);
}

TEST(DataModuleSettings, TheRecordersValueStoresARecognisedEncodersExtension)
{
    TLoggerIni settings;
    Settings = &settings;
    settings.curencext = QStringLiteral("mp3");
    settings.curencprs = QStringLiteral("flac --channels=2 -o ::s -");
    EXPECT_EQ(TdmMain::RecorderSettingsNow().encoderCommand, settings.curencprs);
    EXPECT_EQ(settings.curencext, QStringLiteral("flac"));
    settings.curencprs = QStringLiteral("sh -c \"cat >$0\" ::s"); // no known encoder: the extension stays
    EXPECT_EQ(TdmMain::RecorderSettingsNow().encoderCommand, settings.curencprs);
    EXPECT_EQ(settings.curencext, QStringLiteral("flac"));
    Settings = nullptr;
}
