#include "tests/support/https_test_server.h"

#include <QJsonDocument>

namespace kelvoro::test {

HttpsTestServer::HttpsTestServer(const Files& files)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(KELVORO_SOURCE_DIR "/scripts/test-https-server.py"), QStringLiteral("--cert"),
                    files.cert, QStringLiteral("--key"), files.key, QStringLiteral("--untrusted-cert"),
                    files.untrustedCert, QStringLiteral("--untrusted-key"), files.untrustedKey,
                    QStringLiteral("--wrongname-cert"), files.wrongnameCert, QStringLiteral("--wrongname-key"),
                    files.wrongnameKey});
    const QByteArray line = ReadLine(std::chrono::seconds(15));
    ports_ = QJsonDocument::fromJson(line).object();
    if (ports_.isEmpty())
        error_ = QStringLiteral("the HTTPS test server did not start: %1")
                     .arg(QString::fromLocal8Bit(process_.readAllStandardError()));
}

HttpsTestServer::~HttpsTestServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished(2000);
}

QByteArray HttpsTestServer::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process_.canReadLine() && std::chrono::steady_clock::now() < deadline
           && process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(100);
    return process_.canReadLine() ? process_.readLine() : QByteArray();
}

} // namespace kelvoro::test
