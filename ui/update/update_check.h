#pragma once
// TUpdateCheckResult, TCheckLatestThrd, CheckLatestSilent and the reply rules:
// asks the update server which version of the program is the latest and
// decides whether a newer one is offered.
//
// The request is a multipart POST of "p" (the software index, "kv" for
// Kelvoro) and "v" (the installed version) to UpdateServers().CheckUrl. The
// reply is text of at least three lines: the latest version ("3.2.1.0"), its
// release date ("2024-05-01", optionally with a time) and anything else;
// fewer lines count as no answer ("n/a").
#include "core/threads/threads.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace kelvoro {

struct TUpdateCheckResult {
    // The running program's version, "%d.%d.%d.%d".
    QString InstalledVer;
    // Line 1 of the last reply, "n/a" when the last check got no usable
    // reply, empty before the first check.
    QString LatestVer;
    // Line 2 of the last reply; empty when there was no usable reply.
    QString LatestDate;
};

// A copy of the last check's result. Main thread.
TUpdateCheckResult GetUpdateCheckResult();

// ---- Reply rules ------------------------------------------------------------

// The reply text's lines: a line ends at CR LF, CR or LF; text after the last
// line end is one more line when it is not empty.
QStringList SplitReplyLines(const QString& text);

struct TUpdateReply {
    QString LatestVer;  // line 1 as received, "n/a" for fewer than three lines
    QString LatestDate; // line 2 as received, empty for fewer than three lines
};
TUpdateReply ParseUpdateReply(const QString& text);

// A version is four decimal numbers separated by dots ("3.2.10.0"), each
// fitting in 32 bits; nothing else, no blanks or signs.
bool IsValidVersion(const QString& version);

enum class TUpdateOutcome {
    Latest,     // the installed version is the latest (or newer)
    NewVersion, // a newer version with a valid release date is offered
    Error,      // no usable answer: no reply, a bad version or a bad date
};
// What the update dialog shows for a result. Versions compare as numbers.
TUpdateOutcome EvaluateUpdateCheck(const TUpdateCheckResult& result);

// The silent check's rule: the latest version is valid and newer than the
// installed one (the release date is not looked at).
bool IsNewerVersionAvailable(const TUpdateCheckResult& result);

// ---- The check ----------------------------------------------------------------

// The largest reply accepted; a larger one is an error.
inline constexpr qint64 kMaxUpdateReplyBytes = 64 * 1024;

class TCheckLatestThrd;
// Called on the main thread when a check has ended, with the check as sender
// (valid during the call only).
using TCheckDoneEvent = std::function<void(TCheckLatestThrd* sender)>;

// One update check on a worker thread; it frees itself when done. The result
// goes to the global result on the main thread (unless the thread was asked to
// terminate), then the callback runs there, unless the application is closing,
// has no main window, or the callback's window is gone.
class TCheckLatestThrd : public TVXThread {
public:
    // Main thread. Also sets the global result's InstalledVer. Created
    // suspended; start it with Start().
    TCheckLatestThrd(const QString& ASoftware, bool ASilent, TCheckDoneEvent ATerminateCallback);
    ~TCheckLatestThrd() override;

    // Main thread. Before Start: the callback belongs to form; it is
    // dropped when form is gone by the time it would run.
    void SetCheckForm(QObject* form);
    bool CheckFormExists() const { return FCheckFormExists; }

    bool Silent() const { return FSilent; }

protected:
    void Execute() override;

private:
    QString Request();
    void OnCheckThreadTerminate();
    // Main thread: a window asked for this check and has been closed since.
    bool AskingFormGone() const { return FCheckFormExists && !FCheckForm; }

    const QString FSoftware;
    const bool FSilent;
    TCheckDoneEvent FTerminateCallback;
    bool FCheckFormExists = false;
    QPointer<QObject> FCheckForm;
    TUpdateReply FReply;
};

// Starts a silent check (no error box) whose result reaches ACallback. Main thread.
void CheckLatestSilent(const QString& ASoftware, TCheckDoneEvent ACallback);

} // namespace kelvoro
