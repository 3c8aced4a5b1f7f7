#pragma once
// Playlist-entry tests and title routines.
//
// A playlist entry is one line of text: a file path, a URL, a special
// command written as a prefix or suffix (pause, beep, line input, DTMF, text
// to speech, teaser, container, comment, hour marker, podcast, folder
// wildcard) or a playout command ("stop", "next", a ".command" file). These
// routines recognise the forms and derive the artist and title shown for an
// entry. They only classify: nothing in this program runs a command because
// a playlist line says so.
//
// The file-name part of an entry is the text after its last "/" or "\"
// (playlists written on Windows carry "\"); its extension runs from the last
// dot of the file-name part. Case rules are part of each routine: "ASCII
// lower case" changes only A–Z, the others use Unicode lower case.
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace kelvoro {

// ---- Entry tests -----------------------------------------------------------

bool IsURL(const QString& entry);
// 1 for "line.in…", 2 for "line2.in…", 3 for "line3.in…" (file-name part,
// ASCII lower case), 0 otherwise.
int GetLineInIndex(const QString& entry);
bool IsLineIn(const QString& entry);
bool IsM3UFile(const QString& entry);
bool IsCDTrack(const QString& entry);
bool IsVideoFile(const QString& entry);
bool IsBeepEntry(const QString& entry);
bool IsPauseEntry(const QString& entry);
bool IsTeaserEntry(const QString& entry);
bool IsContainerEntry(const QString& entry);
bool IsDtmfEntry(const QString& entry);
bool IsTTSEntry(const QString& entry);
bool IsSayTimeEntry(const QString& entry);
bool IsCommentEntry(const QString& entry);
bool IsHourMarkerEntry(const QString& entry);
// "<something> podcast <more>": the text up to its last blank ends in the
// word "podcast" with more text before it.
bool IsPodcastEntry(const QString& entry);
// The text from its last "*" (cut at a later "|") is "*" and one or two of
// 0–9, A–F.
bool IsFolderWildcardEntry(const QString& entry);
// A URL, a command text or file, a folder wildcard, a say-time, line-input,
// pause, TTS, DTMF, teaser, comment, hour-marker, container or beep entry:
// anything that is not simply an audio file.
bool IsSpecialEntry(const QString& entry);

// ---- Commands --------------------------------------------------------------

// The playout command codes (0 = not a command; 3, 11 and 15 are unused).
enum TPlayoutCommand : int {
    pcNone = 0, pcStop = 1, pcNext = 2, pcProfile = 4, pcSetVol = 5, pcPlay = 6, pcSetClr = 7, pcLoad = 8,
    pcPowerOff = 9, pcReboot = 10, pcClearPlaylist = 12, pcGetRandomPlaylist = 13, pcFadeOut = 14,
    pcGenerate = 16, pcPause = 17, pcConnect = 18, pcDisconnect = 19, pcScheduler = 20, pcRun = 21,
    pcStreamArchive = 22, pcMakeLibrary = 23, pcAdsUpdate = 24, pcCreateBackup = 25, pcDownload = 26,
    pcSetEncoderSource = 27, pcSilenceDetector = 28, pcPlayRequestedSong = 29, pcGetFile = 30, pcWeather = 31,
    pcSeries = 32, pcSend = 33, pcSetDtmfSource = 34, pcStopOverlays = 35, pcEnableGroup = 36,
    pcDisableGroup = 37, pcEnableVO = 38, pcDisableVO = 39, pcAutoIntro = 40, pcRelayStart = 41,
    pcRelayStop = 42, pcEqPreset = 43, pcPlaylist = 44, pcResetPlayedState = 45, pcAdsRemote = 46,
    pcEnableEvent = 47, pcDisableEvent = 48, pcPrev = 49, pcRunEvent = 50, pcSetCastTitle = 51, pcDsp = 52,
    pcSongRequestClear = 53, pcRenderPlaylist = 54,
};

// The command code of a text: one pair of matching single or double quotes
// is removed, the text lower-cased, then the forms are tried in a fixed
// order (longer forms before the shorter ones they start with) and the first
// hit wins. "stop", "resetplayedstate" and "adsremote" must match the whole
// text; every other form is a prefix (its trailing blank included). "pause"
// is a command only when the text is not a pause entry ("pause 5").
int GetCommandType(const QString& entry);
bool IsCommandText(const QString& entry);
// The extension is ".command" (any case) and the name is not a container entry.
bool IsCommandFile(const QString& entry);

// ---- Values of entries -----------------------------------------------------

// The last blank-separated word: "#n" gives n seconds, "n" gives n minutes;
// no blank or no number gives 0. Negative numbers give 0 and values beyond
// the integer range are capped.
int GetPauseDurationMs(const QString& entry);
// The text after "dtmf=", upper case.
QString GetDtmfDigits(const QString& entry);
// The text up to and including the first ";", else the first 4 characters.
QString GetTTSPrefix(const QString& entry);
// The entry without its prefix; with expand, date-time placeholders replaced.
QString GetTTSText(const QString& entry, bool expand, const QDateTime& dateTime);
// Replaces, in this order and case-sensitively, "%M" (month name), "%D"
// (day), "%dw" (weekday name), "%hp" (12-hour hour), "%h", "%m", "%s" by the
// parts of dateTime (numbers without leading zeros; names from the locale).
void ExpandDateTimeVars(QString& text, const QDateTime& dateTime);
// 1-based position of the last occurrence of sub in s; 0 when none or sub is empty.
int LastPos(const QString& sub, const QString& s);
// The URL of a stream entry (the text before its last blank, trimmed); with
// stripCredentials, without user name and password.
QString CleanStreamURL(const QString& entry, bool stripCredentials);
// s without " * < > ? |.
QString RemoveInvalidFileNameChars(const QString& s);
// Writes s in Latin-1 ('?' for characters it cannot hold) into a field of
// maxLen + 1 bytes: n = min(bytes, maxLen + 1) bytes, then a 0 byte when
// n <= maxLen (a full field is not terminated).
void StrToAnsiBuffer(const QString& s, char* buffer, int64_t maxLen);

// ---- Artist and title ------------------------------------------------------

void SplitArtistTitle(const QString& name, QString& artist, QString& title);
void GetEntryArtistTitle(QString& entry, QString& artist, QString& title, const QString& streamTitle,
                         bool hideURL, const QString& streamName);
// A URL unchanged; otherwise the name (whole path with withPath, else the
// file-name part) without its extension.
QString GetFileTitle(const QString& name, bool withPath);

} // namespace kelvoro
