#pragma once
// ParseInternetDate: the date of an Internet message ("Sun, 13 Dec 2026
// 10:00:00 GMT"), as RSS feeds give their items' "pubDate".
#include <QDateTime>
#include <QString>

namespace kelvoro {

// The instant (UTC) of a date in the RFC 822 forms and their later variants:
// an optional weekday, the day, the English month abbreviation, a two- or
// four-digit year, "hh:mm" or "hh:mm:ss", and a zone as a name (UT, GMT, EST,
// EDT, CST, CDT, MST, MDT, PST, PDT, a military letter) or as a numeric
// offset ("+0100"); without a zone the time counts as UTC. Letter case does
// not matter. An invalid QDateTime for anything else. Any thread.
QDateTime ParseInternetDate(const QString& text);

} // namespace kelvoro
