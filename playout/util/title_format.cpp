/*
 * Builds track titles by running a template through several passes over a list of pieces, some
 * literal text and some values already put in. FormatTrackTitle replaces track variables first,
 * then lets the hook, the weather pass and the clock pass work on what is still literal, and joins
 * the pieces at the end. GetEntryTitle sits above it: it picks a fixed text, a cleaned URL or a
 * formatted template for an entry and trims the result. The show name and the listener source are
 * shared between threads, the first under a mutex, the second as an atomic pointer.
 */
#include "playout/util/title_format.h"

#include "core/base/entry_tests.h"
#include "core/base/paths.h"
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/profile.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/util/date_mask.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kelvoro {

// No lock guards the hook, unlike the show name and the listener source, so set it while no other
// thread is formatting.
TTitleVariableHook TitleVariableHook;

namespace {

std::mutex gShowNameLock;
QString gShowName;
std::atomic<TListenerCountFunc> gListenerCount{nullptr};

// A template cut into the text the template itself holds and the values put
// in for its variables; only the first kind is read for further variables.
struct Piece {
    QString text;
    // Once this is true, later passes copy the piece unchanged, which keeps a "%" inside a tag
    // from being expanded.
    bool isValue = false;
};
using Pieces = std::vector<Piece>;

struct Variable {
    QString name;
    QString value;
    // False for values that go in as they are even when the caller asked for encoding, such as
    // numbers from the clock.
    bool encoded = true;
    Qt::CaseSensitivity cs = Qt::CaseSensitive;
};

// Splits every literal piece at the variables found in it (the first of the
// list that starts at a "%" wins) and puts their values in.
Pieces Substitute(const Pieces& in, const std::vector<Variable>& vars, TTitleValueEncoder encoder)
{
    Pieces out;
    for (const Piece& piece : in) {
        if (piece.isValue) {
            out.push_back(piece);
            continue;
        }
        const QString& s = piece.text;
        QString literal;
        qsizetype i = 0;
        while (i < s.size()) {
            const Variable* hit = nullptr;
            if (s[i] == QLatin1Char('%')) {
                // The first match ends the search, so a list must name "%albumartist" before
                // "%album" and "%mm" before "%m".
                for (const Variable& v : vars) {
                    if (QStringView(s).mid(i).startsWith(v.name, v.cs)) {
                        hit = &v;
                        break;
                    }
                }
            }
            if (!hit) {
                // A "%" that starts no variable of this list stays literal, so a later pass can
                // still recognise it.
                literal += s[i++];
                continue;
            }
            if (!literal.isEmpty())
                out.push_back({literal, false});
            literal.clear();
            // An empty value is stored too, because it keeps its neighbours apart: with no artist,
            // "%y%artisty" leaves "%y" and "y" as two pieces, which the clock pass cannot read as
            // "%yy".
            out.push_back({hit->encoded ? encoder(hit->value) : hit->value, true});
            i += hit->name.size();
        }
        if (!literal.isEmpty())
            out.push_back({literal, false});
    }
    return out;
}

// What f returns stays literal, so variables that it leaves or adds are still read by the later
// passes.
template <class F>
void ForEachLiteral(Pieces& pieces, F f)
{
    for (Piece& p : pieces) {
        if (!p.isValue)
            p.text = f(p.text);
    }
}

bool LiteralContains(const Pieces& pieces, const QString& what)
{
    for (const Piece& p : pieces) {
        if (!p.isValue && p.text.contains(what))
            return true;
    }
    return false;
}

// The weather variables the template holds (as written, letter case
// significant), matched in any letter case; none when the weather file
// cannot be read.
std::vector<Variable> WeatherVariables(const Pieces& pieces)
{
    QStringList present;
    for (const QString& name : WeatherNames()) {
        if (LiteralContains(pieces, QLatin1Char('%') + name))
            present << name;
    }
    std::vector<Variable> vars;
    // Leaving here spares a read of the weather file for templates that use none of its names.
    if (present.isEmpty())
        return vars;
    const std::optional<QHash<QString, QString>> values = ReadWeatherFile();
    if (!values)
        return vars;
    // A name that the file does not hold gets an empty value, so its variable vanishes from the
    // title.
    for (const QString& name : present)
        vars.push_back({QLatin1Char('%') + name, values->value(QLatin1Char('?') + name), false, Qt::CaseInsensitive});
    return vars;
}

QString LengthText(int ms)
{
    if (ms <= 0)
        return QStringLiteral("\u2013\u2013:\u2013\u2013");
    // These are totals, not clock fields, so the larger unit is subtracted when printing: 3725000
    // ms gives h 1, m 62 and s 3725, shown as "1:02:05".
    const int h = ms / 3600000;
    const int m = ms / 60000;
    const int s = ms / 1000;
    if (h > 0)
        return QString::asprintf("%d:%.2d:%.2d", h, m - 60 * h, s - 60 * m);
    return QString::asprintf("%.2d:%.2d", m, s - 60 * m);
}

// A stream URL as a title may show it: without user name and password.
QString ShownName(const QString& fileName) { return IsURL(fileName) ? CleanStreamURL(fileName, true) : fileName; }

bool IsAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

QString TrimNul(const QString& S)
{
    // Cutting at the NUL comes first, so blanks that stood just before it are at the end by now
    // and get trimmed too.
    const qsizetype nul = S.indexOf(QChar(0));
    QStringView v = nul < 0 ? QStringView(S) : QStringView(S).left(nul);
    while (!v.isEmpty() && v.front().unicode() <= 32)
        v = v.mid(1);
    while (!v.isEmpty() && v.back().unicode() <= 32)
        v.chop(1);
    return v.toString();
}

QString KeepTitleValue(const QString& value) { return value; }

QString EncodeTitleValue(const QString& value)
{
    // The 10 in the search below is the number of characters here without the terminator. Change
    // both together; counting the terminator would let a zero byte through instead of writing
    // "%00".
    static const char16_t kKept[] = u"@!$'()*-._";
    QString out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char byte : utf8) {
        // The cast through quint8 prevents sign extension where char is signed: byte C3 would
        // otherwise become FFC3 and print as "%FFC3".
        const char16_t c = char16_t(quint8(byte));
        if (IsAsciiAlnum(c) || std::char_traits<char16_t>::find(kKept, 10, c))
            out += QChar(c);
        else if (c == u' ')
            out += QLatin1Char('+');
        else
            out += QString::asprintf("%%%02X", unsigned(c));
    }
    return out;
}

QString FormatTrackTitle(const QString& Template, TPlaylistEntry Entry, int Flags, const TClock& clock)
{
    const TTitleValueEncoder enc = (Flags & tfEncodeValues) ? EncodeTitleValue : KeepTitleValue;
    TPlaylistEntry& e = Entry;
    if (!(Flags & tfNoNameSplit) && (TrimNul(e.Artist) + TrimNul(e.Title)).isEmpty()) {
        // The URL is cleaned before the split, so that user name and password cannot end up in the
        // derived artist or title. Entry is a copy, so the caller's entry keeps its file name.
        if (IsURL(e.Filename))
            e.Filename = CleanStreamURL(e.Filename, true);
        e.Title = GetFileTitle(e.Filename, false);
        SplitArtistTitle(e.Filename, e.Artist, e.Title);
    }
    // Cleaned again here because the branch above is skipped for tagged entries and with
    // tfNoNameSplit, while "%path" and "%filename" still show the name.
    const QString shown = ShownName(e.Filename);
    // Loaded once, so the null test and the call below use the same pointer even if the source is
    // changed in between.
    const TListenerCountFunc listeners = gListenerCount.load();
    // All values are worked out on each call, whether the template uses them or not, so the
    // listener function runs every time. Keep longer names above their prefixes, as with
    // "%filename_ext" and "%filename".
    const std::vector<Variable> trackVars = {
        {QStringLiteral("%artist"), TrimNul(e.Artist)},
        {QStringLiteral("%title"), TrimNul(e.Title)},
        {QStringLiteral("%albumartist"), e.AlbumArtist},
        {QStringLiteral("%album"), TrimNul(e.Album)},
        {QStringLiteral("%year"), TrimNul(e.Year)},
        {QStringLiteral("%len"), LengthText(e.Duration)},
        {QStringLiteral("%comment"), e.Comment},
        {QStringLiteral("%genre"), e.Genre},
        {QStringLiteral("%lyrics"), e.Lyrics},
        {QStringLiteral("%composer"), e.Composer},
        {QStringLiteral("%publisher"), e.Publisher},
        {QStringLiteral("%copyright"), e.Copyright},
        {QStringLiteral("%rating"), QString::number(e.Rating)},
        {QStringLiteral("%filename_ext"), FileNamePart(shown)},
        {QStringLiteral("%filename"), IsURL(shown) ? shown : GetFileTitle(shown, false)},
        {QStringLiteral("%seconds"), QString::number(e.Duration / 1000)},
        {QStringLiteral("%playcount"), QString::number(e.PlayCount)},
        {QStringLiteral("%bpm"), e.BPM},
        {QStringLiteral("%listeners"), QString::number(listeners ? listeners() : 0), false},
        {QStringLiteral("%path"), shown},
        {QStringLiteral("%showname"), GetShowName()},
        {QStringLiteral("%user1"), e.PMField[0]},
        {QStringLiteral("%user2"), e.PMField[1]},
        {QStringLiteral("%user3"), e.PMField[2]},
        {QStringLiteral("%user4"), e.PMField[3]},
        {QStringLiteral("%user5"), e.PMField[4]},
    };
    Pieces pieces = Substitute({{Template, false}}, trackVars, enc);

    // The hook gets the encoder because its result is literal text to the code here, which does
    // not encode it afterwards.
    if (TitleVariableHook)
        ForEachLiteral(pieces, [enc](const QString& s) { return TitleVariableHook(s, enc); });

    // One reading of the clock serves all fields, so date and time agree even across midnight.
    const QDateTime now = clock.Now();
    const QDate date = now.date();
    const QTime time = now.time();
    int hour = time.hour();
    QString ampm;
    // Looking at literal pieces alone means that "%ampm" inside a song title does not switch the
    // hours. Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
    if (LiteralContains(pieces, QStringLiteral("%ampm"))) {
        ampm = hour > 11 ? QStringLiteral("PM") : QStringLiteral("AM");
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    // This has to precede the clock pass, whose short names such as "%h" or "%d" would otherwise
    // cut into a weather name starting with the same letter.
    if (Flags & tfWeatherValues)
        pieces = Substitute(pieces, WeatherVariables(pieces), enc);

    // Gives the same result whether hour was already reduced above or not: 0 and 12 give 12, 13
    // and 1 give 1.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    // The one-letter names match inside longer words of the template as well: in March, a literal
    // "%mix" becomes "3ix".
    const std::vector<Variable> timeVars = {
        {QStringLiteral("%yyyy"), QString::number(date.year()), false},
        {QStringLiteral("%yy"), QString::asprintf("%.2d", date.year() % 100), false},
        {QStringLiteral("%mm"), QString::asprintf("%.2d", date.month()), false},
        {QStringLiteral("%m"), QString::number(date.month()), false},
        {QStringLiteral("%dd"), QString::asprintf("%.2d", date.day()), false},
        {QStringLiteral("%d"), QString::number(date.day()), false},
        {QStringLiteral("%hh"), QString::asprintf("%.2d", hour), false},
        {QStringLiteral("%hp"), QString::number(hour12), false},
        {QStringLiteral("%h"), QString::number(hour), false},
        {QStringLiteral("%nn"), QString::asprintf("%.2d", time.minute()), false},
        {QStringLiteral("%ss"), QString::asprintf("%.2d", time.second()), false},
        {QStringLiteral("%ampm"), ampm, false},
    };
    pieces = Substitute(pieces, timeVars, enc);

    QString result;
    for (const Piece& p : pieces)
        result += p.text;
    return result;
}

QString GetEntryTitle(const TPlaylistEntry& Entry, const QString& Template, bool Plain, const TClock& clock)
{
    TPlaylistEntry e = Entry;
    const QString f = e.Filename;
    // Remembered before the profile's format is filled in, because the say-time and teaser texts
    // apply when the caller passed no template. Without a profile t stays empty, and so does a
    // formatted title.
    const bool noTemplate = Template.isEmpty();
    QString t = Template;
    if (noTemplate && CurrentProfile)
        t = CurrentProfile->TitleFormat;
    const int flags = Plain ? tfWeatherValues : 0;

    QString r;
    if (noTemplate && IsSayTimeEntry(f) && !Plain) {
        r = PlayerIni ? PlayerIni->StrTimeAnnouncement : QString();
    } else if (noTemplate && IsTeaserEntry(f) && !Plain) {
        r = PlayerIni ? PlayerIni->StrTeaser : QString();
    } else if (!TrimNul(e.Artist).isEmpty() || !TrimNul(e.Title).isEmpty()) {
        r = FormatTrackTitle(t, e, flags, clock);
    } else if (IsURL(f) && !Plain) {
        r = CleanStreamURL(f, true);
    } else if (IsCommentEntry(f) || IsHourMarkerEntry(f)) {
        r = GetFileTitle(f, true);
    } else if (IsContainerEntry(f)) {
        r = QStringLiteral("(Container)");
    } else if (IsTTSEntry(f)) {
        r = QStringLiteral("(TTS) ") + GetTTSText(f, true, clock.Now());
    } else {
        // These defaults hold unless both the profile and the player settings exist, so a missing
        // one leaves hiding switched on.
        bool hide = true;
        QString name = QStringLiteral("(Network stream)");
        if (CurrentProfile && PlayerIni) {
            hide = CurrentProfile->HideStreamURL;
            name = PlayerIni->StrStreamHideURL;
        }
        // Fills the copy's artist and title for the template. If both are still empty,
        // FormatTrackTitle derives them from the file name.
        GetEntryArtistTitle(e.Filename, e.Artist, e.Title, QString(), hide, name);
        r = FormatTrackTitle(t, e, flags, clock);
    }

    // Removes separators left over by empty variables: "%artist - %title" without an artist gives
    // " - Song", trimmed to "Song". A text of only such characters becomes empty.
    auto trimmable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-'); };
    qsizetype from = 0;
    qsizetype to = r.size();
    while (from < to && trimmable(r[from]))
        ++from;
    while (to > from && trimmable(r[to - 1]))
        --to;
    return r.mid(from, to - from);
}

QString GetShowName()
{
    std::lock_guard lock(gShowNameLock);
    // The returned copy is made before the lock is released.
    return gShowName;
}

void SetShowName(const QString& name)
{
    std::lock_guard lock(gShowNameLock);
    gShowName = name;
}

// Passing null takes the source away and "%listeners" shows 0 again.
void SetListenerCountSource(TListenerCountFunc source) { gListenerCount.store(source); }

} // namespace kelvoro
