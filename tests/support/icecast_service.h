#pragma once
// The icecast2 server of scripts/test-services for the stream tests: its
// port, its passwords, and the script's commands that stop and start it (a
// test that does so names the service "icecast" in SERVICES, so no other
// test uses it meanwhile). Header only.
#include "tests/support/build_paths.h"

#include <QFile>
#include <QProcess>
#include <QString>

namespace kelvoro::test {

inline constexpr int kIcecastPort = 18000;

// Runs scripts/test-services with one command ("status", "start",
// "stop-icecast", "start-icecast"); true when it succeeded.
inline bool RunTestServices(const QString& command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(SourceDir() + QStringLiteral("/scripts/test-services"), {command});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The icecast password kept under key ("source", "admin"), empty when none.
inline QString IcecastCredential(const char* key)
{
    QFile f(QStringLiteral("/tmp/kelvoro-services/icecast/credentials"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + "="))
            return QString::fromLatin1(line.mid(int(qstrlen(key)) + 1));
    return {};
}

} // namespace kelvoro::test
