#pragma once
// SendEmailSmtp and SendEmailService: the two ways a short plain-text e-mail
// (a silence alert or the settings dialog's test message) leaves the program.
//
// SendEmailSmtp speaks SMTP over libcurl to the user's server: one message per
// recipient, login with the user name and password, and TLS when it is on —
// from the first byte on port 465, through a required STARTTLS on every other
// port; certificates and host names are always verified. SendEmailService asks
// the web e-mail service to send the message with one HTTPS GET whose query
// carries the whole message.
//
// Both block until the mail was handed over and raise EEmailError on every
// failure, with a message fit for the log: it never carries the password, the
// service key or the service's request address. Every send has time-outs, so
// no caller waits forever. Meant for worker threads; calls may run at once.
#include <QList>
#include <QString>

#include <stdexcept>

namespace kelvoro {

// Where the web e-mail service answers. Requests go to <this>/emailservice.
inline constexpr const char* kEmailServiceUrl = "https://mail.kelvoro.example";

// The text raised when the SMTP server refuses the login.
inline constexpr const char* kEmailAuthError = "E-mail authentication error.";

// A send that did not succeed.
class EEmailError : public std::runtime_error {
public:
    explicit EEmailError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// How the senders reach their servers; one value for the whole process.
// The program keeps the defaults; tests point it at local servers.
struct TEmailTransport {
    QString ServiceUrl = QString::fromLatin1(kEmailServiceUrl); // the web service's base address
    QString CaFile;                     // PEM file of CA certificates to trust (tests); empty: the system's
    QList<int> ImplicitTlsPorts = {465}; // ports spoken to in TLS from the first byte
    int ConnectTimeoutMs = 25000;       // connect, TLS handshake, greeting and login
    int ResponseTimeoutMs = 60000;      // each answer of the SMTP server; a stalled HTTP transfer
    int MessageTimeoutMs = 120000;      // all of one SMTP message, from connect to the server's acceptance
};

// Any thread.
TEmailTransport CurrentEmailTransport();
void SetEmailTransport(const TEmailTransport& transport);

// Sends subject and body to every address of recipients (separated by commas;
// blanks around an address and empty entries are ignored), each in a message
// of its own, in list order, from "senderName <senderAddress>" through the
// SMTP server at server:port (only the port's low 16 bits count). With an
// empty user name no login is tried. A refused login raises kEmailAuthError;
// a refused recipient stops the sending there. A list without any address, a
// missing sender address or server raises before any connection is made.
// Worker thread.
void SendEmailSmtp(const QString& subject, const QString& recipients, const QString& body,
                   const QString& senderAddress, const QString& senderName, const QString& server,
                   const QString& userName, const QString& password, int port, bool tls);

// Asks the web e-mail service to send the message: GET
// <serviceUrl>/emailservice?key=…&to=…&subject=…&body=…&fromname=…, each
// value encoded as the service expects: ASCII letters, digits and
// ! $ ' ( ) * - . @ _ stay, a blank becomes "+", every other character its
// UTF-8 bytes as "%XX" in upper-case hexadecimal. CR and LF are removed from
// the recipients, the subject and the sender name (the service puts them in
// headers). The answer's body is not read; a transport failure or an error
// status raises. A list without any address raises before any connection is
// made. Worker thread.
void SendEmailService(const QString& subject, const QString& recipients, const QString& body,
                      const QString& senderName, const QString& serviceKey);

} // namespace kelvoro
