// E-mail and silence alerts against real servers: the SMTP test server of
// scripts/test-services (STARTTLS and TLS-from-the-first-byte listeners with a
// test CA, authentication, fault recipients) and scripts/test-https-server.py
// standing in for the web e-mail service, with the services' test CA.
#include "recorder/alerts/email.h"
#include "recorder/alerts/silence_alerts.h"
#include "tests/recorder/alerts/alert_test_support.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kelvoro;
using kelvoro::test::ClosedPort;
using kelvoro::test::kServicesDir;
using kelvoro::test::Listener;
using kelvoro::test::LogCapture;
using kelvoro::test::Strings;
using kelvoro::test::Token;
using kelvoro::test::WaitUntil;

namespace {

// Runs fn on a thread of its own while this (main) thread serves main-thread
// calls; true when it ended within the time.
bool RunOnWorker(const std::function<void()>& fn)
{
    // Written by the worker and read by this thread, hence atomic. It is set after fn returns; fn
    // must not let an exception out, because one that leaves a std::thread function ends the
    // program.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    const bool ended = WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
    // The join is needed after a time-out too: the worker uses done and fn by reference, and
    // destroying a thread that is still joinable ends the program.
    worker.join();
    return ended;
}

// The tests share one SmtpTestServer, which reads ready.json once when the suite starts. What
// separates them is the token: it is part of the recipient addresses, and Messages() returns just
// the mail whose recipients contain it.
class SmtpE2E : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::SmtpTestServer> Server;

    static void SetUpTestSuite() { Server = std::make_unique<test::SmtpTestServer>(); }
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body. It must come before
        // UseForSending, which takes port numbers from the same ready.json.
        ASSERT_TRUE(Server->Running()) << "the SMTP test server is not running (scripts/test-services start)";
        Server->UseForSending();
        // The mail folder can hold messages of other tests and earlier runs; a fresh token keeps
        // them out of the counts.
        token = Token();
    }
    // The transport settings outlive the test that set them, so they go back to the defaults, also
    // after a failed test.
    void TearDown() override { SetEmailTransport({}); }

    static int Port(const char* listener) { return Server->Port(listener); }
    static QString User() { return Server->User(); }
    static QString Password() { return Server->Password(); }

    QString Address(const char* who) const { return QStringLiteral("%1-%2@kelvoro.test").arg(QLatin1String(who), token); }

    // The messages the server accepted for this test's recipients, oldest first.
    QList<QJsonObject> Messages() const { return Server->Messages(token); }

    // Runs on the calling thread and lets EEmailError through, so a test can catch it. portOffset
    // is added to the listener's port to try numbers beyond 16 bits.
    void Send(const QString& recipients, const char* listener, bool tls, const QString& password,
              const QString& subject = QStringLiteral("Kelvoro - Silence"),
              const QString& senderName = QStringLiteral("Kelvoro"), int portOffset = 0)
    {
        SendEmailSmtp(subject, recipients, QStringLiteral("Silence detected at 05.01.2026 14:03:00"),
                      QStringLiteral("logger@kelvoro.test"), senderName, QStringLiteral("127.0.0.1"), User(), password,
                      Port(listener) + portOffset, tls);
    }

    QString token;
};

} // namespace

TEST_F(SmtpE2E, BothKindsOfTlsDeliverOneWellFormedMessagePerRecipient)
{
    // The literals are split before the d because a \x escape takes in as many hex digits as
    // follow: "\xbcd" would be read as one value. The =?...?= part looks like an encoded word and
    // must still arrive as plain text.
    const QString subject = QString::fromUtf8("Kelvoro \xe2\x80\x93 Stille im Studio S\xc3\xbc" "d, \"quoted\" =?not-a-word?=");
    const QString name = QString::fromUtf8("Studio S\xc3\xbc" "d");
    const QString body = QString::fromUtf8("Silence detected at 05.01.2026 14:03:00 \xe2\x80\x94 \xc3\x9c");
    for (const char* listener : {"starttls", "smtps"}) {
        SCOPED_TRACE(listener);
        // With the token from SetUp the second round would also find the two messages of the
        // first, four instead of two.
        token = Token();
        // The list has an outer blank and empty entries at its end; these must be dropped, leaving
        // two recipients and so two messages.
        SendEmailSmtp(subject, QStringLiteral(" %1, %2,,").arg(Address("a"), Address("b")), body,
                      QStringLiteral("logger@kelvoro.test"), name, QStringLiteral("127.0.0.1"), User(), Password(),
                      Port(listener), true);
        const QList<QJsonObject> messages = Messages();
        ASSERT_EQ(messages.size(), 2);
        QSet<QString> ids;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject& m = messages[i];
            // Messages come back oldest first, so the index also checks that the recipients were
            // served in the order of the list.
            const QString to = i == 0 ? Address("a") : Address("b");
            // Neither list may show the other recipient: each message is addressed to one person
            // alone.
            EXPECT_EQ(Strings(m["rcpt_tos"]), QStringList{to});
            EXPECT_EQ(Strings(m["to_addrs"]), QStringList{to});
            EXPECT_TRUE(m["tls"].toBool());
            const QStringList commands = Strings(m["commands"]);
            // On the smtps listener the connection is encrypted from its first byte, so the
            // command must be missing there although the message counts as sent over TLS.
            EXPECT_EQ(commands.contains("STARTTLS"), QLatin1String(listener) == QLatin1String("starttls"))
                << commands.join(' ').toStdString();
            EXPECT_TRUE(commands.contains("AUTH LOGIN")) << commands.join(' ').toStdString();
            EXPECT_EQ(commands.count("AUTH LOGIN"), 1) << "one login per connection";
            EXPECT_EQ(m["user"].toString(), User());
            EXPECT_EQ(m["mail_from"].toString(), QStringLiteral("logger@kelvoro.test"));
            EXPECT_EQ(m["from_addr"].toString(), QStringLiteral("logger@kelvoro.test"));
            EXPECT_EQ(m["from_name"].toString(), name);
            EXPECT_EQ(m["subject"].toString(), subject);
            EXPECT_EQ(m["body"].toString().trimmed(), body);
            EXPECT_EQ(m["content_type"].toString(), QStringLiteral("text/plain"));
            EXPECT_EQ(m["charset"].toString(), QStringLiteral("utf-8"));
            EXPECT_FALSE(m["date"].toString().isEmpty()) << "a Date header the parser reads";
            EXPECT_TRUE(QRegularExpression("^<[^<>@\\s]+@kelvoro\\.test>$").match(m["message_id"].toString()).hasMatch())
                << m["message_id"].toString().toStdString();
            ids << m["message_id"].toString();
            EXPECT_TRUE(m["defects"].toArray().isEmpty()) << QJsonDocument(m["defects"].toArray()).toJson().toStdString();
            // 78 characters is the line length the mail format recommends; long headers have to be
            // folded to keep it.
            EXPECT_LE(m["max_line"].toInt(), 78);
            // Non-ASCII headers travel encoded, never as raw 8-bit bytes.
            const QString head = m["raw"].toString().section(QStringLiteral("\r\n\r\n"), 0, 0);
            EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](QChar c) { return c.unicode() < 0x80; }))
                << head.toStdString();
        }
        // The set merges equal values, so two entries mean that the messages do not share a
        // Message-ID.
        EXPECT_EQ(ids.size(), 2);
    }
}

// For a port of 2525 the sender would get 2525 + 65536 = 68061, whose low 16 bits are 2525 again.
// The message arriving proves the cut; the recorded commands prove that an offered STARTTLS is
// left unused when TLS is off.
TEST_F(SmtpE2E, TlsOffNeverSendsStartTlsAndOnlyThePortsLow16BitsCount)
{
    // The server offers STARTTLS; the port is given as port + 65536.
    Send(Address("plain"), "starttls", false, Password(), QStringLiteral("Kelvoro - Silence"),
         QStringLiteral("Kelvoro"), 65536);
    const QList<QJsonObject> messages = Messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0]["tls"].toBool());
    const QStringList commands = Strings(messages[0]["commands"]);
    EXPECT_FALSE(commands.contains("STARTTLS")) << commands.join(' ').toStdString();
    // The login does not depend on encryption: it is made on the plain connection as well.
    EXPECT_TRUE(commands.contains("AUTH LOGIN"));
}

TEST_F(SmtpE2E, ARefusedLoginGivesTheAuthenticationError)
{
    for (const char* listener : {"starttls", "smtps"}) {
        try {
            // Send must throw here; the line after it is reached just when the wrong password was
            // accepted. An exception of another type leaves the test body, which googletest
            // reports as a failure.
            Send(Address("x"), listener, true, QStringLiteral("wrong password"));
            ADD_FAILURE() << listener << ": sent";
        } catch (const EEmailError& e) {
            // The whole text is compared, so the message must be the fixed one, without parts of
            // the server's answer.
            EXPECT_EQ(e.Message(), QString::fromLatin1(kEmailAuthError)) << listener;
        }
    }
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(SmtpE2E, AnUntrustedCertificateIsRefused)
{
    // UseForSending trusts the test CA alone and lists the untrusted-smtps port among the implicit
    // TLS ports. Without that entry the sender would start in plain text there and fail for a
    // reason other than the certificate.
    for (const char* listener : {"untrusted-starttls", "untrusted-smtps"}) {
        try {
            Send(Address("x"), listener, true, Password());
            ADD_FAILURE() << listener << ": sent";
        } catch (const EEmailError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("secure connection failed"))) << e.Message().toStdString();
        }
    }
    // The same servers take the message when nothing is encrypted: it was the
    // certificate that stopped it.
    EXPECT_TRUE(Messages().isEmpty());
    Send(Address("x"), "untrusted-starttls", false, Password());
    // The token is the same as in the refused attempts, so a count of 1 also shows that none of
    // them was delivered late.
    EXPECT_EQ(Messages().size(), 1);
}

TEST_F(SmtpE2E, ServerFaultsBecomeOneClearLogLineAndTheSenderEnds)
{
    TTestClock clock;
    TLoggerIni settings;
    // Port 0 and the empty recipient list are replaced by each case in the loop below.
    test::UseSmtp(settings, 0, User(), Password(), {});
    // The system accepts the connection by itself, so connecting succeeds and it is the wait for
    // the greeting that runs out.
    Listener mute;
    // Short waits only where the server is meant to stay silent: the others
    // must get their server's answer, which a loaded machine can take seconds
    // to give (TLS included).
    const TEmailTransport normalWaits = CurrentEmailTransport();
    TEmailTransport shortWaits = normalWaits;
    shortWaits.ConnectTimeoutMs = 2000;
    shortWaits.ResponseTimeoutMs = 2000;
    const char* const timedOut = "did not answer in time";
    // says is a piece of text the error line must contain, and it also chooses the waits for the
    // case. delivered lists the recipients whose mail must have arrived: after the refused second
    // address the third is not tried, while the first keeps its message.
    const struct {
        const char* name;
        int port;
        QStringList recipients;
        QStringList delivered;
        const char* says;
    } cases[] = {
        {"server down", ClosedPort(), {Address("down")}, {}, "connect"},
        {"greeting never comes", mute.Port(), {Address("greeting")}, {}, timedOut},
        {"recipient refused: the sending stops there", Port("starttls"),
         {Address("first"), Address("refuse"), Address("third")}, {Address("first")}, "550"},
        {"no answer after the message", Port("starttls"), {Address("stall")}, {}, timedOut},
        {"connection dropped with the message", Port("starttls"), {Address("drop")}, {}, "not sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are wrapped to compare the text; comparing the char pointers would depend on
        // where the literals are stored.
        SetEmailTransport(QLatin1String(c.says) == QLatin1String(timedOut) ? shortWaits : normalWaits);
        // Made anew in each round, so the line count below starts from zero.
        LogCapture log;
        settings.SMTPPort = c.port;
        settings.EmailTo = c.recipients.join(QStringLiteral(", "));
        // SendNotification must turn the failure into a log line itself: an exception that escaped
        // on the worker thread would end the test program.
        ASSERT_TRUE(RunOnWorker([&] { SendNotification(ntSilence, settings, clock); }));
        // Two lines in total, the detection and one error, however many recipients were left
        // without mail.
        ASSERT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString();
        EXPECT_EQ(log.lines[0], QStringLiteral("Detected silence"));
        EXPECT_TRUE(log.lines[1].startsWith(QStringLiteral("Error sending notification: E-mail to ")))
            << log.lines[1].toStdString();
        EXPECT_TRUE(log.lines[1].contains(QLatin1String(c.says))) << log.lines[1].toStdString();
        EXPECT_FALSE(log.lines[1].contains(Password()));
        QStringList delivered;
        // The rounds share one token, so the message to "first" is still found in the later cases.
        // Only addresses of the current case are counted.
        for (const QJsonObject& m : Messages())
            for (const QString& to : Strings(m["rcpt_tos"]))
                if (c.recipients.contains(to))
                    delivered << to;
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(SmtpE2E, LineBreaksInSettingsNeverMakeHeadersAndA64KiBNameArrivesWhole)
{
    // Line breaks are put into the recipient, the subject and the sender name, the latter two
    // followed by text that would be a header of its own if the break survived.
    Send(Address("ok") + QStringLiteral("\r\n"), "starttls", true, Password(),
         QStringLiteral("Alarm\r\nBcc: %1").arg(Address("evil")), QStringLiteral("Kelvoro\r\nX-Injected: yes"));
    QList<QJsonObject> messages = Messages();
    ASSERT_EQ(messages.size(), 1);
    QStringList names;
    for (const QJsonValue& h : messages[0]["headers"].toArray())
        names << h.toArray()[0].toString();
    // The complete list in its order is compared, so an extra Bcc or X-Injected header would make
    // it differ.
    EXPECT_EQ(names, QStringList({"Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                                  "Content-Transfer-Encoding"}));
    // The break is removed, not replaced by a blank: "Alarm\r\nBcc:" becomes "AlarmBcc:".
    EXPECT_EQ(messages[0]["subject"].toString(), QStringLiteral("AlarmBcc: %1").arg(Address("evil")));
    EXPECT_EQ(messages[0]["from_name"].toString(), QStringLiteral("KelvoroX-Injected: yes"));
    EXPECT_EQ(Strings(messages[0]["rcpt_tos"]), QStringList{Address("ok")});

    // A new token leaves the first message out of the next count.
    token = Token();
    QString name;
    // Each piece ends with the length reached so far, so no two are alike and a lost, repeated or
    // swapped part of the folded header changes the name. The last piece can overshoot, hence the
    // cut to exactly 65536 characters.
    while (name.size() < 64 * 1024)
        name += QString::fromUtf8("Studio S\xc3\xbc" "d ") + QString::number(name.size()) + QLatin1Char(' ');
    name.truncate(64 * 1024);
    Send(Address("long"), "smtps", true, Password(), QStringLiteral("Kelvoro - Silence"), name);
    messages = Messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["from_name"].toString(), name);
    EXPECT_LE(messages[0]["max_line"].toInt(), 78);
    EXPECT_TRUE(messages[0]["defects"].toArray().isEmpty());
}

TEST_F(SmtpE2E, AFoldedSubjectNeverLeavesALineOfOnlyBlanks)
{
    // The last word ends the first line exactly at 78 characters; the blank
    // after it must not be folded onto a line of its own.
    const QString subject = QStringLiteral("Silence detected on the input of Studio 1 since 14:03:00, please look ");
    // "Subject: " takes 9 characters and the trimmed text 69, together 78. The check guards the
    // test itself: with a reworded subject the blank would no longer fall on the edge.
    ASSERT_EQ(QStringLiteral("Subject: ").size() + subject.trimmed().size(), 78);
    Send(Address("fold"), "starttls", true, Password(), subject);
    const QList<QJsonObject> messages = Messages();
    ASSERT_EQ(messages.size(), 1);
    const QString head = messages[0]["raw"].toString().section(QStringLiteral("\r\n\r\n"), 0, 0);
    for (const QString& line : head.split(QStringLiteral("\r\n")))
        EXPECT_FALSE(line.trimmed().isEmpty()) << "a header line of only blanks in:\n" << head.toStdString();
    // The blank at the end may get lost on the way, so both sides are compared without it.
    EXPECT_EQ(messages[0]["subject"].toString().trimmed(), subject.trimmed());
    EXPECT_TRUE(messages[0]["defects"].toArray().isEmpty());
}

TEST_F(SmtpE2E, SilenceAndReturningSoundMailOnceEach)
{
    LogCapture log;
    TTestClock clock;
    TLoggerIni settings;
    settings.UseNotifications = true;
    settings.NotificationsRecordingOnly = true;
    settings.SilenceSec = 5;
    test::UseSmtp(settings, Port("starttls"), User(), Password(), Address("ops"));
    // The same level in the upper and the lower 16 bits; 0 is used further down for silence.
    uint32_t level = (16384u << 16) | 16384u;
    // The first function reads level through a reference, so the assignments below change what the
    // check hears. level and clock must therefore live until FreeSilenceCheck.
    InitSilenceCheck(clock, settings, {[&] { return level; }, [] { return true; }});
    // Time is simulated: one check, then the clock moves on by 1000 ms, so 20 seconds pass without
    // waiting.
    auto seconds = [&](int n) {
        for (int i = 0; i < n; ++i) {
            DoCheckSilence();
            clock.Advance(1000);
        }
    };

    seconds(3);
    level = 0;
    // 20 seconds is several times the 5 of SilenceSec, enough for a repeated alert to show up if
    // the check sent one again while the silence lasts.
    seconds(20);
    // Waiting for this mail before the sound returns fixes the order: messages[0] is the silence
    // alert and messages[1] the audio alert, as the loop below expects.
    ASSERT_TRUE(WaitUntil([&] { return Messages().size() == 1; }));
    level = (16384u << 16) | 16384u;
    seconds(5);
    // The mail and the log line need not appear at the same moment, so the wait covers both.
    ASSERT_TRUE(WaitUntil([&] { return Messages().size() == 2 && log.lines.size() == 2; }));
    FreeSilenceCheck();

    const QList<QJsonObject> messages = Messages();
    const QRegularExpression time(QStringLiteral("\\d\\d?:\\d\\d:\\d\\d"));
    const char* starts[] = {"Silence detected at ", "Audio detected at "};
    for (int i = 0; i < 2; ++i) {
        const QString body = messages[i]["body"].toString().trimmed();
        EXPECT_TRUE(body.startsWith(QLatin1String(starts[i])) && time.match(body).hasMatch()) << body.toStdString();
        EXPECT_EQ(messages[i]["subject"].toString(), settings.EmailSubj);
    }
    // Comparing the full list rules out a repeated detection and an error line from sending.
    EXPECT_EQ(log.lines, QStringList({"Detected silence", "Detected audio"}));
}

// --- the web e-mail service ------------------------------------------------------

namespace {

// One HTTPS server serves the suite and records the requests it gets. Tests send through the
// address set by Point and read the request back with NextRecord, one call per request.
class ServiceE2E : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::HttpsTestServer> Server;

    static void SetUpTestSuite()
    {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
        const QString tls = kServicesDir + QStringLiteral("/tls/");
        Server = std::make_unique<test::HttpsTestServer>(test::HttpsTestServer::Files{
            tls + "server.pem", tls + "server.key", tls + "untrusted.pem", tls + "untrusted.key",
            tls + "untrusted.pem", tls + "untrusted.key"});
    }
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(Server->Error().isEmpty()) << Server->Error().toStdString() << " (scripts/test-services start)";
        // The usual address for a test; one that needs an error status calls Point again with
        // another path.
        Point(QStringLiteral("/record"));
    }
    void TearDown() override { SetEmailTransport({}); }

    static void Point(const QString& path)
    {
        // Starts from a default transport and replaces the current one as a whole. ServiceUrl is
        // just the base: the sender adds /emailservice and the query, as the recorded targets
        // show.
        TEmailTransport t;
        t.ServiceUrl = QStringLiteral("https://127.0.0.1:%1%2").arg(Server->Ports()["https"].toInt()).arg(path);
        t.CaFile = kServicesDir + QStringLiteral("/tls/ca.pem");
        SetEmailTransport(t);
    }

    // The target of the next request the server recorded ("" after 10 s without one).
    static QString NextRecord()
    {
        // A line that is empty or no JSON gives an empty object and so "". Each call takes one
        // record off the shared server, so a request left unread would be handed to the next
        // caller.
        return QJsonDocument::fromJson(Server->ReadLine()).object()[QStringLiteral("record")].toString();
    }
};

} // namespace

TEST_F(ServiceE2E, TheQueryCarriesEveryValueInTheServicesEncoding)
{
    // The line break at the end of the subject must vanish, whereas in the body it is kept and
    // encoded, as the "\t\r\n" case shows. Both recipients travel in one request, unlike SMTP with
    // its message for each.
    SendEmailService(QStringLiteral("Kelvoro - Silence\r\n"), QStringLiteral("ops@kelvoro.test, night@kelvoro.test"),
                     QStringLiteral("Silence detected at 05.01.2026 14:03:00"), QStringLiteral("Studio 1"),
                     QStringLiteral("k3y/+=&"));
    EXPECT_EQ(NextRecord(), QStringLiteral("/record/emailservice?key=k3y%2F%2B%3D%26"
                                           "&to=ops@kelvoro.test%2C+night@kelvoro.test&subject=Kelvoro+-+Silence"
                                           "&body=Silence+detected+at+05.01.2026+14%3A03%3A00&fromname=Studio+1"));

    // Characters outside ASCII are encoded byte by byte from their UTF-8 form, giving two, three
    // and four escapes in the last rows. The last one takes two QChar units, which must be joined
    // before encoding. Note that ~ is escaped while !$'()* are not.
    const struct {
        const char* text;
        const char* encoded;
    } characters[] = {
        {"AZaz09", "AZaz09"},
        {"!$'()*-.@_", "!$'()*-.@_"},
        {" ", "+"},
        {"&=+%", "%26%3D%2B%25"},
        {"/?#:;,", "%2F%3F%23%3A%3B%2C"},
        {"~\"<>[]{}|\\^`", "%7E%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
        {"\t\r\n", "%09%0D%0A"},
        {"\xc3\xa9", "%C3%A9"},
        {"\xe2\x82\xac", "%E2%82%AC"},
        {"\xf0\x9d\x84\x9e", "%F0%9D%84%9E"},
    };
    for (const auto& c : characters) {
        SendEmailService(QStringLiteral("s"), QStringLiteral("ops@kelvoro.test"), QString::fromUtf8(c.text),
                         QStringLiteral("K"), QStringLiteral("key"));
        const QString record = NextRecord();
        // Cutting at the next & is sound because an & inside the value is sent as %26.
        EXPECT_EQ(record.section(QStringLiteral("&body="), 1).section(QLatin1Char('&'), 0, 0).toStdString(), c.encoded)
            << record.toStdString();
    }
}

TEST_F(ServiceE2E, AnErrorStatusIsAnErrorThatNamesNeitherKeyNorAddress)
{
    // This path makes the server record the request and answer it with status 500.
    Point(QStringLiteral("/record/500"));
    const QString key = QStringLiteral("service-key-42");
    try {
        SendEmailService(QStringLiteral("s"), QStringLiteral("ops@kelvoro.test"), QStringLiteral("b"),
                         QStringLiteral("K"), key);
        ADD_FAILURE() << "sent";
    } catch (const EEmailError& e) {
        const QString m = e.Message();
        EXPECT_TRUE(m.startsWith(QStringLiteral("E-mail service: HTTP error 500"))) << m.toStdString();
        // Together these cover the parts of the request address: key, path, scheme and host.
        for (const QString& secret : {key, QStringLiteral("emailservice"), QStringLiteral("://"), QStringLiteral("127.0.0.1")})
            EXPECT_FALSE(m.contains(secret)) << m.toStdString();
    }
    // This also takes the record off the server, so the next test does not read it as its own.
    EXPECT_TRUE(NextRecord().contains(key)) << "the request reached the server";
}

TEST_F(ServiceE2E, AnAlertThroughTheServiceCarriesTheSettingsAndTheAlertText)
{
    LogCapture log;
    TTestClock clock;
    TLoggerIni settings;
    // Choosing the service here sends the alert over HTTPS instead of SMTP. EmailSubj keeps its
    // default, which the pattern below expects as "Kelvoro - Silence" even though this alert
    // reports audio.
    settings.EmailService = esNRV;
    settings.EmailServiceKey = QStringLiteral("abc123");
    settings.EmailTo = QStringLiteral("ops@kelvoro.test");
    settings.EmailFromName = QStringLiteral("Studio 1");
    ASSERT_TRUE(RunOnWorker([&] { SendNotification(ntAudio, settings, clock); }));
    // After a successful sending the detection is the sole line; a failure would add an error
    // line.
    EXPECT_EQ(log.lines, QStringList{"Detected audio"});
    const QString record = NextRecord();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/record/emailservice\\?key=abc123&to=ops@kelvoro\\.test"
                                                  "&subject=Kelvoro\\+-\\+Silence&body=Audio\\+detected\\+at\\+\\S+"
                                                  "&fromname=Studio\\+1$"))
                    .match(record)
                    .hasMatch())
        << record.toStdString();
}
