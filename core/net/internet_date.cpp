#include "core/net/internet_date.h"

#include <curl/curl.h>

namespace kelvoro {

namespace {

// Longer than any date; longer text is no date and is not looked at.
constexpr qsizetype kMaxDateLength = 128;

} // namespace

QDateTime ParseInternetDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxDateLength)
        return {};
    // libcurl's reader of HTTP dates reads these forms, zone names included.
    const time_t t = curl_getdate(trimmed.toLatin1().constData(), nullptr);
    if (t == -1)
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC);
}

} // namespace kelvoro
