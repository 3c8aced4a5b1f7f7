#pragma once
// What a playlist line is: a playout command, a command file, a pseudo entry
// (stream, pause, TTS, container, …) or a plain file, the list of file
// extensions the playout plays, and the profile file type an entry belongs to.
//
// Playlist lines double as commands. This code only classifies them: nothing
// here (or anywhere in this program) runs a command because a playlist says so.
#include "core/settings/shared/settings_types.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace kelvoro {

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
int GetCommandType(const QString& Text);
bool IsCommandText(const QString& Text);
// The extension is ".command" (any case) and the name is not a container entry.
bool IsCommandFile(const QString& FN);

// A URL, a command text or file, a folder wildcard, a say-time, line-input,
// pause, TTS, DTMF, teaser, comment, hour-marker, container or beep entry:
// anything that is not simply an audio file.
bool IsSpecialEntry(const QString& FN);

// ---- Known extensions ------------------------------------------------------

// The extensions the playout plays, without the dot: the audio list, the
// video list when withVideo, then "cmd". Built by the unit's start-up
// (InitPlayoutUtils) and only read afterwards.
void BuildKnownExtensions(bool WithVideo);
void FreeKnownExtensions();
const QStringList& KnownExtensions();
// Ext with its dot; letter case ignored.
bool ExtensionInList(const QString& Ext, const QStringList& List);
bool IsKnownExtension(const QString& Ext);
// A folder-listing filter (ListFiles) that keeps files with a known extension.
bool IsKnownFileFilter(const QString& folder, const QFileInfo& entry);

// ---- File types ------------------------------------------------------------

// A folder a file type may name: an absolute path ("/…"; stored Windows forms
// "X:…" and "\\…" are recognised too) of more than one character.
bool IsAbsoluteFolderPath(const QString& S);

// The index of the file type (2 .. Count - 1) an entry belongs to, else
// Default. A type whose folder holds the file wins at once; otherwise the
// type with the longest identifier found in the entry's identifier (or, when
// that is empty, its title) wins, the earlier type on a tie. For streams and
// pseudo entries the identifier is searched in the name instead. Types that
// search identifiers only skip the title. Without types: Default.
int DetectFileType(const TFileTypesArray* Types, const QString& FileName, const QString& Title,
                   const QString& Identifier, int Default);
// The same with the current profile's file types.
int DetectFileType(const QString& FileName, const QString& Title, const QString& Identifier, int Default);

// Index is a user type (2 .. Count - 1) of the current profile that is not music.
bool IsNonMusicFileType(int Index);

} // namespace kelvoro
