#pragma once
// A running stream_test_server.py for the stream tests: media made with the
// real encoders (a 1 kHz tone in each stream format), a test CA with a
// certificate for 127.0.0.1, and the server on free loopback ports.
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace kelvoro::test {

class StreamTestServer {
public:
    // Starts the server (media made once per test program). Null with *error
    // set when something is missing.
    static std::unique_ptr<StreamTestServer> Start(QString* error);
    ~StreamTestServer();

    // An address on the plain or the TLS listener; pathAndQuery begins with "/".
    QString Url(const QString& pathAndQuery, bool https = false) const;
    // A /stream address of one of the media files ("tone.mp3", "tone.aac",
    // "tone.ogg", "tone.opus", "tone.flac", and "chained.ogg": 4 s titled "First",
    // then 4 s titled "Second"), paced at the file's own byte rate.
    QString StreamUrl(const QString& file, const QString& extraQuery = {}, bool https = false) const;
    // Bytes a second of a media file.
    static int ByteRate(const QString& file);
    static QString ContentType(const QString& file);
    // The test CA's certificate (PEM).
    QString CAFile() const;
    QString MediaDir() const;

    static constexpr double kToneHz = 1000.0;
    static constexpr double kToneSeconds = 20.0;

private:
    StreamTestServer() = default;
    std::unique_ptr<QProcess> process_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

// A test suite sharing one server: the no-sound device is initialised, the
// server started once, and every test trusts the server's CA (https streams,
// feeds and artwork).
class StreamServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;    // fails the test when the server did not start
    void TearDown() override; // forgets the CA

    static inline std::unique_ptr<StreamTestServer> server_;
    static inline QString error_;
};

} // namespace kelvoro::test
