/*
 * Classifies a playlist entry from its text alone, without touching the disk, and derives pause
 * lengths, speech text, stream addresses and the displayed artist and title. Most tests rest on
 * the small helpers at the top, which cut an entry at its last separator and last dot and fold its
 * case. Command texts are looked up in an ordered table where the first hit wins, so the order of
 * the rows matters. The routines that pull a pause, DTMF or speech value out of an entry do not
 * check its form, so classify the entry first.
 */
#include "core/base/entry_tests.h"

#include "core/base/general_routines.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kelvoro {

namespace {

// Only A–Z change.
QString AsciiLower(const QString& s)
{
    // Letters outside A–Z pass unchanged, so a look-alike such as the Kelvin sign, which Unicode
    // folding turns into "k", cannot match an ASCII keyword here.
    QString r = s;
    for (QChar& c : r) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return r;
}

// QString::toLower folds all of Unicode and does not depend on the system locale.
QString LocaleLower(const QString& s) { return s.toLower(); }


qsizetype LastSeparator(const QString& s)
{
    // lastIndexOf gives -1 for a missing separator, so the result is -1 when there is none.
    // NamePart then starts at -1 + 1 = 0 and returns the whole text.
    return std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
}

// The part after the last "/" or "\".
QString NamePart(const QString& s) { return s.mid(LastSeparator(s) + 1); }

// The extension with its dot, from the last dot of the file-name part; empty
// when the file-name part has no dot.
QString ExtensionOf(const QString& s)
{
    const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the
    // separator at 3, so there is no extension.
    if (dot < 0 || dot <= LastSeparator(s))
        return {};
    return s.mid(dot);
}

QString WithoutExtension(const QString& s)
{
    // Cuts by length, so the folder part stays. A name that is nothing but an extension, such as
    // ".m3u", becomes empty.
    const QString ext = ExtensionOf(s);
    return s.left(s.size() - ext.size());
}

struct CommandForm {
    const char* text;
    int code;
    // True when the whole text must equal the form; false when the form only has to start the
    // text.
    bool exact;
};

// In the order they are tried: a longer form comes before a shorter one it
// starts with ("playrequestedsong" and "playlist " before "play").
constexpr CommandForm kCommandForms[] = {
    {"stop", pcStop, true},
    {"next", pcNext, false},
    {"profile ", pcProfile, false},
    {"setvol ", pcSetVol, false},
    {"playrequestedsong", pcPlayRequestedSong, false},
    {"playlist ", pcPlaylist, false},
    {"play", pcPlay, false},
    {"set ", pcSetClr, false},
    {"clr ", pcSetClr, false},
    {"load ", pcLoad, false},
    {"poweroff", pcPowerOff, false},
    {"reboot", pcReboot, false},
    {"clearplaylist", pcClearPlaylist, false},
    {"getrandomplaylist ", pcGetRandomPlaylist, false},
    {"fadeout", pcFadeOut, false},
    {"generate", pcGenerate, false},
    {"pause", pcPause, false},  // only when the text is not a pause entry
    {"connect", pcConnect, false},
    {"disconnect", pcDisconnect, false},
    {"scheduler ", pcScheduler, false},
    {"run ", pcRun, false},
    {"streamarchive ", pcStreamArchive, false},
    {"makelibrary ", pcMakeLibrary, false},
    {"adsupdate", pcAdsUpdate, false},
    {"createbackup ", pcCreateBackup, false},
    {"download ", pcDownload, false},
    {"setencodersource ", pcSetEncoderSource, false},
    {"silencedetector ", pcSilenceDetector, false},
    {"getfile ", pcGetFile, false},
    {"weather ", pcWeather, false},
    {"series ", pcSeries, false},
    {"send ", pcSend, false},
    {"setdtmfsource ", pcSetDtmfSource, false},
    {"stopoverlays", pcStopOverlays, false},
    {"enablegroup ", pcEnableGroup, false},
    {"disablegroup ", pcDisableGroup, false},
    {"enablevo", pcEnableVO, false},
    {"disablevo", pcDisableVO, false},
    {"autointro ", pcAutoIntro, false},
    {"relaystart ", pcRelayStart, false},
    {"relaystop", pcRelayStop, false},
    {"eqpreset ", pcEqPreset, false},
    {"resetplayedstate", pcResetPlayedState, true},
    {"adsremote", pcAdsRemote, true},
    {"enableevent", pcEnableEvent, false},
    {"disableevent", pcDisableEvent, false},
    {"prev", pcPrev, false},
    {"runevent", pcRunEvent, false},
    {"setcasttitle", pcSetCastTitle, false},
    {"dsp ", pcDsp, false},
    {"songrequestclear", pcSongRequestClear, false},
    {"renderplaylist ", pcRenderPlaylist, false},
};

} // namespace

// ---- Entry tests -----------------------------------------------------------

bool IsURL(const QString& entry)
{
    // Cutting to 8 characters first avoids folding a long path just to look at its start.
    const QString s = AsciiLower(entry.left(8));  // as long as the longest scheme
    return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("ftp://")) ||
           s.startsWith(QLatin1String("mms://")) || s.startsWith(QLatin1String("https://"));
}

int GetLineInIndex(const QString& entry)
{
    // The digit precedes the dot, so "line.in" is not a prefix of "line2.in" and the order of
    // these tests does not matter.
    const QString name = AsciiLower(NamePart(entry));
    if (name.startsWith(QLatin1String("line.in")))
        return 1;
    if (name.startsWith(QLatin1String("line2.in")))
        return 2;
    if (name.startsWith(QLatin1String("line3.in")))
        return 3;
    return 0;
}

bool IsLineIn(const QString& entry) { return GetLineInIndex(entry) > 0; }

bool IsM3UFile(const QString& entry)
{
    const QString ext = LocaleLower(ExtensionOf(entry));
    return ext == QLatin1String(".m3u") || ext == QLatin1String(".m3u8");
}

bool IsCDTrack(const QString& entry) { return LocaleLower(ExtensionOf(entry)) == QLatin1String(".cda"); }

bool IsVideoFile(const QString& entry)
{
    // The extension list holds names without a dot, so the dot is dropped before the lookup.
    const QString ext = LocaleLower(ExtensionOf(entry)).mid(1);
    if (ext.isEmpty())
        return false;
    return VideoExtensionList().contains(ext, Qt::CaseInsensitive);
}

bool IsBeepEntry(const QString& entry) { return LocaleLower(entry).startsWith(QLatin1String("beep.")); }

bool IsPauseEntry(const QString& entry)
{
    // The whole entry is tested as well as its name part, because either can carry the prefix:
    // "folder/pause 5" matches by its name part, "pause a/b" only as a whole.
    return LocaleLower(entry).startsWith(QLatin1String("pause ")) ||
           LocaleLower(NamePart(entry)).startsWith(QLatin1String("pause "));
}

// Comparing exactly as many characters as the prefix has works as a starts-with test; a shorter
// entry is simply unequal.
bool IsTeaserEntry(const QString& entry) { return LocaleLower(entry.left(7)) == QLatin1String("teaser="); }

bool IsContainerEntry(const QString& entry) { return LocaleLower(entry).startsWith(QLatin1String("container=")); }

bool IsDtmfEntry(const QString& entry) { return LocaleLower(entry.left(5)) == QLatin1String("dtmf="); }

bool IsTTSEntry(const QString& entry) { return LocaleLower(entry.left(4)) == QLatin1String("tts="); }

bool IsSayTimeEntry(const QString& entry) { return LocaleLower(entry.left(8)) == QLatin1String("saytime="); }

bool IsCommentEntry(const QString& entry) { return entry.endsWith(QLatin1String(".comment"), Qt::CaseInsensitive); }

bool IsHourMarkerEntry(const QString& entry)
{
    return entry.endsWith(QLatin1String(".hourmarker"), Qt::CaseInsensitive);
}

bool IsPodcastEntry(const QString& entry)
{
    // For "x podcast 5" the last blank is at 9, head is "x podcast", its own last blank is at 1,
    // and the word after that is "podcast". For "podcast 5" head has no blank left, so the test
    // fails: some text must come before the word.
    const qsizetype blank = entry.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return false;
    const QString head = entry.left(blank).trimmed();
    const qsizetype inner = head.lastIndexOf(QLatin1Char(' '));
    if (inner < 0)
        return false;
    return head.mid(inner + 1).compare(QLatin1String("podcast"), Qt::CaseInsensitive) == 0;
}

bool IsFolderWildcardEntry(const QString& entry)
{
    const qsizetype star = entry.lastIndexOf(QLatin1Char('*'));
    // Without a star the whole entry is kept, and the check of the first character below rejects
    // it.
    QString rest = star < 0 ? entry : entry.mid(star);
    const qsizetype bar = rest.lastIndexOf(QLatin1Char('|'));
    if (bar >= 0)
        rest = rest.left(bar);
    // The size is checked first, so rest[0] is not read from an empty string.
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != QLatin1Char('*'))
        return false;
    for (qsizetype i = 1; i < rest.size(); ++i) {
        const QChar c = rest[i];
        // Only upper-case hex digits count: "*1F" passes and "*1f" does not.
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

bool IsSpecialEntry(const QString& entry)
{
    // Podcast entries, playlists, CD tracks and video files are not covered here; a caller that
    // cares about them has to ask their own tests.
    return IsURL(entry) || IsCommandText(entry) || IsCommandFile(entry) || IsFolderWildcardEntry(entry) ||
           IsSayTimeEntry(entry) || IsLineIn(entry) || IsPauseEntry(entry) || IsTTSEntry(entry) ||
           IsDtmfEntry(entry) || IsTeaserEntry(entry) || IsCommentEntry(entry) || IsHourMarkerEntry(entry) ||
           IsContainerEntry(entry) || IsBeepEntry(entry);
}

// ---- Commands --------------------------------------------------------------

int GetCommandType(const QString& entry)
{
    QString t = entry;
    // At least two characters are required so that a single quote mark does not count as both the
    // opening and the closing one.
    if (t.size() >= 2) {
        const QChar first = t.front();
        if ((first == QLatin1Char('\'') || first == QLatin1Char('"')) && t.back() == first)
            t = t.mid(1, t.size() - 2);
    }
    t = t.toLower();
    for (const CommandForm& form : kCommandForms) {
        const QLatin1String f(form.text);
        // "stop" is exact, which lets "stopoverlays" get past the first row and reach its own row
        // further down.
        const bool hit = form.exact ? t == f : t.startsWith(f);
        if (!hit)
            continue;
        // "pause 5" is skipped here, and since no later form starts it, the result is pcNone;
        // plain "pause" gives pcPause.
        if (form.code == pcPause && IsPauseEntry(t))
            continue;
        return form.code;
    }
    return pcNone;
}

bool IsCommandText(const QString& entry) { return GetCommandType(entry) > 0; }

bool IsCommandFile(const QString& entry)
{
    // A container entry may itself end in ".command", so the prefix test overrules the extension.
    return LocaleLower(ExtensionOf(entry)) == QLatin1String(".command") && !IsContainerEntry(entry);
}

// ---- Values of entries -----------------------------------------------------

int GetPauseDurationMs(const QString& entry)
{
    const qsizetype blank = entry.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return 0;
    // An entry that ends in a blank leaves an empty word, which fails to parse and gives 0.
    const QString word = entry.mid(blank).trimmed();
    // Minutes are the default unit: "pause 2" gives 2 × 60000 = 120000 and "pause #90" gives 90 ×
    // 1000 = 90000.
    qint64 factor = 60000;
    QString number = word;
    if (word.startsWith(QLatin1Char('#'))) {
        factor = 1000;
        number = word.mid(1);
    }
    bool ok = false;
    const qint64 n = number.toLongLong(&ok, 10);
    // A pause cannot be negative; a huge number is capped instead of wrapping.
    if (!ok || n <= 0)
        return 0;
    // Dividing the limit avoids overflow in the product. For minutes the bound is 2147483647 /
    // 60000 = 35791, so 35792 already gives INT_MAX.
    if (n > INT_MAX / factor)
        return INT_MAX;
    return int(n * factor);
}

// Drops five characters unseen, the length of "dtmf=", so the entry must have passed IsDtmfEntry.
// Upper case follows the default locale.
QString GetDtmfDigits(const QString& entry) { return QLocale().toUpper(entry.mid(5)); }

QString GetTTSPrefix(const QString& entry)
{
    // "tts=a;Hello" has the prefix "tts=a;" and "tts=Hello" has "tts=". The first semicolon ends
    // the prefix, even when it stands inside the spoken text.
    const qsizetype semi = entry.indexOf(QLatin1Char(';'));
    if (semi < 0)
        return entry.left(4);
    return entry.left(semi + 1);
}

QString GetTTSText(const QString& entry, bool expand, const QDateTime& dateTime)
{
    // Taking the size of the prefix keeps both routines in step on where the text begins.
    QString text = entry.mid(GetTTSPrefix(entry).size());
    if (expand)
        ExpandDateTimeVars(text, dateTime);
    return text;
}

void ExpandDateTimeVars(QString& text, const QDateTime& dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    const QLocale locale;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    text.replace(QLatin1String("%M"), locale.monthName(d.month(), QLocale::LongFormat));
    text.replace(QLatin1String("%D"), QString::number(d.day()));
    text.replace(QLatin1String("%dw"), locale.dayName(d.dayOfWeek(), QLocale::LongFormat));
    // "%hp" has to go before "%h"; otherwise "%h" would consume its first two characters and leave
    // a stray "p".
    text.replace(QLatin1String("%hp"), QString::number(hour12));
    text.replace(QLatin1String("%h"), QString::number(t.hour()));
    text.replace(QLatin1String("%m"), QString::number(t.minute()));
    text.replace(QLatin1String("%s"), QString::number(t.second()));
}

int LastPos(const QString& sub, const QString& s)
{
    // lastIndexOf finds an empty string at the end of s, which would give a position instead of 0.
    if (sub.isEmpty())
        return 0;
    return int(s.lastIndexOf(sub) + 1);
}

QString CleanStreamURL(const QString& entry, bool stripCredentials)
{
    QString result = entry;
    // Whatever follows the last blank is dropped, so the address itself must not contain one
    // unless more text follows.
    const qsizetype blank = entry.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0)
        result = entry.left(blank).trimmed();
    if (stripCredentials) {
        QUrl url(result, QUrl::TolerantMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
            // The text is rebuilt from the parsed URL only when there is user information to
            // remove; otherwise it keeps its exact spelling.
            if (!url.userInfo().isEmpty()) {
                url.setUserInfo(QString());
                result = url.toString();
            }
        }
    }
    return result;
}

QString RemoveInvalidFileNameChars(const QString& s)
{
    // Slashes, backslashes and colons are kept, so a path can be passed as well as a bare name.
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
        case u'*':
        case u'<':
        case u'>':
        case u'?':
        case u'|':
            break;
        default:
            r += c;
        }
    }
    return r;
}

void StrToAnsiBuffer(const QString& s, char* buffer, int64_t maxLen)
{
    if (!buffer || maxLen < 0)
        return;
    QByteArray bytes;
    bytes.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A surrogate pair is two QChars but one character, so both halves are consumed for a
        // single "?".
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            bytes.append('?');  // one character outside Latin-1, one replacement
            ++i;
        } else if (c.unicode() <= 0xFF) {
            bytes.append(char(c.unicode()));
        } else {
            bytes.append('?');
        }
    }
    // With maxLen 4, "abcd" gives n = 4 and a 0 byte at index 4, while "abcdef" gives n = 5 and
    // fills the field with no terminator. The buffer must hold maxLen + 1 bytes.
    const int64_t n = std::min<int64_t>(bytes.size(), maxLen + 1);
    std::memcpy(buffer, bytes.constData(), size_t(n));
    if (n <= maxLen)
        buffer[n] = '\0';
}

// ---- Artist and title ------------------------------------------------------

void SplitArtistTitle(const QString& name, QString& artist, QString& title)
{
    // A URL is not split, since dashes and underscores in an address do not separate an artist
    // from a title.
    if (IsURL(name)) {
        artist.clear();
        title = CleanStreamURL(name, true);
        return;
    }
    const QString base = WithoutExtension(NamePart(name));
    // The order decides, not the position in the name: the first separator in this list that
    // occurs anywhere is used. "a-b - c" splits at " - " into "a-b" and "c", although a plain "-"
    // comes earlier.
    static const QString separators[] = {
        QStringLiteral(" - "), QStringLiteral("_-_"), QStringLiteral("-"),       QStringLiteral(" _ "),
        QStringLiteral("_ "),  QStringLiteral(" _"),  QStringLiteral("_"),       QStringLiteral(" \u2013 "),
        QStringLiteral(" \u2013"), QStringLiteral("\u2013 "), QStringLiteral("\u2013"),
    };
    // A name without a separator ends up whole in artist, with an empty title.
    artist = base;
    title.clear();
    for (const QString& sep : separators) {
        const qsizetype at = base.indexOf(sep);
        if (at >= 0) {
            artist = base.left(at);
            title = base.mid(at + sep.size());
            break;
        }
    }
    auto tidy = [](QString s) {
        // Blanks written as "%20" or "_" are turned into real ones first, so that the two passes
        // below can merge them. Two passes reduce a run of up to four blanks to one.
        s.replace(QLatin1String("%20"), QLatin1String(" "));
        s.replace(QLatin1Char('_'), QLatin1Char(' '));
        s.replace(QLatin1String("  "), QLatin1String(" "));
        s.replace(QLatin1String("  "), QLatin1String(" "));
        return TrimControls(s);
    };
    artist = tidy(artist);
    title = tidy(title);
}

void GetEntryArtistTitle(QString& entry, QString& artist, QString& title, const QString& streamTitle,
                         bool hideURL, const QString& streamName)
{
    if (!IsURL(entry)) {
        SplitArtistTitle(entry, artist, title);
        return;
    }
    // A title sent by the stream is split like a file name; without one, title takes the stream
    // name or the address without its credentials.
    if (!streamTitle.isEmpty()) {
        SplitArtistTitle(streamTitle, artist, title);
    } else {
        artist.clear();
        title = hideURL ? streamName : CleanStreamURL(entry, true);
    }
    // Done last, because the steps above still need the address in entry. Entries that are not
    // URLs returned earlier and are never changed.
    if (hideURL)
        entry = streamName;
}

QString GetFileTitle(const QString& name, bool withPath)
{
    // Cutting an extension would damage an address: one made of only a host name would lose
    // everything from its last dot.
    if (IsURL(name))
        return name;
    return WithoutExtension(withPath ? name : NamePart(name));
}

} // namespace kelvoro
