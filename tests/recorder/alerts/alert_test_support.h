#pragma once
// Helpers of the alert tests: LogCapture keeps the program log's lines,
// Listener is a local port that accepts connections and never answers,
// ClosedPort one where nothing listens, UseSmtp points settings at a server,
// SmtpTestServer reads what the SMTP test server of scripts/test-services
// offers and what it received.
#include "core/log/program_log.h"
#include "core/settings/logger_ini.h"
#include "recorder/alerts/email.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace kelvoro::test {

// Makes a program log for one test and keeps the texts of its lines.
class LogCapture : public TLogView {
public:
    LogCapture()
    {
        log_ = std::make_unique<TKVLog>(this, dir_.filePath(QStringLiteral("Log.txt")));
        Log = log_.get();
    }
    ~LogCapture() override
    {
        if (Log == log_.get())
            Log = nullptr;
    }

    void AppendLogLine(const QString& line, bool) override
    {
        // "[time] text": keep the text.
        const qsizetype end = line.indexOf(QLatin1String("] "));
        lines << (end < 0 ? line : line.mid(end + 2));
    }

    // The lines that begin with prefix.
    QStringList Starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }

    QStringList lines;

private:
    QTemporaryDir dir_;
    std::unique_ptr<TKVLog> log_;
};

// A listening socket on 127.0.0.1: the system completes connections to it,
// nobody ever answers them. Tells whether anyone connected.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }
    bool SomebodyConnected()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort()
{
    Listener l;
    return l.Port();
}

// Alerts by SMTP to server 127.0.0.1:port, from logger@kelvoro.test to recipients.
inline void UseSmtp(TLoggerIni& s, int port, const QString& user, const QString& password, const QString& recipients)
{
    s.EmailService = esSMTP;
    s.SMTPServer = QStringLiteral("127.0.0.1");
    s.SMTPPort = port;
    s.SMTPUsername = user;
    s.SMTPPassword = password;
    s.EmailFrom = QStringLiteral("logger@kelvoro.test");
    s.EmailTo = recipients;
}

// A name no earlier run used, for the recipients of one test.
inline QString Token()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

inline QStringList Strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

// Where scripts/test-services keeps its state: the SMTP server's ready.json
// and mail folder, the test CA.
inline const QString kServicesDir = QStringLiteral("/tmp/kelvoro-services");

// The SMTP test server as its ready.json describes it (empty when it does not run).
class SmtpTestServer {
public:
    SmtpTestServer()
        : ready_(QJsonDocument::fromJson(ReadFileBytes(kServicesDir + QStringLiteral("/smtp/ready.json"))).object())
    {
    }

    bool Running() const { return !ready_.isEmpty(); }
    int Port(const char* listener) const { return ready_[QStringLiteral("ports")][QLatin1String(listener)].toInt(); }
    QString User() const { return ready_[QStringLiteral("user")].toString(); }
    QString Password() const { return ready_[QStringLiteral("password")].toString(); }

    // The senders trust the services' test CA, speak TLS from the first byte
    // on the server's TLS ports and use short time-outs; no proxy is asked.
    void UseForSending() const
    {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
        TEmailTransport t;
        t.CaFile = kServicesDir + QStringLiteral("/tls/ca.pem");
        t.ImplicitTlsPorts = {465, Port("smtps"), Port("untrusted-smtps")};
        t.ConnectTimeoutMs = 3000;
        t.ResponseTimeoutMs = 30000; // the test server parses a message before it answers
        t.MessageTimeoutMs = 60000;
        SetEmailTransport(t);
    }

    // The messages the server accepted for recipients that contain token, oldest first.
    QList<QJsonObject> Messages(const QString& token) const
    {
        QList<QJsonObject> out;
        const QDir dir(ready_[QStringLiteral("mail_dir")].toString());
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            const QJsonObject m = QJsonDocument::fromJson(ReadFileBytes(dir.filePath(name))).object();
            if (Strings(m[QStringLiteral("rcpt_tos")]).join(QLatin1Char(',')).contains(token))
                out << m;
        }
        return out;
    }

private:
    QJsonObject ready_;
};

} // namespace kelvoro::test
