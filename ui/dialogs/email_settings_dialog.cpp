/*
 * Edits the e-mail settings in a modal dialog and can send a test message with them.
 * EditEmailSettings builds the form, translates it and runs it; the first show copies Settings
 * into the controls, and only OK copies them back through StoreIntoSettings. A test takes a
 * snapshot of the controls on the main thread and hands it to a worker, so it can run on while the
 * dialog is edited or closed.
 */
#include "ui/dialogs/email_settings_dialog.h"

#include "core/base/message_box.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/threads/threads.h"
#include "recorder/alerts/email.h"
#include "ui/controls/accessible_controls.h"
#include "ui/dialogs/input_query.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelvoro {

namespace {

// Hands back the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A labelled field: the label above its control.
QVBoxLayout* Field(QLabel* label, QWidget* control)
{
    // The box has no parent yet; the addLayout call of the caller takes ownership of it.
    auto* box = new QVBoxLayout;
    box->setSpacing(2);
    box->addWidget(label);
    box->addWidget(control);
    return box;
}

TVXEdit* LabelledEdit(QWidget* parent, QLabel* label, const char* name)
{
    auto* edit = Named(new TVXEdit(parent), name);
    edit->SetAssociateLabel(label);
    return edit;
}

} // namespace

// The success box is reached only if the send call returned without throwing. A std::exception
// ends here as an error box, so it does not escape from the worker's thread function. Any mode
// other than esNRV goes out by SMTP.
void SendTestEmail(const TTestEmailParams& params)
{
    const QString subject = QStringLiteral("Kelvoro Test Email");
    const QString body = QStringLiteral("Kelvoro notification - test message");
    try {
        if (params.mode == esNRV)
            SendEmailService(subject, params.recipients, body, params.fromName, params.serviceKey);
        else
            SendEmailSmtp(subject, params.recipients, body, params.fromEmail, params.fromName, params.server,
                          params.userName, params.password, params.port, params.tls);
        MyMessageBox(QStringLiteral("A test email was sent successfully!"), QStringLiteral("Email test"),
                     MB_ICONINFORMATION);
    } catch (const std::exception& e) {
        MyMessageBox(QStringLiteral("Error sending email: %1").arg(QString::fromUtf8(e.what())),
                     QStringLiteral("Email test"), MB_ICONERROR);
    }
}

// Builds the controls with neutral defaults and reads nothing from Settings; FormShow fills in the
// stored values later. Every widget gets a parent at once, so Qt frees them with the dialog and
// the local label pointers need no keeping.
TEmailSettingsFrm::TEmailSettingsFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EmailSettingsFrm"));
    setWindowTitle(QStringLiteral("Email Settings"));
    // This replaces the whole set of window flags, so a title bar button not listed here is not
    // asked for.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* lbEmailFrom = Named(new QLabel(QStringLiteral("From field"), this), "lbEmailFrom");
    edFromName = LabelledEdit(this, lbEmailFrom, "edFromName");
    auto* Label12 = Named(new QLabel(QStringLiteral("Subject"), this), "Label12");
    edSubject = LabelledEdit(this, Label12, "edSubject");

    // Both radio buttons have the dialog as parent, which makes Qt treat them as one exclusive
    // pair; moving one into another container would let both be checked.
    rbEmailNrv = Named(new QRadioButton(QStringLiteral("Use the Kelvoro e-mail service"), this), "rbEmailNrv");
    rbEmailSmtp = Named(new QRadioButton(QStringLiteral("Use SMTP server"), this), "rbEmailSmtp");

    CardPanel1 = Named(new QStackedWidget(this), "CardPanel1");
    cService = Named(new QWidget(CardPanel1), "cService");
    auto* lbEmailKey = Named(new QLabel(QStringLiteral("Enter your Kelvoro key"), cService), "lbEmailKey");
    edEmailKey = LabelledEdit(cService, lbEmailKey, "edEmailKey");
    edEmailKey->setEchoMode(QLineEdit::Password);
    auto* serviceLayout = new QVBoxLayout(cService);
    serviceLayout->setContentsMargins(0, 0, 0, 0);
    serviceLayout->addLayout(Field(lbEmailKey, edEmailKey));
    serviceLayout->addStretch(1);

    cSmtp = Named(new QWidget(CardPanel1), "cSmtp");
    auto* Label9 = Named(new QLabel(QStringLiteral("SMTP server"), cSmtp), "Label9");
    edServer = LabelledEdit(cSmtp, Label9, "edServer");
    auto* Label15 = Named(new QLabel(QStringLiteral("Username"), cSmtp), "Label15");
    edUsername = LabelledEdit(cSmtp, Label15, "edUsername");
    auto* Label19 = Named(new QLabel(QStringLiteral("Port"), cSmtp), "Label19");
    nbPort = Named(new TVXNumberBox(cSmtp), "nbPort");
    // The range comes before the value, so 465 is set against 1 to 65535 and not against the range
    // the control starts with.
    nbPort->setRange(1, 65535);
    nbPort->setValue(465);
    nbPort->SetAssociateLabel(Label19);
    auto* Label14 = Named(new QLabel(QStringLiteral("From email"), cSmtp), "Label14");
    edFromEmail = LabelledEdit(cSmtp, Label14, "edFromEmail");
    auto* Label18 = Named(new QLabel(QStringLiteral("Password"), cSmtp), "Label18");
    edPassword = LabelledEdit(cSmtp, Label18, "edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    chUseTLS = Named(new QCheckBox(QStringLiteral("Use TLS"), cSmtp), "chUseTLS");
    chUseTLS->setChecked(true);
    lbTlsWarning = Named(new QLabel(QStringLiteral("Without TLS the password and the messages travel over the "
                                                   "network in the clear."),
                                    cSmtp),
                         "lbTlsWarning");
    lbTlsWarning->setWordWrap(true);
    // Matches the checked TLS box above; the handler that keeps the two in step is connected only
    // further down.
    lbTlsWarning->setVisible(false);
    auto* smtpGrid = new QGridLayout(cSmtp);
    smtpGrid->setContentsMargins(0, 0, 0, 0);
    smtpGrid->addLayout(Field(Label9, edServer), 0, 0);
    smtpGrid->addLayout(Field(Label15, edUsername), 0, 1);
    smtpGrid->addLayout(Field(Label19, nbPort), 0, 2);
    smtpGrid->addLayout(Field(Label14, edFromEmail), 1, 0);
    smtpGrid->addLayout(Field(Label18, edPassword), 1, 1);
    smtpGrid->addWidget(chUseTLS, 1, 2, Qt::AlignBottom);
    smtpGrid->addWidget(lbTlsWarning, 2, 0, 1, 3);
    smtpGrid->setColumnStretch(0, 3);
    smtpGrid->setColumnStretch(1, 3);
    smtpGrid->setColumnStretch(2, 1);
    // Row 3 is empty and takes the spare height, which keeps the fields together at the top.
    smtpGrid->setRowStretch(3, 1);

    // The order of adding fixes the page numbers that UpdateServiceCard relies on: 0 is the
    // service, 1 is SMTP.
    CardPanel1->addWidget(cService);
    CardPanel1->addWidget(cSmtp);

    Button5 = Named(new TVXButtonAcc(QStringLiteral("Test"), this), "Button5");
    // In a QDialog a push button is auto-default unless told otherwise and would take over Enter
    // when focused. With Test and Cancel opted out, OK stays the default button.
    Button5->setAutoDefault(false);
    Button1 = Named(new TVXButtonAcc(QStringLiteral("OK"), this), "Button1");
    Button1->setDefault(true);
    Button2 = Named(new TVXButtonAcc(QStringLiteral("Cancel"), this), "Button2");
    Button2->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addLayout(Field(lbEmailFrom, edFromName));
    top->addLayout(Field(Label12, edSubject));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button5);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(rbEmailNrv);
    layout->addWidget(rbEmailSmtp);
    layout->addWidget(CardPanel1, 1);
    layout->addLayout(buttons);
    resize(460, 300);

    // The clicked signal comes from the user and not from setChecked, so code that sets these
    // buttons must call UpdateServiceCard itself, as FormShow does.
    connect(rbEmailNrv, &QRadioButton::clicked, this, &TEmailSettingsFrm::UpdateServiceCard);
    connect(rbEmailSmtp, &QRadioButton::clicked, this, &TEmailSettingsFrm::UpdateServiceCard);
    connect(chUseTLS, &QCheckBox::toggled, this, [this](bool on) { lbTlsWarning->setVisible(!on); });
    connect(Button5, &QPushButton::clicked, this, &TEmailSettingsFrm::Button5Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TEmailSettingsFrm::showEvent(QShowEvent* event)
{
    // A dialog can get further show events, for instance when it is restored after being
    // minimised. Loading again then would overwrite what the user has typed, so the settings are
    // read once per dialog object.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

// Counterpart of StoreIntoSettings: a setting added to one belongs in the other too, or OK would
// store a control's default over the saved value.
void TEmailSettingsFrm::FormShow()
{
    SetDefaultFormFont(this);
    rbEmailNrv->setChecked(Settings->EmailService == esNRV);
    rbEmailSmtp->setChecked(Settings->EmailService == esSMTP);
    edSubject->setText(Settings->EmailSubj);
    edFromName->setText(Settings->EmailFromName);
    edEmailKey->setText(Settings->EmailServiceKey);
    edServer->setText(Settings->SMTPServer);
    edFromEmail->setText(Settings->EmailFrom);
    edUsername->setText(Settings->SMTPUsername);
    edPassword->setText(Settings->SMTPPassword);
    nbPort->setValue(Settings->SMTPPort);
    chUseTLS->setChecked(Settings->SMTPTLS);
    // Set directly because toggled fires only on a change: if TLS is stored as on, the box is
    // already checked and the handler does not run.
    lbTlsWarning->setVisible(!chUseTLS->isChecked());
    UpdateServiceCard();
}

void TEmailSettingsFrm::UpdateServiceCard()
{
    // Testing only the service button makes SMTP the fallback, the same rule by which TestParams
    // and StoreIntoSettings choose the mode.
    CardPanel1->setCurrentIndex(rbEmailNrv->isChecked() ? 0 : 1);
}

// Reads widgets, so it has to run on the main thread before the worker starts. A sender name typed
// but not yet stored has no effect on the test, while the server, account and key are taken as
// typed.
TTestEmailParams TEmailSettingsFrm::TestParams(const QString& recipients) const
{
    TTestEmailParams p;
    p.recipients = recipients;
    p.fromEmail = edFromEmail->text();
    p.fromName = Settings->EmailFromName;  // the saved sender name, as alerts use it
    p.server = edServer->text();
    p.userName = edUsername->text();
    p.password = edPassword->text();
    p.port = nbPort->IntValue();
    p.tls = chUseTLS->isChecked();
    p.serviceKey = edEmailKey->text();
    p.mode = rbEmailNrv->isChecked() ? esNRV : esSMTP;
    return p;
}

void TEmailSettingsFrm::Button5Click()
{
    // The query edits a local copy, so an address entered for one test changes neither FEmailTo
    // nor the stored recipients.
    QString recipients = FEmailTo;
    if (!ShowInputQuery(QStringLiteral("Test Email"), QStringLiteral("Email:"), recipients))
        return;
    const TTestEmailParams params = TestParams(recipients);
    // The lambda captures params by value and not the dialog: the form lives on the stack of
    // EditEmailSettings and may be gone before the mail is sent. Each click starts a worker of its
    // own.
    TVXThread* worker = TVXThread::CreateAnonymousThread([params] { SendTestEmail(params); });
    worker->Start();
}

// Writes every field, including those of the service not chosen, so switching between the two
// later does not lose the SMTP account or the key. The recipients are not among them, as the
// dialog only borrows them for the test.
void TEmailSettingsFrm::StoreIntoSettings() const
{
    Settings->EmailSubj = edSubject->text();
    Settings->EmailFromName = edFromName->text();
    Settings->EmailServiceKey = edEmailKey->text();
    Settings->EmailService = rbEmailNrv->isChecked() ? esNRV : esSMTP;
    Settings->SMTPServer = edServer->text();
    Settings->EmailFrom = edFromEmail->text();
    Settings->SMTPUsername = edUsername->text();
    Settings->SMTPPassword = edPassword->text();
    Settings->SMTPPort = nbPort->IntValue();
    Settings->SMTPTLS = chUseTLS->isChecked();
}

bool EditEmailSettings(QWidget* parent, const QString& emailTo)
{
    TEmailSettingsFrm form(parent);
    TranslateComponent(&form, LangFileName, QStringLiteral("Settings"));
    form.SetEmailTo(emailTo);
    // Cancel, Escape and closing the window all end here with Settings untouched. After OK the
    // form is only hidden, so its controls can still be read below.
    if (form.exec() != QDialog::Accepted)
        return false;
    form.StoreIntoSettings();
    return true;
}

void ShowEmailSettingsDialog(QWidget* parent)
{
    // The result can be dropped, since on OK the values are already in Settings.
    EditEmailSettings(parent, Settings->EmailTo);
}

} // namespace kelvoro
