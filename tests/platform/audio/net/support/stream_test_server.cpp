/*
 * Runs a Python radio server as a child process and gives the tests addresses on it. The first use
 * of the shared media has ffmpeg encode a tone and openssl issue certificates into a temporary
 * directory, which later calls reuse until the program ends. Start launches the server on that
 * directory and reads its ports from one JSON line, from which the address builders then work. The
 * fixture keeps one server per suite and installs the test CA around each test.
 */
#include "tests/platform/audio/net/support/stream_test_server.h"

#include "platform/audio/url_stream.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/build_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>

namespace kelvoro::test {

namespace {

// Waits up to 10 s for the program to start and 120 s for it to end. A crash, a time-out and a
// non-zero exit code all count as failure, and *error then carries the program's own output, with
// stderr merged in. It is left untouched on success.
bool Run(const QString& program, const QStringList& args, const QString& dir, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

// A non-empty error means the set of files is incomplete and must not be served.
struct Media {
    std::unique_ptr<QTemporaryDir> dir;
    QString error;
};

// Made once per test program: the tone in every format, and the certificates.
Media& SharedMedia()
{
    // A function-local static runs this once, even with several threads. A failure is kept too:
    // each later Start reports the same error without trying again.
    static Media m = [] {
        Media media;
        media.dir = std::make_unique<QTemporaryDir>();
        const QString d = media.dir->path();
        const QString tone = QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
                                 .arg(StreamTestServer::kToneHz)
                                 .arg(StreamTestServer::kToneSeconds);
        // Options before -i describe the input and those after it the output, so each format's own
        // arguments can simply be appended. -nostdin keeps ffmpeg off the test program's input.
        const QStringList in = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tone, "-ac", "2"};
        struct Format {
            const char* file;
            QStringList args;
        };
        // The MP3 is written without an ID3v2 tag or Xing frame, so it starts directly with audio
        // frames. The second Ogg part gets another serial number to keep the two logical streams
        // apart once they are joined.
        const Format formats[] = {
            {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0"}},
            {"tone.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
            {"tone.ogg", {"-c:a", "libvorbis", "-b:a", "128k", "-metadata", "title=Tone", "-metadata", "artist=Maker"}},
            // Two chained Ogg streams with their own comments, as a server sends after a title change.
            {"part1.ogg", {"-t", "4", "-c:a", "libvorbis", "-b:a", "128k", "-metadata", "title=First"}},
            {"part2.ogg", {"-t", "4", "-c:a", "libvorbis", "-b:a", "128k", "-metadata", "title=Second",
                           "-serial_offset", "4242"}},
            {"tone.opus", {"-c:a", "libopus", "-b:a", "96k", "-ar", "48000"}},
            {"tone.flac", {"-c:a", "flac"}},
        };
        for (const Format& f : formats) {
            if (!Run("ffmpeg", in + f.args + QStringList{QString::fromLatin1(f.file)}, d, &media.error))
                return media;
        }
        QFile chained(d + "/chained.ogg");
        if (!chained.open(QIODevice::WriteOnly)) {
            media.error = QStringLiteral("cannot write chained.ogg");
            return media;
        }
        // Ogg files chain by plain concatenation; two parts of 4 s give the 8 s that ByteRate
        // counts on.
        for (const char* part : {"/part1.ogg", "/part2.ogg"}) {
            QFile f(d + part);
            if (!f.open(QIODevice::ReadOnly) || chained.write(f.readAll()) < 0) {
                media.error = QStringLiteral("cannot build chained.ogg");
                return media;
            }
        }
        chained.close();
        // -nodes leaves the keys without a passphrase, so nothing has to prompt for one.
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        const QStringList days = {"-days", "2"};
        QFile ext(d + "/srv.ext");
        if (!ext.open(QIODevice::WriteOnly)
            || ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0) {
            media.error = QStringLiteral("cannot write srv.ext");
            return media;
        }
        // Closing flushes the buffered text; openssl reads this file from disk below.
        ext.close();
        // The order matters: the CA comes first, then the server's key and request, then the
        // signature that needs both. The chain stops at the first failure, and Run has already put
        // the reason in media.error, which is what Start checks.
        const bool ok =
            Run("openssl",
                QStringList{"req", "-x509"} + ec + days
                    + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Kelvoro Stream Test CA", "-addext",
                                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                d, &media.error)
            && Run("openssl", QStringList{"req"} + ec + QStringList{"-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1"},
                   d, &media.error)
            && Run("openssl",
                   QStringList{"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                               "-out", "srv.pem", "-extfile", "srv.ext"}
                       + days,
                   d, &media.error);
        (void)ok;
        return media;
    }();
    return m;
}

} // namespace

std::unique_ptr<StreamTestServer> StreamTestServer::Start(QString* error)
{
    // The server is local; a proxy from the environment must not take the requests.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    Media& media = SharedMedia();
    if (!media.error.isEmpty()) {
        *error = media.error;
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<StreamTestServer> s(new StreamTestServer());
    const QString d = media.dir->path();
    s->process_ = std::make_unique<QProcess>();
    // Standard output must carry nothing but the port line; stderr stays apart for the error
    // message.
    s->process_->setProcessChannelMode(QProcess::SeparateChannels);
    s->process_->start(QStringLiteral("/usr/bin/python3"),
                       {kelvoro::test::SourceDir() + QStringLiteral("/tests/platform/audio/net/support/stream_test_server.py"),
                        "--media", d, "--cert", d + "/srv.pem", "--key", d + "/srv.key"});
    // Polls in 200 ms steps until a whole line has arrived, and gives up after 15 s or as soon as
    // the process has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!s->process_->canReadLine() && std::chrono::steady_clock::now() < deadline
           && s->process_->state() != QProcess::NotRunning)
        s->process_->waitForReadyRead(200);
    if (!s->process_->canReadLine()) {
        *error = QStringLiteral("the stream test server did not start: %1")
                     .arg(QString::fromLocal8Bit(s->process_->readAllStandardError()));
        // Dropping s runs the destructor, which also stops a server that is running but never
        // reported its ports.
        return nullptr;
    }
    // A line such as {"http":40001,"https":40002} sets both ports; a missing key would leave 0.
    const QJsonObject ports = QJsonDocument::fromJson(s->process_->readLine()).object();
    s->httpPort_ = ports.value("http").toInt();
    s->httpsPort_ = ports.value("https").toInt();
    return s;
}

StreamTestServer::~StreamTestServer()
{
    if (process_) {
        process_->closeWriteChannel(); // the server ends when its input closes
        // Up to 5 s for an orderly end, then a kill and a short wait so that the process is gone
        // before QProcess is destroyed.
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished(2000);
    }
}

QString StreamTestServer::Url(const QString& pathAndQuery, bool https) const
{
    // The path goes in last, so percent escapes in it cannot be taken for placeholders by a later
    // arg call.
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(https ? "https" : "http").arg(https ? httpsPort_ : httpPort_).arg(pathAndQuery);
}

int StreamTestServer::ByteRate(const QString& file)
{
    const qint64 size = QFileInfo(SharedMedia().dir->filePath(file)).size();
    // At 128 kbit/s a 20 s file has about 320000 bytes, which gives roughly 16000 a second.
    // Dividing chained.ogg by 20 instead of 8 would pace it far too slowly.
    const double seconds = file == QLatin1String("chained.ogg") ? 8.0 : kToneSeconds;
    return static_cast<int>(static_cast<double>(size) / seconds);
}

QString StreamTestServer::ContentType(const QString& file)
{
    if (file.endsWith(".mp3"))
        return QStringLiteral("audio/mpeg");
    if (file.endsWith(".aac"))
        return QStringLiteral("audio/aac");
    if (file.endsWith(".flac"))
        return QStringLiteral("audio/flac");
    // Covers tone.ogg, chained.ogg and tone.opus, since Opus travels in Ogg too.
    return QStringLiteral("application/ogg");
}

QString StreamTestServer::StreamUrl(const QString& file, const QString& extraQuery, bool https) const
{
    const int rate = ByteRate(file);
    // Built by concatenation: the percent-encoded type must not meet QString::arg.
    QString q = QStringLiteral("/stream?file=") + file + QStringLiteral("&type=")
              + QString::fromLatin1(QUrl::toPercentEncoding(ContentType(file))) + QStringLiteral("&rate=")
              + QString::number(rate);
    // Two seconds at once unless the caller asks for another burst.
    if (!extraQuery.contains(QLatin1String("burst=")))
        q += QStringLiteral("&burst=") + QString::number(rate * 2);
    // Appended as it is, so the caller must percent-encode the values.
    if (!extraQuery.isEmpty())
        q += "&" + extraQuery;
    return Url(q, https);
}

QString StreamTestServer::CAFile() const
{
    return SharedMedia().dir->filePath("ca.pem");
}

QString StreamTestServer::MediaDir() const
{
    return SharedMedia().dir->path();
}

void StreamServerTest::SetUpTestSuite()
{
    EnsureNoSoundDevice();
    // A failure here does not stop the suite; server_ stays null and error_ holds the reason for
    // SetUp to report.
    server_ = StreamTestServer::Start(&error_);
}

void StreamServerTest::TearDownTestSuite()
{
    server_.reset();
}

void StreamServerTest::SetUp()
{
    // A failed assertion returns from this function only, so a derived SetUp has to check
    // HasFatalFailure before going on.
    ASSERT_TRUE(server_) << error_.toStdString();
    audio::NetSetExtraCAFile(server_->CAFile().toStdString());
}

void StreamServerTest::TearDown()
{
    audio::NetSetExtraCAFile({});
}

} // namespace kelvoro::test
