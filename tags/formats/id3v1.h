#pragma once
// ReadID3v1, WriteID3v1 and ID3v1Genres: the 128-byte ID3v1 trailer at the
// end of a file, handled as an opaque block (only its "TAG" mark is looked
// at; the tag manager packs and unpacks the fields), and the genre names.
// No lock: callers serialise access to a file.
#include <QString>

#include <array>
#include <string_view>

namespace kelvoro {

using TID3v1Tag = std::array<char, 128>;

// The genre names by number, 0 to 147, with their historical spellings.
extern const std::array<std::string_view, 148> ID3v1Genres;

// True when the file ends with an ID3v1 tag; Tag then holds the file's last
// 128 bytes. A missing, unreadable or short file gives false and a zeroed
// block; nothing is reported. Any thread.
bool ReadID3v1(const QString& FileName, TID3v1Tag& Tag);

// Writes, replaces or removes the trailer: a block starting with "TAG"
// replaces the file's tag or is appended; any other block removes the tag
// (or leaves a file without one unchanged). True when the file could be
// opened for writing, also when nothing changed. A missing file or one whose
// read-only state cannot be cleared shows an error box ("TagEdit") and gives
// false; a file that cannot be opened gives false silently; a failing read
// or write raises ETagFileError, with the file as it was. Any thread (the
// boxes go through the thread-aware message box).
bool WriteID3v1(const QString& FileName, const TID3v1Tag& Tag);

} // namespace kelvoro
