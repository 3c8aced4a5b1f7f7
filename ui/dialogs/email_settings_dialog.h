#pragma once
// TEmailSettingsFrm and ShowEmailSettingsDialog: how silence alerts are
// mailed (the web e-mail service or an SMTP server), the sender, the subject,
// the service key or the SMTP account, and a test message sent on a worker
// with the values as they stand. The dialog reads the settings when shown and
// writes nothing itself; its opener stores the values on OK. Main thread.
#include "core/settings/shared/email_service_type.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QRadioButton;
class QStackedWidget;

namespace kelvoro {

class TVXButtonAcc;
class TVXEdit;
class TVXNumberBox;

// What a test message is sent with: a copy, so the worker needs nothing of
// the dialog.
struct TTestEmailParams {
    QString recipients;
    QString fromEmail;
    QString fromName;
    QString server;
    QString userName;
    QString password;
    int port = 465;
    bool tls = true;
    QString serviceKey;
    TEmailServiceType mode = esNRV;
};

// Sends the test message and reports the result in a message box ("Email
// test"): queued to the main thread when called on a worker. Any thread.
void SendTestEmail(const TTestEmailParams& params);

class TEmailSettingsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEmailSettingsFrm(QWidget* parent = nullptr);

    // The recipients offered for the test message.
    void SetEmailTo(const QString& emailTo) { FEmailTo = emailTo; }

    // Asks for the recipients and starts the test on a worker ("Test").
    void Button5Click();
    // What "Test" sends with (the recipients given).
    TTestEmailParams TestParams(const QString& recipients) const;
    // Stores the dialog's values into Settings (in memory, not saved).
    void StoreIntoSettings() const;

    TVXEdit* edFromName = nullptr;
    TVXEdit* edSubject = nullptr;
    QRadioButton* rbEmailNrv = nullptr;
    QRadioButton* rbEmailSmtp = nullptr;
    QStackedWidget* CardPanel1 = nullptr;
    QWidget* cService = nullptr;
    QWidget* cSmtp = nullptr;
    TVXEdit* edEmailKey = nullptr;
    TVXEdit* edServer = nullptr;
    TVXEdit* edUsername = nullptr;
    TVXNumberBox* nbPort = nullptr;
    TVXEdit* edFromEmail = nullptr;
    TVXEdit* edPassword = nullptr;
    QCheckBox* chUseTLS = nullptr;
    // Shown while TLS is off: the password would travel in the clear.
    QLabel* lbTlsWarning = nullptr;
    TVXButtonAcc* Button5 = nullptr;
    TVXButtonAcc* Button1 = nullptr;
    TVXButtonAcc* Button2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void UpdateServiceCard();

    QString FEmailTo;
    bool FShown = false;
};

// Shows the e-mail dialog owned by parent, translated from the section
// "Settings", with emailTo offered for the test; on OK stores its values into
// Settings (in memory; they reach the file with the next save). True on OK.
bool EditEmailSettings(QWidget* parent, const QString& emailTo);

// The same with the stored EmailTo.
void ShowEmailSettingsDialog(QWidget* parent);

} // namespace kelvoro
