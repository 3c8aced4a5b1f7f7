// The reading side of the tag manager: ReadTrackInfo, the tag readers by
// extension, live-input tags, artwork and the tag log; and the manager's
// start and end.
#include "tags/manager/tag_manager.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/log/file_logger.h"
#include "platform/os/file_io.h"
#include "tags/db/dm_sqlite.h"
#include "tags/formats/ape_tag.h"
#include "tags/formats/info_container.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace kelvoro {

// Reads a track's tags and cover into a playlist entry, choosing the source by file extension.
// ReadTrackInfo answers special entries itself and hands the rest to ReadInfo, which holds
// TagEditLock while it tries the cache, then the tag library, the APE reader or a live input's
// ID3v1 block, and stores fresh results in the cache. A cover missing from the tags is looked for
// in the track's folder. InitTagManager must run before any of this, because the lock and the
// manager exist only from then until FreeTagManager.
TTagEditorParams TagEditorParams;
std::atomic<TAddInfoStorageType> AdditionalInfoStorage{aiNotSet};
bool TagLogEnabled = false;
QString TagLogFolder;
bool SkipFileCheck = false;
void (*OnAdditionalInfoSaved)(const QString& FileName) = nullptr;
TTagManagerLinks TagManagerLinks;
TTaggerClass TagManagerTaggerClass = &CreateTagger<TTagLibTagger>;
// Null outside InitTagManager and FreeTagManager. ReadInfo dereferences it unchecked, so a caller
// must first know that TagManager is set.
std::recursive_mutex* TagEditLock = nullptr;
TTagManager* TagManager = nullptr;

namespace {

// Created by the first TagLog call that finds logging enabled and dropped by FreeTagManager.
std::unique_ptr<TLog> TagLogFile;
constexpr qint64 kCopyBuffer = 1024 * 1024;

// Opens a picture file for reading: only a regular file, and never with a
// wait (a FIFO named like a cover would hold every tag read up).
bool OpenPictureFile(QFile& file, const QString& path)
{
    const int fd = os::OpenRegularFile(QFile::encodeName(path));
    if (fd < 0)
        return false;
    // From a successful open on, the QFile owns the descriptor and closes it. After a failed open
    // it is still ours, hence the close below.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// Copies the whole source, from its current position, into dest at dest's
// current position.
void CopyStream(QIODevice& source, QIODevice& dest)
{
    QByteArray buffer;
    for (;;) {
        // An empty read means the end or an error alike, so a caller that cares must ask the
        // source for its error afterwards. A 2.5 MiB picture takes three reads, and a fourth,
        // empty one ends the loop.
        buffer = source.read(kCopyBuffer);
        if (buffer.isEmpty())
            return;
        dest.write(buffer);
    }
}

// Only the first six texts are trimmed; the others go over as the tagger holds them. An empty
// picture writes nothing, so Artwork keeps size 0 and ReadInfo goes on to the folder search.
void CopyTaggerToEntry(const TTagger& tagger, TPlaylistEntry& Entry, QIODevice* Artwork)
{
    Entry.Title = TrimControls(tagger.Title());
    Entry.Artist = TrimControls(tagger.Artist());
    Entry.Album = TrimControls(tagger.Album());
    Entry.Year = TrimControls(tagger.Year());
    Entry.Genre = TrimControls(tagger.Genre());
    Entry.Comment = TrimControls(tagger.Comment());
    Entry.TrackNumber = tagger.TrackNumber();
    Entry.Publisher = tagger.Publisher();
    Entry.AlbumArtist = tagger.AlbumArtist();
    Entry.Lyrics = tagger.Lyrics();
    Entry.Composer = tagger.Composer();
    Entry.Copyright = tagger.Copyright();
    Entry.BPM_Tag = tagger.BPM();
    Entry.ReplayGain_T = tagger.ReplayGain_T();
    Entry.ReplayGain_A = tagger.ReplayGain_A();
    if (Artwork && tagger.Picture())
        Artwork->write(*tagger.Picture());
}

bool ReadTagsWithTagger(TTaggerClass TaggerClass, TPlaylistEntry& Entry, QIODevice* Artwork)
{
    std::unique_ptr<TTagger> tagger = TaggerClass();
    // Must come before the read, since the tagger fetches the picture only when this is set.
    tagger->SetNeedPicture(Artwork != nullptr);
    const bool ok = tagger->ReadFromFile(Entry.Filename);
    // Copying depends on Exists, while the result tells the caller whether the read worked;
    // ReadInfo sets trTag and fills the cache by that result alone.
    if (tagger->Exists())
        CopyTaggerToEntry(*tagger, Entry, Artwork);
    return ok;
}

// Returns true also for a file without an APE tag, leaving the entry's fields untouched. ReadInfo
// then reports trTag and caches the entry like any other.
bool ReadApeFileTags(const QString& FN, TPlaylistEntry& Entry, QIODevice* Artwork)
{
    TAPETag tag;
    tag.ReadFromFile(FN);
    if (!tag.Exists())
        return true;
    const auto text = [&tag](const char* key) { return QString::fromUtf8(tag.SeekField(QByteArray(key))); };
    Entry.Title = text("Title");
    Entry.Artist = text("Artist");
    Entry.Album = text("Album");
    Entry.Year = text("Year");
    Entry.Comment = text("Comment");
    Entry.Genre = text("Genre");
    Entry.ReplayGain_T = text("REPLAYGAIN_TRACK_GAIN");
    Entry.ReplayGain_A = text("REPLAYGAIN_ALBUM_GAIN");
    if (Artwork) {
        QByteArray cover = tag.SeekField(QByteArrayLiteral("Cover Art (Front)"));
        // The value starts with the picture's description, ended by a 0 byte.
        const qsizetype zero = cover.indexOf('\0');
        // For "front.jpg", a 0 byte and the picture, zero is 9 and ten bytes go. A value without a
        // 0 byte is taken whole as the picture.
        if (zero >= 0)
            cover.remove(0, zero + 1);
        Artwork->seek(0);
        if (!cover.isEmpty())
            Artwork->write(cover);
    }
    return true;
}

// One ID3v1 text field: the bytes up to the first 0 (at most width), in the
// single-byte code page, without blanks and control characters at the ends.
QString ID3v1FieldText(const TID3v1Tag& Record, int offset, int width)
{
    // A text that fills its field has no 0 byte after it, so width must stop the scan: a
    // 30-character title ends at n = 30 instead of running into the artist.
    int n = 0;
    while (n < width && Record[size_t(offset + n)] != '\0')
        ++n;
    return TrimControls(QString::fromLatin1(Record.data() + offset, n));
}

// Gives -1 without a database, the same value by which ReadInfo's callers say that the id is not
// known.
std::int64_t LookupTrackId(const QString& FN)
{
    return dmSQLite ? dmSQLite->GetTrackId(FN, true) : -1;
}

} // namespace

// Takes the part after the last dot: "Song.Live.MP3" gives ".mp3". A name without a suffix gives
// an empty string, which matches none of the extension tests.
QString LowerExtension(const QString& FN)
{
    const QString suffix = QFileInfo(FN).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

QString LiveInputTagFile(const QString& FN)
{
    static const char* const names[] = {"line.in", "line2.in", "line3.in"};
    const int index = GetLineInIndex(FN);
    // ReadInfo treats every non-zero index as a live input. One outside 1 to 3 gets an empty name
    // here, for which ReadID3v1 finds no tag.
    if (index < 1 || index > 3)
        return QString();
    return JoinPath(QFileInfo(FN).path(), QLatin1String(names[index - 1]));
}

// Compares exactly, so Ext must come from LowerExtension: lower case, with its dot. ReadInfo adds
// ".ogg" to this list by itself.
bool IsTagLibExtension(const QString& Ext)
{
    static const QStringList list = {QStringLiteral(".mp3"),  QStringLiteral(".tta"), QStringLiteral(".wav"),
                                     QStringLiteral(".wave"), QStringLiteral(".wma"), QStringLiteral(".flac"),
                                     QStringLiteral(".m4a"),  QStringLiteral(".m4b"), QStringLiteral(".m4p"),
                                     QStringLiteral(".mp4"),  QStringLiteral(".dff"), QStringLiteral(".dsf"),
                                     QStringLiteral(".opus")};
    return list.contains(Ext);
}

// The fields lie back to back after the 3-byte mark: 3 + 30 = 33, 33 + 30 = 63, 63 + 30 = 93, 93 +
// 4 = 97, 97 + 30 = 127, where the genre byte ends the block.
void ID3v1ToEntry(const TID3v1Tag& Record, TPlaylistEntry& Entry)
{
    Entry.Title = ID3v1FieldText(Record, 3, 30);
    Entry.Artist = ID3v1FieldText(Record, 33, 30);
    Entry.Album = ID3v1FieldText(Record, 63, 30);
    Entry.Year = ID3v1FieldText(Record, 93, 4);
    Entry.Comment = ID3v1FieldText(Record, 97, 30);
    // Where char is signed, genre 140 would become a huge number without the cast and lose its
    // name. Numbers from 148 on leave Entry.Genre as it was.
    const unsigned genre = static_cast<unsigned char>(Record[127]);
    if (genre < ID3v1Genres.size())
        Entry.Genre = QString::fromLatin1(ID3v1Genres[genre].data(), qsizetype(ID3v1Genres[genre].size()));
}

void TagLog(const QString& S)
{
    if (!TagLogEnabled)
        return;
    // The path is fixed when the log is first used; a later change of TagLogFolder has no effect
    // until FreeTagManager has dropped the log.
    if (!TagLogFile)
        TagLogFile = std::make_unique<TLog>(JoinPath(TagLogFolder, QStringLiteral("Log"), QStringLiteral("tagedit.log")),
                                            1, TLogEncoding::Utf8);
    TagLogFile->Log(S, true);
}

std::unique_ptr<QIODevice> LoadDefaultArtwork()
{
    if (TagEditorParams.NoCoverFN.isEmpty())
        return nullptr;
    QFile file;
    if (!OpenPictureFile(file, TagEditorParams.NoCoverFN))
        return nullptr;
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    CopyStream(file, *buffer);
    // CopyStream stops quietly on a read error, so this check keeps a truncated picture from being
    // returned.
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    // Copying left the position at the end; the caller, who owns the buffer, gets it ready to read
    // from the start.
    buffer->seek(0);
    return buffer;
}

// Picks one file by rank, whatever the order of the listing. With "cover.png", "folder.jpg" and
// "song.jpg" beside "song.mp3", rank 3 gives way to rank 4, and the track's own picture then ends
// the search. Among equal ranks the first by name stays. NoCoverFN is the fallback when nothing is
// found or the folder search is off.
void LoadArtworkFromFolder(const QString& FN, QIODevice* Artwork)
{
    TagLog(QStringLiteral("Loading artwork from folder"));
    if (!Artwork)
        return;
    const QFileInfo track(FN);
    const QString folder = track.path();
    // Only the last extension is replaced: "01.Song.flac" looks for "01.Song.jpg".
    const QString own = track.completeBaseName() + QStringLiteral(".jpg");
    const QString parent = QFileInfo(folder).fileName();
    QString found;
    int rank = 0;
    if (TagEditorParams.ReadCoverFromFolder && !IsURL(FN)) {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
        for (const QString& name : names) {
            if (same(name, own)) {
                found = name;
                break;
            }
            // Needs no rank test: 6 is the highest rank, and only the track's own picture goes
            // before it.
            if (same(name, QStringLiteral("albumartsmall.jpg"))) {
                found = name;
                rank = 6;
            } else if (same(name, parent) && rank < 5) {
                found = name;
                rank = 5;
            } else if (same(name, QStringLiteral("folder.jpg")) && rank < 4) {
                found = name;
                rank = 4;
            } else if ((name.contains(QLatin1String("cover")) || name.contains(QLatin1String("front"))) && rank < 3) {
                // Only pictures: the extension must be one of the three
                // exactly (a name without one is no picture).
                const QString ext = LowerExtension(name);
                if (ext == QLatin1String(".jpg") || ext == QLatin1String(".png") || ext == QLatin1String(".gif")) {
                    found = name;
                    rank = 3;
                }
            }
        }
    }
    QString path;
    if (!found.isEmpty())
        path = JoinPath(folder, found);
    else if (!TagEditorParams.NoCoverFN.isEmpty() && RegularFileExists(TagEditorParams.NoCoverFN))
        path = TagEditorParams.NoCoverFN;
    TagLog(QStringLiteral("Artwork fn: %1").arg(path));
    if (path.isEmpty())
        return;
    QFile file;
    if (!OpenPictureFile(file, path))
        return;
    Artwork->seek(0);
    CopyStream(file, *Artwork);
    TagLog(QStringLiteral("Artwork sz: %1").arg(Artwork->size()));
}

TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t Flags, QIODevice* Artwork)
{
    // Special entries other than live inputs have no tags to read: they get their name and result
    // 0, even while no manager is running.
    if (TagManagerLinks.IsSpecialEntry && TagManagerLinks.IsSpecialEntry(FN) && !IsLineIn(FN)) {
        if (!(Flags & tfKeepEntry))
            Entry.Reset();
        Entry.Filename = FN;
        return 0;
    }
    if (!TagManager)
        throw ETagManagerError("The tag manager is not running.");
    return TagManager->ReadInfo(FN, -1, Entry, Flags, Artwork);
}

// Fills Entry and returns what was achieved. With tfKeepEntry, fields that no source supplies keep
// their old values. A missing file returns 0 with only the name set.
TTagEditResult TTagManager::ReadInfo(QString FN, std::int64_t TrackId, TPlaylistEntry& Entry, std::uint8_t Flags,
                                     QIODevice* Artwork)
{
    // Throws before the lock is taken and before Entry is changed.
    CheckAdditionalInfoStorage();
    std::lock_guard lock(*TagEditLock);
    TTagEditResult result = 0;
    if (!(Flags & tfKeepEntry))
        Entry.Reset();
    // Set before any reading, because ReadTagsWithTagger takes the file to open from the entry.
    Entry.Filename = FN;
    const bool lineIn = GetLineInIndex(FN) != 0;
    if (!SkipFileCheck && !lineIn && !RegularFileExists(FN))
        return result;
    const QString ext = LowerExtension(FN);
    if (TrackId == -1)
        TrackId = LookupTrackId(FN);
    Entry.TrackId = TrackId;

    if (!(Flags & tfAddInfoOnly)) {
        bool cached = false;
        // The cache is passed over when a cover is wanted, since CacheGet is not given Artwork and
        // the picture has to come from the file.
        if (dmSQLite && !Artwork) {
            const TCacheItem c = dmSQLite->CacheGet(FN, TrackId, Entry);
            // The two flags are independent: with a length but no tags, trLength is reported and
            // the tags are still read from the file.
            cached = c.testFlag(crTag);
            if (c.testFlag(crLength))
                result |= trLength;
        }
        bool read = false;
        if (IsTagLibExtension(ext) || ext == QLatin1String(".ogg")) {
            read = cached || ReadTagsWithTagger(TagManagerTaggerClass, Entry, Artwork);
        } else if (ext == QLatin1String(".ape") || ext == QLatin1String(".mpc") || ext == QLatin1String(".mp+") ||
                   ext == QLatin1String(".mpp")) {
            read = cached || ReadApeFileTags(FN, Entry, Artwork);
        } else if (lineIn) {
            TID3v1Tag record{};
            read = ReadID3v1(LiveInputTagFile(FN), record);
            if (read)
                ID3v1ToEntry(record, Entry);
        }
        if (read)
            result |= trTag;
        // Only a fresh, successful read is stored. A read with Artwork never counts as cached, so
        // it renews the cached tags too.
        if (dmSQLite && !cached && read)
            dmSQLite->CacheSet(FN, TrackId, Entry, crTag);
    }
    if (TagLogEnabled && Artwork)
        TagLog(QStringLiteral("Artwork PS: %1 SZ: %2")
                   .arg(quintptr(Artwork), 0, 16)
                   .arg(Artwork->size()));
    // Size 0 means that the tags held no picture, or that tfAddInfoOnly skipped them. A device
    // that already has content is left alone.
    if (Artwork && Artwork->size() == 0 && !IsURL(FN))
        LoadArtworkFromFolder(FN, Artwork);
    // tfAddInfoOnly is enough by itself to ask for the additional information; tfAddInfo need not
    // be set with it.
    if (Flags & (tfAddInfo | tfAddInfoOnly)) {
        if (ReadAdditionalInfo(FN, TrackId, Entry, (Flags & tfAddInfoFromDB) != 0))
            result |= trAdd;
    }
    return result;
}

void CheckAdditionalInfoStorage()
{
    if (AdditionalInfoStorage.load() == aiNotSet)
        throw ETagManagerError("AdditionalInfoStorage is not set.");
}

void InitTagManager()
{
    InfoStreamSuffix = QStringLiteral(":pelomarinfo");
    InfoFileExtension = QStringLiteral(".pmdata");
    TagEditLock = new std::recursive_mutex;
    // Created last: ReadTrackInfo takes a set TagManager as the sign that the lock exists.
    TagManager = new TTagManager;
}

void FreeTagManager()
{
    // Both globals become null at once, but the objects live until the function returns. Locals
    // are destroyed in reverse order, so the manager goes before the lock.
    std::unique_ptr<std::recursive_mutex> lock(std::exchange(TagEditLock, nullptr));
    std::unique_ptr<TTagManager> manager(std::exchange(TagManager, nullptr));
    TagLogFile.reset();
    TagEditorParams = TTagEditorParams();
    TagLogFolder.clear();
    InfoStreamSuffix.clear();
    InfoFileExtension.clear();
}

} // namespace kelvoro
