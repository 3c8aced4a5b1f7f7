#pragma once
// HttpsTestServer: scripts/test-https-server.py (or a server built on it) as a
// child process of a test, with the certificate and key files it is given;
// MakeCertificates makes them with a test CA for the run.
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace kelvoro::test {

class HttpsTestServer {
public:
    struct Files {
        QString cert, key;                   // for 127.0.0.1, from the CA the test trusts
        QString untrustedCert, untrustedKey; // nobody trusts
        QString wrongnameCert, wrongnameKey; // from the trusted CA for another host name
    };

    // Makes the files in folder with the openssl program: a test CA
    // (folder/ca.pem, the file a client trusts), server certificates from it
    // for 127.0.0.1 and for another host name, and a self-signed one for
    // 127.0.0.1. False with the reason in error when a step fails.
    static bool MakeCertificates(const QString& folder, Files* files, QString* error);

    // Starts the server (script: a server that takes the same options, with
    // extraArgs after them) and waits until every listener accepts.
    explicit HttpsTestServer(const Files& files, const QString& script = QString(),
                             const QStringList& extraArgs = QStringList());
    // Ends the server (it stops when its standard input closes).
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Empty once the server listens; else why it does not.
    const QString& Error() const { return error_; }
    // The listeners' ports by name ("https", "http", "untrusted", …).
    const QJsonObject& Ports() const { return ports_; }
    // "<scheme>://127.0.0.1:<port><path>" of a listener: http for "http",
    // https for the others.
    QString Url(const QString& listener, const QString& path) const;
    // The next line the server writes on its standard output; empty when none
    // comes within the time-out.
    QByteArray ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QProcess process_;
    QJsonObject ports_;
    QString error_;
};

} // namespace kelvoro::test
