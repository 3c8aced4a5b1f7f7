// The TLS rule every connection shares, against real TLS servers: the test
// HTTPS server (two of them, each with a CA of its own) and the services'
// SMTP server on its TLS-from-the-first-byte ports.
#include "platform/os/tls_policy.h"
#include "tests/support/https_test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <memory>
#include <string>

namespace kelvoro {
namespace {

using test::HttpsTestServer;

// A test server with a CA of its own, in its own folder.
struct CaServer {
    QTemporaryDir dir;
    std::unique_ptr<HttpsTestServer> server;
    QString error;

    CaServer()
    {
        HttpsTestServer::Files files;
        if (!dir.isValid())
            error = QStringLiteral("no temporary folder");
        else if (HttpsTestServer::MakeCertificates(dir.path(), &files, &error)) {
            server = std::make_unique<HttpsTestServer>(files);
            error = server->Error();
        }
    }
    std::string CAFile() const { return dir.filePath(QStringLiteral("ca.pem")).toStdString(); }
    int Port(const char* listener) const { return server->Ports().value(QLatin1String(listener)).toInt(); }
};

struct Outcome {
    CURLcode rc = CURLE_OK;
    bool extraCAFailed = false;
};

// Connects and shakes hands (no request) under the policy. systemStore, when
// set, stands in for the system's trust store: it is what libcurl loads by
// default (its built-in CA bundle), set the same way.
Outcome Handshake(const std::string& url, const std::string& extraCAFile, const std::string& systemStore,
                  const std::string& resolve = {})
{
    os::TlsPolicy policy(extraCAFile);
    CURL* curl = curl_easy_init();
    curl_slist* resolveList = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
    if (!systemStore.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, systemStore.c_str());
    Outcome out;
    out.rc = policy.Apply(curl);
    if (out.rc == CURLE_OK)
        out.rc = curl_easy_perform(curl);
    out.extraCAFailed = policy.ExtraCAFailed();
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolveList);
    return out;
}

class TlsPolicyE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Extra = std::make_unique<CaServer>();
        System = std::make_unique<CaServer>();
    }
    static void TearDownTestSuite()
    {
        Extra.reset();
        System.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(Extra->error.isEmpty()) << Extra->error.toStdString();
        ASSERT_TRUE(System->error.isEmpty()) << System->error.toStdString();
    }

    static std::string Https(const CaServer& s, const char* listener, const char* host = "127.0.0.1")
    {
        return "https://" + std::string(host) + ":" + std::to_string(s.Port(listener)) + "/";
    }

    static inline std::unique_ptr<CaServer> Extra;  // its CA is the extra file
    static inline std::unique_ptr<CaServer> System; // its CA plays the system's store
};

TEST_F(TlsPolicyE2E, ExtraCAIsAddedToTheSystemStoreAndEveryCheckStaysOn)
{
    const std::string extra = Extra->CAFile();
    const std::string system = System->CAFile();
    const std::string wrongHost = "other.invalid:" + std::to_string(Extra->Port("wrongname")) + ":127.0.0.1";
    const struct {
        const char* what;
        std::string url, extraCA, resolve;
        bool accepted;
    } cases[] = {
        {"a server from the extra CA", Https(*Extra, "https"), extra, {}, true},
        {"a server from the system's store, with the extra CA set", Https(*System, "https"), extra, {}, true},
        {"a server from the system's store, without an extra CA", Https(*System, "https"), {}, {}, true},
        {"a server from the extra CA once the extra CA is not set", Https(*Extra, "https"), {}, {}, false},
        {"an unknown CA", Https(*Extra, "untrusted"), extra, {}, false},
        {"the extra CA's certificate for another host", Https(*Extra, "wrongname"), extra, {}, false},
        {"the same certificate under its own host name", Https(*Extra, "wrongname", "other.invalid"), extra, wrongHost,
         true},
        {"a server that speaks TLS 1.1 at most", Https(*Extra, "tls11"), extra, {}, false},
        {"a server that speaks TLS 1.3 only", Https(*Extra, "tls13"), extra, {}, true},
    };
    for (const auto& c : cases) {
        const Outcome o = Handshake(c.url, c.extraCA, system, c.resolve);
        EXPECT_EQ(o.rc == CURLE_OK, c.accepted) << c.what << ": " << curl_easy_strerror(o.rc);
        EXPECT_FALSE(o.extraCAFailed) << c.what;
    }
}

TEST_F(TlsPolicyE2E, AnExtraFileWithoutACertificateFailsTheConnection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile notPem(dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate\n");
    notPem.close();
    const Outcome o = Handshake(Https(*System, "https"), notPem.fileName().toStdString(), System->CAFile());
    EXPECT_NE(o.rc, CURLE_OK);
    EXPECT_TRUE(o.extraCAFailed);
}

// The services' SMTP server, TLS from the first byte: its certificate comes
// from the services' test CA, its "untrusted" port has a self-signed one.
TEST(TlsPolicySmtpE2E, SmtpServerFromTheExtraCAIsAcceptedAndAnUnknownOneRefused)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const QString services = QStringLiteral("/tmp/kelvoro-services");
    QFile readyFile(services + QStringLiteral("/smtp/ready.json"));
    ASSERT_TRUE(readyFile.open(QIODevice::ReadOnly)) << "the SMTP test service does not run";
    const QJsonObject ports = QJsonDocument::fromJson(readyFile.readAll()).object().value(QLatin1String("ports")).toObject();
    const std::string ca = (services + QStringLiteral("/tls/ca.pem")).toStdString();
    auto url = [&](const char* listener) {
        return "smtps://127.0.0.1:" + std::to_string(ports.value(QLatin1String(listener)).toInt());
    };
    const Outcome trusted = Handshake(url("smtps"), ca, {});
    EXPECT_EQ(trusted.rc, CURLE_OK) << curl_easy_strerror(trusted.rc);
    const Outcome untrusted = Handshake(url("untrusted-smtps"), ca, {});
    EXPECT_NE(untrusted.rc, CURLE_OK);
    const Outcome withoutCA = Handshake(url("smtps"), {}, {});
    EXPECT_NE(withoutCA.rc, CURLE_OK);
}

} // namespace
} // namespace kelvoro
