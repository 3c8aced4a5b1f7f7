#include "ui/update/update_check.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "core/gui/window_utils.h"
#include "core/log/program_log.h"
#include "core/net/http_client.h"
#include "core/threads/main_thread.h"
#include "ui/update/update_servers.h"

#include <QCoreApplication>

#include <exception>

namespace kelvoro {

namespace {

// Written and read on the main thread only.
TUpdateCheckResult UpdateCheckResult;

const QString kNoAnswer = QStringLiteral("n/a");

QString OwnExecutableVersion()
{
    return GetFileVersionStr(QCoreApplication::applicationFilePath());
}

} // namespace

TUpdateCheckResult GetUpdateCheckResult()
{
    return UpdateCheckResult;
}

// ---- Reply rules ------------------------------------------------------------

QStringList SplitReplyLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TUpdateReply ParseUpdateReply(const QString& text)
{
    const QStringList lines = SplitReplyLines(text);
    if (lines.size() < 3)
        return {kNoAnswer, QString()};
    return {lines[0], lines[1]};
}

bool IsValidVersion(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 10)
            return false;
        for (const QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        bool ok = false;
        p.toUInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

bool IsNewerVersionAvailable(const TUpdateCheckResult& result)
{
    return IsValidVersion(result.LatestVer) && IsValidVersion(result.InstalledVer)
           && CompareVersions(result.LatestVer, result.InstalledVer) > 0;
}

TUpdateOutcome EvaluateUpdateCheck(const TUpdateCheckResult& result)
{
    if (!IsValidVersion(result.LatestVer))
        return TUpdateOutcome::Error;
    if (!IsNewerVersionAvailable(result))
        return TUpdateOutcome::Latest;
    QDateTime date;
    return TryParseDateTimeISO(result.LatestDate, date) ? TUpdateOutcome::NewVersion : TUpdateOutcome::Error;
}

// ---- The check ----------------------------------------------------------------

TCheckLatestThrd::TCheckLatestThrd(const QString& ASoftware, bool ASilent, TCheckDoneEvent ATerminateCallback)
    : TVXThread(true), FSoftware(ASoftware), FSilent(ASilent), FTerminateCallback(std::move(ATerminateCallback))
{
    UpdateCheckResult.InstalledVer = OwnExecutableVersion();
    SetFreeOnTerminate(true);
}

TCheckLatestThrd::~TCheckLatestThrd() = default;

void TCheckLatestThrd::SetCheckForm(QObject* form)
{
    FCheckForm = form;
    FCheckFormExists = true;
}

QString TCheckLatestThrd::Request()
{
    const TUpdateServers servers = UpdateServers();
    auto client = CreateUpdateHTTPClient(servers);
    // A reply is a few lines: a larger one is refused, and one that keeps
    // trickling in is given up after twice the time-out.
    client->MaxBodySize = kMaxUpdateReplyBytes;
    client->TotalTimeoutMs = 2 * servers.TimeoutMs;
    const QList<THTTPFormField> fields{THTTPFormField(QStringLiteral("p"), FSoftware),
                                       THTTPFormField(QStringLiteral("v"), OwnExecutableVersion())};
    return client->Post(servers.CheckUrl, fields).Text();
}

void TCheckLatestThrd::Execute()
{
    NameThreadForDebugging("UpdateCheck");
    QString reply;
    QString failure;
    try {
        reply = Request();
    } catch (const std::exception& e) {
        reply = QStringLiteral("HTTP error. Try again later.");
        failure = QString::fromUtf8(e.what());
    }
    FReply = ParseUpdateReply(reply);

    // The result is copied and the callback run on the main thread while this
    // thread waits, so the sender stays valid during the callback.
    try {
        RunInMainThread([this, &failure] {
            if (!Terminated()) {
                UpdateCheckResult.LatestVer = FReply.LatestVer;
                UpdateCheckResult.LatestDate = FReply.LatestDate;
            }
            OnCheckThreadTerminate();
            // A failure is told to whoever asked, while the window that asked
            // is still open: a window closed before the reply asked for
            // nothing more. The box comes after the window shows the outcome,
            // and this thread does not wait for it.
            if (!FSilent && !failure.isEmpty() && !AskingFormGone())
                QueueToMainThread([failure] {
                    MyMessageBox(QStringLiteral("An error occurred: %1").arg(failure), QStringLiteral("Error"),
                                 MB_ICONERROR);
                });
        });
    } catch (const EMainThreadGone&) {
        // The program is closing: nobody waits for the result.
    } catch (const std::exception& e) {
        LogFromAnyThread(QStringLiteral("Update check: %1").arg(QString::fromUtf8(e.what())));
    }
}

void TCheckLatestThrd::OnCheckThreadTerminate()
{
    if (!FTerminateCallback || QCoreApplication::closingDown() || !MainForm())
        return;
    if (AskingFormGone())
        return;
    FTerminateCallback(this);
}

void CheckLatestSilent(const QString& ASoftware, TCheckDoneEvent ACallback)
{
    auto* thread = new TCheckLatestThrd(ASoftware, true, std::move(ACallback));
    try {
        thread->Start();
    } catch (const EThread& e) {
        delete thread;
        LogFromAnyThread(QStringLiteral("Update check: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace kelvoro
