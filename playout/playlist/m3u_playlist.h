#pragma once
// Reading M3U and M3U8 playlists (also given as text) and plain folders into
// track entries for the playlists; summing the lengths an extended M3U file
// announces. Read only: nothing writes M3U files.
//
// Lines: "#EXTM3U" (trimmed, exact case) is skipped wherever it stands; a line
// holding "#EXTINF:" is "<seconds>,<title>" and describes the next line,
// which it takes with it; every other line (blank lines and other "#" lines
// included) is an entry as written: a file, a URL or a pseudo entry. Relative
// file lines are made absolute against the playlist's folder; a line starting
// with "/" or "\" is taken from the root. Pseudo entries (TTS, DTMF, pause,
// teaser, container, beep, comments, commands, hour markers, library
// wildcards) and URLs are never made into paths.
//
// Encoding: a byte-order mark (UTF-8, UTF-16 LE or BE) decides; without one
// ".m3u8" files are UTF-8 and other files the legacy 8-bit form: UTF-8 when
// the bytes are valid UTF-8, else Windows-1252 (PlaylistUTF8Default makes
// them strict UTF-8 too). Bytes that are not valid in a strict encoding give
// an empty playlist. NUL characters become U+0014.
//
// Any thread (no shared state besides PlaylistUTF8Default, set at start-up).
#include "core/settings/shared/playlist_entry.h"

#include <QString>
#include <QStringList>

namespace kelvoro {

// Off in this program.
extern bool PlaylistUTF8Default;

// The largest playlist file read (20 MiB), and the most lines and entries
// one playlist may hold: a bigger one is refused as too large, so that a
// hostile file (20 MiB of line breaks) cannot take gigabytes of entries
// (an entry takes close to 1 KiB). The line cap lets the largest extended
// playlist through: its header and two lines (#EXTINF and the entry) per
// entry.
inline constexpr qint64 kMaxPlaylistFileSize = 20971520;
inline constexpr qsizetype kMaxPlaylistEntries = 100000;
inline constexpr qsizetype kMaxPlaylistLines = 2 * kMaxPlaylistEntries + 1;

// Error codes of the readers.
enum : int { plTooLarge = -1, plMissing = -2, plUnreadable = -3 };

// The default encoding of a file without a byte-order mark.
enum class TPlaylistEncoding { Legacy, Utf8 };

// 0, or plTooLarge (more than kMaxPlaylistFileSize bytes or kMaxPlaylistLines
// lines), plMissing (no such file), plUnreadable (it cannot be read).
// ".m3u8" files default to UTF-8 whatever DefaultEncoding says.
int LoadPlaylistLines(const QString& FileName, TPlaylistEncoding DefaultEncoding, QStringList& Lines);

// Entries of the playlist file Source, or with IsText of the playlist text
// Source itself (relative lines are then left as they are). 0, or the error
// of LoadPlaylistLines (plTooLarge also for more than kMaxPlaylistEntries
// entries); Entries is then unchanged. An entry takes Duration (ms; -1 for
// a live stream's "#EXTINF:-1"), Title, Artist (from the file name when
// there is no #EXTINF) and Filename; its other fields are those of the
// empty entry.
int ReadM3U(const QString& Source, TPlaylistEntryArr& Entries, bool IsText);

// The sum of the "#EXTINF:" seconds of an extended M3U file (its first line
// "#EXTM3U"), in seconds; 0 on every failure. Negative lengths count 0.
int PlaylistDuration(const QString& FileName);

// The files of a folder with a known extension (IsKnownExtension), in name
// order, folders skipped: Filename the path, Artist the name without
// extension. Returns the count; an unreadable or missing folder gives 0.
int ReadFolderAsPlaylist(const QString& Folder, TPlaylistEntryArr& Entries);

// Not a URL, and not a Windows drive ("X:…") or network ("\\…") path.
bool IsRelativePlaylistPath(const QString& Line);
// For lines of two characters or more: "/x" and "\x" from the root, any
// other line from the playlist file's folder; "\" becomes "/".
void ExpandPlaylistPath(QString& Line, const QString& PlaylistFile);
// "tts=", "saytime=", "dtmf=", "teaser=", "pause #", "container=", "beep."
// (letter case ignored).
bool HasPseudoEntryPrefix(const QString& Line);
// A line never made into a path: a ".command", ".comment" or ".hourmarker"
// line, a pseudo-entry prefix, or a "library:" folder wildcard.
bool IsKeptPseudoEntry(const QString& Line);

} // namespace kelvoro
