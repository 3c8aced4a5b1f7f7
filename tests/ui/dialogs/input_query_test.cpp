/*
 * Tests a modal input box and the function that shows it, which hands back the typed text only
 * when the box is accepted. Since that call blocks until the box closes, each modal case first
 * queues its clicks or keys through a helper, then makes the call and checks the result and the
 * caller's string. The layout and language cases build the form directly and show it without
 * blocking.
 */
#include "ui/dialogs/input_query.h"

#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "tests/core/settings/shared/shared_settings_fixture.h"
#include "tests/support/test_support.h"
#include "ui/controls/accessible_controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace kelvoro;

namespace {

// Runs action on the input box once it is shown modally.
void WhenShown(std::function<void(TRenameFrm*)> action)
{
    // Must be queued before the blocking call: the zero timer fires inside the box's own event
    // loop. The action is captured by value because this function has returned by then.
    QTimer::singleShot(0, [action] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TRenameFrm*>(QApplication::activeModalWidget()); }));
        action(qobject_cast<TRenameFrm*>(QApplication::activeModalWidget()));
    });
}

TEST(InputQuery, ShowsTheValueAndReturnsTheEditOnlyOnOk)
{
    // The same string passes through all four calls below, so each expected value rests on the one
    // before.
    QString value = QStringLiteral("studio@example.org");
    QString shown, title, accessibleName;
    WhenShown([&](TRenameFrm* form) {
        shown = form->edString->text();
        title = form->windowTitle();
        accessibleName = QAccessible::queryAccessibleInterface(form->edString)->text(QAccessible::Name);
        form->edString->setText(QStringLiteral("other@example.org"));
        form->Button7->click();
    });
    // Button7 cancels: the edit already held the other address, yet the caller's string keeps its
    // old text.
    EXPECT_FALSE(ShowInputQuery(QStringLiteral("Test Email"), QStringLiteral("Email:"), value));
    EXPECT_EQ(shown, QStringLiteral("studio@example.org"));
    EXPECT_EQ(title, QStringLiteral("Test Email"));
    EXPECT_EQ(accessibleName, QStringLiteral("Email:"));
    EXPECT_EQ(value, QStringLiteral("studio@example.org"));

    // An emptied edit accepted with OK is a valid answer: the call returns true and the value
    // becomes empty, so callers must tell Cancel by the result and not by the text.
    WhenShown([](TRenameFrm* form) {
        form->edString->clear();
        form->btOK->click();
    });
    EXPECT_TRUE(ShowInputQuery(QStringLiteral("Test Email"), QStringLiteral("Email:"), value));
    EXPECT_EQ(value, QString());

    // Closing the box is a Cancel; Enter is an OK.
    value = QStringLiteral("kept");
    WhenShown([](TRenameFrm* form) { form->close(); });
    EXPECT_FALSE(ShowInputQuery(QStringLiteral("x"), QString(), value));
    EXPECT_EQ(value, QStringLiteral("kept"));
    // The key goes to the edit, not to a button, so the form has to turn Enter there into an OK.
    WhenShown([](TRenameFrm* form) {
        form->edString->setText(QStringLiteral("typed"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(form->edString, &enter);
    });
    EXPECT_TRUE(ShowInputQuery(QStringLiteral("x"), QString(), value));
    EXPECT_EQ(value, QStringLiteral("typed"));
}

TEST(InputQuery, GrowsOnlyInWidthWithTheEditAndButtonsFollowingTheRightEdge)
{
    TRenameFrm form;
    form.show();
    ASSERT_TRUE(test::WaitUntil([&] { return form.isVisible(); }));
    EXPECT_EQ(form.minimumHeight(), form.maximumHeight());
    EXPECT_GE(form.minimumWidth(), 200);
    const int rightGap = form.width() - form.btOK->geometry().right();
    const int editGap = form.width() - form.edString->geometry().right();
    const int height = form.height();
    // Asks for 100 pixels more height as well; the equal minimum and maximum height hold that back
    // while the width grows by 150.
    form.resize(form.width() + 150, height + 100);
    QApplication::processEvents();
    EXPECT_EQ(form.height(), height);
    EXPECT_EQ(form.width() - form.btOK->geometry().right(), rightGap);
    EXPECT_EQ(form.width() - form.edString->geometry().right(), editGap);
}

class InputQueryLanguage : public test::SharedSettingsTest {};

TEST_F(InputQueryLanguage, TakesItsFontAndButtonTextsFromTheSharedSettings)
{
    ASSERT_TRUE(test::WriteFileBytes(program + QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=de\r\n"));
    ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("Lang/de")));
    // The literal is split after \x9C because the b and e that follow are hex digits and would be
    // read as part of the escape. The two bytes are the UTF-8 form of Ü.
    ASSERT_TRUE(test::WriteFileBytes(program + QStringLiteral("Lang/de/lang.ini"),
                                     "[RenameForm.Captions]\nbtOK=\xC3\x9C" "bernehmen\nButton7=Abbrechen\n"));
    SharedSettingsStartup startup;
    startup.arguments.emplace();
    // Both files must exist before this call, and the form is built after it, so that it finds the
    // German texts.
    InitSharedSettings(startup);

    TRenameFrm form;
    form.show();
    EXPECT_EQ(form.btOK->text(), QStringLiteral("Übernehmen"));
    EXPECT_EQ(form.Button7->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(form.font().pixelSize(), 12);
}

} // namespace
