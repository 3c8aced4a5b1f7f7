/*
 * Collects how the run began, where the old audio ended and when the new audio starts, and turns
 * them into one line. The first file may start before or after the repair is settled, since
 * TakeLine looks at both. TakeLine can be called repeatedly: it stays empty until the line is due,
 * then moves the state to Logged.
 */
#include "recorder/restart_report.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kelvoro {

void TRestartReport::SetStart(bool startedByWatchdog, bool endedUnexpectedly)
{
    FStartedByWatchdog = startedByWatchdog;
    FEndedUnexpectedly = endedUnexpectedly;
}

void TRestartReport::Repaired(double interruptedEnd, bool unexpected)
{
    FInterruptedEnd = interruptedEnd;
    FState = unexpected ? TState::Pending : TState::None;
    FRepairedTick = FClock.TickMs();
}

bool TRestartReport::FileStarted(double startSecs)
{
    // A negative value means no file yet, so a later file cannot move the resume time.
    if (FResumedAt >= 0)
        return false;
    FResumedAt = startSecs;
    return true;
}

QString TRestartReport::TakeLine()
{
    if (FState != TState::Pending)
        return {};
    const bool resumed = FResumedAt >= 0;
    // Without a resume, 9999 ms after the repair is too early and 10000 ms is due.
    if (!resumed && FClock.TickMs() - FRepairedTick < kResumeWaitMs)
        return {};
    FState = TState::Logged;
    const auto at = [](double secs) {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secs * 1000.0)))
            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    };
    QString line = FStartedByWatchdog ? QStringLiteral("Kelvoro was restarted by its watchdog")
                                      : QStringLiteral("Kelvoro was started again after it ended unexpectedly");
    // An end of 100.0 and a resume at 112.34 give "12.3 s"; a resume before the end gives 0.0.
    if (FInterruptedEnd < 0)
        line += resumed ? QStringLiteral(": recording resumed at %1; where the last recording ended is not known.")
                              .arg(at(FResumedAt))
                        : QStringLiteral(": recording has not resumed.");
    else if (resumed)
        line += QStringLiteral(": recording was interrupted at %1 and resumed at %2; %3 s are missing.")
                    .arg(at(FInterruptedEnd), at(FResumedAt))
                    .arg(QString::number(std::max(0.0, FResumedAt - FInterruptedEnd), 'f', 1));
    else
        line += QStringLiteral(": recording was interrupted at %1 and has not resumed.").arg(at(FInterruptedEnd));
    return line;
}

} // namespace kelvoro
