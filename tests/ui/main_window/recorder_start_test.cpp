// The program's recording start before its main window: the scheduled
// hour's file begins with no window, and the window then shows the log and
// the state it finds without starting anything again. A data module with
// manual timers over the scriptable audio back end, on Qt's offscreen
// platform.
#include "core/base/message_box.h"
#include "core/log/program_log.h"
#include "core/settings/logger_ini.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_state.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"
#include "tests/ui/main_window/support/shown_log.h"
#include "ui/main_window/main_form.h"
#include "ui/main_window/recorder_start.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

constexpr int kMondayAt13 = 7 * 13 + 1 + 1; // the test clock's hour in the schedule

int NoBox(const QString&, const QString&, int)
{
    return IDNO;
}

class RecorderStartTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        RecordHeaderedInputOnEmptySchedule();
        Settings->FSchedule[kMondayAt13 - 1] = QLatin1Char('1');
        Settings->FirstRun = false;
        Settings->PreventSleep = false;
        Settings->AutoCheckUpdates = false;
        Settings->UseNotifications = false;
        SetMessageBoxPresenter(&NoBox);
        // The program's start makes the program log itself.
        delete Log;
        Log = nullptr;
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
    }
    void TearDown() override
    {
        form.reset();
        RecorderFixture::TearDown();
        dm.reset();
        SetMessageBoxPresenter(nullptr);
    }

    void OpenWindow()
    {
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->Initialized(); }));
        QCoreApplication::processEvents();
    }

    QStringList ListLines() const { return ShownLogLines(*form); }

    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(RecorderStartTest, TheScheduledHourRecordsBeforeTheWindowWhichThenShowsItWithoutStartingAgain)
{
    Settings->SchedulerEnabled = true;
    StartRecorderFirst();
    ASSERT_TRUE(RecorderStartedFirst());
    // The hour's file begins with the source's first block.
    EXPECT_TRUE(WaitUntil([&] { return State().IsRecording(); }));
    EXPECT_EQ(CurrentScheduleSlot, kMondayAt13);
    EXPECT_TRUE(dm->HourChecker.Enabled());
    EXPECT_TRUE(dm->SplitChecker.Enabled());
    const QString file = State().ArchiveData.Filename;
    ASSERT_FALSE(file.isEmpty());

    OpenWindow();
    const QStringList shown = ListLines();
    EXPECT_EQ(shown.mid(0, 3), QStringList({"Kelvoro started", "Recording hour 13:00-14:00", "Recording started"}))
        << shown.join('\n').toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("Kelvoro started")), 1);
    EXPECT_TRUE(form->AutoRecord());
    EXPECT_TRUE(form->chAutoRec->isChecked());
    EXPECT_FALSE(form->btRec->isVisibleTo(form.get()));
    EXPECT_EQ(form->pStatus->Tag, 1) << "the indicator shows the recording";
    // The window took the hour as it found it: the same file goes on, and
    // the timers that run on neither ask for the hour again nor split it.
    EXPECT_EQ(CurrentScheduleSlot, kMondayAt13);
    // Five seconds of the timers, with the source delivering all along (a
    // source that went quiet for two would end the file).
    for (int second = 0; second < 5; ++second) {
        dm->AdvanceTimers(*clock, 1000);
        ASSERT_TRUE(WaitUntil([&] { return Rec().LastBlockTick() >= int64_t(clock->TickMs()); }));
    }
    EXPECT_EQ(State().ArchiveData.Filename, file);
    EXPECT_EQ(ListLines().count(QStringLiteral("Recording hour 13:00-14:00")), 1);
    // Lines logged from now on reach the window's list directly.
    Log->Add(QStringLiteral("a later line"));
    EXPECT_EQ(ListLines().count(QStringLiteral("a later line")), 1);
}

TEST_F(RecorderStartTest, WithAutoOffNothingRecordsAndTheWindowOffersRecAndStop)
{
    Settings->SchedulerEnabled = false;
    StartRecorderFirst();
    EXPECT_FALSE(State().IsRecording());
    EXPECT_FALSE(dm->HourChecker.Enabled());
    EXPECT_NE(Rec().Mixer(), 0u) << "the source is open for the level meter";

    OpenWindow();
    EXPECT_FALSE(form->AutoRecord());
    EXPECT_FALSE(form->chAutoRec->isChecked());
    EXPECT_TRUE(form->btRec->isVisibleTo(form.get()));
    EXPECT_TRUE(form->btStop->isVisibleTo(form.get()));
    EXPECT_FALSE(dm->HourChecker.Enabled());
    EXPECT_EQ(ListLines().value(0), QStringLiteral("Kelvoro started"));
}
