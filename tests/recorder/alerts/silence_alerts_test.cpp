// The silence rules in simulated time, and how an alert is sent: on a worker,
// with its log lines, and refused before any connection when it has nowhere to go.
#include "recorder/alerts/email.h"
#include "recorder/alerts/silence_alerts.h"
#include "tests/recorder/alerts/alert_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvoro;
using kelvoro::test::ClosedPort;
using kelvoro::test::Listener;
using kelvoro::test::LogCapture;
using kelvoro::test::WaitUntil;

namespace {

// Drives the silence rules second by second on a test clock, then checks that unsendable e-mail is
// refused before any connection and that alerts go out on a worker. SecondOf turns each character
// of an input text into a level and flags, RunRules feeds them to a SilenceDetector, and the
// alerts raised are compared with a second text of the same length. A level holds both channels in
// one number, left in the low 16 bits and right in the high 16, so Packed(16384, 0) is 0x4000 and
// Packed(0, 16384) is 0x40000000.
uint32_t Packed(uint32_t left, uint32_t right)
{
    return (right << 16) | (left & 0xFFFF);
}

// One second of input per character:
//   S  digital silence (level 0, -101 dB)      q  quiet, -70 dB on both channels
//   N  -6 dB on both channels                  E  full scale on both (0 dB)
//   L  -6 dB left, silent right                R  silent left, -6 dB right
//   X  the level cannot be read
//   -  silence while no recording is expected  ~  sound while no recording is expected
struct Second {
    uint32_t level;
    // When false, reading the level throws and the value in level is not used.
    bool readable;
    bool expected;
};

Second SecondOf(char c)
{
    switch (c) {
    case 'S': return {0, true, true};
    case 'q': return {Packed(10, 10), true, true};
    case 'N': return {Packed(16384, 16384), true, true};
    case 'E': return {Packed(32768, 32768), true, true};
    case 'L': return {Packed(16384, 0), true, true};
    case 'R': return {Packed(0, 16384), true, true};
    case 'X': return {0, false, true};
    case '-': return {0, true, false};
    case '~': return {Packed(16384, 16384), true, false};
    }
    // A mistyped case fails the test here; the run then goes on with an unreadable second in which
    // no recording is expected.
    ADD_FAILURE() << "unknown input " << c;
    return {};
}

struct RuleCase {
    const char* name;
    bool useNotifications;
    bool recordingOnly;
    int threshold;
    int silenceSec;
    // Read by SecondOf, one character per simulated second; alerts lines up with it by position.
    const char* input;
    const char* alerts; // per second: '.' none, 's' silence alert, 'a' audio alert
};

// Runs the check once per second of input and returns the alerts per second.
std::string RunRules(const RuleCase& c)
{
    TTestClock clock;
    TLoggerIni settings;
    settings.UseNotifications = c.useNotifications;
    settings.NotificationsRecordingOnly = c.recordingOnly;
    settings.SilenceThreshold = c.threshold;
    settings.SilenceSec = c.silenceSec;
    Second now{};
    std::string alerts;
    // Both functions capture now by reference, so each Check sees the second that the loop below
    // has just set.
    SilenceInput input{[&] {
                           if (!now.readable)
                               throw std::runtime_error("level not available");
                           return now.level;
                       },
                       [&] { return now.expected; }};
    // Writes into the slot of the current second, which the loop must append before Check, because
    // back() needs a non-empty string. A second alert within one second turns the slot into '!',
    // which no expected text contains.
    SilenceDetector detector(clock, settings, input, [&](TNotificationType t) {
        alerts.back() = alerts.back() == '.' ? (t == ntSilence ? 's' : 'a') : '!';
    });
    for (const char* p = c.input; *p; ++p) {
        now = SecondOf(*p);
        alerts += '.';
        detector.Check();
        // Time moves after the check, so character i is checked i * 1000 ms after the start. With
        // SilenceSec 3, "NSSSS" begins its stretch at 1000 ms and alerts at 4000 ms, on the fourth
        // silent check.
        clock.Advance(1000);
    }
    return alerts;
}

} // namespace

TEST(SilenceRules, OneSilenceAlertPerLongStretchAndOneAudioAlertWhenSoundReturns)
{
    // Two rows rest on arithmetic. A level equal to the threshold is sound, so digital silence at
    // -101 dB could not fall below a threshold of -101; taking that as -100 lets it count. And
    // 3000000 s is 3000000000 ms, above the signed 32-bit maximum of 2147483647, so a product kept
    // in an int could turn negative and alert at once.
    const RuleCase cases[] = {
        {"a stretch of SilenceSec seconds alerts once, however long", true, false, -60, 3, "NSSSSSSSSSNN", "....s.....a."},
        {"a stretch one second short gives nothing", true, false, -60, 3, "NSSSNSSSN", "........."},
        {"SilenceSec 0 alerts at the first silent second", true, false, -60, 0, "SSNS", "s.as"},
        {"a quiet input below the threshold is silence", true, false, -60, 1, "qqN", ".sa"},
        {"both channels must be below the threshold", true, false, -60, 0, "LLRRLR", "......"},
        {"a level equal to the threshold is not silence", true, false, 0, 0, "EEN", "..s"},
        {"a threshold of -101 catches digital silence", true, false, -101, 0, "SSN", "s.a"},
        {"a threshold of -101 is taken as -100", true, false, -101, 0, "qqq", "..."},
        {"an unreadable level counts as sound", true, false, -60, 1, "SSSXS", ".s.a."},
        {"nothing while notifications are off", false, false, -60, 0, "SSSNS", "....."},
        {"recording only: nothing while no recording is expected", true, true, -60, 0, "----~~", "......"},
        {"recording only: a stretch goes on counting across skipped seconds", true, true, -60, 3, "SS--S", "....s"},
        {"recording only: sound in skipped seconds does not end a stretch", true, true, -60, 3, "SS~~S", "....s"},
        {"recording only: an alerted stretch gets its audio alert after a skip", true, true, -60, 0, "S~~N", "s..a"},
        {"without recording only the expected flag does not matter", true, false, -60, 1, "----~", ".s..a"},
        {"a SilenceSec whose milliseconds pass 32 bits does not alert early", true, false, -60, 3000000, "SSSS", "...."},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(RunRules(c), c.alerts) << c.name << " (input " << c.input << ")";
}

TEST(SilenceRules, TicksKeepTheirValuesWhileNotificationsAreOff)
{
    TTestClock clock;
    TLoggerIni settings;
    settings.UseNotifications = true;
    settings.NotificationsRecordingOnly = false;
    settings.SilenceSec = 60;
    int alerts = 0;
    SilenceDetector detector(clock, settings, {[] { return 0u; }, [] { return true; }},
                             [&](TNotificationType) { ++alerts; });
    // Starts the stretch; no time has passed yet, so the 60 seconds are not reached and nothing is
    // sent.
    detector.Check();
    const uint64_t start = detector.SilenceStartTick();
    EXPECT_EQ(start, clock.TickMs());
    settings.UseNotifications = false;
    clock.Advance(120000);
    // With notifications off this check must leave the start tick alone. If it were reset, the
    // check after switching on again would see a new stretch instead of 120 seconds, and the alert
    // would be missing.
    detector.Check();
    EXPECT_EQ(detector.SilenceStartTick(), start);
    settings.UseNotifications = true;
    detector.Check(); // two minutes since the stretch began
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(detector.SilenceNotifiedTick(), clock.TickMs());
}

TEST(EmailInput, WhatCannotBeSentIsRefusedBeforeAnyConnection)
{
    Listener server;
    TEmailTransport transport;
    // The service sender is pointed at the same listener as the SMTP cases, so a connection from
    // either kind shows up there.
    transport.ServiceUrl = QStringLiteral("https://127.0.0.1:%1").arg(server.Port());
    SetEmailTransport(transport);
    const QString host = QStringLiteral("127.0.0.1");
    const int port = server.Port();
    const QString ok = QStringLiteral("ops@kelvoro.test");
    const struct {
        const char* name;
        std::function<void()> send;
        const char* error;
    } cases[] = {
        {"SMTP, empty list", [&] { SendEmailSmtp("s", "", "b", ok, "K", host, "u", "p", port, false); },
         "No e-mail recipient is set."},
        {"SMTP, blanks and commas", [&] { SendEmailSmtp("s", " , ,,\t, ", "b", ok, "K", host, "u", "p", port, false); },
         "No e-mail recipient is set."},
        {"SMTP, only line breaks", [&] { SendEmailSmtp("s", "\r\n,\n", "b", ok, "K", host, "u", "p", port, false); },
         "No e-mail recipient is set."},
        {"service, empty list", [&] { SendEmailService("s", "", "b", "K", "key"); }, "No e-mail recipient is set."},
        {"service, blanks and commas", [&] { SendEmailService("s", "  ,, ", "b", "K", "key"); },
         "No e-mail recipient is set."},
        {"SMTP, no sender address", [&] { SendEmailSmtp("s", ok, "b", " ", "K", host, "u", "p", port, false); },
         "No sender e-mail address is set."},
        {"SMTP, no server", [&] { SendEmailSmtp("s", ok, "b", ok, "K", "  ", "u", "p", port, false); },
         "No SMTP server is set."},
        {"SMTP, a server name that is not a host",
         [&] { SendEmailSmtp("s", ok, "b", ok, "K", "user@127.0.0.1/x", "u", "p", port, false); },
         "The SMTP server name \"user@127.0.0.1/x\" is not valid."},
        {"SMTP, a port whose low 16 bits are 0", [&] { SendEmailSmtp("s", ok, "b", ok, "K", host, "u", "p", 65536, false); },
         "The SMTP port 65536 is not valid."},
    };
    for (const auto& c : cases) {
        try {
            c.send();
            ADD_FAILURE() << c.name << ": sent";
        } catch (const EEmailError& e) {
            // Only EEmailError is caught; an exception of another type ends the test as a failure.
            EXPECT_EQ(e.Message().toStdString(), c.error) << c.name;
        }
        EXPECT_FALSE(server.SomebodyConnected()) << c.name;
    }
    // Puts the default transport back, so later tests do not send to this listener's port.
    SetEmailTransport({});
}

TEST(SilenceAlerts, AlertsAreSentOnAWorkerAndTheirFailureIsLogged)
{
    LogCapture log;
    TTestClock clock;
    TLoggerIni settings;
    settings.UseNotifications = true;
    settings.NotificationsRecordingOnly = false;
    // With 0 a single silent check is enough for an alert.
    settings.SilenceSec = 0;
    // Nothing listens on the closed port, so each send fails and leaves an error line to check.
    test::UseSmtp(settings, ClosedPort(), "alerts", "pw-never-logged", "ops@kelvoro.test");
    settings.SMTPTLS = false;
    uint32_t level = 0;
    InitSilenceCheck(clock, settings, {[&] { return level; }, [] { return true; }});

    DoCheckSilence();
    // The send waits for the main thread to log and copy the settings: had it
    // run here, its lines would be in the log already.
    EXPECT_TRUE(log.lines.isEmpty());
    // Waiting runs the event loop, which lets the worker's calls to the main thread through.
    ASSERT_TRUE(WaitUntil([&] { return !log.Starting("Error sending notification").isEmpty(); }));
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines[0], QStringLiteral("Detected silence"));
    EXPECT_TRUE(log.lines[1].startsWith(QStringLiteral("Error sending notification: E-mail to ops@kelvoro.test not sent: ")))
        << log.lines[1].toStdString();
    EXPECT_TRUE(log.lines[1].contains(QStringLiteral("(server 127.0.0.1:%1)").arg(settings.SMTPPort)));

    // A failed alert is not repeated; the audio alert still follows.
    clock.Advance(1000);
    // The stretch has already had its alert, so this check must add nothing; the size and order
    // checks below would show an extra line.
    DoCheckSilence();
    // The input function reads this variable by reference, so the next check hears -6 dB on both
    // channels.
    level = Packed(16384, 16384);
    clock.Advance(1000);
    DoCheckSilence();
    ASSERT_TRUE(WaitUntil([&] { return log.Starting("Error sending notification").size() == 2; }));
    EXPECT_EQ(log.Starting("Detected").size(), 2);
    EXPECT_EQ(log.lines[2], QStringLiteral("Detected audio"));
    EXPECT_FALSE(log.lines.join('\n').contains(settings.SMTPPassword));
    // The check still holds a function that refers to the local level, so it is freed before the
    // test returns.
    FreeSilenceCheck();
}
