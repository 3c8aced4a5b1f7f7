/*
 * Opens the About and Credits windows and checks their texts, links, closing keys and
 * screen-reader tab stops. Both windows block their caller while open, so each test queues its key
 * presses or clicks on a timer first, and these run inside the window's own event loop. The
 * Credits test compares the credit text with the libraries mapped into the running process.
 */
#include "ui/dialogs/about_dialog.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "tests/support/test_support.h"
#include "ui/controls/static_text.h"
#include "ui/controls/url_label.h"
#include "ui/dialogs/web_site.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace kelvoro;

namespace {

// Call this before the call that opens the window, since that one blocks. The zero timer fires
// once an event loop runs, then waits until the active modal window is of the wanted type. The
// action is captured by copy because this function has returned by then.
template <class Window>
void WhenShown(std::function<void(Window*)> action)
{
    QTimer::singleShot(0, [action] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<Window*>(QApplication::activeModalWidget()); }));
        action(qobject_cast<Window*>(QApplication::activeModalWidget()));
    });
}

void Press(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(About, ShowsTheBuildsVersionWithItsArchitecture)
{
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64")) {
        EXPECT_EQ(AboutVersionText(QStringLiteral("1.2.3.4")), QStringLiteral("1.2.3.4 x64"));
    }
    TfrmAbout about;
    EXPECT_EQ(about.Label4->Caption(), AboutVersionText(QStringLiteral(KELVORO_VERSION_STRING)));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Kelvoro"));
    EXPECT_EQ(about.VXURLLabel1->URL(), WebSiteUrl());
    EXPECT_EQ(about.VXURLLabel2->URL(), QStringLiteral("mailto:") + SupportEmail());
    EXPECT_EQ(about.VXURLLabel2->Caption(), SupportEmail());
}

TEST(About, EscapeAndEnterBothClose)
{
    {
        TfrmAbout about;
        // The key goes to the widget with the focus, as a real one would, and to the dialog itself
        // if nothing has it. The dialog lives on this stack frame, and exec() keeps it alive until
        // the key has closed it.
        QTimer::singleShot(0, [&] { Press(QApplication::focusWidget() ? QApplication::focusWidget() : &about, Qt::Key_Escape); });
        EXPECT_EQ(about.exec(), QDialog::Rejected);
    }
    {
        TfrmAbout about;
        QTimer::singleShot(0, [&] { Press(QApplication::focusWidget() ? QApplication::focusWidget() : &about, Qt::Key_Return); });
        EXPECT_EQ(about.exec(), QDialog::Accepted);
    }
}

TEST(About, OpensCreditsAndMakesItsTextsReachableInScreenReaderMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DataFolder = dir.path() + QLatin1Char('/');
    // The mode has to be set before ShowAbout, because the first callback reads the tab stops as
    // soon as the window is up.
    Settings = new TLoggerIni();
    Settings->ScreenReaderMode = true;

    bool creditsShown = false;
    bool textsReachable = false;
    WhenShown<TfrmAbout>([&](TfrmAbout* about) {
        textsReachable = about->Label1->TabStop() && about->Label9->TabStop() && about->VXURLLabel1->TabStop();
        // This is queued before Button2 is clicked, because that click does not return while
        // Credits is open. The inner action closes Credits and then clicks Button1, which lets
        // ShowAbout return.
        WhenShown<TCreditsFrm>([&](TCreditsFrm* credits) {
            creditsShown = credits->Memo1->isReadOnly() && credits->windowTitle() == QLatin1String("Credits");
            credits->close();
            about->Button1->click();
        });
        about->Button2->click();
    });
    ShowAbout();
    delete Settings;
    Settings = nullptr;
    EXPECT_TRUE(creditsShown);
    EXPECT_TRUE(textsReachable);
}

// Every third-party library loaded into this process (it links the window
// layer as the program does) is named in the Credits, and so is every encoder
// program the recorder runs.
TEST(Credits, NameEveryLinkedLibraryAndEncoder)
{
    const QString credits = CreditsLines().join(QLatin1Char('\n'));
    // On Linux this file lists each file mapped into the process, so it shows what is really
    // loaded, including libraries pulled in by other libraries.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // The leading slash ties a match to the start of a file name. "/libcurl" has no ".so" so that
    // variants with a suffix in the name match as well.
    const std::pair<const char*, const char*> libraries[] = {
        {"/libQt6Core.so", "Qt 6"},       {"/libcurl", "libcurl"},         {"/libssl.so", "OpenSSL"},
        {"/libcrypto.so", "OpenSSL"},     {"/libavcodec.so", "FFmpeg"},    {"/libavformat.so", "FFmpeg"},
        {"/libswresample.so", "FFmpeg"},  {"/libasound.so", "ALSA"},       {"/libpulse.so", "PulseAudio"},
        {"/libjack.so", "JACK"},
    };
    int found = 0;
    for (const auto& [library, credit] : libraries) {
        if (!mapped.contains(library))
            continue;
        ++found;
        EXPECT_TRUE(credits.contains(QLatin1String(credit))) << library;
    }
    EXPECT_GE(found, 1);  // at least Qt; the rest as far as this program pulls them in
    // Encoders run as separate programs and never show up in the map, so their names are checked
    // without a condition.
    for (const char* program : {"(lame)", "(oggenc)", "(flac)", "(opusenc)", "(ffmpeg)"})
        EXPECT_TRUE(credits.contains(QLatin1String(program))) << program;
}

} // namespace
