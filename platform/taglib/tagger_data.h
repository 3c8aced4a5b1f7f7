#pragma once
// TTaggerData: the record the tag library exchanges with its callers, and the
// library's five exports. The layout is fixed (136 bytes, every pointer 8
// bytes wide) because the program, the library and the helper are built
// apart: the offsets are checked below at compile time.
//
// Strings cross as length-prefixed UTF-16 strings (platform/taglib/bstr.h).
// Ownership:
// - ReadTag: the caller points every field at a variable of its own (set to
//   nullptr beforehand). On 0 the library has stored a new string (owned and
//   freed by the caller) or nullptr in every string variable, and the year
//   and track number (0 = none). On any other result nothing was stored.
// - WriteTag: the caller owns every string and frees it after the call; the
//   library reads only artist, album, title, genre, comment, year,
//   tracknumber, publisher, albumartist, composer and copyright.
// - WriteArtwork: picture_data is a string whose bytes are the picture; the
//   caller owns and frees it.
// Several artists are joined by the character 7 in the artist field.
#include <cstddef>
#include <cstdint>

namespace kelvoro::taglib {

using BSTR = char16_t*;

struct TTaggerData {
    int32_t need_picture;  // any bit set: the front picture is wanted
    int32_t padding;
    BSTR* picture_data;    // the picture's bytes; its byte length is the picture size
    BSTR* artist;
    BSTR* album;
    BSTR* title;
    BSTR* genre;
    BSTR* comment;
    uint64_t* year;        // 0 = none
    uint64_t* tracknumber; // 0 = none
    BSTR* replaygain_t;
    BSTR* replaygain_a;
    BSTR* publisher;
    BSTR* albumartist;
    BSTR* lyrics;
    BSTR* composer;
    BSTR* copyright;
    BSTR* bpm;
};

static_assert(sizeof(void*) == 8, "the record's layout assumes 64-bit pointers");
static_assert(sizeof(TTaggerData) == 136);
static_assert(offsetof(TTaggerData, need_picture) == 0);
static_assert(offsetof(TTaggerData, picture_data) == 8);
static_assert(offsetof(TTaggerData, artist) == 16);
static_assert(offsetof(TTaggerData, album) == 24);
static_assert(offsetof(TTaggerData, title) == 32);
static_assert(offsetof(TTaggerData, genre) == 40);
static_assert(offsetof(TTaggerData, comment) == 48);
static_assert(offsetof(TTaggerData, year) == 56);
static_assert(offsetof(TTaggerData, tracknumber) == 64);
static_assert(offsetof(TTaggerData, replaygain_t) == 72);
static_assert(offsetof(TTaggerData, replaygain_a) == 80);
static_assert(offsetof(TTaggerData, publisher) == 88);
static_assert(offsetof(TTaggerData, albumartist) == 96);
static_assert(offsetof(TTaggerData, lyrics) == 104);
static_assert(offsetof(TTaggerData, composer) == 112);
static_assert(offsetof(TTaggerData, copyright) == 120);
static_assert(offsetof(TTaggerData, bpm) == 128);

// The string fields of a read, for callers that keep the returned strings in
// one array: PointAtStrings points the record's fields at such an array.
enum TTaggerString {
    tsPicture, tsArtist, tsAlbum, tsTitle, tsGenre, tsComment, tsReplayGainT, tsReplayGainA, tsPublisher,
    tsAlbumArtist, tsLyrics, tsComposer, tsCopyright, tsBpm, tsStringCount
};

inline void PointAtStrings(TTaggerData& data, BSTR (&strings)[tsStringCount], uint64_t* year, uint64_t* track)
{
    BSTR** const fields[tsStringCount] = {
        &data.picture_data, &data.artist, &data.album, &data.title, &data.genre, &data.comment,
        &data.replaygain_t, &data.replaygain_a, &data.publisher, &data.albumartist, &data.lyrics,
        &data.composer, &data.copyright, &data.bpm};
    for (int i = 0; i < tsStringCount; ++i)
        *fields[i] = &strings[i];
    data.year = year;
    data.tracknumber = track;
}

// The artist separator inside the record.
inline constexpr char16_t kArtistSeparator = 7;

// The exports' types (plain C functions; 0 = success).
using TReadTag = int32_t (*)(const char16_t* fn, TTaggerData* data);
using TWriteTag = int32_t (*)(const char16_t* fn, TTaggerData* data);
using TWriteArtwork = int32_t (*)(const char16_t* fn, const char16_t* picture_data);
using TReadProperties = int32_t (*)(const char16_t* fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                    int32_t* channels);
using TTagLibSetCodePage = void (*)(uint32_t new_cp);

// The exports' names, in the order the loader binds them.
inline constexpr const char* kExportReadTag = "ReadTag";
inline constexpr const char* kExportWriteTag = "WriteTag";
inline constexpr const char* kExportWriteArtwork = "WriteArtwork";
inline constexpr const char* kExportReadAudioProperties = "ReadAudioProperties";
inline constexpr const char* kExportSetCodePage = "TagLib_SetTagCodePage";

// The file names in the program folder.
inline constexpr const char* kTagLibFileName = "libpelomar_taglib.so";
inline constexpr const char* kHelperFileName = "pelomar_helper";

} // namespace kelvoro::taglib
