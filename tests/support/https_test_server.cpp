/*
 * Runs a Python server as a child process for tests that need HTTPS, and makes its certificates
 * with the openssl program. MakeCertificates comes first and fills the Files that the constructor
 * passes on as options. The constructor then blocks until the server prints one line of JSON with
 * its ports, from which Url builds addresses; later output is read with ReadLine. Failures come
 * back as text, through the error argument or Error().
 */
#include "tests/support/build_paths.h"
#include "tests/support/https_test_server.h"

#include <QFile>
#include <QJsonDocument>

namespace kelvoro::test {

namespace {

// Runs in folder, so the arguments can name keys and certificates without a path. A failed start,
// a time-out, a crash and a non-zero exit all count as failure; error must not be null.
bool Openssl(const QString& folder, const QStringList& args, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

bool WriteText(const QString& path, const QByteArray& text, QString* error)
{
    QFile f(path);
    // A short write counts as failure too. The file is closed on return, so openssl finds the
    // whole text.
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

} // namespace

bool HttpsTestServer::MakeCertificates(const QString& folder, Files* files, QString* error)
{
    const QString f = folder + QLatin1Char('/');
    // With -nodes the keys stay unencrypted, so neither openssl nor the server asks for a
    // passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QStringList days = {"-days", "2"};
    // A certificate from the CA: its name, the subject and the extension file.
    auto fromCA = [&](const QString& name, const QString& subject) {
        // Makes a key and a signing request, then has the CA sign it: "srv" gives srv.key, srv.csr
        // and srv.pem. The CA's files and the .ext file must exist by then.
        return Openssl(folder,
                       QStringList{"req"} + ec
                           + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + subject},
                       error)
            && Openssl(folder,
                       QStringList{"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                   "-CAcreateserial", "-out", name + ".pem", "-extfile", name + ".ext"}
                           + days,
                       error);
    };
    // The chain stops at the first failure, whose reason stays in error. The order matters:
    // extension files and CA come before the certificates that use them. "wn" has a good issuer
    // but the wrong name, "un" the right address but no issuer to trust, so each fails a client's
    // check for one reason.
    const bool made =
        WriteText(f + "srv.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                  error)
        && WriteText(f + "wn.ext", "subjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth\n", error)
        && Openssl(folder,
                   QStringList{"req", "-x509"} + ec + days
                       + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Kelvoro Test CA", "-addext",
                                     "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"},
                   error)
        && fromCA("srv", "127.0.0.1") && fromCA("wn", "other.invalid")
        && Openssl(folder,
                   QStringList{"req", "-x509"} + ec + days
                       + QStringList{"-keyout", "un.key", "-out", "un.pem", "-subj", "/CN=127.0.0.1", "-addext",
                                     "subjectAltName=IP:127.0.0.1"},
                   error);
    // Filled by position, so the order must match the members of Files; left untouched on failure.
    if (made)
        *files = {f + "srv.pem", f + "srv.key", f + "un.pem", f + "un.key", f + "wn.pem", f + "wn.key"};
    return made;
}

HttpsTestServer::HttpsTestServer(const Files& files, const QString& script, const QStringList& extraArgs)
{
    // The server is local; a proxy from the environment must not take the requests.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    // Standard output carries the lines meant for ReadLine; the server's complaints must not mix
    // with them and are kept for error_.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{script.isEmpty() ? kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-https-server.py") : script,
                               QStringLiteral("--cert"), files.cert, QStringLiteral("--key"), files.key,
                               QStringLiteral("--untrusted-cert"), files.untrustedCert,
                               QStringLiteral("--untrusted-key"), files.untrustedKey,
                               QStringLiteral("--wrongname-cert"), files.wrongnameCert,
                               QStringLiteral("--wrongname-key"), files.wrongnameKey}
                       + extraArgs);
    // A server that ends early or stays silent gives an empty line, which parses to an empty
    // object and so sets error_.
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
    // Closing its input asks the server to stop; it is killed only if it still runs after five
    // seconds, and the last wait collects it.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished(2000);
}

QString HttpsTestServer::Url(const QString& listener, const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(listener == QLatin1String("http") ? "http" : "https")
        .arg(ports_.value(listener).toInt())
        .arg(path);
}

QByteArray HttpsTestServer::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits in steps of at most 100 milliseconds, so that the deadline and the end of the server
    // are noticed. A line already buffered is returned at once, even after the server has ended.
    while (!process_.canReadLine() && std::chrono::steady_clock::now() < deadline
           && process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(100);
    // The line keeps its line break; text without one yet is not returned.
    return process_.canReadLine() ? process_.readLine() : QByteArray();
}

} // namespace kelvoro::test
