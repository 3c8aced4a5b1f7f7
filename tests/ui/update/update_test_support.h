#pragma once
// What the update tests share: scripted message boxes, a catcher for the web
// pages the windows open, the update test server with its files folder, and
// signed setups made by scripts/make-setup.
#include "tests/support/https_test_server.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/url_catcher.h"
#include "ui/update/update_servers.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace kelvoro::test {

// Replaces the message boxes: each box is recorded and answered from the
// queue (IDNO when it is empty).
class ScriptedBoxes : public MessageBoxRecorder {
public:
    ScriptedBoxes() : MessageBoxRecorder(IDNO) {}
};

// The shared URL catcher, taking the http and https addresses the desktop
// would open while it lives.
class CaughtUrls : public UrlCatcher {
public:
    CaughtUrls();
    ~CaughtUrls() override;
};

// Runs scripts/make-setup; its standard error goes to error on failure.
bool MakeSetup(const QStringList& args, QString* error);

// Bytes that do not pack smaller, so a setup that carries them stays as large.
QByteArray Noise(qsizetype size, quint32 seed);

using FileList = std::vector<std::pair<QString, QByteArray>>;

// The update test server (tests/ui/update/update_test_server.py) with an
// Ed25519 key pair and a files folder the tests fill.
class UpdateServerFixture {
public:
    bool Start();
    QString Error() const { return error_; }
    HttpsTestServer& Server() { return *server_; }
    // The test CA the server's certificate comes from.
    QString CAFile() const { return certs_.filePath(QStringLiteral("ca.pem")); }
    // The folder the server's /files/, /short/, ... endpoints serve from.
    QString FilesPath(const QString& name) const { return files_.filePath(name); }
    QString PrivateKey() const { return keys_.filePath(QStringLiteral("update.key")); }
    QString PublicKey() const { return keys_.filePath(QStringLiteral("update.pub")); }
    // The addresses of the server: checks at /check/<reply>, downloads from
    // base. Their time-out is kPatientTimeoutMs: a busy machine may take
    // seconds for a connection and its handshake, and only a test of the
    // time-out itself sets a short one.
    static constexpr int kPatientTimeoutMs = 10000;
    static constexpr int kShortTimeoutMs = 1500;
    TUpdateServers Servers(const QString& reply, const QString& base = QStringLiteral("/files/")) const;
    // Writes the files to serve and "Kelvoro_setup_64", a setup carrying
    // setupFiles, signed with the key.
    bool Serve(const FileList& files, const FileList& setupFiles);

private:
    QTemporaryDir certs_;
    std::unique_ptr<HttpsTestServer> server_;
    QTemporaryDir files_;
    QTemporaryDir keys_;
    QTemporaryDir source_;
    QString error_;
};

// A test suite that shares one update server.
class UpdateServerTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<UpdateServerFixture> Fx;
    static inline QString SetupError;

    // For SetUpTestSuite: starts the server with its files; on failure
    // SetupError says why (SetUp then fails each test with it).
    static void StartServer(const FileList& files, const FileList& setupFiles);
    static void TearDownTestSuite() { Fx.reset(); }
    void SetUp() override { ASSERT_TRUE(SetupError.isEmpty()) << SetupError.toStdString(); }
};

} // namespace kelvoro::test
