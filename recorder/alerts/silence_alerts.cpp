/*
 * Turns the peak level seen at each check into at most one silence alert and one audio alert per
 * silent stretch, and mails them. DoCheckSilence forwards to a single global detector, whose Check
 * compares two ticks to decide whether an alert is due. By default an alert runs SendNotification
 * on a new thread, which first copies the mail settings on the main thread and then sends from
 * that copy. InitSilenceCheck has to come first; until then, and after FreeSilenceCheck, checks do
 * nothing.
 */
#include "recorder/alerts/silence_alerts.h"

#include "core/base/general_routines.h"
#include "core/log/program_log.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "recorder/alerts/email.h"

#include <QLocale>

#include <exception>
#include <memory>

namespace kelvoro {

namespace {

// Full scale of one channel of the packed peak level.
constexpr double kLevelReference = 32768.0;

std::unique_ptr<SilenceDetector> gSilenceCheck;

// Logs a line from a worker and waits until it is in the log; nothing when the
// program no longer serves main-thread calls.
void LogAndWait(const QString& line)
{
    try {
        RunInMainThread([&line] { LogFromAnyThread(line); });
    } catch (const EMainThreadGone&) {
        // The "%s" format keeps percent signs in the line from being read as format directives.
        qWarning("%s", qPrintable(line));
    }
}

// The settings one alert is sent with, copied on the main thread.
struct AlertMail {
    TEmailServiceType service = esNRV;
    QString key, password, userName, server, senderName, senderAddress, recipients, subject;
    bool tls = true;
    int port = 0;
};

} // namespace

SilenceDetector::SilenceDetector(TClock& clock, const TLoggerIni& settings, SilenceInput input, AlertStarter startAlert)
    : clock_(clock), settings_(settings), input_(std::move(input)), startAlert_(std::move(startAlert))
{
    if (!startAlert_) {
        startAlert_ = [&clock, &settings](TNotificationType type) {
            // The thread holds references to settings and clock but not to the detector, so
            // freeing the detector does not disturb a running alert, while those two must outlive
            // it.
            TVXThread::CreateAnonymousThread([type, &settings, &clock] { SendNotification(type, settings, clock); })
                ->Start();
        };
    }
}

bool SilenceDetector::IsSilentTick() const
{
    // Without a level source every check counts as sound, so no silence alert can start.
    if (!input_.level)
        return false;
    double left = 1.0;
    double right = 1.0;
    double threshold = 0.0;
    try {
        const uint32_t level = input_.level();
        // Left is the low half and right the high half: 0x40000000 gives left 0 and right 16384,
        // half of full scale.
        left = LevelToDB(double(level & 0xFFFFu), kLevelReference);
        right = LevelToDB(double(level >> 16), kLevelReference);
        // Digital silence reads -101 dB; a threshold of -101 still catches it.
        threshold = settings_.SilenceThreshold == -101 ? -100.0 : double(settings_.SilenceThreshold);
    } catch (...) {
        // A level that cannot be read counts as sound.
        left = right = 1.0;
        threshold = 0.0;
    }
    // Both comparisons are strict, so a channel exactly at the threshold counts as sound, and one
    // loud channel is enough to end the silence.
    return threshold > left && threshold > right;
}

void SilenceDetector::Check()
{
    if (!settings_.UseNotifications)
        return;
    // Skipped seconds change nothing: a stretch begun before them goes on.
    if (settings_.NotificationsRecordingOnly && !(input_.expectedRecording && input_.expectedRecording()))
        return;

    // Exceptions derived from std::exception stop here, so a failed start neither leaves Check
    // half done nor reaches the timer.
    auto start = [this](TNotificationType type) {
        try {
            startAlert_(type);
        } catch (const std::exception& e) {
            LogFromAnyThread(QStringLiteral("Error sending notification: %1").arg(QString::fromUtf8(e.what())));
        }
    };

    const uint64_t now = clock_.TickMs();
    if (IsSilentTick()) {
        if (silenceStartTick_ == 0)
            silenceStartTick_ = now;
    } else {
        // Equal non-zero ticks mean this stretch was already alerted. This must be tested before
        // the start tick is cleared below, or the audio alert would be lost.
        if (silenceStartTick_ != 0 && silenceStartTick_ == silenceNotifiedTick_)
            start(ntAudio);
        silenceStartTick_ = 0;
    }

    // In 64 bits: a long SilenceSec must not wrap into "at once".
    const int64_t needed = int64_t(settings_.SilenceSec) * 1000;
    if (silenceStartTick_ != 0 && silenceStartTick_ != silenceNotifiedTick_
        && int64_t(now - silenceStartTick_) >= needed) {
        // Setting both ticks to now marks the stretch as alerted. With SilenceSec 5 and silence
        // from tick 10000, the check at 15000 alerts and stores 15000 twice; later silent checks
        // find them equal and stay quiet. They are set before the start, so a failed start is not
        // retried.
        silenceNotifiedTick_ = now;
        silenceStartTick_ = now;
        start(ntSilence);
    }
}

void InitSilenceCheck(TClock& clock, const TLoggerIni& settings, SilenceInput input)
{
    // A repeated call replaces the detector, and the new one begins with no silent stretch.
    gSilenceCheck = std::make_unique<SilenceDetector>(clock, settings, std::move(input));
}

void FreeSilenceCheck()
{
    gSilenceCheck.reset();
}

void DoCheckSilence()
{
    if (gSilenceCheck)
        gSilenceCheck->Check();
}

void SendNotification(TNotificationType AType, const TLoggerIni& settings, TClock& clock)
{
    AlertMail mail;
    try {
        // The lambda can fill mail by reference because the call returns only after it has run.
        // From then on the worker no longer touches settings, which may change on the main thread.
        RunInMainThread([&] {
            LogFromAnyThread(AType == ntSilence ? QStringLiteral("Detected silence") : QStringLiteral("Detected audio"));
            mail.service = settings.EmailService;
            mail.key = settings.EmailServiceKey;
            mail.password = settings.SMTPPassword;
            mail.userName = settings.SMTPUsername;
            mail.server = settings.SMTPServer;
            mail.senderName = settings.EmailFromName;
            mail.senderAddress = settings.EmailFrom;
            mail.recipients = settings.EmailTo;
            mail.subject = settings.EmailSubj;
            mail.tls = settings.SMTPTLS;
            mail.port = settings.SMTPPort;
        });
    } catch (const EMainThreadGone&) {
        return; // the program is closing; its settings are no longer ours to read
    } catch (const std::exception& e) {
        LogAndWait(QStringLiteral("Error sending notification: %1").arg(QString::fromUtf8(e.what())));
        return;
    }

    try {
        // The time in the text is when the mail is composed, after the wait for the main thread,
        // so it can be slightly later than the detection.
        const QDateTime now = clock.Now();
        const QLocale locale = QLocale::system();
        const QString when =
            locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(now.time(), QLocale::LongFormat);
        const QString text = (AType == ntSilence ? QStringLiteral("Silence detected at %1") : QStringLiteral("Audio detected at %1"))
                                 .arg(when);
        // Every service value other than esSMTP goes to the web service.
        if (mail.service == esSMTP)
            SendEmailSmtp(mail.subject, mail.recipients, text, mail.senderAddress, mail.senderName, mail.server,
                          mail.userName, mail.password, mail.port, mail.tls);
        else
            SendEmailService(mail.subject, mail.recipients, text, mail.senderName, mail.key);
    } catch (const std::exception& e) {
        LogAndWait(QStringLiteral("Error sending notification: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        LogAndWait(QStringLiteral("Error sending notification: unknown error."));
    }
}

} // namespace kelvoro
