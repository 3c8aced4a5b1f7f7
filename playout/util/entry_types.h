#pragma once
// The list of file extensions the playout plays, and the profile file type
// an entry belongs to. What a playlist line is (a command, a command file, a
// pseudo entry, a plain file) is told by the entry tests
// (core/base/entry_tests.h).
#include "core/settings/shared/settings_types.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace kelvoro {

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
