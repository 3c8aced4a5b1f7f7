#include "ui/main_window/status_format.h"

#include "core/base/general_routines.h"

#include <cmath>

namespace kelvoro {

QString FormatRecordedTime(qint64 seconds)
{
    const qint64 t = std::max<qint64>(0, seconds);
    const qint64 h = t / 3600;
    const qint64 m = t / 60 % 60;
    const qint64 s = t % 60;
    if (h > 0)
        return QString::asprintf("%lld:%.2lld:%.2lld", h, m, s);
    return QString::asprintf("%.2lld:%.2lld", m, s);
}

QString UnknownRemainingText(const QString& days, const QString& hours)
{
    return QStringLiteral("? %1 ? %2").arg(days, hours);
}

std::optional<TRemainingSpace> RemainingSpaceText(qint64 freeBytes, int bitrateKbps, const QString& days,
                                                  const QString& hours)
{
    const float byteRate = float(bitrateKbps) / 8.0f * 1024.0f;
    if (!(byteRate > 0))
        return std::nullopt;
    const qint64 remaining = qint64(std::trunc(double(std::max<qint64>(0, freeBytes)) / double(byteRate)));
    const qint64 d = remaining / 86400;
    const qint64 h = remaining / 3600 % 24;
    TRemainingSpace r;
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
    return {float(packed & 0xFFFFu) / 32767.0f, float(packed >> 16) / 32767.0f};
}

bool IsUpdateNewer(const QString& latest, const QString& installed)
{
    if (latest.size() != 7 && latest.size() != 8)
        return false;
    return CompareVersions(latest, installed) > 0;
}

} // namespace kelvoro
