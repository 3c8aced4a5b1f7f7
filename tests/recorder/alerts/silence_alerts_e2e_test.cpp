// The silence alerts of a running recorder: the data module records the
// monitor of the PulseAudio null sink of scripts/test-services while a tone
// plays into the sink; its silence timer checks the level once a second and
// sends the alerts to the SMTP test server. The tone stops: one silence mail;
// it plays again: one audio mail.
#include "core/settings/logger_ini.h"
#include "platform/audio/testing/test_backend.h"
#include "recorder/alerts/email.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/source_health.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/recorder/alerts/alert_test_support.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <memory>

using namespace kelvoro;
using namespace kelvoro::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Louder than the default threshold (-60 dB) on both channels of the packed level.
bool Loud(uint32_t level)
{
    const uint32_t threshold = 33; // -60 dB of 32768
    return (level & 0xFFFFu) > threshold && (level >> 16) > threshold;
}

// Runs the event loop (the data module's timers, main-thread calls) for a while.
void RunFor(milliseconds time)
{
    WaitUntil([&] { return false; }, time);
}

class SilenceAlertsE2E : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        QString err;
        ASSERT_TRUE(UseRealBackEnds(&err)) << err.toStdString();
        ASSERT_TRUE(smtp.Running()) << "the SMTP test server is not running (scripts/test-services start)";
        smtp.UseForSending();
        // The program's drive: Qt timers on the system clock.
        dm = std::make_unique<TdmMain>();
        UseRecorderOf(*dm);
        dm->Init();
        // Silence is not a stop: the monitor goes on delivering blocks of
        // zeros. A shared sound server on a loaded machine may still hold
        // its blocks back for seconds, which would end the file here; this
        // test is about the mails, so only a long stop counts.
        dm->SourceHealth().Timing().StallMs = 20000;
        QObject::connect(dm.get(), &TdmMain::WM_STOP_RECORDING, [this](quint32 enc) { dm->StopRecordingFor(enc); });

        Settings->SampleRate = 48000;
        Settings->SourceType = 0;
        Settings->DevType = 1;
        Settings->DevID = kNullMonitor;
        Settings->DevName.clear();
        Settings->curencprs = QStringLiteral("flac -s -f --channels=2 --bps=16 --sample-rate=%SRh "
                                             "--force-raw-format --sign=signed --endian=little -o ::s -");
        Settings->SaveFilename = QStringLiteral("alerts");

        Settings->UseNotifications = true;
        Settings->NotificationsRecordingOnly = true;
        // 0 would alert at the first silent second; 1 is the shortest stretch.
        Settings->SilenceSec = 1;
        UseSmtp(*Settings, smtp.Port("starttls"), smtp.User(), smtp.Password(), address);
        Settings->SMTPTLS = true;
        Settings->EmailSubj = QStringLiteral("Studio 1: dead air");
        Settings->EmailFromName = QStringLiteral("Studio 1 logger");

        const auto tone = MakeTone(48000, 10.0, {440.0, 1000.0}, {0.5, 0.25});
        toneFile = root.filePath(QStringLiteral("tone.raw"));
        ASSERT_TRUE(WriteFileBytes(
            toneFile, QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * sizeof(float)))));
    }

    void TearDown() override
    {
        if (dm)
            dm->SilenceChecker.SetEnabled(false);
        StopTone();
        RecorderFixture::TearDown();
        dm.reset();
        SetEmailTransport({});
    }

    // Plays the tone into the null sink until StopTone.
    bool StartTone()
    {
        pacat.start(QStringLiteral("pacat"),
            {QStringLiteral("--playback"), QStringLiteral("-d"), QString::fromLatin1(kNullSink),
                QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                QStringLiteral("--raw"), toneFile});
        return pacat.waitForStarted(5000);
    }
    void StopTone()
    {
        if (pacat.state() == QProcess::NotRunning)
            return;
        pacat.terminate();
        if (!pacat.waitForFinished(5000)) {
            pacat.kill();
            pacat.waitForFinished(5000);
        }
    }

    QList<QJsonObject> Mails() const { return smtp.Messages(token); }

    // Whether body is the alert text (start, then the date and time in the
    // user's short date and long time format) of a second from from to to.
    static bool IsAlertTextBetween(const QString& body, const char* start, const QDateTime& from, const QDateTime& to)
    {
        const QLocale locale = QLocale::system();
        QDateTime t = from.addMSecs(-from.time().msec());
        for (; t <= to; t = t.addSecs(1)) {
            const QString text = QLatin1String(start) + locale.toString(t.date(), QLocale::ShortFormat)
                + QLatin1Char(' ') + locale.toString(t.time(), QLocale::LongFormat);
            if (body == text)
                return true;
        }
        return false;
    }

    SmtpTestServer smtp;
    QString token = Token();
    QString address = QStringLiteral("oncall-%1@kelvoro.test").arg(token);
    QString toneFile;
    QProcess pacat;
    std::unique_ptr<TdmMain> dm;
};

} // namespace

TEST_F(SilenceAlertsE2E, ToneStopsOneSilenceMailToneResumesOneAudioMail)
{
    ASSERT_TRUE(StartTone());
    ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
    ASSERT_TRUE(dm->StartRecording());
    ASSERT_TRUE(WaitUntil([&] { return Loud(State().GetLevel()); }, seconds(10))) << "the tone never arrived";
    // As the main window does with notifications on; only now, so the
    // moments before the first audio cannot count as silence.
    dm->SilenceChecker.SetEnabled(true);
    RunFor(milliseconds(1500));
    EXPECT_TRUE(Mails().isEmpty()) << "an alert while the tone plays";

    StopTone();
    const QDateTime silenceFrom = QDateTime::currentDateTime();
    ASSERT_TRUE(WaitUntil([&] { return !Mails().isEmpty(); }, seconds(20))) << LogLines().join('\n').toStdString();
    const QDateTime silenceMailed = QDateTime::currentDateTime();
    RunFor(milliseconds(2500)); // the silence goes on: no second mail
    ASSERT_EQ(Mails().size(), 1);

    ASSERT_TRUE(StartTone());
    const QDateTime audioFrom = QDateTime::currentDateTime();
    ASSERT_TRUE(WaitUntil([&] { return Mails().size() >= 2; }, seconds(20))) << LogLines().join('\n').toStdString();
    const QDateTime audioMailed = QDateTime::currentDateTime();
    RunFor(milliseconds(1500)); // the sound goes on: no further mail
    const QList<QJsonObject> mails = Mails();
    ASSERT_EQ(mails.size(), 2);

    const struct {
        const char* text;
        QDateTime from, to;
    } expected[] = {
        {"Silence detected at ", silenceFrom, silenceMailed},
        {"Audio detected at ", audioFrom, audioMailed},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].text);
        const QJsonObject& m = mails[i];
        EXPECT_EQ(Strings(m["rcpt_tos"]), QStringList {address});
        EXPECT_EQ(Strings(m["to_addrs"]), QStringList {address});
        EXPECT_EQ(m["subject"].toString(), QStringLiteral("Studio 1: dead air"));
        EXPECT_EQ(m["from_addr"].toString(), QStringLiteral("logger@kelvoro.test"));
        EXPECT_EQ(m["from_name"].toString(), QStringLiteral("Studio 1 logger"));
        EXPECT_TRUE(m["tls"].toBool());
        const QString body = m["body"].toString().trimmed();
        EXPECT_TRUE(IsAlertTextBetween(body, expected[i].text, expected[i].from, expected[i].to)) << body.toStdString();
    }

    EXPECT_EQ(CountLog("Detected silence"), 1);
    EXPECT_EQ(CountLog("Detected audio"), 1);
    EXPECT_TRUE(LogLines().filter("Error sending notification").isEmpty()) << LogLines().join('\n').toStdString();
    // The recorder went on in the same file throughout.
    EXPECT_TRUE(State().IsRecording());
    EXPECT_EQ(ArchiveList.size(), 1) << LogLines().join('\n').toStdString();
}
