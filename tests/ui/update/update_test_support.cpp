/*
 * Prepares what the update tests download: a key pair, files to serve, a signed setup, and the
 * HTTPS server that hands them out. Start comes first, because Serve signs with the key it makes
 * and Servers asks the server it creates for addresses. A failed step returns false and leaves its
 * text in error_, which StartServer passes on to the suite as SetupError.
 */
#include "tests/ui/update/update_test_support.h"

#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRandomGenerator>

namespace kelvoro::test {

CaughtUrls::CaughtUrls()
{
    // Handlers are process-wide and call the slot named "open" on this object, so that name must
    // match the catcher's slot.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

CaughtUrls::~CaughtUrls()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

bool MakeSetup(const QStringList& args, QString* error)
{
    QProcess p;
    p.start(kelvoro::test::SourceDir() + QStringLiteral("/scripts/make-setup"), args);
    // The exit code means something only after a normal exit, so a crash is tested first. A run
    // longer than 60 seconds also counts as a failure.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("make-setup %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

QByteArray Noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The same seed and size give the same bytes, so a test can build its expected content again.
    QRandomGenerator gen(seed);
    for (char& b : bytes)
        b = char(gen.bounded(256));
    return bytes;
}

bool UpdateServerFixture::Start()
{
    if (!files_.isValid() || !keys_.isValid() || !source_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    if (!MakeSetup({QStringLiteral("--new-key"), PrivateKey(), PublicKey()}, &error_))
        return false;
    HttpsTestServer::Files certificates;
    if (!certs_.isValid() || !HttpsTestServer::MakeCertificates(certs_.path(), &certificates, &error_))
        return false;
    server_ = std::make_unique<HttpsTestServer>(
        certificates, kelvoro::test::SourceDir() + QStringLiteral("/tests/ui/update/update_test_server.py"),
        QStringList{QStringLiteral("--files"), files_.path()});
    // The constructor returns nothing, so a failed start shows only as a non-empty text here.
    error_ = server_->Error();
    if (!error_.isEmpty())
        return false;
    return true;
}

TUpdateServers UpdateServerFixture::Servers(const QString& reply, const QString& base) const
{
    // Fields not set below keep their built-in values.
    TUpdateServers s = BuiltInUpdateServers();
    s.CheckUrl = server_->Url(QStringLiteral("https"), QStringLiteral("/check/") + reply);
    s.DownloadBase = server_->Url(QStringLiteral("https"), base);
    s.ExtraCAFile = CAFile();
    s.TimeoutMs = kPatientTimeoutMs;
    return s;
}

bool UpdateServerFixture::Serve(const FileList& files, const FileList& setupFiles)
{
    for (const auto& [name, bytes] : files) {
        if (!WriteFileBytes(FilesPath(name), bytes)) {
            error_ = QStringLiteral("cannot write %1").arg(FilesPath(name));
            return false;
        }
    }
    // The files to pack follow the source folder as bare names, in the order of setupFiles.
    QStringList args{QStringLiteral("--key"), PrivateKey(), QStringLiteral("--out"), FilesPath("Kelvoro_setup_64"),
                     source_.path()};
    for (const auto& [name, bytes] : setupFiles) {
        if (!WriteFileBytes(source_.filePath(name), bytes)) {
            error_ = QStringLiteral("cannot write %1").arg(source_.filePath(name));
            return false;
        }
        args.append(name);
    }
    return MakeSetup(args, &error_);
}

void UpdateServerTest::StartServer(const FileList& files, const FileList& setupFiles)
{
    Fx = std::make_unique<UpdateServerFixture>();
    // Serve is skipped when Start fails, so the text kept is that of the first failure.
    if (!Fx->Start() || !Fx->Serve(files, setupFiles))
        SetupError = Fx->Error();
}

} // namespace kelvoro::test
