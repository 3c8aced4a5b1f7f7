/*
 * Reads and writes a file's last 128 bytes as one block, reached through the store that
 * OpenTagStore gives for the file itself. Both directions find the block by counting back from the
 * store's size and accept it only when it starts with "TAG". Writing checks that the file exists,
 * then that it is writable, and only then opens it, so the first two failures can show a message
 * box. No Commit follows a write, because a file store changes the file at once.
 */
#include "tags/formats/id3v1.h"

#include "core/base/message_box.h"
#include "tags/formats/info_container.h"

#include <cstring>

namespace kelvoro {

// The position in the list is the genre number, so the order must stay: "Blues" is 0, "Rock" is 17
// and "Synthpop" is 147.
const std::array<std::string_view, 148> ID3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal",
    "Anime", "JPop", "Synthpop",
};

namespace {

const char kCaption[] = "TagEdit";

// Compares exactly three bytes and needs no terminator, so callers must supply at least three.
bool IsTag(const char* bytes) { return std::memcmp(bytes, "TAG", 3) == 0; }

} // namespace

bool ReadID3v1(const QString& FileName, TID3v1Tag& Tag)
{
    Tag.fill(0);
    try {
        const std::unique_ptr<TTagStore> store = OpenTagStore(TInfoContainer::InFile(FileName), TStoreMode::Read);
        const int64_t size = store->Size();
        // A shorter file cannot hold the block, and the offset below would be negative. A
        // 1000-byte file is read from offset 872.
        if (size < static_cast<int64_t>(Tag.size()))
            return false;
        store->ReadAt(size - static_cast<int64_t>(Tag.size()), Tag.data(), static_cast<int64_t>(Tag.size()));
    } catch (const ETagFileError&) {
        // A read can fail after filling part of the block, so it is zeroed again.
        Tag.fill(0);
        return false;
    }
    // Without the mark the result is false, but Tag still holds the bytes that were read.
    return IsTag(Tag.data());
}

bool WriteID3v1(const QString& FileName, const TID3v1Tag& Tag)
{
    if (!RegularFileExists(FileName)) {
        MyMessageBox(QStringLiteral("Error: file %1 not found!").arg(FileName), QString::fromLatin1(kCaption),
                     MB_ICONERROR);
        return false;
    }
    // The permission change is not undone if a later step fails.
    if (!MakeWritable(FileName)) {
        MyMessageBox(QStringLiteral("Access denied: %1").arg(FileName), QString::fromLatin1(kCaption), MB_ICONERROR);
        return false;
    }
    // Declared outside the try block so that only a failed open turns into false; exceptions from
    // the reads and writes below reach the caller.
    std::unique_ptr<TTagStore> store;
    try {
        store = OpenTagStore(TInfoContainer::InFile(FileName), TStoreMode::Write);
    } catch (const ETagFileError&) {
        return false;
    }
    const int64_t size = store->Size();
    const int64_t tagSize = static_cast<int64_t>(Tag.size());
    bool oldTag = false;
    // A file under 128 bytes has no old tag, so a new one is appended.
    if (size >= tagSize) {
        char header[3];
        store->ReadAt(size - tagSize, header, 3);
        oldTag = IsTag(header);
    }
    const bool newTag = IsTag(Tag.data());
    const QByteArray block(Tag.data(), static_cast<qsizetype>(Tag.size()));
    // With a 1128-byte file that ends in a tag, a new tag overwrites from offset 1000, while a
    // block without the mark cuts the file to 1000 bytes. Without an old tag, a new one starts at
    // the file's end.
    if (newTag && oldTag)
        store->ReplaceTail(size - tagSize, block);
    else if (newTag)
        store->ReplaceTail(size, block);
    else if (oldTag)
        store->ReplaceTail(size - tagSize, QByteArray());
    return true;
}

} // namespace kelvoro
