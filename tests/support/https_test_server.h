#pragma once
// HttpsTestServer: scripts/test-https-server.py as a child process of a test,
// with the certificate and key files it is given.
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <chrono>

namespace kelvoro::test {

class HttpsTestServer {
public:
    struct Files {
        QString cert, key;                   // for 127.0.0.1, from the CA the test trusts
        QString untrustedCert, untrustedKey; // nobody trusts
        QString wrongnameCert, wrongnameKey; // from the trusted CA for another host name
    };

    // Starts the server and waits until every listener accepts.
    explicit HttpsTestServer(const Files& files);
    // Ends the server (it stops when its standard input closes).
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Empty once the server listens; else why it does not.
    const QString& Error() const { return error_; }
    // The listeners' ports by name ("https", "http", "untrusted", …).
    const QJsonObject& Ports() const { return ports_; }
    // The next line the server writes on its standard output; empty when none
    // comes within the time-out.
    QByteArray ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QProcess process_;
    QJsonObject ports_;
    QString error_;
};

} // namespace kelvoro::test
