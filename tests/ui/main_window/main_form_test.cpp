// The main window on Qt's offscreen platform, over a data module with the
// scriptable audio back end and a program folder of its own (two languages,
// a valid and a broken style sheet).
#include "core/base/message_box.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/application_tag.h"
#include "core/threads/clock.h"
#include "platform/audio/config.h"
#include "platform/audio/testing/test_backend.h"
#include "platform/os/secrets.h"
#include "recorder/data_module.h"
#include "recorder/archive/archive_index.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/support/paint_counter.h"
#include "tests/support/test_support.h"
#include "tests/ui/main_window/support/shown_log.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/static_text.h"
#include "ui/main_window/main_form.h"
#include "ui/main_window/status_format.h"
#include "ui/update/update_check.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>
#include <deque>
#include <thread>
#include <stdexcept>

using namespace kelvoro;
using kelvoro::test::WaitUntil;
using kelvoro::test::WriteFileBytes;

namespace {

// The message boxes the window shows, answered from a list (No when it is empty).
struct Boxes {
    static inline QStringList texts;
    static inline std::deque<int> answers;
    static int Present(const QString& text, const QString&, int)
    {
        texts << text;
        if (answers.empty())
            return IDNO;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QString prog = root.filePath(QStringLiteral("prog"));
        for (const char* dir : {"Lang/en", "Lang/de", "Lang/xx", "Style"})
            ASSERT_TRUE(QDir().mkpath(prog + QLatin1Char('/') + QLatin1String(dir)));
        ASSERT_TRUE(WriteFileBytes(prog + "/Lang/en/name", "English\n"));
        ASSERT_TRUE(WriteFileBytes(prog + "/Lang/en/logger.ini", "[Main]\nbtArchive=Archive\nbtScheduler=Scheduler\n"));
        ASSERT_TRUE(WriteFileBytes(prog + "/Lang/de/name", "\xEF\xBB\xBF" "Deutsch\n"));
        ASSERT_TRUE(WriteFileBytes(prog + "/Lang/de/logger.ini",
                                   "[Main]\nbtArchive=Archiv\nbtScheduler=Zeitplan\nSettings2=Einstellungen...\n"
                                   "[Strings]\ndays=Tage\nhours=Stunden\n"));
        // A folder without a name file is no language.
        ASSERT_TRUE(WriteFileBytes(prog + "/Lang/xx/logger.ini", "[Main]\n"));
        darkStyle = prog + "/Style/Dark.qss";
        brokenStyle = prog + "/Style/Broken.qss";
        ASSERT_TRUE(WriteFileBytes(darkStyle, "QWidget { background: #202020; }\n"));
        ASSERT_TRUE(WriteFileBytes(brokenStyle, "QWidget { color: \xC3\x28; }\n"));

        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdgdata"))));
        SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("config/secret.key")));
        backend = std::make_unique<audio::testbackend::Scope>();
        InitProgramFolder(prog);
        InitRecorderSettings();
        Settings->LangDir = QStringLiteral("en");
        LangFileName = MakeLangFileName(Settings->LangDir);
        LoadLangStrings();
        Settings->FirstRun = false;
        Settings->SaveFolder = root.filePath(QStringLiteral("rec"));
        Settings->SchedulerEnabled = true;
        Settings->UseNotifications = true;
        Settings->AskOnClose = true;
        Settings->PreventSleep = false;
        Settings->AutoCheckUpdates = false;
        ProgramClosing = false;
        Boxes::texts.clear();
        Boxes::answers.clear();
        SetMessageBoxPresenter(&Boxes::Present);
        dm = std::make_unique<TdmMain>(clock, TdmMain::TTimerDrive::Manual);
    }

    void TearDown() override
    {
        form.reset();
        dm.reset();
        qApp->setStyleSheet(QString());
        ApplicationTag = 0;
        ProgramClosing = false;
        FreeRecorderSettings();
        backend.reset();
        SetSecretKeyFilePathForTesting(QString());
        qunsetenv("XDG_DATA_HOME");
        SetMessageBoxPresenter(nullptr);
    }

    void Open(TMainFormDialogs dialogs = {})
    {
        form = std::make_unique<TMainForm>(std::move(dialogs));
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->Initialized(); }));
        QCoreApplication::processEvents(); // the messages the set-up posted
    }

    QStringList LogLines() const { return test::ShownLogLines(*form); }

    // A WASAPI-style input of the test back end (blocks every intervalMs, 0:
    // as fast as taken) that the settings record.
    static void UseInput(const std::string& id, const std::string& name, int intervalMs)
    {
        audio::testbackend::TestDevice device;
        device.family = audio::testbackend::Family::Wasapi;
        device.id = id;
        device.name = name;
        device.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_INPUT;
        device.rate = 48000;
        device.intervalMs = intervalMs;
        audio::testbackend::AddDevice(device);
        Settings->SourceType = 0;
        Settings->DevType = 1;
        Settings->DevID = QString::fromStdString(id);
        Settings->DevName = QString::fromStdString(name);
    }

    static QStringList Captions(const QList<QAction*>& actions)
    {
        QStringList out;
        for (const QAction* a : actions)
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    QTemporaryDir root;
    QString darkStyle;
    QString brokenStyle;
    TTestClock clock {QDateTime(QDate(2024, 3, 4), QTime(13, 59, 0))};
    std::unique_ptr<audio::testbackend::Scope> backend;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, SetUpRunsOnceAndAFailingStepStopsNeitherScheduleNorSilenceCheck)
{
    int translations = 0;
    TMainFormDialogs dialogs;
    dialogs.TranslateChildWindows = [&] {
        ++translations;
        throw std::runtime_error("the scheduler window's language file is damaged");
    };
    Open(dialogs);
    form->hide();
    form->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    const QStringList log = LogLines();
    EXPECT_EQ(log.count(QStringLiteral("Kelvoro started")), 1);
    EXPECT_EQ(translations, 1);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Initialization error: the scheduler window's language file is damaged (translation)")))
        << log.join('\n').toStdString();
    // The steps after the failing one ran.
    EXPECT_TRUE(form->AutoRecord());
    EXPECT_TRUE(dm->HourChecker.Enabled());
    EXPECT_TRUE(dm->SplitChecker.Enabled());
    EXPECT_TRUE(dm->SilenceChecker.Enabled());
    EXPECT_FALSE(form->btRec->isVisibleTo(form.get()));
    EXPECT_FALSE(Settings->FirstRun);
    // The menus were filled once: the languages with a name file, sorted.
    EXPECT_EQ(Captions(form->mLangList->actions()), QStringList({"Deutsch", "English"}));
    EXPECT_TRUE(form->mLangList->actions().at(1)->isChecked());
    EXPECT_EQ(Captions(form->Style1->actions()), QStringList({"System", "-", "Dark"}));
    EXPECT_EQ(form->StyleFileList(), QStringList({QString(), darkStyle}));
    EXPECT_TRUE(form->Style1->actions().at(0)->isChecked());
}

// A box already open at start-up (the tag library's notice, say) stays on
// top: the first-run question waits until it is closed.
TEST_F(MainFormTest, TheFirstRunQuestionWaitsForABoxAlreadyOpen)
{
    Settings->FirstRun = true;
    // The box is open before the window starts its timer, so the timer
    // finds it however late the test looks (a crowded machine may let the
    // real timer fire while the window opens).
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    Open();
    ASSERT_TRUE(form->tmrFirstRun.isActive());
    form->tmrFirstRunTimer();
    EXPECT_TRUE(Boxes::texts.isEmpty());
    EXPECT_TRUE(form->tmrFirstRun.isActive());
    box.close();
    form->tmrFirstRunTimer();
    EXPECT_EQ(Boxes::texts, QStringList({LangString(QStringLiteral("firstrun"))}));
    EXPECT_FALSE(form->tmrFirstRun.isActive());
}

TEST_F(MainFormTest, StyleMessagesSwitchStylesAndKeepTheSettingInStep)
{
    Settings->StyleName = darkStyle;
    Open();
    // The stored style is applied by the message the set-up posts.
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(form->Style1->actions().at(2)->isChecked());

    struct Case {
        const char* what;
        qlonglong wParam, lParam;
        bool styled;
    } cases[] = {
        {"system style item", 0, 0, false},
        {"style item", 1, 0, true},
        {"unknown lParam", 1, 2, false},
        {"stored style", 0, 1, false}, // StyleName was cleared by the case before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->WMSetStyle(c.wParam, c.lParam);
        EXPECT_EQ(!qApp->styleSheet().isEmpty(), c.styled);
        EXPECT_EQ(Settings->StyleName, c.styled ? darkStyle : QString());
    }

    // A file that is no valid style changes nothing.
    form->ApplyStyle(darkStyle);
    const QString sheet = qApp->styleSheet();
    form->ApplyStyle(brokenStyle);
    EXPECT_EQ(qApp->styleSheet(), sheet);
    EXPECT_EQ(Settings->StyleName, darkStyle);

    // A style used before is switched to as it was first read.
    ASSERT_TRUE(WriteFileBytes(darkStyle, "QWidget { background: #000000; }\n"));
    form->ApplyStyle(QString());
    form->ApplyStyle(darkStyle);
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST_F(MainFormTest, AutoRecAndStopHandRecordingBetweenScheduleAndUser)
{
    Open();
    CurrentScheduleSlot = 17;
    form->chAutoRec->click();
    EXPECT_FALSE(form->AutoRecord());
    EXPECT_FALSE(dm->HourChecker.Enabled());
    EXPECT_FALSE(dm->SplitChecker.Enabled());
    EXPECT_TRUE(form->btRec->isVisibleTo(form.get()));
    EXPECT_TRUE(form->btStop->isVisibleTo(form.get()));
    EXPECT_EQ(CurrentScheduleSlot, 17);

    form->btStop->click();
    EXPECT_EQ(CurrentScheduleSlot, -1);
    EXPECT_FALSE(form->chAutoRec->isChecked());

    CurrentScheduleSlot = 5;
    form->chAutoRec->click();
    EXPECT_TRUE(form->AutoRecord());
    EXPECT_TRUE(dm->HourChecker.Enabled());
    EXPECT_EQ(CurrentScheduleSlot, -1);
    EXPECT_FALSE(form->btRec->isVisibleTo(form.get()));

    // Rec leaves Auto mode even when the recording cannot start.
    form->SetAutoRecord(false);
    form->btRec->click();
    EXPECT_FALSE(form->AutoRecord());

    const QStringList log = LogLines();
    const QStringList expected = {"Auto recording disabled", "Manual stop", "Auto recording enabled", "Manual start"};
    QStringList got;
    for (const QString& l : log)
        if (expected.contains(l))
            got << l;
    EXPECT_EQ(got, expected);
}

TEST_F(MainFormTest, TrayAndMainMenuShareActionsSoLanguageAndChecksStayInStep)
{
    Open();
    const QList<QAction*> tray = form->TrayMenu->actions();
    QList<QAction*> commands;
    for (QAction* a : tray)
        if (!a->isSeparator())
            commands << a;
    EXPECT_EQ(commands, QList<QAction*>({form->Settings2, form->Opensettingsfolder1, form->Archive1, form->Scheduler1,
                                         form->miAccessibility, form->Exit1}));
    EXPECT_EQ(Captions(tray), QStringList({"Settings...", "Open settings folder", "-", "Archive", "Scheduler", "-",
                                           "-", "Accessibility (Screen Reader)", "-", "Exit"}));

    // Another language: the window, the menus and the named texts follow.
    form->mLangList->actions().at(0)->trigger();
    EXPECT_EQ(Settings->LangDir, QStringLiteral("de"));
    EXPECT_TRUE(LangFileName.endsWith(QStringLiteral("/Lang/de/logger.ini")));
    EXPECT_EQ(form->btArchive->text(), QStringLiteral("Archiv"));
    EXPECT_EQ(form->Archive1->text(), QStringLiteral("Archiv"));
    EXPECT_EQ(form->Scheduler1->text(), QStringLiteral("Zeitplan"));
    EXPECT_EQ(Captions(form->TrayMenu->actions()).at(0), QStringLiteral("Einstellungen..."));
    EXPECT_TRUE(form->lbRemaining->Caption().contains(QStringLiteral("Tage"))) << form->lbRemaining->Caption().toStdString();
    EXPECT_TRUE(form->mLangList->actions().at(0)->isChecked());
    EXPECT_FALSE(form->mLangList->actions().at(1)->isChecked());

    // The screen-reader switch from the tray: declined, then accepted.
    Boxes::answers = {IDNO};
    Boxes::texts.clear();
    form->miAccessibility->trigger();
    // The question names the screen reader of this desktop.
    ASSERT_EQ(Boxes::texts.size(), 1);
    EXPECT_EQ(Boxes::texts[0], QStringLiteral("Enabling this option improves accessibility for screen reader software "
                                              "like Orca. Enable screen reader accessibility? "));
    EXPECT_FALSE(Settings->ScreenReaderMode);
    EXPECT_FALSE(form->miAccessibility->isChecked());
    Boxes::answers = {IDYES};
    form->miAccessibility->trigger();
    EXPECT_TRUE(Settings->ScreenReaderMode);
    EXPECT_TRUE(form->miAccessibility->isChecked());
    EXPECT_TRUE(ApplicationTag & kScreenReaderTagBit);
    EXPECT_NE(form->lbSource->focusPolicy(), Qt::NoFocus);
}

TEST_F(MainFormTest, WindowsOfOtherBuildsSayTheyAreMissingAndHooksAreCalled)
{
    QWidget* aboutParent = nullptr;
    TMainFormDialogs dialogs;
    dialogs.About = [&](QWidget* parent) { aboutParent = parent; };
    Open(dialogs);
    form->About1->trigger();
    EXPECT_EQ(aboutParent, form.get());
    EXPECT_TRUE(Boxes::texts.isEmpty());
    for (QAction* a : {form->Settings2, form->Archive1, form->Scheduler1, form->CheckforUpdates1})
        a->trigger();
    form->btPrelisten->click();
    ASSERT_EQ(Boxes::texts.size(), 5);
    for (const QString& t : Boxes::texts)
        EXPECT_TRUE(t.endsWith(QStringLiteral("not available in this build."))) << t.toStdString();
}

TEST_F(MainFormTest, UpdateItemShowsForANewerVersionAndGoesWithTheAutomaticChecks)
{
    Open();
    // The item and the update window decide "newer" by one rule.
    const struct {
        const char* installed;
        const char* latest;
        bool newer;
    } cases[] = {
        {"1.0.0.9", "1.0.0.10", true},    // numbers, not characters
        {"1.9.9.9", "1.10.10.1", true},   // nine characters
        {"1.2.10.0", "1.2.9.0", false},
        {"1.0.0.1", "1.0.0.1", false},
        {"0.9.0.0", "1.0.0", false},      // not a version
        {"1.0.0.1", "n/a", false},
        {"1.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest);
        form->UpdateAvailable->setVisible(false);
        form->OnUpdateCheckDone(QLatin1String(c.installed), QLatin1String(c.latest));
        EXPECT_EQ(form->UpdateAvailable->isVisible(), c.newer);
        const TUpdateCheckResult result {QLatin1String(c.installed), QLatin1String(c.latest), "2024-05-01"};
        EXPECT_EQ(EvaluateUpdateCheck(result) == TUpdateOutcome::NewVersion, c.newer);
    }
    form->OnUpdateCheckDone(QStringLiteral("1.0.0.9"), QStringLiteral("1.0.0.10"));
    EXPECT_TRUE(form->UpdateAvailable->isVisible());
    form->Automaticallycheckforupdates1->setChecked(false);
    form->Automaticallycheckforupdates1Click();
    EXPECT_FALSE(form->UpdateAvailable->isVisible());
    EXPECT_FALSE(form->tmrUpdateChecker.isActive());
    form->Automaticallycheckforupdates1->setChecked(true);
    form->Automaticallycheckforupdates1Click();
    EXPECT_FALSE(form->UpdateAvailable->isVisible());
    EXPECT_TRUE(form->tmrUpdateChecker.isActive());
    form->OnUpdateCheckDone(QStringLiteral("1.0.0.9"), QStringLiteral("n/a"));
    EXPECT_FALSE(form->UpdateAvailable->isVisible());
}

TEST_F(MainFormTest, AfterTheSettingsDialogTheNewEncoderSourceAndRemainingTimeShowAtOnce)
{
    Settings->curencprs = QStringLiteral("lame -r -s %SR -b 128 -m s - ::s");
    Settings->SampleRate = 48000;
    TMainFormDialogs dialogs;
    dialogs.Settings = [](QWidget*) {
        Settings->curencprs = QStringLiteral("flac --channels=2 -o ::s -");
        Settings->SourceType = 1;
        Settings->SourceURL = QStringLiteral("http://radio.test/live");
    };
    Open(dialogs);
    form->LabelsUpdateTimer();
    ASSERT_EQ(form->Label3->Caption(), QStringLiteral("MP3 128 kbps Stereo"));
    const QString mp3Remaining = form->lbRemaining->Caption();

    form->Settings2->trigger();
    EXPECT_EQ(form->Label3->Caption(), QStringLiteral("FLAC Stereo"));
    EXPECT_EQ(form->lbSource2->Caption(), QStringLiteral("(Stream) undefined http://radio.test/live"));
    // FLAC not measured yet: its raw samples, 48000 x 2 x 2 bytes a second.
    const auto flac = RemainingSpaceText(GetSaveFolderFreeSpace(), 48000 * 2 * 2, LangString(QStringLiteral("days")),
                                         LangString(QStringLiteral("hours")));
    ASSERT_TRUE(flac.has_value());
    EXPECT_EQ(form->lbRemaining->Caption(), flac->text);
    EXPECT_NE(form->lbRemaining->Caption(), mp3Remaining);
}

// An internet stream's line follows its reader: the status, later the title,
// before the address (here a server that refuses, so the reader's error).
TEST_F(MainFormTest, TheSourceLineOfAStreamShowsWhatItsReaderSays)
{
    Settings->SourceType = 1;
    Settings->SourceURL = QStringLiteral("http://127.0.0.1:1/live");
    Open();
    const QString address = QStringLiteral(" http://127.0.0.1:1/live");
    ASSERT_TRUE(WaitUntil(
        [&] {
            form->TmrSourceStatusTimer();
            return form->lbSource2->Caption().startsWith(QStringLiteral("(Stream) Error code = "));
        },
        std::chrono::seconds(30)))
        << form->lbSource2->Caption().toStdString();
    EXPECT_TRUE(form->lbSource2->Caption().endsWith(address)) << form->lbSource2->Caption().toStdString();
    EXPECT_EQ(form->lbSource2->toolTip(), form->lbSource2->Caption());
}

TEST_F(MainFormTest, TheRemainingTimeOfAFlacRecordingIsCountedAtWhatItsFileTakes)
{
    // A minute of a tone in quiet noise, delivered as fast as the recorder
    // takes it, through the real flac encoder.
    UseInput("fast", "Fast input", 0);
    Settings->SampleRate = 48000;
    Settings->curencprs = QStringLiteral("flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format "
                                         "--sign=signed --endian=little -o ::s -");
    Settings->SchedulerEnabled = false;
    Open();
    // A file begins once its source delivers.
    audio::testbackend::QueueAudio(audio::testbackend::Family::Wasapi, "fast", std::vector<float>(960));
    ASSERT_TRUE(WaitUntil([&] { return dm->GetRecorder().LastBlockTick() >= 0; }));
    form->btRecClick();
    ASSERT_TRUE(dm->GetRecorder().State().IsRecording()) << LogLines().join('\n').toStdString();
    form->LabelsUpdateTimer(); // the window sees the file from its start

    std::vector<float> second(48000 * 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < second.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const double t = double(i / 2) / 48000.0;
        second[i] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.02 * (double(noise >> 8) / double(1u << 24) - 0.5));
    }
    for (int i = 0; i < 60; ++i)
        audio::testbackend::QueueAudio(audio::testbackend::Family::Wasapi, "fast", second);
    ASSERT_TRUE(WaitUntil([&] { return dm->GetRecorder().State().GetRecordedSeconds() >= 60; }, std::chrono::seconds(60)));
    // What the encoder still holds reaches the file.
    const QString file = ArchiveList.last().Filename;
    qint64 size = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const qint64 now = QFileInfo(file).size();
            const bool settled = now == size && now > 0;
            size = now;
            return settled;
        },
        std::chrono::seconds(20)));

    form->LabelsUpdateTimer();
    const double measured = double(size) / double(dm->GetRecorder().State().GetRecordedSeconds());
    EXPECT_LT(measured, 0.9 * 48000 * 2 * 2) << "FLAC compresses this signal";
    const QString days = LangString(QStringLiteral("days"));
    const QString hours = LangString(QStringLiteral("hours"));
    const qint64 free = GetSaveFolderFreeSpace();
    EXPECT_EQ(form->lbRemaining->Caption(), RemainingSpaceText(free, measured, days, hours)->text);
    // Not the 64 kbit/s the description of a FLAC command carries.
    EXPECT_NE(form->lbRemaining->Caption(), RemainingSpaceText(free, 64 * 128, days, hours)->text);

    dm->StopRecording();
    EXPECT_TRUE(dm->GetRecorder().Pipeline().WaitRetired(20000));
}

TEST_F(MainFormTest, IndicatorAndMeterShowTheRecordersState)
{
    Open();
    form->UpdateStatusIndicator();
    EXPECT_EQ(form->pStatus->Tag, 0);
    const auto colourAt = [&](double yFraction) {
        const QImage img = form->pStatus->grab().toImage();
        return QColor(img.pixel(img.width() / 2, int(img.height() * yFraction)));
    };
    EXPECT_EQ(colourAt(0.8), QColor(128, 128, 128));
    EXPECT_NE(colourAt(0.2), QColor(255, 0, 0));
    form->pStatus->Tag = 1;
    EXPECT_EQ(colourAt(0.2), QColor(255, 0, 0));
    EXPECT_NE(colourAt(0.8), QColor(128, 128, 128));

    {
        std::unique_lock lock(dm->GetRecorder().State().LevelLock);
        dm->GetRecorder().State().Level = 0x00007FFF; // left full scale, right silent
        dm->GetRecorder().State().LastUpd = int64_t(dm->GetRecorder().Clock().TickMs());
    }
    form->VuMeterTmrTimer();
    EXPECT_FLOAT_EQ(form->VXLevelGraph21->LevelL(), 1.0f);
    EXPECT_FLOAT_EQ(form->VXLevelGraph21->LevelR(), 0.0f);

    form->LabelsUpdateTimer();
    EXPECT_EQ(form->lbRecorded->Caption(), QStringLiteral("0:00:00"));
    EXPECT_TRUE(form->lbRemaining->Caption().contains(QStringLiteral(" days "))) << form->lbRemaining->Caption().toStdString();
}

TEST_F(MainFormTest, RecordingThatWaitsForItsSourceSaysSoInsteadOfAStuckTime)
{
    UseInput("quiet", "Quiet input", 10);
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SchedulerEnabled = false;
    Open();
    form->btRecClick();
    EXPECT_FALSE(dm->GetRecorder().State().IsRecording()) << "no file before the source delivers";
    form->LabelsUpdateTimer();
    EXPECT_EQ(form->lbRecorded->Caption(), QStringLiteral("waiting"));
    EXPECT_EQ(form->lbRecorded->toolTip(), QStringLiteral("Recording waits for its source"));
    EXPECT_EQ(form->pStatus->Tag, 2);
    const QImage waiting = form->pStatus->grab().toImage();
    EXPECT_EQ(QColor(waiting.pixel(waiting.width() / 2, waiting.height() / 5)), QColor(255, 160, 0));

    // The source delivers: the file begins and its time shows.
    audio::testbackend::QueueAudio(audio::testbackend::Family::Wasapi, "quiet", std::vector<float>(960));
    ASSERT_TRUE(WaitUntil([&] { return dm->GetRecorder().State().IsRecording(); }));
    form->LabelsUpdateTimer();
    EXPECT_EQ(form->lbRecorded->Caption(), FormatRecordedTime(0));
    EXPECT_TRUE(form->lbRecorded->toolTip().isEmpty());
    EXPECT_EQ(form->pStatus->Tag, 1);
    dm->StopRecording();
    EXPECT_TRUE(dm->GetRecorder().Pipeline().WaitRetired(20000));
}

TEST_F(MainFormTest, DisplayTimersRunOnlyWhileTheWindowCanBeSeen)
{
    Open();
    // Captured audio comes in quick steps only while the meter can be seen.
    const auto running = [&] {
        return form->DisplayTimersRunning() && form->LabelsUpdate.Enabled() && form->VuMeterTmr.isActive()
               && form->TmrSourceStatus.Enabled() && audio::GetConfig(audio::CONFIG_REC_RELAXED) == 0;
    };
    const auto stopped = [&] {
        return !form->DisplayTimersRunning() && !form->LabelsUpdate.Enabled() && !form->VuMeterTmr.isActive()
               && !form->TmrSourceStatus.Enabled() && audio::GetConfig(audio::CONFIG_REC_RELAXED) == 1;
    };
    EXPECT_TRUE(running());

    form->hide(); // as the tray does
    EXPECT_TRUE(stopped());
    // What changed while the window was away shows as soon as it is back.
    {
        std::unique_lock lock(dm->GetRecorder().State().LevelLock);
        dm->GetRecorder().State().Level = 0x7FFF7FFF;
        dm->GetRecorder().State().LastUpd = int64_t(dm->GetRecorder().Clock().TickMs());
    }
    form->show();
    EXPECT_TRUE(running());
    EXPECT_TRUE(WaitUntil([&] { return form->VXLevelGraph21->LevelL() == 1.0f; }));

    form->showMinimized();
    EXPECT_TRUE(stopped());
    form->showNormal();
    EXPECT_TRUE(running());
    // Scheduled recording goes on while the window is away.
    form->hide();
    EXPECT_TRUE(form->AutoRecord());
}

TEST_F(MainFormTest, ASteadyLevelSchedulesNoRepaint)
{
    Open();
    kelvoro::test::PaintCounter meterPaints, probePaints;
    form->VXLevelGraph21->installEventFilter(&meterPaints);
    form->lbRecorded->installEventFilter(&probePaints);
    // The meter's paints from a reading on: the reading paints at once, and
    // the recorded-time label's paint is the handshake that nothing of the
    // meter was left pending (the window paints every pending region at once).
    int meterBefore = 0;
    const auto reading = [&] {
        meterBefore = meterPaints.paints;
        form->VuMeterTmrTimer();
    };
    const auto nextMeterPaints = [&] {
        const int probeBefore = probePaints.paints;
        form->lbRecorded->update();
        EXPECT_TRUE(WaitUntil([&] { return probePaints.paints > probeBefore; }));
        return meterPaints.paints - meterBefore;
    };
    {
        std::unique_lock lock(dm->GetRecorder().State().LevelLock);
        dm->GetRecorder().State().Level = 0x40004000; // both channels at half scale
        dm->GetRecorder().State().LastUpd = int64_t(dm->GetRecorder().Clock().TickMs());
    }
    reading();
    EXPECT_EQ(nextMeterPaints(), 1);
    for (int i = 0; i < 5; ++i) {
        reading();
        form->LabelsUpdateTimer();
        form->TmrSourceStatusTimer();
        EXPECT_EQ(nextMeterPaints(), 0);
    }
    // Unchanged texts repaint no label either. The remaining time follows the
    // disk's real free space, which other programs change (a step of an hour
    // is some 60 MB at 128 kbit/s): a round in which its text changed proves
    // nothing and is tried again.
    kelvoro::test::PaintCounter labelPaints;
    for (QWidget* label : {static_cast<QWidget*>(form->lbRemaining), static_cast<QWidget*>(form->lbSource2)})
        label->installEventFilter(&labelPaints);
    bool steadyRound = false;
    for (int round = 0; round < 5 && !steadyRound; ++round) {
        const QString remaining = form->lbRemaining->Caption();
        labelPaints.paints = 0;
        for (int i = 0; i < 3; ++i) {
            form->LabelsUpdateTimer();
            form->TmrSourceStatusTimer();
            meterBefore = meterPaints.paints;
            nextMeterPaints();
        }
        steadyRound = form->lbRemaining->Caption() == remaining;
        if (steadyRound) {
            EXPECT_EQ(labelPaints.paints, 0);
        }
    }
    EXPECT_TRUE(steadyRound) << "the free space changed in every round";
}

// A meter at rest is read four times a second instead of twelve; the first
// reading that moves a bar brings the fast readings back.
TEST_F(MainFormTest, ARestingMeterIsReadLessOften)
{
    Open();
    const auto setLevel = [&](quint32 level) {
        std::unique_lock lock(dm->GetRecorder().State().LevelLock);
        dm->GetRecorder().State().Level = level;
        dm->GetRecorder().State().LastUpd = int64_t(dm->GetRecorder().Clock().TickMs());
    };
    // One reading, which paints what it moves.
    const auto tick = [&] { form->VuMeterTmrTimer(); };
    setLevel(0x40004000);
    tick();
    EXPECT_EQ(form->VuMeterTmr.interval(), TMainForm::kVuMeterMs);
    for (int i = 0; i < TMainForm::kVuMeterRestTicks; ++i)
        tick();
    EXPECT_EQ(form->VuMeterTmr.interval(), TMainForm::kVuMeterRestingMs);
    EXPECT_TRUE(form->VuMeterTmr.isActive());
    setLevel(0x7FFF7FFF);
    tick();
    EXPECT_EQ(form->VuMeterTmr.interval(), TMainForm::kVuMeterMs);
    // Silence after a loud level: the bars fall for several paints, read
    // fast, before the meter rests again.
    setLevel(0);
    int fast = 0;
    for (int i = 0; i < 60 && form->VuMeterTmr.interval() == TMainForm::kVuMeterMs; ++i, ++fast)
        tick();
    EXPECT_GT(fast, TMainForm::kVuMeterRestTicks + 3);
    EXPECT_EQ(form->VuMeterTmr.interval(), TMainForm::kVuMeterRestingMs);
}

TEST_F(MainFormTest, CloseAsksUnlessForcedThenStopsAndSavesEverything)
{
    Settings->State2 = 0;
    Settings->X = 40;
    Settings->Y = 30;
    Settings->W2 = 600;
    Settings->H2 = 360;
    Open();
    EXPECT_EQ(form->size(), QSize(600, 360));
    int closed = 0;
    QObject::connect(form.get(), &TMainForm::Closed, [&] { ++closed; });

    const QByteArray settingsBefore = test::ReadFileBytes(TLoggerIni::FileName());
    Boxes::answers = {IDNO};
    EXPECT_FALSE(form->close());
    EXPECT_EQ(Boxes::texts, QStringList({"Are you sure?"}));
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(LogLines().contains(QStringLiteral("Exit")));
    EXPECT_EQ(test::ReadFileBytes(TLoggerIni::FileName()), settingsBefore);
    EXPECT_FALSE(ProgramClosing.load());

    form->SetAutoRecord(false);
    form->resize(620, 380);
    form->CloseProgram();
    EXPECT_EQ(Boxes::texts.size(), 1); // no second question
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(LogLines().contains(QStringLiteral("Exit")));
    EXPECT_TRUE(ProgramClosing.load());
    EXPECT_FALSE(dm->HourChecker.Enabled());
    EXPECT_FALSE(form->LabelsUpdate.Enabled());
    // The settings file holds the window's state.
    TLoggerIni saved;
    saved.Read();
    EXPECT_FALSE(saved.SchedulerEnabled);
    EXPECT_EQ(saved.State2, 0);
    EXPECT_EQ(saved.W2, 620);
    EXPECT_EQ(saved.H2, 380);
}

} // namespace
