/*
 * Pure formatting and conversion helpers for the status area, which keep no state between calls.
 */
#include "ui/main_window/status_format.h"

#include <algorithm>
#include <cmath>

namespace kelvoro {

QString FormatRecordedTime(qint64 seconds)
{
    const qint64 t = std::max<qint64>(0, seconds);
    const qint64 h = t / 3600;
    const qint64 m = t / 60 % 60;
    const qint64 s = t % 60;
    // 3599 gives "59:59" and 3725 gives "1:02:05". Negative input was raised to 0 above and gives
    // "00:00".
    if (h > 0)
        return QString::asprintf("%lld:%.2lld:%.2lld", h, m, s);
    return QString::asprintf("%.2lld:%.2lld", m, s);
}

QString UnknownRemainingText(const QString& days, const QString& hours)
{
    return QStringLiteral("? %1 ? %2").arg(days, hours);
}

std::optional<TRemainingSpace> RemainingSpaceText(qint64 freeBytes, double bytesPerSecond, const QString& days,
                                                  const QString& hours)
{
    // Written as a negation so that a NaN rate is refused along with 0 and negative ones.
    if (!(bytesPerSecond > 0))
        return std::nullopt;
    // At most what 64 bits hold (a rate near 0 would give more).
    const double seconds = std::min(double(std::max<qint64>(0, freeBytes)) / bytesPerSecond, 9.0e18);
    const qint64 remaining = qint64(std::trunc(seconds));
    const qint64 d = remaining / 86400;
    const qint64 h = remaining / 3600 % 24;
    TRemainingSpace r;
    // Whole days are compared: 172799 s is 1 day 23 hours and low, 172800 s is 2 days and not.
    r.low = d <= 1;
    r.text = QStringLiteral("%1 %2 %3 %4").arg(d).arg(days).arg(h).arg(hours);
    if (r.low)
        r.text.prepend(QStringLiteral("* LOW! * "));
    return r;
}

QColor LowSpaceColor()
{
    return QColor(255, 0, 0);
}

TStereoLevel UnpackLevel(uint32_t packed)
{
    // 0x40007FFF gives left 1.0 and right 16384 / 32767, about 0.5. Nothing is clamped, so a half
    // above 32767 yields a level over 1.0.
    return {float(packed & 0xFFFFu) / 32767.0f, float(packed >> 16) / 32767.0f};
}

} // namespace kelvoro
