// The e-mail settings dialog's "Test" through the real SMTP test server
// (scripts/test-services): the dialog's unsaved values reach the server and
// the result box comes from the worker.
#include "ui/dialogs/email_settings_dialog.h"

#include "recorder/alerts/email.h"
#include "tests/ui/dialogs/settings_fixture.h"
#include "ui/controls/accessible_controls.h"
#include "ui/dialogs/input_query.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QTimer>
#include <QUuid>

using namespace kelvoro;

namespace {

// The server keeps its state under this folder: smtp/ready.json describes the running instance,
// and tls/ca.pem is the certificate that its TLS listeners are checked against.
const QString kServices = QStringLiteral("/tmp/kelvoro-services");

// Reads the server's ports, credentials and mail folder into ready_ and points the e-mail
// transport at its CA file. SetEmailTransport is a free function, not part of a dialog, so
// TearDown hands it a default value; otherwise the CA file and the short timeout would carry over
// into later tests.
class EmailTestE2E : public test::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
        // Bytes that are not valid JSON parse to a null document, whose object() is empty, so a
        // damaged file ends at the assertion below just as an empty one does.
        ready_ = QJsonDocument::fromJson(test::ReadFileBytes(kServices + QStringLiteral("/smtp/ready.json"))).object();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with port
        // 0 or blank credentials.
        ASSERT_FALSE(ready_.isEmpty()) << "the SMTP test server is not running (scripts/test-services start)";
        TEmailTransport t;
        t.CaFile = kServices + QStringLiteral("/tls/ca.pem");
        t.ConnectTimeoutMs = 3000;
        SetEmailTransport(t);
    }
    void TearDown() override
    {
        SetEmailTransport({});
        SettingsFixture::TearDown();
    }

    // A listener name that ready.json does not list yields 0, because a missing JSON value
    // converts to the default.
    int Port(const char* listener) const { return ready_[QStringLiteral("ports")][QLatin1String(listener)].toInt(); }

    // The messages the server accepted for recipient.
    QList<QJsonObject> MessagesTo(const QString& recipient) const
    {
        QList<QJsonObject> out;
        const QDir dir(ready_[QStringLiteral("mail_dir")].toString());
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            const QJsonObject m = QJsonDocument::fromJson(test::ReadFileBytes(dir.filePath(name))).object();
            // A mail to several people matches if one of them is recipient. If the address stood
            // twice in rcpt_tos, the same mail would be counted twice.
            for (const QJsonValue& to : m[QStringLiteral("rcpt_tos")].toArray())
                if (to.toString() == recipient)
                    out << m;
        }
        return out;
    }

    QJsonObject ready_;
};

TEST_F(EmailTestE2E, TheTestSendsTheDialogsUnsavedValuesAndReportsFromTheWorker)
{
    // The saved service and sender name differ from what the form gets below, so the result tells
    // the sources apart: the mail must go out by SMTP as the form says, yet carry "Saved Logger"
    // and not "Not Saved".
    Settings->EmailService = esNRV;
    Settings->EmailFromName = QStringLiteral("Saved Logger");
    // Twelve hex digits of a fresh UUID make the address unique to this run, so mail left in the
    // folder by earlier runs cannot upset the count of exactly one message.
    const QString to =
        QStringLiteral("dialog-%1@kelvoro.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));

    TEmailSettingsFrm form;
    form.SetEmailTo(QStringLiteral("offered@kelvoro.test"));
    form.show();
    form.rbEmailSmtp->click();
    form.edServer->setText(QStringLiteral("127.0.0.1"));
    form.nbPort->setValue(Port("starttls"));
    form.edUsername->setText(ready_[QStringLiteral("user")].toString());
    form.edPassword->setText(ready_[QStringLiteral("password")].toString());
    form.edFromEmail->setText(QStringLiteral("logger@kelvoro.test"));
    form.edFromName->setText(QStringLiteral("Not Saved"));
    form.chUseTLS->setChecked(true);

    QString offered;
    // The click on Button5 stays inside the modal input box until it is answered, so the answer
    // has to be queued first. The zero timer then fires in the box's own event loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TRenameFrm*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<TRenameFrm*>(QApplication::activeModalWidget());
        offered = box->edString->text();
        box->edString->setText(to);
        box->btOK->click();
    });
    // Returns once the box is closed, so offered is filled in by now. The send itself may still be
    // under way.
    form.Button5->click();
    EXPECT_EQ(offered, QStringLiteral("offered@kelvoro.test"));
    // The dialog is usable while the worker sends; the box comes later.
    ASSERT_TRUE(test::WaitUntil([this] { return !ShownBoxes().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(ShownBoxes().at(0).text, QStringLiteral("A test email was sent successfully!"));
    EXPECT_EQ(ShownBoxes().at(0).caption, QStringLiteral("Email test"));
    EXPECT_EQ(ShownBoxes().at(0).flags, int(MB_ICONINFORMATION));

    // No wait is needed here: the success box is already up, so the server has accepted the
    // message.
    const QList<QJsonObject> got = MessagesTo(to);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0][QStringLiteral("subject")].toString(), QStringLiteral("Kelvoro Test Email"));
    EXPECT_EQ(got[0][QStringLiteral("body")].toString().trimmed(), QStringLiteral("Kelvoro notification - test message"));
    EXPECT_EQ(got[0][QStringLiteral("from_name")].toString(), QStringLiteral("Saved Logger"));
    EXPECT_TRUE(got[0][QStringLiteral("tls")].toBool());
    // Nothing was stored by the test.
    EXPECT_EQ(Settings->EmailService, esNRV);
    EXPECT_TRUE(Settings->SMTPServer.isEmpty());
}

TEST_F(EmailTestE2E, AWrongPasswordReachesTheUserAsAnErrorBox)
{
    TEmailSettingsFrm form;
    form.show();
    form.rbEmailSmtp->click();
    form.edServer->setText(QStringLiteral("127.0.0.1"));
    form.nbPort->setValue(Port("starttls"));
    form.edUsername->setText(ready_[QStringLiteral("user")].toString());
    // The server, port and user name are right, so the attempt gets as far as the login and fails
    // there, not at the connection.
    form.edPassword->setText(QStringLiteral("wrong"));
    form.edFromEmail->setText(QStringLiteral("logger@kelvoro.test"));
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TRenameFrm*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<TRenameFrm*>(QApplication::activeModalWidget());
        box->edString->setText(QStringLiteral("nobody@kelvoro.test"));
        box->btOK->click();
    });
    form.Button5->click();
    ASSERT_TRUE(test::WaitUntil([this] { return !ShownBoxes().isEmpty(); }, std::chrono::seconds(60)));
    // The text is put together from the same constant the mail code exports, so a change of its
    // wording does not break this test, while a different kind of error does.
    EXPECT_EQ(ShownBoxes().at(0).text,
              QStringLiteral("Error sending email: %1").arg(QLatin1String(kEmailAuthError)));
    EXPECT_EQ(ShownBoxes().at(0).flags, int(MB_ICONERROR));
}

} // namespace
