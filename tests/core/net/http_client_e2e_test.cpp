// The HTTP client against a real local HTTPS/HTTP server (scripts/test-https-server.py)
// with a test CA made by the openssl program for this run.
#include "core/net/http_client.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace kelvoro;
using Kind = EHTTPError::TKind;

namespace {

const char* KindName(Kind k)
{
    switch (k) {
    case Kind::Connection: return "Connection";
    case Kind::Tls: return "Tls";
    case Kind::Timeout: return "Timeout";
    case Kind::HttpStatus: return "HttpStatus";
    case Kind::Redirect: return "Redirect";
    case Kind::Cancelled: return "Cancelled";
    case Kind::Target: return "Target";
    case Kind::Setup: return "Setup";
    case Kind::TooLarge: return "TooLarge";
    }
    return "?";
}

// The bytes /download sends: byte i is i % 251.
QByteArray Pattern(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(i % 251);
    return b;
}

// Runs fn and returns the EHTTPError it raised; fails the test when it raised none.
template <class Fn>
std::optional<EHTTPError> ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const EHTTPError& e) {
        return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return std::nullopt;
}

class HttpClientE2E : public ::testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> Dir;
    static inline std::unique_ptr<test::HttpsTestServer> Server;
    static inline QJsonObject Ports;
    static inline QString SetupError;

    static void SetUpTestSuite()
    {
        Dir = std::make_unique<QTemporaryDir>();
        if (!Dir->isValid()) {
            SetupError = QStringLiteral("no temporary folder");
            return;
        }
        test::HttpsTestServer::Files files;
        if (!test::HttpsTestServer::MakeCertificates(Dir->path(), &files, &SetupError))
            return;
        Server = std::make_unique<test::HttpsTestServer>(files);
        SetupError = Server->Error();
        Ports = Server->Ports();
    }

    static void TearDownTestSuite()
    {
        Server.reset();
        Dir.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(SetupError.isEmpty()) << SetupError.toStdString();
        Client = CreateHTTPClient();
        Client->ExtraCAFile = Dir->filePath("ca.pem");
    }

    static QString Url(const char* listener, const QString& path)
    {
        const bool plain = qstrcmp(listener, "http") == 0 || qstrcmp(listener, "silent-http") == 0 ||
                           qstrcmp(listener, "hostile") == 0;
        const char* port = qstrcmp(listener, "silent-http") == 0 ? "silent" : listener;
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(plain ? "http" : "https")
            .arg(Ports.value(QLatin1String(port)).toInt())
            .arg(path);
    }

    static QJsonObject Json(const THTTPResponse& r) { return QJsonDocument::fromJson(r.Body).object(); }

    std::unique_ptr<THTTPClient> Client;
};

TEST(HttpDisplayUrl, DropsUserNameAndPasswordOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://user:secret@radio.example:8000/live?x=1", "https://radio.example:8000/live?x=1"},
        {"http://user@radio.example/", "http://radio.example/"},
        {"https://us:p@ss@radio.example/a", "https://radio.example/a"}, // the last "@" of the authority ends it
        {"http://radio.example/path@v2?a=b@c", "http://radio.example/path@v2?a=b@c"},
        {"user:secret@radio.example/live", "radio.example/live"},
        {"https://radio.example", "https://radio.example"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTTPDisplayUrl(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST_F(HttpClientE2E, GetSendsTheFixedUserAgentOrTheCallersOwn)
{
    THTTPResponse r = Client->Get(Url("https", "/headers"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(Json(r)["headers"].toObject()["user-agent"].toString().toStdString(),
              "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");

    Client->UserAgent = QStringLiteral("Pelomar/player.kv");
    r = Client->Get(Url("https", "/headers"));
    EXPECT_EQ(Json(r)["headers"].toObject()["user-agent"].toString(), "Pelomar/player.kv");

    r = Client->Get(Url("https", "/hello"));
    EXPECT_EQ(r.Text(), "hello");
    EXPECT_TRUE(r.ContentType.startsWith("text/plain"));
}

TEST_F(HttpClientE2E, RedirectChainIsFollowedUpToTheLimit)
{
    // Five hops, relative and absolute Location headers alternating.
    THTTPResponse r = Client->Get(Url("https", "/redirect/5"));
    EXPECT_EQ(r.Text(), "arrived");
    EXPECT_TRUE(r.EffectiveUrl.endsWith("/redirect/0")) << r.EffectiveUrl.toStdString();

    Client->RedirectMaximum = 4;
    auto e = ErrorOf([&] { Client->Get(Url("https", "/redirect/5")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Redirect) << e->what();
    EXPECT_TRUE(e->Message().contains("Too many redirects")) << e->what();
}

TEST_F(HttpClientE2E, RedirectTargetsAreCheckedBeforeTheyAreFollowed)
{
    const QString toHttp = Url("http", "/hello");
    const struct {
        const char* name;
        QString target;
        bool forbidDowngrade;
        bool ok;
    } cases[] = {
        {"https to http allowed by default", toHttp, false, true},
        {"https to http refused when forbidden", toHttp, true, false},
        {"https to https allowed when downgrades are forbidden", Url("https", "/hello"), true, true},
        {"file scheme refused", QStringLiteral("file:///etc/passwd"), false, false},
        {"ftp scheme refused", QStringLiteral("ftp://127.0.0.1/x"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = CreateHTTPClient();
        client->ExtraCAFile = Dir->filePath("ca.pem");
        client->ForbidHttpsToHttp = c.forbidDowngrade;
        const QString url = Url("https", "/to?url=" + QString::fromLatin1(QUrl::toPercentEncoding(c.target)));
        if (c.ok) {
            EXPECT_EQ(client->Get(url).Text(), "hello");
        } else {
            auto e = ErrorOf([&] { client->Get(url); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->Kind(), Kind::Redirect) << e->what();
        }
    }
}

TEST_F(HttpClientE2E, MultipartPostArrivesIntact)
{
    static const char kBinary[] = "line one\r\n--boundary-lookalike\r\n\0\xff end";
    const QByteArray binary(kBinary, sizeof kBinary - 1);
    const QList<THTTPFormField> fields = {
        {"p", "kv"},
        {"v", "3.2.1.0"},
        {"text", QStringLiteral("Grüße & = ; \"quoted\" ✓")},
        {"empty", ""},
        {"binary", binary},
    };
    THTTPResponse r = Client->Post(Url("https", "/form"), fields);
    const QJsonObject got = Json(r);
    EXPECT_EQ(got["method"].toString(), "POST");
    EXPECT_EQ(got["content_type"].toString(), "multipart/form-data");
    const QJsonArray parts = got["fields"].toArray();
    ASSERT_EQ(parts.size(), fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        const QJsonArray part = parts[i].toArray();
        EXPECT_EQ(part[0].toString(), fields[i].Name);
        EXPECT_EQ(QByteArray::fromHex(part[1].toString().toLatin1()), fields[i].Value) << fields[i].Name.toStdString();
        EXPECT_EQ(part[2].toString(), "") << "no content type on a text field";
    }
}

TEST_F(HttpClientE2E, PostAfterRedirectKeepsOrDropsTheBodyByStatus)
{
    const QString form = QString::fromLatin1(QUrl::toPercentEncoding("/form"));
    // 303: the next hop is a GET (no body); 307: the same POST again.
    THTTPResponse r = Client->Post(Url("https", "/to?code=303&url=" + form), {{"a", "1"}});
    EXPECT_EQ(Json(r)["method"].toString(), "GET");

    r = Client->Post(Url("https", "/to?code=307&url=" + form), {{"a", "1"}, {"b", "two"}});
    EXPECT_EQ(Json(r)["method"].toString(), "POST");
    const QJsonArray parts = Json(r)["fields"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QByteArray::fromHex(parts[1].toArray()[1].toString().toLatin1()), "two");
}

TEST_F(HttpClientE2E, StalledServersTimeOut)
{
    const struct {
        const char* name;
        const char* listener;
        const char* path;
    } cases[] = {
        {"TLS handshake never answered", "silent", "/"},
        {"HTTP request never answered", "silent-http", "/"},
        {"HTTPS request never answered", "https", "/stall"},
        {"body stops half-way", "https", "/stall-body?size=100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client->ConnectTimeoutMs = 1000;
        Client->ReadTimeoutMs = 1000;
        const auto start = std::chrono::steady_clock::now();
        auto e = ErrorOf([&] { Client->Get(Url(c.listener, QString::fromLatin1(c.path))); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Kind(), Kind::Timeout) << KindName(e->Kind()) << ": " << e->what();
        EXPECT_GE(elapsed, std::chrono::milliseconds(900)) << e->what();
        EXPECT_LT(elapsed, std::chrono::seconds(6));
    }
}

TEST_F(HttpClientE2E, UntrustedOrOutdatedTlsIsRefused)
{
    const struct {
        const char* name;
        const char* listener;
        bool extraCA;
    } cases[] = {
        {"self-signed certificate", "untrusted", true},
        {"certificate for another host name", "wrongname", true},
        {"test CA not given: the system store alone does not trust it", "https", false},
        {"server limited to TLS 1.1", "tls11", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = CreateHTTPClient();
        if (c.extraCA)
            client->ExtraCAFile = Dir->filePath("ca.pem");
        auto e = ErrorOf([&] { client->Get(Url(c.listener, "/hello")); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Kind(), Kind::Tls) << KindName(e->Kind()) << ": " << e->what();
    }
    // TLS 1.3 is accepted.
    EXPECT_EQ(Client->Get(Url("tls13", "/hello")).Text(), "hello");
}

TEST_F(HttpClientE2E, DownloadToFileReportsProgress)
{
    constexpr qint64 size = 1'000'000;
    QFile file(Dir->filePath("download.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    std::vector<std::pair<qint64, qint64>> calls;
    Client->OnProgress = [&](qint64 received, qint64 total) {
        calls.emplace_back(received, total);
        return true;
    };
    THTTPResponse r = Client->Get(Url("https", QStringLiteral("/download?size=%1&chunk=65536&delay=5").arg(size)), file);
    file.close();
    EXPECT_TRUE(r.Body.isEmpty());
    EXPECT_EQ(kelvoro::test::ReadFileBytes(file.fileName()), Pattern(size));

    ASSERT_GE(calls.size(), 2u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, size);
        if (i > 0) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, size);
}

TEST_F(HttpClientE2E, ProgressCallbackCancelsOneRequest)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    Client->OnProgress = [](qint64 received, qint64) { return received < 200'000; };
    auto e = ErrorOf([&] { Client->Get(Url("https", "/download?size=2000000&chunk=16384&delay=2"), sink); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Cancelled) << e->what();
    EXPECT_GE(sink.data().size(), 200'000);
    EXPECT_LT(sink.data().size(), 2'000'000);
    EXPECT_EQ(sink.data(), Pattern(sink.data().size()));

    // Only that request: the client still works.
    Client->OnProgress = nullptr;
    EXPECT_EQ(Client->Get(Url("https", "/hello")).Text(), "hello");
}

TEST_F(HttpClientE2E, CancelFromAnotherThreadStopsTheClient)
{
    // 10 MB in 16 KiB pieces 50 ms apart would take half a minute.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Client->Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto e = ErrorOf([&] { Client->Get(Url("https", "/download?size=10000000&chunk=16384&delay=50")); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Cancelled) << e->what();
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // A cancelled client refuses later requests at once.
    e = ErrorOf([&] { Client->Get(Url("https", "/hello")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Cancelled);
}

TEST_F(HttpClientE2E, ErrorStatusRaisesAndKeepsTheErrorBodyOutOfTheTarget)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    auto e = ErrorOf([&] { Client->Get(Url("https", "/status/404"), sink); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::HttpStatus);
    EXPECT_EQ(e->HttpStatus(), 404);
    EXPECT_TRUE(e->Message().contains("404 Not Found")) << e->what();
    EXPECT_EQ(e->ErrorBody(), "status 404");
    EXPECT_TRUE(sink.data().isEmpty());

    // A redirect that is not followed (300 without a usable target) is not a success either.
    e = ErrorOf([&] { Client->Get(Url("https", "/status/300")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::HttpStatus);
}

TEST_F(HttpClientE2E, MessagesNeverShowCredentialsOrQuery)
{
    // A closed port: bind one, note it, release it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int closedPort = ntohs(addr.sin_port);
    ::close(fd);

    const QString urls[] = {
        QStringLiteral("https://kvuser:s3cretpw@127.0.0.1:%1/status/500?key=servicekey42").arg(Ports["https"].toInt()),
        QStringLiteral("https://kvuser:s3cretpw@127.0.0.1:%1/x?key=servicekey42").arg(closedPort),
        QStringLiteral("https://kvuser:s3cretpw@127.0.0.1:%1/x?key=servicekey42").arg(Ports["untrusted"].toInt()),
    };
    for (const QString& url : urls) {
        auto e = ErrorOf([&] { Client->Get(url); });
        ASSERT_TRUE(e);
        const QString msg = e->Message();
        EXPECT_FALSE(msg.contains("s3cretpw")) << e->what();
        EXPECT_FALSE(msg.contains("kvuser")) << e->what();
        EXPECT_FALSE(msg.contains("servicekey42")) << e->what();
        EXPECT_TRUE(msg.contains("127.0.0.1")) << e->what();
    }
}

TEST_F(HttpClientE2E, RequestsThatCannotStartFailClearly)
{
    auto e = ErrorOf([&] { Client->Get(QStringLiteral("file:///etc/passwd")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Setup);

    Client->ExtraCAFile = Dir->filePath("missing-ca.pem");
    e = ErrorOf([&] { Client->Get(Url("https", "/hello")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Setup);
    EXPECT_TRUE(e->Message().contains("missing-ca.pem"));

    // A target that refuses to be written.
    Client->ExtraCAFile = Dir->filePath("ca.pem");
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    e = ErrorOf([&] { Client->Get(Url("https", "/download?size=1000"), readOnly); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Target) << e->what();
}

TEST_F(HttpClientE2E, CookiesAreKeptOnlyWhenAllowed)
{
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "switched off");
        auto client = CreateHTTPClient();
        client->ExtraCAFile = Dir->filePath("ca.pem");
        client->AllowCookies = allow;
        const QJsonObject headers = Json(client->Get(Url("https", "/setcookie")))["headers"].toObject();
        EXPECT_EQ(headers["cookie"].toString(), allow ? "session=abc123" : "");
    }
}

// Answers no sound server gives, from the hostile listener.

TEST_F(HttpClientE2E, CutOffOrGarbledAnswersAreConnectionErrors)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"closed after the status line", "/cut-after-status"},
        {"closed inside the headers", "/cut-in-headers"},
        {"no status line at all", "/garbage?line=GARBAGE"},
        {"a status line without a number", "/garbage?line=HTTP/1.1%20abc%20OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = ErrorOf([&] { Client->Get(Url("hostile", QString::fromLatin1(c.path))); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Kind(), Kind::Connection) << KindName(e->Kind()) << ": " << e->what();
    }
}

TEST_F(HttpClientE2E, BodiesBeyondTheCapAreRefusedWithoutBeingRead)
{
    constexpr qint64 cap = 1024 * 1024;
    const struct {
        const char* name;
        const char* path;
        bool toDevice;
    } cases[] = {
        {"10 GiB announced", "/endless?framing=length", false},
        {"endless chunks", "/endless?framing=chunked", false},
        {"endless until the connection closes", "/endless?framing=close", false},
        {"endless chunks into a device", "/endless?framing=chunked", true},
        {"endless trailers", "/endless-trailers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client->MaxBodySize = cap;
        Client->TotalTimeoutMs = 20000; // only a guard: the cap must end these long before
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const auto start = std::chrono::steady_clock::now();
        auto e = ErrorOf([&] {
            if (c.toDevice)
                Client->Get(Url("hostile", QString::fromLatin1(c.path)), sink);
            else
                Client->Get(Url("hostile", QString::fromLatin1(c.path)));
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Kind(), Kind::TooLarge) << KindName(e->Kind()) << ": " << e->what();
        EXPECT_LE(sink.data().size(), cap);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }

    // The default cap holds too.
    auto fresh = CreateHTTPClient();
    auto e = ErrorOf([&] { fresh->Get(Url("hostile", "/endless?framing=chunked")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::TooLarge) << e->what();

    // A body of exactly the cap is taken, one byte more is not.
    Client->MaxBodySize = 100000;
    EXPECT_EQ(Client->Get(Url("http", "/download?size=100000")).Body, Pattern(100000));
    e = ErrorOf([&] { Client->Get(Url("http", "/download?size=100001")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::TooLarge) << e->what();
}

TEST_F(HttpClientE2E, HugeRedirectAndErrorBodiesAreNotWaitedFor)
{
    Client->TotalTimeoutMs = 20000; // only a guard
    const struct {
        const char* name;
        const char* path;
        long status;
    } cases[] = {
        {"redirect with 10 GiB announced", "/endless?status=302&framing=length", 200},
        {"redirect with endless chunks", "/endless?status=307&framing=chunked", 200},
        {"error with 10 GiB announced", "/endless?status=500&framing=length", 500},
        {"error until the connection closes", "/endless?status=503&framing=close", 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        if (c.status == 200) {
            EXPECT_EQ(Client->Get(Url("hostile", QString::fromLatin1(c.path))).Text(), "hello");
        } else {
            auto e = ErrorOf([&] { Client->Get(Url("hostile", QString::fromLatin1(c.path))); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->Kind(), Kind::HttpStatus) << KindName(e->Kind()) << ": " << e->what();
            EXPECT_EQ(e->HttpStatus(), c.status);
            EXPECT_EQ(e->ErrorBody(), Pattern(64 * 1024));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(HttpClientE2E, TheDeadlineEndsABodyThatNeverStalls)
{
    // 2 bytes every 200 ms never trips the stall time-out; only the deadline ends it.
    Client->ReadTimeoutMs = 1000;
    Client->TotalTimeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    auto e = ErrorOf([&] { Client->Get(Url("hostile", "/drip?size=1000&every=200")); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), Kind::Timeout) << KindName(e->Kind()) << ": " << e->what();
    EXPECT_TRUE(e->Message().contains("not finished within 1500 ms")) << e->what();
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::seconds(6));
}

} // namespace
