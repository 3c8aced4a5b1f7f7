/*
 * Checks the e-mail settings dialog against in-memory settings, without a mail server. The fixture
 * fills Settings with known values before a test creates its form; the test then types other
 * values and looks at the widgets, at the parameters gathered by TestParams, or at Settings
 * itself. Typed values reach Settings through EditEmailSettings when it is confirmed, and not
 * through the form alone. Modal windows block their caller, so their answers are queued on a zero
 * timer before the call that opens them. Message boxes are not clicked but read from the fixture's
 * ShownBoxes.
 */
#include "ui/dialogs/email_settings_dialog.h"

#include "tests/ui/dialogs/settings_fixture.h"
#include "ui/controls/accessible_controls.h"
#include "ui/dialogs/input_query.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

using namespace kelvoro;

namespace {

// The values differ from those the tests type, so an assertion can tell a saved value from a typed
// one. SMTP with TLS on is the starting state that the card and warning tests rely on.
class EmailSettings : public test::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        Settings->EmailService = esSMTP;
        Settings->EmailSubj = QStringLiteral("Silence!");
        Settings->EmailFromName = QStringLiteral("Saved Name");
        Settings->EmailServiceKey = QStringLiteral("key-123");
        Settings->SMTPServer = QStringLiteral("127.0.0.1");
        Settings->SMTPUsername = QStringLiteral("user");
        Settings->SMTPPassword = QStringLiteral("pw-456");
        Settings->SMTPPort = 2525;
        Settings->SMTPTLS = true;
        Settings->EmailFrom = QStringLiteral("logger@example.org");
    }
};

// Answers the input box once it is shown: OK with text, or Cancel.
void AnswerInputBox(bool ok, const QString& text = QString())
{
    // Call this before the click that opens the box, since that click does not return until the
    // box closes. ok and text are captured by value because this function has returned by the time
    // the timer fires; a reference would dangle.
    QTimer::singleShot(0, [ok, text] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TRenameFrm*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<TRenameFrm*>(QApplication::activeModalWidget());
        if (ok) {
            box->edString->setText(text);
            box->btOK->click();
        } else {
            box->Button7->click();
        }
    });
}

TEST_F(EmailSettings, ShowsTheSettingsAndSwitchesCardsWithTheRadioButtons)
{
    TEmailSettingsFrm form;
    form.show();
    EXPECT_TRUE(form.rbEmailSmtp->isChecked());
    EXPECT_EQ(form.CardPanel1->currentWidget(), form.cSmtp);
    EXPECT_EQ(form.edSubject->text(), QStringLiteral("Silence!"));
    EXPECT_EQ(form.edServer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form.nbPort->IntValue(), 2525);

    form.edServer->setText(QStringLiteral("typed.example.org"));
    form.rbEmailNrv->click();
    EXPECT_EQ(form.CardPanel1->currentWidget(), form.cService);
    form.rbEmailSmtp->click();
    EXPECT_EQ(form.CardPanel1->currentWidget(), form.cSmtp);
    EXPECT_EQ(form.edServer->text(), QStringLiteral("typed.example.org"));
    // The dialog itself stores nothing.
    EXPECT_EQ(Settings->SMTPServer, QStringLiteral("127.0.0.1"));
}

TEST_F(EmailSettings, TheKeyAndThePasswordAreMaskedAlsoToAScreenReader)
{
    TEmailSettingsFrm form;
    form.show();
    for (TVXEdit* edit : {form.edPassword, form.edEmailKey}) {
        EXPECT_TRUE(edit->IsMasked());
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(acc, nullptr);
        // contains() is true for an empty argument, so these two checks need text in both fields.
        // The fixture supplies it with "pw-456" and "key-123".
        EXPECT_FALSE(acc->text(QAccessible::Value).contains(edit->text()));
        EXPECT_FALSE(edit->displayText().contains(edit->text()));
    }
}

TEST_F(EmailSettings, TurningTlsOffWarnsThatThePasswordTravelsInTheClear)
{
    TEmailSettingsFrm form;
    // isVisible() is false for every child of a window that is not shown, so without this call the
    // warning could not be seen to appear.
    form.show();
    EXPECT_FALSE(form.lbTlsWarning->isVisible());
    form.chUseTLS->click();
    EXPECT_TRUE(form.lbTlsWarning->isVisible());
    EXPECT_TRUE(form.lbTlsWarning->text().contains(QStringLiteral("password")));
    form.chUseTLS->click();
    EXPECT_FALSE(form.lbTlsWarning->isVisible());
}

TEST_F(EmailSettings, TheTestUsesTheDialogsValuesWithTheSavedSenderName)
{
    TEmailSettingsFrm form;
    form.show();
    form.edFromName->setText(QStringLiteral("Unsaved Name"));
    form.edServer->setText(QStringLiteral("smtp.example.org"));
    form.edPassword->setText(QStringLiteral("typed"));
    form.chUseTLS->setChecked(false);
    // The parameters are taken from the widgets as they stand, apart from the sender name, which
    // comes from Settings. The service key is passed along in SMTP mode too, although its card is
    // not the current one.
    const TTestEmailParams p = form.TestParams(QStringLiteral("a@example.org"));
    EXPECT_EQ(p.mode, esSMTP);
    EXPECT_EQ(p.recipients, QStringLiteral("a@example.org"));
    EXPECT_EQ(p.fromName, QStringLiteral("Saved Name"));
    EXPECT_EQ(p.fromEmail, QStringLiteral("logger@example.org"));
    EXPECT_EQ(p.server, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(p.userName, QStringLiteral("user"));
    EXPECT_EQ(p.password, QStringLiteral("typed"));
    EXPECT_EQ(p.port, 2525);
    EXPECT_FALSE(p.tls);
    EXPECT_EQ(p.serviceKey, QStringLiteral("key-123"));
    form.rbEmailNrv->click();
    // The mode follows the radio button at the moment of the call, so the same form gives esSMTP
    // above and esNRV here.
    EXPECT_EQ(form.TestParams(QString()).mode, esNRV);
}

TEST_F(EmailSettings, CancellingTheAddressQuestionSendsNothing)
{
    TEmailSettingsFrm form;
    form.SetEmailTo(QStringLiteral("a@example.org"));
    form.show();
    AnswerInputBox(false);
    form.Button5->click();
    // The absence of a box cannot be waited for, so a wrongly started send gets 300 ms to show
    // itself. Running into the time limit is the expected outcome, which is why the result is not
    // asserted.
    test::WaitUntil([this] { return !ShownBoxes().isEmpty(); }, std::chrono::milliseconds(300));
    EXPECT_TRUE(ShownBoxes().isEmpty());
}

// A test without any address must not claim that a message was sent.
TEST_F(EmailSettings, ATestWithoutAddressesReportsAnErrorFromTheWorker)
{
    TEmailSettingsFrm form;
    form.show();
    // The text is not empty but holds just a comma and blanks, so a plain check for an empty
    // string would let it through.
    AnswerInputBox(true, QStringLiteral(" , "));
    form.Button5->click();
    ASSERT_TRUE(test::WaitUntil([this] { return !ShownBoxes().isEmpty(); }));
    const test::ShownBox box = ShownBoxes().at(0);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Error sending email: "))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Email test"));
    EXPECT_EQ(box.flags, int(MB_ICONERROR));
}

TEST_F(EmailSettings, OkStoresIntoTheSettingsWithoutSaving)
{
    // EditEmailSettings runs the form modally and creates it itself, so the timer has to find it
    // as the active modal widget before it can fill it in and press a button.
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget()); }));
        auto* form = qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget());
        form->rbEmailNrv->click();
        form->edEmailKey->setText(QStringLiteral("new-key"));
        form->edSubject->setText(QStringLiteral("Quiet"));
        form->edFromName->setText(QStringLiteral("Studio"));
        form->chUseTLS->setChecked(false);
        form->Button1->click();
    });
    EXPECT_TRUE(EditEmailSettings(nullptr, QStringLiteral("a@example.org")));
    EXPECT_EQ(Settings->EmailService, esNRV);
    EXPECT_EQ(Settings->EmailServiceKey, QStringLiteral("new-key"));
    EXPECT_EQ(Settings->EmailSubj, QStringLiteral("Quiet"));
    EXPECT_EQ(Settings->EmailFromName, QStringLiteral("Studio"));
    EXPECT_FALSE(Settings->SMTPTLS);
    // Confirming with the other service selected must not wipe the SMTP values, so that switching
    // back later finds the password still there.
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("pw-456"));
    // OK changes the settings in memory, and writing the file is left to the caller.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));

    // The second round starts from the values just stored. After leaving through Button2 the
    // subject must still be "Quiet": "Changed" would mean that the edit leaked through, "Silence!"
    // that the first round was undone.
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget()); }));
        auto* form = qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget());
        form->edSubject->setText(QStringLiteral("Changed"));
        form->Button2->click();
    });
    EXPECT_FALSE(EditEmailSettings(nullptr, QString()));
    EXPECT_EQ(Settings->EmailSubj, QStringLiteral("Quiet"));
}

} // namespace
