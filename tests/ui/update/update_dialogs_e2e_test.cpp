// The two update windows driven through their widgets (offscreen) against the
// local update server: the check's three outcomes, the download with its
// progress, failure question and cancel, and the install's checks before it
// hands over to the guard. With KELVORO_SCREENSHOT_DIR set, the windows are
// also saved there as pictures.
#include "tests/support/test_support.h"
#include "tests/ui/update/update_test_support.h"

#include "core/base/message_box.h"
#include "core/net/http_client.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/application_tag.h"
#include "ui/update/check_update_dialog.h"
#include "ui/update/download_update_dialog.h"
#include "ui/update/update_check.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

// Does nothing unless the environment variable names a folder. The folder must exist already, as
// saving does not create it, and a picture that cannot be saved does not fail the test.
void Screenshot(QWidget* window, const char* name)
{
    const QByteArray dir = qgetenv("KELVORO_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

// One server serves the whole suite, while each test gets its own main window and its own empty
// program and data folders. CheckWindow and DownloadWindow point the process-wide server addresses
// at the local server before they show a window, and TearDown puts the built-in ones back.
class UpdateDialogsE2E : public test::UpdateServerTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"newer", "99.0.0.0\n2030-01-01\nnotes\n"},
                     {"late", "88.0.0.0\n2030-01-01\nnotes\n"},
                     {"equal", KELVORO_VERSION_STRING "\n2020-01-01\nnotes\n"},
                     {"baddate", "99.0.0.0\n01.05.2030\nnotes\n"}},
                    {{"Kelvoro", test::Noise(2 * 1024 * 1024 + 123456, 7)}});
    }

    void SetUp() override
    {
        UpdateServerTest::SetUp();
        ASSERT_TRUE(program_.isValid() && data_.isValid());
        // The public key has to be in the program folder before a download ends, because the
        // setup's signature is checked against it there.
        ASSERT_TRUE(QFile::copy(Fx->PublicKey(), program_.filePath("update.pub")));
        InitProgramFolder(program_.path());
        main_.resize(600, 400);
        main_.show();
    }

    // The addresses are global state, so without this a later test would still talk to this
    // suite's server.
    void TearDown() override { SetUpdateServers(BuiltInUpdateServers()); }

    // Ends with a slash because the paths of the setup are made by plain concatenation.
    QString UsrDir() const { return data_.path() + QLatin1Char('/'); }
    QString SetupFile() const { return data_.filePath("Temp/Kelvoro_setup"); }

    // A check window on the server's reply, shown until its outcome is there.
    std::unique_ptr<TCheckUpdateFrm> CheckWindow(const TUpdateServers& servers)
    {
        SetUpdateServers(servers);
        auto w = std::make_unique<TCheckUpdateFrm>();
        // Product and folder are filled in before show(), since the check is already under way
        // when show() returns, as the "please wait..." below proves.
        w->Software = QStringLiteral("kv");
        w->UsrDir = UsrDir();
        w->show();
        EXPECT_EQ(w->Label4->text(), "please wait...");
        EXPECT_EQ(w->Label2->text(), KELVORO_VERSION_STRING);
        // Panel1 becomes visible together with the outcome, so it serves as the signal that the
        // check is over. This is an EXPECT because gtest's ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(test::WaitUntil([&] { return w->Panel1->isVisible(); }, 20s));
        return w;
    }

    // A download window whose hand-over and close are recorded.
    std::unique_ptr<TDownloadUpdateFrm> DownloadWindow(const TUpdateServers& servers)
    {
        SetUpdateServers(servers);
        auto w = std::make_unique<TDownloadUpdateFrm>();
        w->Software = QStringLiteral("kv");
        w->UsrDir = UsrDir();
        // Stands in for the guard: it notes both folders as "program|data" and returns
        // handOverError_. An empty text means that the hand-over worked, anything else is the
        // message to show.
        w->HandOverCb = [this](const QString& programFolder, const QString& dataFolder) {
            handOvers_.append(programFolder + QLatin1Char('|') + dataFolder);
            return handOverError_;
        };
        // Counts instead of closing, as the test program has to go on running.
        w->CloseProgramCb = [this] { ++closes_; };
        w->show();
        return w;
    }

    QMainWindow main_;
    QTemporaryDir program_;
    QTemporaryDir data_;
    QStringList handOvers_;
    QString handOverError_;
    int closes_ = 0;
};

// The same window is opened for a newer version, for the installed one and for two kinds of
// failure, and btInstall changes its job with the outcome: it starts the download, is hidden, or
// leads to the web site.
TEST_F(UpdateDialogsE2E, TheCheckWindowShowsEachOutcome)
{
    // Collects the addresses the window wants to open, over all blocks of this test.
    test::CaughtUrls urls;
    const TUpdateServers defaults = BuiltInUpdateServers();
    {
        SCOPED_TRACE("newer version");
        test::ScriptedBoxes boxes;
        auto w = CheckWindow(Fx->Servers("newer"));
        Screenshot(w.get(), "update-check-newer");
        EXPECT_EQ(w->Label4->text(), "99.0.0.0");
        EXPECT_EQ(w->lbRes->text(), "A new version of Kelvoro is available!");
        EXPECT_TRUE(w->btInstall->isVisible());
        EXPECT_EQ(w->btInstall->text(), "Install the latest version");
        ASSERT_TRUE(w->VXUrlLabel2->isVisible());
        w->VXUrlLabel2->click();
        ASSERT_EQ(urls.opened.size(), 1);
        EXPECT_EQ(urls.opened.back().toString(), defaults.NewsUrl);
        // Install opens the download window (closed again here at once).
        QString opened;
        // The click on Install does not return before the download window is closed, so the timer
        // is set first and fires inside that window's own event loop. Set after the click, it
        // would never get its turn.
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<TDownloadUpdateFrm*>(QApplication::activeModalWidget())) {
                opened = d->windowTitle();
                d->btCancel->click();
            }
        });
        w->btInstall->click();
        // Still empty if no download window was the active modal one when the timer fired.
        EXPECT_EQ(opened, "Downloading");
        EXPECT_TRUE(boxes.Shown().isEmpty());
    }
    {
        SCOPED_TRACE("latest version");
        auto w = CheckWindow(Fx->Servers("equal"));
        Screenshot(w.get(), "update-check-latest");
        EXPECT_EQ(w->lbRes->text(), "You're using the latest version.");
        EXPECT_FALSE(w->btInstall->isVisible());
        EXPECT_FALSE(w->VXUrlLabel2->isVisible());
        EXPECT_TRUE(w->Button1->isVisible());
    }
    // Two ways to the same error text: "baddate" is a reply with a newer version but a date in the
    // wrong format, "nothing-here" is a 404. The 404 also brings an error box and "n/a" as the
    // version.
    for (const char* reply : {"baddate", "nothing-here"}) {
        SCOPED_TRACE(reply);
        test::ScriptedBoxes boxes;
        auto w = CheckWindow(Fx->Servers(QString::fromLatin1(reply)));
        if (qstrcmp(reply, "nothing-here") == 0) {
            Screenshot(w.get(), "update-check-error");
            EXPECT_EQ(w->Label4->text(), "n/a");
            // The box comes after the window shows the outcome.
            EXPECT_TRUE(test::WaitUntil([&] { return !boxes.Shown().isEmpty(); }, 5s));
            ASSERT_EQ(boxes.Shown().size(), 1);
            EXPECT_TRUE(boxes.Shown()[0].text.startsWith("An error occurred: HTTP error 404"));
        }
        EXPECT_EQ(w->lbRes->text(), "An error occurred while checking for updates.");
        EXPECT_EQ(w->btInstall->text(), "Please visit " + defaults.WebSiteName() + " web site");
        EXPECT_FALSE(w->VXUrlLabel2->isVisible());
        // Counted before the click because the list still holds the news page and the address of
        // the previous round.
        const qsizetype before = urls.opened.size();
        w->btInstall->click();
        ASSERT_EQ(urls.opened.size(), before + 1);
        EXPECT_EQ(urls.opened.back().toString(), defaults.WebSite);
    }
}

// Checks what the main window's two entry points pass on: the owner, the product code, the data
// folder, the real hand-over function and the close procedure.
TEST_F(UpdateDialogsE2E, TheMainWindowOpensEachWindowOverItselfForKelvoro)
{
    test::ScriptedBoxes boxes;
    SetUpdateServers(Fx->Servers("equal"));
    // Both are globals that the open functions work with, so they are saved here and put back at
    // the end of the test.
    const QString oldData = DataFolder;
    const QString oldLang = LangFileName;
    DataFolder = UsrDir();
    LangFileName = data_.filePath("Lang/English/logger.ini");
    using THandOverFn = QString (*)(const QString&, const QString&);
    // Checks the open window's owner and arguments, passes its close-program
    // procedure on once and closes it.
    auto inspect = [this](auto* window) {
        // The argument is a null pointer that just carries the window's type. It is captured by
        // value because inspect has returned long before the timer fires.
        QTimer::singleShot(0, [this, window] {
            auto* w = qobject_cast<decltype(window)>(QApplication::activeModalWidget());
            if (!w)
                return;
            EXPECT_EQ(w->parentWidget(), &main_);
            EXPECT_EQ(w->Software, "kv");
            EXPECT_EQ(w->UsrDir, DataFolder);
            // target() gives a pointer to the stored function if its type is exactly THandOverFn,
            // and null for a lambda or an empty callback. This proves that HandOverToGuard itself
            // was set, without calling it.
            const THandOverFn* handOver = w->HandOverCb.template target<THandOverFn>();
            EXPECT_TRUE(handOver && *handOver == &HandOverToGuard);
            // The first window's procedure adds 1 and the second's adds 10, so the totals 1 and
            // then 11 show that each window got its own procedure and ran it once.
            if (w->CloseProgramCb)
                w->CloseProgramCb();
            static_cast<QDialog*>(w)->reject();
        });
    };
    // Has to come before the open call, which returns only when the window is closed.
    inspect(static_cast<TCheckUpdateFrm*>(nullptr));
    OpenCheckUpdateWindow(&main_, [this] { ++closes_; });
    EXPECT_EQ(closes_, 1);
    inspect(static_cast<TDownloadUpdateFrm*>(nullptr));
    OpenDownloadUpdateWindow(&main_, [this] { closes_ += 10; });
    EXPECT_EQ(closes_, 11);
    // The cancelled transfer's thread ends on its own.
    EXPECT_TRUE(test::WaitUntil([&] { return !QFile::exists(SetupFile()); }, 5s));
    // The condition is never true, so this simply lets half a second pass while events are
    // handled.
    test::WaitUntil([] { return false; }, 500ms);
    DataFolder = oldData;
    LangFileName = oldLang;
}

// A check outlives its window. Its result must still reach GetUpdateCheckResult(), but it must not
// touch a window that is gone, nor one opened since, and it must not show a box.
TEST_F(UpdateDialogsE2E, AWindowClosedBeforeTheReplyIsNotCalledButTheResultArrives)
{
    // A check that failed would show its error box: answered here, so that it
    // fails the test instead of waiting for a click for good.
    test::ScriptedBoxes boxes;
    // Opens the check window on the given check address and closes it as soon
    // as it is up: on a busy machine that may take a while, and a window never
    // closed would hold the test for good.
    const auto openAndClose = [&](const char* checkPath) {
        TUpdateServers servers = Fx->Servers(QString());
        servers.CheckUrl = Fx->Server().Url("https", checkPath);
        SetUpdateServers(servers);
        bool shown = false;
        QTimer closer;
        // The timer repeats, as the window may not be the active modal one at the first tick. It
        // is stopped before the click so that no further tick acts on a closing window.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* w = qobject_cast<TCheckUpdateFrm*>(QApplication::activeModalWidget())) {
                closer.stop();
                // CheckUpdateFrm points to the open window and is null again once ShowCheckUpdate
                // has returned.
                shown = CheckUpdateFrm == w;
                w->Button1->click();
            }
        });
        closer.start(50);
        // Blocks until the timer above has clicked Button1.
        ShowCheckUpdate("kv", UsrDir(), {}, {}, QString());
        EXPECT_TRUE(shown);
        EXPECT_EQ(CheckUpdateFrm, nullptr);
    };
    openAndClose("/check/late?delay=2000");
    EXPECT_FALSE(GetUpdateCheckResult().LatestVer == "88.0.0.0") << "the window was to close before the reply";
    // A second window, opened while the first one's check still runs, gets its
    // own outcome only.
    SetUpdateServers(Fx->Servers("equal"));
    {
        // Opened while the delayed check of the first window still runs, so two checks are under
        // way that both write the same global result.
        TCheckUpdateFrm second;
        second.Software = "kv";
        second.show();
        EXPECT_TRUE(test::WaitUntil([] { return GetUpdateCheckResult().LatestVer == "88.0.0.0"; }, 20s));
        EXPECT_TRUE(test::WaitUntil([&] { return second.Panel1->isVisible(); }, 20s));
        test::WaitUntil([] { return false; }, 200ms);
        EXPECT_EQ(second.lbRes->text(), "You're using the latest version.");
    }
    // A check that fails once its window is closed: its outcome arrives, and
    // no error box is shown for a window the user already closed.
    ASSERT_EQ(GetUpdateCheckResult().LatestVer, "88.0.0.0");
    openAndClose("/check/nothing-here?delay=2000");
    EXPECT_TRUE(test::WaitUntil([] { return GetUpdateCheckResult().LatestVer == "n/a"; }, 20s));
    test::WaitUntil([] { return false; }, 200ms);
    // The streamed text is evaluated only when the expectation fails, and then the list has a
    // first entry.
    EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0].text.toStdString();
}

TEST_F(UpdateDialogsE2E, ADownloadShowsItsProgressAndInstallHandsOverAfterTheQuestion)
{
    test::ScriptedBoxes boxes;
    // The files under "/slow/" arrive slowly enough for the label to be read several times during
    // the transfer.
    auto w = DownloadWindow(Fx->Servers(QString(), "/slow/"));
    EXPECT_FALSE(w->btInstall->isEnabled());
    QStringList seen;
    // The condition does two jobs: each time it is asked it also collects a progress text not seen
    // before, and it ends the wait when Install is enabled.
    ASSERT_TRUE(test::WaitUntil([&] {
        const QString t = w->Label1->text();
        if (t.contains(" MB / ") && !seen.contains(t))
            seen.append(t);
        return w->btInstall->isEnabled();
    }, 30s));
    const qint64 size = QFile(Fx->FilesPath("Kelvoro_setup_64")).size();
    EXPECT_GT(seen.size(), 3) << seen.join(", ").toStdString();
    // section(" / ", 1) keeps what follows the separator, the total. The received part grows from
    // text to text, while the total must be the served file's size in all of them.
    for (const QString& t : seen)
        EXPECT_TRUE(t.endsWith(DownloadProgressText(0, size).section(" / ", 1))) << t.toStdString();
    EXPECT_EQ(w->Label1->text(), "Downloaded successfully");
    Screenshot(w.get(), "update-download-done");
    EXPECT_TRUE(QFile::exists(SetupFile()));

    // No: nothing happens, the window stays with Install enabled.
    boxes.QueueAnswer(IDNO);
    // The question is asked within the click, so its answer has to be queued before it.
    w->btInstall->click();
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, "Kelvoro needs to be closed in order to install an update. Proceed?");
    EXPECT_EQ(boxes.Shown()[0].caption, "Update");
    EXPECT_EQ(boxes.Shown()[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_TRUE(handOvers_.isEmpty());
    EXPECT_TRUE(w->isVisible());

    // A hand-over that fails: its error is shown and the program stays.
    handOverError_ = "System Error.  Code: 2.\nNo such file or directory";
    boxes.QueueAnswer(IDYES);
    w->btInstall->click();
    ASSERT_EQ(handOvers_.size(), 1);
    EXPECT_EQ(handOvers_[0], ProgramFolder + "|" + UsrDir());
    // One box from the refused round, then the question and the error of this one, which makes
    // three.
    ASSERT_EQ(boxes.Shown().size(), 3);
    EXPECT_EQ(boxes.Shown()[2].text, handOverError_);
    EXPECT_EQ(closes_, 0);

    // Yes with a hand-over that works: the program closes.
    handOverError_.clear();
    // The failed attempt left the window open and Install usable, so the same window can try
    // again.
    boxes.QueueAnswer(IDYES);
    w->btInstall->click();
    EXPECT_EQ(handOvers_.size(), 2);
    EXPECT_EQ(closes_, 1);
    EXPECT_FALSE(w->isVisible());
}

// Labels normally cannot take the focus. In screen-reader mode they join the Tab order so that
// their text can be read out.
TEST_F(UpdateDialogsE2E, TheDownloadSaysWhoAsksAndBothWindowsOfferTheirTextsToAScreenReader)
{
    for (const bool screenReader : {false, true}) {
        SCOPED_TRACE(screenReader ? "screen-reader mode" : "normal mode");
        // Set before the windows are created, so that they are built for the mode under test.
        ApplicationTag = screenReader ? kScreenReaderTagBit : 0;
        auto check = CheckWindow(Fx->Servers("newer"));
        // Compares two truth values, so it also fails if a label can be reached by Tab in normal
        // mode.
        for (QWidget* text : {check->Label1, check->Label2, check->Label3, check->Label4, check->lbRes})
            EXPECT_EQ(text->focusPolicy() == Qt::TabFocus, screenReader) << text->objectName().toStdString();
        check.reset();

        test::ScriptedBoxes boxes;
        auto download = DownloadWindow(Fx->Servers(QString()));
        EXPECT_EQ(download->Label1->focusPolicy() == Qt::TabFocus, screenReader);
        ASSERT_TRUE(test::WaitUntil([&] { return download->btInstall->isEnabled(); }, 30s));
    }
    ApplicationTag = 0;
    auto client = CreateHTTPClient();
    // The local server's certificate comes from a test CA that the system does not know, so a
    // plain client would refuse it.
    client->ExtraCAFile = Fx->CAFile();
    const QJsonObject last =
        QJsonDocument::fromJson(client->Get(Fx->Server().Url("https", "/last-download")).Body).object();
    // The beginning is enough, because the last file fetched may be the setup or its signature,
    // and both names start this way.
    EXPECT_TRUE(last["path"].toString().startsWith("/files/Kelvoro_setup_64")) << last["path"].toString().toStdString();
    EXPECT_EQ(last["user_agent"].toString(), "Pelomar/player.kv");
}

// The signature is checked when the download ends and again when the user installs, since the file
// lies in the data folder in between.
TEST_F(UpdateDialogsE2E, ASetupChangedAfterTheDownloadIsNotHandedOver)
{
    test::ScriptedBoxes boxes;
    auto w = DownloadWindow(Fx->Servers(QString()));
    ASSERT_TRUE(test::WaitUntil([&] { return w->btInstall->isEnabled(); }, 30s));
    QFile setup(SetupFile());
    // Appending changes the setup but leaves the signature file next to it untouched, so the two
    // no longer match.
    ASSERT_TRUE(setup.open(QIODevice::Append));
    setup.write("\nrm -rf /\n");
    setup.close();
    boxes.QueueAnswer(IDYES);
    w->btInstall->click();
    // The question comes first and the second check follows the Yes, so the error is the second
    // box.
    ASSERT_EQ(boxes.Shown().size(), 2);
    EXPECT_EQ(boxes.Shown()[1].text.toStdString(),
              "The update cannot be installed: The setup's signature does not match the setup.");
    EXPECT_EQ(boxes.Shown()[1].caption, "Error");
    EXPECT_TRUE(handOvers_.isEmpty()) << "the guard is left running";
    EXPECT_EQ(closes_, 0);
    // Install is switched off, so the rejected file cannot be tried again from this window.
    EXPECT_FALSE(w->btInstall->isEnabled());
}

TEST_F(UpdateDialogsE2E, AFailedDownloadAsksAndClosesTheWindow)
{
    test::CaughtUrls urls;
    for (const int answer : {IDYES, IDNO}) {
        test::ScriptedBoxes boxes;
        // Queued before the window is shown, because here the question comes up without a click as
        // soon as the download fails.
        boxes.QueueAnswer(answer);
        auto w = DownloadWindow(Fx->Servers(QString(), "/nothing/"));
        // The window closes itself after either answer. The answer decides just whether the web
        // site is opened.
        ASSERT_TRUE(test::WaitUntil([&] { return !w->isVisible(); }, 20s));
        EXPECT_EQ(w->result(), QDialog::Rejected);
        ASSERT_EQ(boxes.Shown().size(), 1);
        const test::ShownBox box = boxes.Shown()[0];
        EXPECT_TRUE(box.text.startsWith("An error occurred while downloading: HTTP error 404")) << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith("\nDo you want to visit the " + BuiltInUpdateServers().WebSiteName()
                                      + " web site to download the update manually?"))
            << box.text.toStdString();
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.flags, MB_YESNO | MB_ICONERROR);
        EXPECT_EQ(urls.opened.size(), answer == IDYES ? 1 : 0);
        // The list lives through both rounds, so it is emptied for the next count.
        urls.opened.clear();
        EXPECT_FALSE(QFile::exists(SetupFile()));
    }
}

TEST_F(UpdateDialogsE2E, CancelClosesTheWindowAtOnceAndRemovesThePartialSetup)
{
    test::ScriptedBoxes boxes;
    auto w = DownloadWindow(Fx->Servers(QString(), "/slow/"));
    // Waits for real progress, so that there is a partial setup for the cancel to remove.
    ASSERT_TRUE(test::WaitUntil([&] { return w->Label1->text().contains(" MB / "); }, 20s));
    Screenshot(w.get(), "update-download-progress");
    EXPECT_TRUE(QFile::exists(SetupFile()));
    w->btCancel->click();
    EXPECT_FALSE(w->isVisible());
    // The window goes at once, but the transfer's thread still has to notice the cancel before the
    // file disappears, hence the wait.
    EXPECT_TRUE(test::WaitUntil([&] { return !QFile::exists(SetupFile()); }, 5s));
    // Time for a late failure report, which would show up as a box.
    test::WaitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(boxes.Shown().isEmpty()) << "a cancel asks nothing";
    EXPECT_TRUE(handOvers_.isEmpty());
}

} // namespace
