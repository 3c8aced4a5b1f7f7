#include "recorder/recording/loss_report.h"

#include "recorder/recording/rec_state.h"

#include <QHash>

namespace kelvoro {

namespace {

constexpr int64_t kReportIntervalMs = 60000;

struct SourceState {
    int64_t lastReport = -1; // tick of the last line, -1 = none yet
    int held = 0; // reports held back since then
    uint64_t heldFrames = 0; // and the frames they carried
    int heldRate = 0;
};

QHash<QString, SourceState>& States()
{
    static QHash<QString, SourceState> states;
    return states;
}

QString Seconds(uint64_t frames, int rate)
{
    return rate > 0 ? QString::number(double(frames) / rate, 'f', 3) : QStringLiteral("?");
}

} // namespace

void ReportAudioLoss(const QString& source, uint64_t frames, int rate, const QString& why)
{
    SourceState& s = States()[source];
    const int64_t now = int64_t(RecorderClock().TickMs());
    if (s.lastReport >= 0 && now - s.lastReport < kReportIntervalMs) {
        ++s.held;
        s.heldFrames += frames;
        s.heldRate = rate;
        return;
    }
    QString line = QStringLiteral("Audio lost (%1): %2 frames (%3 s), %4.")
                       .arg(source)
                       .arg(frames)
                       .arg(Seconds(frames, rate), why);
    if (s.held > 0)
        line += QStringLiteral(" %1 more losses were not reported in the last minute (%2 frames, %3 s).")
                    .arg(s.held)
                    .arg(s.heldFrames)
                    .arg(Seconds(s.heldFrames, s.heldRate));
    s.lastReport = now;
    s.held = 0;
    s.heldFrames = 0;
    ReportError(line);
}

void FlushAudioLossReports()
{
    const int64_t now = int64_t(RecorderClock().TickMs());
    for (auto it = States().begin(); it != States().end(); ++it) {
        SourceState& s = it.value();
        if (s.held == 0 || now - s.lastReport < kReportIntervalMs)
            continue;
        ReportError(QStringLiteral("Audio lost (%1): %2 more losses in the last minute, %3 frames (%4 s).")
                        .arg(it.key())
                        .arg(s.held)
                        .arg(s.heldFrames)
                        .arg(Seconds(s.heldFrames, s.heldRate)));
        s.lastReport = now;
        s.held = 0;
        s.heldFrames = 0;
    }
}

void ResetAudioLossReports()
{
    States().clear();
}

} // namespace kelvoro
