/*
 * Expansion rewrites one string in a fixed sequence: weather values go in first, the offset groups
 * then move a wall-clock time and are cut out, the date and time tokens are filled from the moved
 * time, and a remaining "?any" is resolved against the folder last. Later stages work on the text
 * the earlier ones left, so the order decides the result. Nothing but constant tables is kept
 * between calls; the shared data folder, the player settings and the week-start setting are read
 * during the call.
 */
#include "playout/util/date_mask.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/persist/ini_file.h"
#include "core/persist/object_text.h"
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/shared_settings.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <climits>
#include <system_error>

namespace kelvoro {

namespace {

// Offsets count on the wall clock, as a calendar does: a day back from noon
// is noon of the day before, whatever daylight-saving change lies between.
QDateTime WallClock(const QDateTime& t) { return QDateTime(t.date(), t.time(), Qt::UTC); }

// Applies one offset group; a group that would leave the calendar is ignored.
QDateTime ApplyOffset(const QDateTime& t, QChar unit, qint64 n)
{
    QDateTime r;
    switch (unit.unicode()) {
    case u'y':
        // The bounds keep n * 12 within int; a count beyond them gives an invalid time, which the
        // last line turns into no move. Month steps shorten the day where needed: 31 March less
        // one month is the last day of February.
        r = n <= INT_MAX / 12 && n >= INT_MIN / 12 ? t.addMonths(int(n * 12)) : QDateTime();
        break;
    case u'm':
        r = t.addMonths(int(n));
        break;
    case u'd':
        r = t.addDays(n);
        break;
    case u'h':
        r = t.addSecs(n * 3600);
        break;
    case u'n':
        r = t.addSecs(n * 60);
        break;
    // An unknown unit, an upper-case one included, moves nothing, though ExpandDateMask still cuts
    // its group out of the mask.
    default:
        return t;
    }
    return r.isValid() ? r : t;
}

// Moves the time by every offset group of the mask, in mask order.
QDateTime ApplyOffsets(const QString& mask, QDateTime time)
{
    QStringView w(mask);
    for (;;) {
        const qsizetype minus = w.indexOf(QLatin1String("?-"));
        const qsizetype plus = w.indexOf(QLatin1String("?+"));
        qsizetype at = minus;
        // The nearer sign is taken, so groups apply from left to right. That matters: from 30
        // January 2023, a month and then a day gives 1 March, a day and then a month gives 28
        // February.
        if (at < 0 || (plus >= 0 && plus < at))
            at = plus;
        if (at < 0)
            break;
        const qint64 sign = w[at + 1] == QLatin1Char('-') ? -1 : 1;
        w = w.mid(at + 2);
        qsizetype digits = 0;
        // Only ASCII digits count, to agree with the [0-9] of the pattern that later removes the
        // groups.
        while (digits < w.size() && w[digits].isDigit() && w[digits].unicode() < 128)
            ++digits;
        if (digits == w.size())
            break;
        bool ok = false;
        // A group without digits, such as "?-d", counts as zero and leaves the time alone.
        qint64 n = digits ? w.left(digits).toLongLong(&ok) : 0;
        if (digits && !ok)
            n = INT_MAX;  // more digits than any calendar needs
        // The cap lets ApplyOffset cast the signed count to int for months and multiply it by 3600
        // without overflow.
        n = std::min<qint64>(n, INT_MAX);
        time = ApplyOffset(time, w[digits], sign * n);
        w = w.mid(digits);
    }
    return time;
}

} // namespace

QString GetWeatherFile(int Kind)
{
    switch (Kind) {
    case 0:
        return JoinPath(SharedDataFolder, QStringLiteral("Temp/weather.txt"));
    case 1:
        return JoinPath(SharedDataFolder, QStringLiteral("Temp/weather-tomorrow.txt"));
    default:
        return JoinPath(SharedDataFolder, QStringLiteral("Temp/weather.ini"));
    }
}

const QStringList& WeatherNames()
{
    static const QStringList names = {
        QStringLiteral("wind_speed_tom_km"), QStringLiteral("wind_speed_tom_m"), QStringLiteral("wind_speed_km"),
        QStringLiteral("wind_speed_m"),      QStringLiteral("wind_name_tom"),    QStringLiteral("wind_speed_tom"),
        QStringLiteral("temp_tom_f"),        QStringLiteral("temp_f"),           QStringLiteral("temp_tom"),
        QStringLiteral("temp"),              QStringLiteral("wind_name"),        QStringLiteral("wind_speed"),
        QStringLiteral("humidity_tom"),      QStringLiteral("humidity"),         QStringLiteral("weather_text_tom"),
        QStringLiteral("weather_text"),
    };
    return names;
}

std::optional<QHash<QString, QString>> ReadWeatherFile()
{
    QHash<QString, QString> values;
    const QString file = GetWeatherFile(2);
    const QFileInfo info(file);
    if (!info.exists() || info.isDir())
        return values;
    QString text;
    try {
        text = DecodeIniText(ReadSettingsFile(file));
    } catch (const EStreamError&) {
        return std::nullopt;
    }
    // "name=value" lines; the first line of a key counts.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        // The cut is at the first "=", so a value may hold further ones. The key keeps its "?" and
        // any blanks around it; lines without "=" are passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).toLower();
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1));
    }
    return values;
}

QString ExpandWeatherVariables(const QString& Text, QChar Prefix)
{
    QString r = Text;
    bool any = false;
    for (const QString& name : WeatherNames())
        any = any || Text.contains(Prefix + name);
    if (!any)
        return r;
    const std::optional<QHash<QString, QString>> values = ReadWeatherFile();
    if (!values)
        return Prefix == QLatin1Char('?') ? QStringLiteral("error") : r;
    // Longer names must go first: were "?temp" replaced before "?temp_f", a value of 12 would
    // leave "12_f" behind. A name missing from the file is replaced by nothing.
    for (const QString& name : WeatherNames()) {
        const QString variable = Prefix + name;
        if (Text.contains(variable))
            r.replace(variable, values->value(QLatin1Char('?') + name), Qt::CaseInsensitive);
    }
    return r;
}

QString ExpandDateMask(const QString& Mask, bool AllowNoEval, bool UsePreload, const QDateTime& Time,
                       const TClock& clock)
{
    if (AllowNoEval && Mask.contains(QLatin1String("?noeval"))) {
        QString r = Mask;
        return r.remove(QLatin1String("?noeval"), Qt::CaseInsensitive);
    }
    // Done before the date work, so offset groups and date tokens inside a weather value are
    // expanded as well.
    QString m = ExpandWeatherVariables(Mask, QLatin1Char('?'));

    QDateTime time = WallClock(Time.isValid() ? Time : clock.Now());
    // The preload shift comes before the offsets and can cross midnight: at 23:59:50 with a
    // PreloadTime of 15000 ms, "?dd" gives the next day.
    if (UsePreload && PlayerIni && PlayerIni->Preload)
        time = time.addMSecs(PlayerIni->PreloadTime);
    time = ApplyOffsets(m, time);
    // The digits are taken whole (possessive): "?+5" at the end is no group.
    static const QRegularExpression group(QStringLiteral("\\?[-+][0-9]*+."),
                                          QRegularExpression::DotMatchesEverythingOption);
    // The pattern accepts any character as the unit, so groups that moved nothing disappear too.
    m.remove(group);

    const QDate d = time.date();
    const int h = time.time().hour();
    // Qt counts Monday as 1 and Sunday as 7. For a week starting on Sunday, 7 % 7 + 1 makes Sunday
    // 1, Monday becomes 2 and Saturday 7.
    const int dow = SharedMondayFirst ? d.dayOfWeek() : d.dayOfWeek() % 7 + 1;
    const QString dayOfWeek = QString::asprintf("%.2d", dow);
    // "?yyyy" must stand before "?yy", which would otherwise match its start and leave "24yy" for
    // 2024. The values are plain numbers, so no replacement creates a new token. "?hp" is the
    // 12-hour clock without a leading zero: 0 gives 12, 13 gives 1. "?wk" can belong to another
    // year than "?yyyy": 1 January 2021 lies in week 53.
    const std::pair<const char*, QString> tokens[] = {
        {"?yyyy", QString::asprintf("%.4d", d.year())},
        {"?yy", QString::asprintf("%.2d", d.year() % 100)},
        {"?mm", QString::asprintf("%.2d", d.month())},
        {"?dd", QString::asprintf("%.2d", d.day())},
        {"?hp", QString::number(h % 12 == 0 ? 12 : h % 12)},
        {"?hh", QString::asprintf("%.2d", h)},
        {"?nn", QString::asprintf("%.2d", time.time().minute())},
        {"?wk", QString::asprintf("%.2d", d.weekNumber())},
        {"?dw", dayOfWeek},
        {"?wd", dayOfWeek},
    };
    for (const auto& [token, value] : tokens)
        m.replace(QLatin1String(token), value, Qt::CaseInsensitive);

    if (m.contains(QLatin1String("?any")))
        m = FindMaskFile(m);
    return m;
}

QString FindMaskFile(const QString& Mask)
{
    QString result = Mask;
    result.remove(QLatin1String("?any"), Qt::CaseInsensitive);

    // The rest of the name is not escaped, so its regular-expression characters keep their
    // meaning: "news?any.mp3" becomes "news(.*).mp3", where the dot matches any character.
    QString pattern = FileNamePart(Mask);
    pattern.replace(QLatin1String("?any"), QLatin1String("(.*)"), Qt::CaseInsensitive);
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return result;

    // A mask without a folder part names files of the current folder.
    const QString folder = FolderPart(Mask);
    QStringList files;
    try {
        files = ListFiles(folder.isEmpty() ? QStringLiteral(".") : folder, false);
    } catch (const std::system_error&) {
        return result;
    }
    for (const QString& file : files) {
        const QString name = FileNamePart(file);
        QRegularExpressionMatchIterator it = re.globalMatch(name);
        while (it.hasNext()) {
            // An empty match does not choose a file, but a later match in the same name still can.
            if (it.next().capturedLength(0) > 0)
                return folder.isEmpty() ? name : file;
        }
    }
    return result;
}

} // namespace kelvoro
