/*
 * Turns text from tags and playlist entries into numbers, times and names, mostly replacing
 * malformed parts by defaults instead of failing. Numbers go through one locale-independent
 * parser, and container names through the angle span search, the prefix removal and then the URL
 * decoder. Nothing here keeps state between calls.
 */
#include "playout/util/value_parsing.h"

#include "playout/util/title_format.h"

#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelvoro {

namespace {

// A number with "." as the decimal separator, whatever the locale; 0 when
// the text is not a finite number.
double InvariantNumber(const QString& s, bool* ok = nullptr)
{
    bool good = false;
    const double v = s.toDouble(&good);  // QString::toDouble reads the C locale
    good = good && std::isfinite(v);
    if (ok)
        *ok = good;
    return good ? v : 0;
}

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// %XX escapes as bytes, "%%" as "%", "+" as a blank; a "%" that starts no
// escape stays. The bytes are read as UTF-8.
QString UrlDecodeLenient(const QString& s)
{
    QByteArray bytes;
    bytes.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('+')) {
            bytes.append(' ');
        } else if (c == QLatin1Char('%') && i + 1 < s.size() && s[i + 1] == QLatin1Char('%')) {
            // Tested before the hex escape, so "%%41" gives "%41" and not "%A".
            bytes.append('%');
            ++i;
        } else if (c == QLatin1Char('%') && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            // Bytes are collected first and decoded together at the end, since one character may
            // span several escapes: "%C3%A9" is a single "é".
            bytes.append(char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

double ParseReplayGainDb(const QString& S)
{
    QString s = S;
    s.remove(QLatin1String("db"), Qt::CaseInsensitive);
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('+'));
    return std::clamp(InvariantNumber(TrimNul(s)), -100.0, 100.0);
}

bool GetReplayGain(const TPlaylistEntry& Entry, int Mode, int Preamp, int Default, double& Gain)
{
    Gain = 0;
    QString text;
    if (Mode == 1)
        text = TrimNul(Entry.ReplayGain_T).isEmpty() ? Entry.ReplayGain_A : Entry.ReplayGain_T;
    else if (Mode == 2)
        text = TrimNul(Entry.ReplayGain_A).isEmpty() ? Entry.ReplayGain_T : Entry.ReplayGain_A;
    text = TrimNul(text);
    // A tag of only blanks counts as missing, and Default is then used without Preamp.
    if (text.isEmpty()) {
        Gain = Default;
        return false;
    }
    // The limit of 100 applies before Preamp is added: "+120 dB" with Preamp 6 gives 106. Text
    // that is no number counts as 0 dB and still returns true.
    Gain = ParseReplayGainDb(text) + Preamp;
    return true;
}

bool ParseVoiceInsParams(const QString& S, TVIParams& Params, const TClock& clock)
{
    // Empty parts are kept, so "x||" has three parts and gives position 0 and probability 100.
    const QStringList parts = S.split(QLatin1Char('|'));
    if (parts.size() < 3)
        return false;
    Params.Init(clock);
    Params.Path = parts[0];
    bool ok = false;
    int n = parts[1].toInt(&ok);
    Params.Position = ok ? n : 0;
    n = parts[2].toInt(&ok);
    Params.Probability = ok ? n : 100;
    if (parts.size() > 3)
        Params.Level = InvariantNumber(parts[3]);
    // An expiry flag without a date after it is ignored.
    if (parts.size() > 5) {
        Params.Expiration = parts[4] == QLatin1String("1");
        // Days since 30 Dec 1899, the time of day as fraction, on the wall clock.
        const double days = InvariantNumber(parts[5]);
        // For example, 1.25 days are 108000000 ms, which is 31 Dec 1899 at 06:00. The bound below
        // keeps the cast to qint64 in range; beyond it Expires falls back to the base date.
        const double ms = std::round(days * 86400000.0);
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
        const QDateTime expires = std::abs(ms) < 1e15 ? base.addMSecs(qint64(ms)) : QDateTime();
        Params.Expires = expires.isValid() ? expires : base;
    }
    return true;
}

int SecondsToMs(float Seconds)
{
    // 0.0625 s is 62.5 ms and gives 62, while 0.1875 s is 187.5 ms and gives 188.
    const double ms = std::nearbyint(double(Seconds) * 1000.0);  // the default rounding: halves to even
    // NaN must be caught before the clamp, which would pass it on to an undefined conversion to
    // int.
    if (std::isnan(ms))
        return 0;
    return int(std::clamp(ms, double(INT_MIN), double(INT_MAX)));
}

bool FindAngleSpan(const QString& S, qsizetype& Pos, qsizetype& Len)
{
    const qsizetype bar = S.indexOf(QLatin1Char('|'));
    // The view starts at the beginning of S, so indexes found in it are valid in S too.
    const QStringView head = bar < 0 ? QStringView(S) : QStringView(S).left(bar + 1);
    const qsizetype open = head.indexOf(QLatin1Char('<'));
    if (open < 0)
        return false;
    const qsizetype close = head.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0)
        return false;
    Pos = open;
    Len = close - open + 1;
    return true;
}

void StripContainerPrefix(QString& S)
{
    // Cuts ten characters without comparing them, so the caller must pass a container entry.
    S = S.mid(10);  // "container="
    qsizetype pos = 0;
    qsizetype len = 0;
    if (FindAngleSpan(S, pos, len))
        S.remove(pos, len);
}

QString ContainerEntryName(const QString& Entry)
{
    QString s = Entry;
    StripContainerPrefix(s);
    const qsizetype bar = s.indexOf(QLatin1Char('|'));
    // The cut comes before the decoding, so an escaped bar, "%7C", stays part of the name:
    // "container=<5>A%7CB|x" gives "A|B".
    return UrlDecodeLenient(bar < 0 ? s : s.left(bar));
}

} // namespace kelvoro
