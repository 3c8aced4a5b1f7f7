/*
 * Sends synthetic clicks and key presses to a link label and checks its look, its tab stop and the
 * addresses it opens. The fixture routes the https and mailto schemes to a catcher object, so an
 * opened address ends up in a list the tests can read and no browser or mail program starts. The
 * colour tests change a parent's palette and the application style sheet and read the label's
 * colour after each change. The last test runs TAcc::Enable on a window holding several kinds of
 * text and a nested dialog.
 */
#include "ui/controls/url_label.h"

#include "core/gui/window_utils.h"
#include "tests/support/url_catcher.h"
#include "ui/controls/screen_reader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QUrl>

using namespace kelvoro;

namespace {

class LinkLabel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // URL handlers are registered for the whole process, not per label. TearDown has to unset
        // both while the catcher still exists, or later tests would reach a dead object.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        link.SetCaption(QStringLiteral("example"));
        link.SetURL(QStringLiteral("https://kelvoro.example.org/"));
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }
    void Key(int key, bool autoRepeat = false)
    {
        // sendEvent delivers before it returns, so the event can live on the stack and its effect
        // can be checked on the next line.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(&link, &press);
    }
    test::UrlCatcher catcher;
    TVXURLLabel link;
};

TEST_F(LinkLabel, LooksLikeALinkAndIsATabStop)
{
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.TabStop());
    EXPECT_FALSE(link.FollowStyleFont());
    EXPECT_EQ(link.TextColor(), QColor(0, 0, 128));
}

TEST_F(LinkLabel, ClickAndEverySpaceOpenTheAddressEnterDoesNot)
{
    link.Click();
    Key(Qt::Key_Space);
    Key(Qt::Key_Space, true);  // auto-repeat counts
    Key(Qt::Key_Return);
    // One click, one space and one repeated space make three; Return adds nothing. The mailto
    // click further down is therefore entry 3.
    ASSERT_EQ(catcher.opened.size(), 3);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://kelvoro.example.org/")));

    link.SetURL(QStringLiteral("mailto:support@kelvoro.example.org"));
    link.Click();
    ASSERT_EQ(catcher.opened.size(), 4);
    EXPECT_EQ(catcher.opened[3].scheme(), QStringLiteral("mailto"));
}

TEST_F(LinkLabel, AConnectedClickHandlerReplacesOpening)
{
    int clicks = 0;
    QObject::connect(&link, &TVXCustomStaticText::clicked, [&] { ++clicks; });
    link.Click();
    Key(Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(LinkLabel, IsLightBlueOnADarkBackgroundAndKeepsItsColourOnALightOne)
{
    QWidget panel;
    auto* onPanel = new TVXURLLabel(&panel);
    onPanel->SetLinkColor(QColor(0, 0, 160));
    QPalette dark = panel.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    panel.setPalette(dark);
    // The light blue replaces the chosen colour on display without overwriting it: (0, 0, 160)
    // returns below without another SetLinkColor.
    EXPECT_EQ(onPanel->TextColor(), QColor(142, 221, 255));

    // Back on a light background the link is dark again, not left light blue.
    QPalette light = panel.palette();
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    panel.setPalette(light);
    EXPECT_EQ(onPanel->TextColor(), QColor(0, 0, 160));

    // A dark style sheet does the same; its text colour never recolours the link.
    qApp->setStyleSheet(QStringLiteral("QWidget { background-color: #202020; color: #dddddd; }"));
    onPanel->ensurePolished();
    QApplication::processEvents();
    EXPECT_EQ(onPanel->TextColor(), QColor(142, 221, 255));
    // The style sheet belongs to the application, so clearing it also keeps the dark look out of
    // the tests that follow.
    qApp->setStyleSheet(QString());
    QApplication::processEvents();
    EXPECT_EQ(onPanel->TextColor(), QColor(0, 0, 160));
}

TEST_F(LinkLabel, TheWindowFontRoutineKeepsUnderlineAndColour)
{
    QWidget form;
    auto* onForm = new TVXURLLabel(&form);
    onForm->SetLinkColor(QColor(0, 0, 160));
    SetDefaultFormFont(&form);
    EXPECT_TRUE(onForm->font().underline());
    EXPECT_EQ(onForm->LinkColor(), QColor(0, 0, 160));
    EXPECT_EQ(onForm->font().pixelSize(), 12);
}

TEST(ScreenReaderSwitch, MakesTheWindowsStaticTextsTabStopsAndNothingElse)
{
    QWidget form;
    auto* panel = new QWidget(&form);
    TVXStaticText* texts[] = {new TVXStaticText(&form), new TVXStaticText(&form), new TVXStaticText(panel)};
    auto* link = new TVXURLLabel(&form);
    // The link starts as a tab stop. Switching that off first makes the later check prove that
    // Enable turned it on.
    link->SetTabStop(false);
    auto* plain = new TVXCustomStaticText(&form);
    auto* dialog = new QDialog(&form);
    auto* inDialog = new TVXStaticText(dialog);

    TAcc::Enable(&form);
    for (auto* t : texts)
        EXPECT_TRUE(t->TabStop());
    EXPECT_TRUE(link->TabStop());
    EXPECT_FALSE(plain->TabStop());
    // The dialog is a child of the form but also a window of its own, and Enable stops at that
    // border. The text inside the plain panel is reached.
    EXPECT_FALSE(inDialog->TabStop());

    // Calling it again changes nothing.
    TAcc::Enable(&form);
    EXPECT_TRUE(texts[0]->TabStop());
    EXPECT_FALSE(inDialog->TabStop());
}

} // namespace
