/*
 * Playlist bytes become text, text becomes lines, and lines become track entries.
 * LoadPlaylistLines does the first two steps under the size and line caps, and both ReadM3U and
 * PlaylistDuration build on it; playlist text handed to ReadM3U directly enters at the line split.
 * Results are collected in locals and moved to the caller's variable only on success, so an error
 * code leaves the caller's list as it was. The path helpers at the end decide which lines are made
 * absolute and which stay as written.
 */
#include "playout/playlist/m3u_playlist.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/persist/ini_file.h"
#include "playout/util/entry_types.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <climits>
#include <system_error>

namespace kelvoro {

// Read by ReadM3U for files only; PlaylistDuration asks for the legacy form regardless.
bool PlaylistUTF8Default = false;

namespace {

// Bytes read as UTF-8; a byte sequence that is not UTF-8 gives an empty text.
QString StrictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy result that is converted when it is assigned to the QString, so
    // hasError() has a meaning only after this line.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

QString Utf16(QByteArrayView bytes, bool bigEndian)
{
    QString text;
    // An odd last byte is dropped by the division: 5 bytes give 2 characters.
    text.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint8 a = quint8(bytes[2 * i]);
        const quint8 b = quint8(bytes[2 * i + 1]);
        // The bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order.
        // Surrogate halves are copied as they are, which is already QString's own form.
        text[i] = QChar(char16_t(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return text;
}

QString DecodePlaylist(const QByteArray& bytes, TPlaylistEncoding encoding)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The mark wins over both the file extension and the caller's default, and it is cut off so
    // that it does not become part of the first line.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return StrictUtf8(QByteArrayView(bytes).sliced(3));
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return Utf16(QByteArrayView(bytes).sliced(2), false);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return Utf16(QByteArrayView(bytes).sliced(2), true);
    if (encoding == TPlaylistEncoding::Utf8)
        return StrictUtf8(bytes);
    return DecodeIniText(bytes);  // valid UTF-8, else Windows-1252
}

// Splits at CR, LF and CR LF; a break at the very end opens no further line.
// False when the text has more than kMaxPlaylistLines lines.
bool SplitLines(const QString& text, QStringList& lines)
{
    lines.clear();
    const QChar* s = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != QLatin1Char('\r') && s[i] != QLatin1Char('\n'))
            continue;
        if (lines.size() >= kMaxPlaylistLines)
            return false;
        lines << text.mid(start, i - start);
        // CR LF counts as one break: "a\r\nb\n" gives a and b, while "a\n\nb" keeps its empty
        // middle line.
        if (s[i] == QLatin1Char('\r') && i + 1 < n && s[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n) {
        if (lines.size() >= kMaxPlaylistLines)
            return false;
        lines << text.mid(start);
    }
    return true;
}

// "<seconds>" as an #EXTINF length in seconds: 0 when it is not a whole
// number, and a live stream's negative length counts as unknown.
int ExtinfSeconds(const QString& text, bool& unknown)
{
    bool ok = false;
    const int seconds = text.toInt(&ok);
    unknown = ok && seconds < 0;
    return ok && seconds > 0 ? seconds : 0;
}

QString Extension(const QString& name)
{
    // Cutting the folder part off first keeps a dot in a folder name from being taken for an
    // extension.
    const QString file = FileNamePart(name);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file.mid(dot).toLower();
}

// "#EXTM3U" with blanks or control characters around it.
bool IsHeaderLine(const QString& line)
{
    return line.contains(QLatin1String("#EXTM3U")) && TrimControls(line) == QLatin1String("#EXTM3U");
}

} // namespace

int LoadPlaylistLines(const QString& FileName, TPlaylistEncoding DefaultEncoding, QStringList& Lines)
{
    const QFileInfo info(FileName);
    if (!info.isFile())  // missing, a folder, a device or a link that leads nowhere
        return plMissing;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return plUnreadable;
    // Checked before the reserve below, so that an oversized file costs no memory.
    if (file.size() > kMaxPlaylistFileSize)
        return plTooLarge;
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    char buffer[65536];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got < 0)
            return plUnreadable;
        if (got == 0)
            break;
        if (bytes.size() + got > kMaxPlaylistFileSize)
            return plTooLarge;  // it grew while it was read
        bytes.append(buffer, got);
    }

    const TPlaylistEncoding encoding =
        Extension(FileName) == QLatin1String(".m3u8") ? TPlaylistEncoding::Utf8 : DefaultEncoding;
    QString text = DecodePlaylist(bytes, encoding);
    // Frees the raw bytes before the text is split, since text and lines together already hold the
    // content twice.
    bytes = QByteArray();
    text.replace(QChar(0), QChar(0x14));
    QStringList lines;
    if (!SplitLines(text, lines))
        return plTooLarge;
    Lines = std::move(lines);
    return 0;
}

int ReadM3U(const QString& Source, TPlaylistEntryArr& Entries, bool IsText)
{
    QStringList lines;
    if (IsText) {
        if (!SplitLines(Source, lines))
            return plTooLarge;
    } else {
        const int rc = LoadPlaylistLines(
            Source, PlaylistUTF8Default ? TPlaylistEncoding::Utf8 : TPlaylistEncoding::Legacy, lines);
        if (rc != 0)
            return rc;
    }

    // The entries the lines make: one per line, an #EXTINF line taking the
    // line after it along, "#EXTM3U" none. Counted first, so that a playlist
    // with too many is refused before its entries take any memory.
    qsizetype count = 0;
    for (qsizetype j = 0; j < lines.size(); ++j) {
        if (IsHeaderLine(lines[j]))
            continue;
        // Has to consume lines exactly as the loop below does: header, #EXTINF, a.mp3, b.mp3
        // counts 2.
        if (lines[j].contains(QLatin1String("#EXTINF:")))
            ++j;
        ++count;
    }
    if (count > kMaxPlaylistEntries)
        return plTooLarge;

    TPlaylistEntryArr entries;
    entries.reserve(std::size_t(count));
    for (qsizetype j = 0; j < lines.size();) {
        QString line = lines[j++];
        if (IsHeaderLine(line))
            continue;

        TPlaylistEntry& e = entries.emplace_back();
        int seconds = 0;
        bool unknownLength = false;
        const qsizetype extinf = line.indexOf(QLatin1String("#EXTINF:"));
        if (extinf >= 0) {
            // 8 is the length of "#EXTINF:"; text before the tag goes too. "#EXTINF:215,Song"
            // leaves Song as the title and 215 seconds; without a comma the whole rest is the
            // title and the length stays 0.
            line.remove(0, extinf + 8);
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            if (comma >= 0) {
                seconds = ExtinfSeconds(line.left(comma), unknownLength);
                line.remove(0, comma + 1);
            }
            e.Title = line;
            // An #EXTINF on the last line still makes an entry, with an empty file name.
            line = j < lines.size() ? lines[j] : QString();
            ++j;
        } else if (!IsURL(line)) {
            SplitArtistTitle(line, e.Artist, e.Title);
        }
        // Lines of a playlist given as text have no folder to be relative to.
        if (!IsText && IsRelativePlaylistPath(line) && !IsKeptPseudoEntry(line))
            ExpandPlaylistPath(line, Source);
        // 2147483 seconds is the longest length whose milliseconds fit an int; from 2147484 on the
        // value is held at INT_MAX.
        e.Duration = unknownLength ? -1 : (seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
        e.Filename = line;
        e.TrackId = -1;
    }
    Entries = std::move(entries);
    return 0;
}

int PlaylistDuration(const QString& FileName)
{
    QStringList lines;
    if (LoadPlaylistLines(FileName, TPlaylistEncoding::Legacy, lines) != 0 || lines.isEmpty())
        return 0;
    if (!IsHeaderLine(lines[0]))
        return 0;
    // Summed in 64 bits, since the lengths of many entries can pass the int range before the cap
    // at the end.
    qint64 sum = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype extinf = lines[i].indexOf(QLatin1String("#EXTINF:"));
        if (extinf < 0)
            continue;
        const QString rest = lines[i].mid(extinf + 8);
        const qsizetype comma = rest.indexOf(QLatin1Char(','));
        bool unknown = false;
        if (comma >= 0)
            sum += ExtinfSeconds(rest.left(comma), unknown);
        ++i;  // the entry the length belongs to
    }
    return sum > INT_MAX ? INT_MAX : int(sum);
}

int ReadFolderAsPlaylist(const QString& Folder, TPlaylistEntryArr& Entries)
{
    QStringList files;
    try {
        files = ListFiles(Folder, false, IsKnownFileFilter);
    } catch (const std::system_error&) {
        // A folder that cannot be listed is treated as an empty one, so Entries is replaced by an
        // empty list.
        files.clear();
    }
    TPlaylistEntryArr entries(std::size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        TPlaylistEntry& e = entries[std::size_t(i)];
        e.Filename = files[i];
        e.Artist = GetFileTitle(files[i], false);
    }
    Entries = std::move(entries);
    return int(Entries.size());
}

bool IsRelativePlaylistPath(const QString& Line)
{
    if (IsURL(Line))
        return false;
    // A line from the root such as "/a.mp3" also counts as relative; ExpandPlaylistPath then keeps
    // it at the root instead of joining it to the folder.
    return Line.size() < 2 || (Line[1] != QLatin1Char(':') && !Line.startsWith(QLatin1String("\\\\")));
}

void ExpandPlaylistPath(QString& Line, const QString& PlaylistFile)
{
    if (Line.size() < 2)
        return;
    // With the playlist /pl/x.m3u, "sub\a.mp3" becomes /pl/sub/a.mp3 and "\sub\a.mp3" becomes
    // /sub/a.mp3.
    const QString line = NormalizeSeparators(Line);
    if (line.startsWith(QLatin1Char('/')))
        Line = QLatin1Char('/') + line.mid(1);
    else
        Line = JoinPath(FolderPart(NormalizeSeparators(PlaylistFile)), line);
}

bool HasPseudoEntryPrefix(const QString& Line)
{
    static const QLatin1String prefixes[] = {
        QLatin1String("tts="),   QLatin1String("saytime="),   QLatin1String("dtmf="), QLatin1String("teaser="),
        QLatin1String("pause #"), QLatin1String("container="), QLatin1String("beep."),
    };
    // The longest prefix, "container=", has 10 characters, so the first 12 are enough to
    // lower-case.
    const QString lower = Line.left(12).toLower();
    for (const QLatin1String& p : prefixes) {
        if (lower.startsWith(p))
            return true;
    }
    return false;
}

bool IsKeptPseudoEntry(const QString& Line)
{
    const QString ext = Extension(Line);
    if (ext == QLatin1String(".command") || ext == QLatin1String(".comment") || ext == QLatin1String(".hourmarker"))
        return true;
    if (HasPseudoEntryPrefix(Line))
        return true;
    // The wildcard test alone is not enough: a wildcard without the "library:" prefix is still
    // treated as a path.
    return IsFolderWildcardEntry(Line) && Line.startsWith(QLatin1String("library:"), Qt::CaseInsensitive);
}

} // namespace kelvoro
