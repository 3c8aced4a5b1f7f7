#pragma once
// File masks: the "?" variables of playlist entries that name a file by date
// and time ("news?yyyy?mm?dd?hh.mp3"), relative offsets ("?-1d": yesterday),
// "pick any matching file" ("?any"), and the weather values that an outside
// weather feed writes into Temp/weather.ini of the shared data folder.
//
// Any thread (the weather file is read on every call that needs it).
#include "core/threads/clock.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvoro {

// The weather files of the shared data folder: 0 Temp/weather.txt,
// 1 Temp/weather-tomorrow.txt, 2 Temp/weather.ini.
QString GetWeatherFile(int Kind);

// The sixteen weather names ("temp", "temp_f", "wind_name", "humidity_tom",
// …), a longer name before one it starts with.
const QStringList& WeatherNames();
// The values of weather.ini by their key in lower case ("?temp"); empty when
// there is no such file; nothing when it exists but cannot be read.
std::optional<QHash<QString, QString>> ReadWeatherFile();

// Replaces Prefix + name (letter case ignored) by the value of "?name" in
// weather.ini for each weather name. The file is
// read only when Text holds one of the names with the prefix (letter case
// significant). When the file exists but cannot be read, a "?" text becomes
// "error"; with another prefix the text is returned as built so far.
QString ExpandWeatherVariables(const QString& Text, QChar Prefix);

// Expands a file mask:
// - with AllowNoEval a mask holding "?noeval" is returned without that word
//   and without any other expansion;
// - the weather variables ("?temp", …);
// - the time (Time, or the clock's time when Time is invalid; UsePreload adds
//   the player settings' preload time when preloading is on) moved by the
//   offset groups "?-N<u>" / "?+N<u>" (u: y years, m months, d days, h hours,
//   n minutes) in mask order, on the wall clock; the groups are removed;
// - ?yyyy ?yy ?mm ?dd ?hp ?hh ?nn ?wk (ISO week) ?dw and ?wd (day of the week,
//   1 = Monday when the locale starts the week on Monday, else 1 = Sunday),
//   letter case ignored;
// - "?any" (letter case significant): the first file of the mask's folder
//   (in name order) that FindMaskFile matches.
QString ExpandDateMask(const QString& Mask, bool AllowNoEval, bool UsePreload, const QDateTime& Time = {},
                       const TClock& clock = SystemClock());

// The first file (in name order, folders skipped) of the mask's folder whose
// name the mask's file-name part matches as a regular expression with every
// "?any" (letter case ignored) as "(.*)": case-sensitive, not anchored, a
// non-empty match. The mask without "?any" when nothing matches or the
// pattern is not a valid expression.
QString FindMaskFile(const QString& Mask);

} // namespace kelvoro
