// The saving side of the tag manager and the store of the additional track
// information: its APEv2 record, where it lives for each selector, and the
// copy kept in the track database.
#include "core/base/entry_tests.h"
#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "tags/db/dm_sqlite.h"
#include "tags/formats/ape_tag.h"
#include "tags/formats/info_container.h"
#include "tags/manager/tag_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>

namespace kelvoro {

namespace {

Q_LOGGING_CATEGORY(lcTagManager, "kelvoro.tags")

// Every item of the record in write order; TrackLen (which nothing writes)
// is only ever removed.
enum class TItemKind { Text, Int, Level, Disable, Field };
// One row of the record. kind decides which of the other members counts: text for Text, number and
// missing for Int, fieldIndex for Field. Level and Disable rows use none of them, because their
// entry members are named directly in the read and write switches.
struct TItem {
    const char* key;
    TItemKind kind;
    QString TPlaylistEntry::*text = nullptr;
    int TPlaylistEntry::*number = nullptr;
    // Given to the entry when the stored value is empty or not a number.
    int missing = 0;
    int fieldIndex = 0;
};

// Reading, writing and removing all walk this table, so a new row takes effect in all three at
// once. The keys are the names stored in existing records: after renaming one, values saved under
// the old name are no longer found. Positions such as CueIn use -1 for a missing value, which
// keeps 0 usable as a real position. The PMField keys count from 1 but their indexes from 0, so
// PMField1 is PMField[0].
const TItem kItems[] = {
    {"BPM", TItemKind::Text, &TPlaylistEntry::BPM},
    {"Rating", TItemKind::Int, nullptr, &TPlaylistEntry::Rating, 0},
    {"Gender", TItemKind::Int, nullptr, &TPlaylistEntry::Gender, 0},
    {"Language", TItemKind::Text, &TPlaylistEntry::Language},
    {"PMLastPlayed", TItemKind::Text, &TPlaylistEntry::DateLastPlayed},
    {"PMLastPlayedHistory", TItemKind::Text, &TPlaylistEntry::LastPlayedHistory},
    {"PMDateAdded", TItemKind::Text, &TPlaylistEntry::DateAdded},
    {"PlayCount", TItemKind::Int, nullptr, &TPlaylistEntry::PlayCount, 0},
    {"Intro", TItemKind::Int, nullptr, &TPlaylistEntry::Intro, -1},
    {"Outro", TItemKind::Int, nullptr, &TPlaylistEntry::Outro, -1},
    {"CueIn", TItemKind::Int, nullptr, &TPlaylistEntry::CueIn, -1},
    {"CueOut", TItemKind::Int, nullptr, &TPlaylistEntry::CueOut, -1},
    {"FadeIn", TItemKind::Int, nullptr, &TPlaylistEntry::FadeIn, -1},
    {"FadeOut", TItemKind::Int, nullptr, &TPlaylistEntry::FadeOut, -1},
    {"MixPoint", TItemKind::Int, nullptr, &TPlaylistEntry::MixPoint, -1},
    {"HookIn", TItemKind::Int, nullptr, &TPlaylistEntry::HookIn, -1},
    {"HookOut", TItemKind::Int, nullptr, &TPlaylistEntry::HookOut, -1},
    {"VoiceIns", TItemKind::Int, nullptr, &TPlaylistEntry::VoiceIns, -1},
    {"VoiceInsParams", TItemKind::Text, &TPlaylistEntry::VoiceInsParams},
    {"MixStart", TItemKind::Int, nullptr, &TPlaylistEntry::MixStart, -1},
    {"PlaybackLevel", TItemKind::Level},
    {"PMIdentifier", TItemKind::Text, &TPlaylistEntry::Identifier},
    {"DisableSong", TItemKind::Disable},
    {"StartDate", TItemKind::Text, &TPlaylistEntry::StartDate},
    {"EndDate", TItemKind::Text, &TPlaylistEntry::EndDate},
    {"TagsList", TItemKind::Text, &TPlaylistEntry::TagsList},
    {"PMField1", TItemKind::Field, nullptr, nullptr, 0, 0},
    {"PMField2", TItemKind::Field, nullptr, nullptr, 0, 1},
    {"PMField3", TItemKind::Field, nullptr, nullptr, 0, 2},
    {"PMField4", TItemKind::Field, nullptr, nullptr, 0, 3},
    {"PMField5", TItemKind::Field, nullptr, nullptr, 0, 4},
};

// Surrounding blanks are dropped; empty text, other characters or a number outside the int range
// give def. With def -1, " 250 " gives 250 and "250ms" gives -1.
int IntDef(const QByteArray& text, int def)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : def;
}

// Overwrites the entry's member for each row of kItems, also when the value is empty: text becomes
// empty and a number takes its missing value. Whatever the entry held there before is lost, unlike
// the two ReplayGain values at the end.
void ReadAdditionalInfoFields(const TAPETag& tag, TPlaylistEntry& Entry)
{
    for (const TItem& item : kItems) {
        const QByteArray value = tag.SeekField(QByteArray(item.key));
        switch (item.kind) {
        case TItemKind::Text:
            Entry.*item.text = QString::fromUtf8(value);
            break;
        case TItemKind::Int:
            Entry.*item.number = IntDef(value, item.missing);
            break;
        case TItemKind::Level:
            Entry.Level = tag.SeekFieldD(QByteArray(item.key));
            break;
        case TItemKind::Disable:
            // Only the exact text "1" disables the song; any other value, an empty one included,
            // leaves it enabled.
            Entry.DisableSong = value == "1";
            break;
        case TItemKind::Field:
            Entry.PMField[size_t(item.fieldIndex)] = QString::fromUtf8(value);
            break;
        }
    }
    // ReplayGain values already in the entry win, and the record only fills the gaps. These two
    // keys have no row in kItems, so writing or removing the additional information leaves them as
    // they are.
    if (Entry.ReplayGain_T.isEmpty())
        Entry.ReplayGain_T = QString::fromUtf8(tag.SeekField(QByteArrayLiteral("REPLAYGAIN_TRACK_GAIN")));
    if (Entry.ReplayGain_A.isEmpty())
        Entry.ReplayGain_A = QString::fromUtf8(tag.SeekField(QByteArrayLiteral("REPLAYGAIN_ALBUM_GAIN")));
}

// Changes only the tag object; nothing is stored until the caller runs WriteToFile. Items whose
// keys are not in kItems are not touched, which is why callers read the existing record into the
// tag first.
void WriteAdditionalInfoFields(TAPETag& tag, const TPlaylistEntry& Entry)
{
    for (const TItem& item : kItems) {
        const QString key = QLatin1String(item.key);
        switch (item.kind) {
        case TItemKind::Text:
            tag.EditField(key, Entry.*item.text);
            break;
        case TItemKind::Int:
            tag.EditField(key, Entry.*item.number);
            break;
        case TItemKind::Level:
            tag.EditField(key, Entry.Level);
            break;
        case TItemKind::Disable:
            tag.EditField(key, Entry.DisableSong ? QStringLiteral("1") : QStringLiteral("0"));
            break;
        case TItemKind::Field:
            tag.EditField(key, Entry.PMField[size_t(item.fieldIndex)]);
            break;
        }
    }
}

void RemoveAdditionalInfoFields(TAPETag& tag)
{
    for (const TItem& item : kItems) {
        // TrackLen has no row of its own, so its removal hangs on the PlaybackLevel row and runs
        // once per call. Renaming that key in kItems without changing it here would leave TrackLen
        // in the record.
        if (qstrcmp(item.key, "PlaybackLevel") == 0)
            tag.DeleteField(QByteArrayLiteral("TrackLen"));
        tag.DeleteField(QByteArray(item.key));
    }
}

// The formats whose record lives in the file's attribute. FLAC and the Ogg
// formats are among them whatever ApeForFlac says: their decoders and
// checkers reject a file that ends with an APEv2 tag, and their own metadata
// blocks are no place for the record either, since it is written on every
// play and would often make the whole file be rewritten. A record an earlier
// version kept in such a file itself moves into the attribute on its first
// read.
bool IsNoTrailingTagExtension(const QString& ext)
{
    return ext == QLatin1String(".flac") || ext == QLatin1String(".ogg") || ext == QLatin1String(".oga") ||
           ext == QLatin1String(".opus") || ext == QLatin1String(".spx");
}

// Formats whose record is kept under a separate name beside the file's content instead of in the
// file's own tag. The comparison is exact, so ext must be in lower case with its dot, as
// LowerExtension is used for here.
bool IsStreamExtension(const QString& ext)
{
    return ext == QLatin1String(".wav") || ext == QLatin1String(".wave") || ext == QLatin1String(".dff") ||
           ext == QLatin1String(".dsf") || IsNoTrailingTagExtension(ext);
}

// True when the container holds anything (a missing attribute reads as
// empty).
bool ContainerExists(const QString& name)
{
    // An ETagFileError while opening counts as "holds nothing", the same answer as for an empty
    // store, so callers get no exception of that type from here.
    try {
        const std::unique_ptr<TTagStore> store = OpenTagStore(TInfoContainer::FromName(name), TStoreMode::Read);
        return store && store->Size() > 0;
    } catch (const ETagFileError&) {
        return false;
    }
}

// The record an earlier version kept in a FLAC or Ogg file itself, read into
// tag: true when the file has one and its attribute holds none yet.
bool ReadInFileRecordToMove(const QString& track, TAPETag& tag)
{
    // The order of the tests matters. The extension test spares other formats any file access, and
    // a record already in the attribute wins over the one in the file, so the older copy cannot
    // replace it. tag is read into only after both tests pass.
    return IsNoTrailingTagExtension(LowerExtension(track)) && !ContainerExists(AdditionalInfoStreamName(track)) &&
           tag.ReadFromFile(TInfoContainer::InFile(track)) && tag.Exists();
}

// The track file's write time (links followed); tv_sec -1 when unknown.
timespec FileModifiedTime(const QString& FN)
{
    struct stat st {};
    if (::stat(QFile::encodeName(FN).constData(), &st) != 0)
        return {-1, 0};
    return st.st_mtim;
}

void RestoreModifiedTime(const QString& FN, const timespec& time)
{
    // UTIME_OMIT leaves the access time alone. Flags 0 makes the call follow links, so it reaches
    // the same file whose time stat read. A failure is only logged, because the tags are already
    // saved by then.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    if (::utimensat(AT_FDCWD, QFile::encodeName(FN).constData(), times, 0) != 0)
        qCWarning(lcTagManager) << "cannot keep the write time of" << FN;
}

} // namespace

QString AdditionalInfoStreamName(const QString& F)
{
    // "a.flac" becomes "a.flac" plus InfoStreamSuffix, while "a.mp3" comes back unchanged, which
    // means the APEv2 tag of the file itself.
    return IsStreamExtension(LowerExtension(F)) ? F + InfoStreamSuffix : F;
}

// With aiFile the side file sits next to the track; in any other mode it goes into a subfolder
// that is itself named InfoFileExtension. The track's full name is kept in both, so "a.mp3" and
// "a.flac" in one folder get separate side files.
QString AdditionalInfoFileName(const QString& F)
{
    if (AdditionalInfoStorage.load() == aiFile)
        return F + InfoFileExtension;
    const QFileInfo track(F);
    return JoinPath(track.path(), InfoFileExtension, track.fileName() + InfoFileExtension);
}

void EntryToID3v1(const TPlaylistEntry& Entry, TID3v1Tag& Record)
{
    // Clearing the record first makes the bytes that a short text leaves over zero, so nothing
    // from the record's earlier use remains.
    Record.fill('\0');
    Record[0] = 'T';
    Record[1] = 'A';
    Record[2] = 'G';
    StrToAnsiBuffer(Entry.Title, Record.data() + 3, 29);
    StrToAnsiBuffer(Entry.Artist, Record.data() + 33, 29);
    StrToAnsiBuffer(Entry.Album, Record.data() + 63, 29);
    StrToAnsiBuffer(Entry.Year, Record.data() + 93, 3);
    StrToAnsiBuffer(Entry.Comment, Record.data() + 97, 29);
    // 255 means no genre and stays when no name matches. Otherwise the byte is the position of the
    // first match, compared without blanks around the entry's genre and without regard to letter
    // case.
    unsigned char genre = 255;
    const QString name = Entry.Genre.trimmed();
    for (size_t i = 0; i < ID3v1Genres.size(); ++i) {
        if (name.compare(QLatin1String(ID3v1Genres[i].data(), qsizetype(ID3v1Genres[i].size())), Qt::CaseInsensitive) ==
            0) {
            genre = static_cast<unsigned char>(i);
            break;
        }
    }
    Record[127] = char(genre);
}

// Fills Entry from the record that belongs to C. The tag comes either from the in-file record that
// is to be moved or, for everything else, from the name AdditionalInfoStreamName gives. After a
// move the result is that of the attribute write, though Entry is already filled at that point.
bool TTagManager::ReadApeAdditionalInfo(const QString& C, TPlaylistEntry& Entry)
{
    TAPETag tag;
    const QString stream = AdditionalInfoStreamName(C);
    const bool moved = ReadInFileRecordToMove(C, tag);
    bool result = true;
    if (!moved)
        result = tag.ReadFromFile(stream);
    if (!result)
        return false;
    ReadAdditionalInfoFields(tag, Entry);
    if (moved) {
        // A FLAC or Ogg file's own record moves into its attribute on the first
        // read;
        // the file's tag goes only once the attribute holds the record.
        WriteAdditionalInfoFields(tag, Entry);
        result = tag.WriteToFile(stream);
        if (result) {
            TAPETag file;
            file.RemoveTagFromFile(TInfoContainer::InFile(C));
        }
    }
    return result;
}

// C names the container itself, not the track, so callers pass it through AdditionalInfoStreamName
// or AdditionalInfoFileName first. The existing tag is read before it is edited so that its other
// items survive the write. If that read fails, nothing is written and no error is reported; only a
// failed write reaches ReportAdditionalInfoError.
bool TTagManager::WriteApeAdditionalInfo(const QString& C, const TPlaylistEntry& Entry, bool WithBaseName)
{
    TAPETag tag;
    if (!tag.ReadFromFile(C))
        return false;
    WriteAdditionalInfoFields(tag, Entry);
    // Side files also record which track they belong to: the file name without InfoFileExtension,
    // in lower case. The side file of "Song.MP3" gets BASEFN "song.mp3".
    if (WithBaseName) {
        QString track = QFileInfo(C).fileName();
        if (track.endsWith(InfoFileExtension, Qt::CaseInsensitive))
            track.chop(InfoFileExtension.size());
        tag.EditField(QStringLiteral("BASEFN"), track.toLower());
    }
    if (tag.WriteToFile(C))
        return true;
    ReportAdditionalInfoError(TInfoContainer::FromName(C).DisplayName(), tag.LastError());
    return false;
}

// Reports one failure and then stays silent while FAddInfoErrorFlag is set, so that saving many
// tracks to a place that cannot be written does not repeat the message for each.
void TTagManager::ReportAdditionalInfoError(const QString& C, const QString& E)
{
    if (FAddInfoErrorFlag)
        return;
    // Both values go into a single arg call on purpose: it replaces the markers in one pass, so a
    // "%2" inside the error text or a file name is not taken for a marker.
    const QString message =
        QStringLiteral("Unable to store additional track information. Error: %1 File name: %2").arg(E, C);
    if (TagManagerLinks.ReportPlaybackError)
        TagManagerLinks.ReportPlaybackError(message);
    else
        qCWarning(lcTagManager).noquote() << message;
    FAddInfoErrorFlag = true;
}

// Reads the record from the place the storage mode selects; ForceDB goes to the database whatever
// the mode. Live inputs have no record, and neither do video files in aiAPE mode. False also
// covers a database that is not there.
bool TTagManager::ReadAdditionalInfo(const QString& FN, std::int64_t TrackId, TPlaylistEntry& Entry, bool ForceDB)
{
    if (IsLineIn(FN))
        return false;
    const TAddInfoStorageType storage = AdditionalInfoStorage.load();
    if (ForceDB || storage == aiSQLite || storage == aiMySQL) {
        bool valid = false;
        return dmSQLite && dmSQLite->GetTrackParams(TrackId, Entry, valid);
    }
    bool result = false;
    if (storage == aiAPE) {
        if (IsVideoFile(FN))
            return false;
        result = ReadApeAdditionalInfo(FN, Entry);
    } else {
        result = ReadApeAdditionalInfo(AdditionalInfoFileName(FN), Entry);
    }
    // A record read from a tag or side file is copied to the database, which keeps that copy in
    // step with changes made to the file elsewhere. The copy's own success does not affect the
    // result.
    if (result && dmSQLite)
        dmSQLite->SetTrackParams(TrackId, Entry);
    return result;
}

void TTagManager::SaveAdditionalInfo(const QString& FN, std::int64_t TrackId, const TPlaylistEntry& Entry, bool& Saved)
{
    Saved = false;
    if (IsLineIn(FN) || !RegularFileExists(FN))
        return;
    const TAddInfoStorageType storage = AdditionalInfoStorage.load();
    // In the tag and side-file modes the record's own store decides whether
    // it was saved; the database copy is kept as well where there is one.
    bool container = false;
    bool written = false;
    if (storage == aiAPE && !IsVideoFile(FN)) {
        container = true;
        // A FLAC or Ogg file's own record (from an earlier version) moves into
        // the
        // attribute with this save, its other items kept, and leaves the file.
        TAPETag own;
        // The record must be in the attribute before it is taken out of the file, so a failed
        // write leaves the old one in place. It also has to happen before WriteApeAdditionalInfo,
        // which reads the attribute and would otherwise start without the moved items.
        if (ReadInFileRecordToMove(FN, own) && own.WriteToFile(AdditionalInfoStreamName(FN)))
            TAPETag().RemoveTagFromFile(TInfoContainer::InFile(FN));
        written = WriteApeAdditionalInfo(AdditionalInfoStreamName(FN), Entry, false);
    } else if (storage == aiFile || storage == aiFileSubdir) {
        const QString side = AdditionalInfoFileName(FN);
        // The subfolder may not exist yet, and the side file could not be created without it;
        // mkpath also succeeds when it is already there.
        if (storage == aiFileSubdir)
            QDir().mkpath(QFileInfo(side).path());
        container = true;
        written = WriteApeAdditionalInfo(side, Entry, true);
    }
    const bool copied = dmSQLite && dmSQLite->SetTrackParams(TrackId, Entry);
    // With aiFile, a failed side file gives false even if the database copy worked. With aiSQLite,
    // or a video file in aiAPE mode, no container was involved and the database alone decides.
    Saved = container ? written : copied;
    // Called after each attempt, saved or not; only the early return for live inputs and missing
    // files skips it.
    if (OnAdditionalInfoSaved)
        OnAdditionalInfoSaved(FN);
}

void TTagManager::RemoveAdditionalInfo(const QString& FN, bool& Removed)
{
    Removed = false;
    if (IsLineIn(FN))
        return;
    switch (AdditionalInfoStorage.load()) {
    case aiAPE:
        if (!IsVideoFile(FN)) {
            TAPETag tag;
            const QString stream = AdditionalInfoStreamName(FN);
            if (tag.ReadFromFile(stream)) {
                // Takes out the items by key instead of dropping the whole tag, because in a file
                // such as an MP3 the same APEv2 tag may hold other items, ReplayGain among them.
                RemoveAdditionalInfoFields(tag);
                tag.WriteToFile(stream);
                Removed = true;
            }
        }
        // The database copy has to go too, or a read with ForceDB could still bring the removed
        // information back.
        if (dmSQLite)
            dmSQLite->DelTrackParams(FN);
        break;
    case aiSQLite:
    case aiMySQL:
        Removed = dmSQLite && dmSQLite->DelTrackParams(FN);
        break;
    case aiFile:
    case aiFileSubdir:
        QFile::remove(AdditionalInfoFileName(FN));
        if (dmSQLite)
            dmSQLite->DelTrackParams(FN);
        break;
    case aiNotSet:
        break;
    }
}

// Entry point for callers without a track id: -1 makes SaveInfo look it up from the file name.
// Throws ETagManagerError when there is no tag manager.
TTagEditResult SaveTrackInfo(QString FN, const TPlaylistEntry& Entry, std::uint8_t Flags)
{
    if (!TagManager)
        throw ETagManagerError("The tag manager is not running.");
    return TagManager->SaveInfo(FN, -1, Entry, Flags);
}

// Saves the common tags, then the additional information, and puts the file's write time back
// last, all under TagEditLock. The result has trTag for written tags and trAdd for the additional
// information, so 0 means that neither was stored.
TTagEditResult TTagManager::SaveInfo(QString FN, std::int64_t TrackId, const TPlaylistEntry& Entry, std::uint8_t Flags)
{
    CheckAdditionalInfoStorage();
    std::lock_guard lock(*TagEditLock);
    TTagEditResult result = 0;
    // tv_sec -1 stands for "no time to restore". The time has to be taken here, before the first
    // write changes it.
    timespec fileTime{-1, 0};
    if (TagEditorParams.KeepModifiedTime)
        fileTime = FileModifiedTime(FN);
    const QString ext = LowerExtension(FN);
    const bool lineIn = GetLineInIndex(FN) != 0;
    const bool taggerExt = IsTagLibExtension(ext) || ext == QLatin1String(".ogg");
    const bool supported = taggerExt || lineIn;
    if (TrackId == -1)
        TrackId = dmSQLite ? dmSQLite->GetTrackId(FN, true) : -1;

    bool written = false;
    // tfAddInfo adds the record to the normal tag write, while tfAddInfoOnly and tfRemoveAddInfo
    // leave the common tags alone. With no flags only the common tags are written.
    const bool writeTags = !(Flags & (tfAddInfoOnly | tfRemoveAddInfo));
    if (writeTags) {
        if (taggerExt) {
            std::unique_ptr<TTagger> tagger = TagManagerTaggerClass();
            tagger->SetTitle(Entry.Title);
            tagger->SetArtist(Entry.Artist);
            tagger->SetGenre(Entry.Genre);
            tagger->SetComment(Entry.Comment);
            tagger->SetAlbum(Entry.Album);
            tagger->SetYear(Entry.Year);
            tagger->SetTrackNumber(Entry.TrackNumber);
            tagger->SetPublisher(Entry.Publisher);
            tagger->SetAlbumArtist(Entry.AlbumArtist);
            tagger->SetComposer(Entry.Composer);
            tagger->SetCopyright(Entry.Copyright);
            written = tagger->SaveToFile(FN);
        } else if (lineIn) {
            // A live input is no audio file that could hold tags, so its tags are kept as an ID3v1
            // record in a file of their own.
            TID3v1Tag record{};
            EntryToID3v1(Entry, record);
            written = WriteID3v1(LiveInputTagFile(FN), record);
        }
        // The database takes the new values only after the write succeeded, so that it does not
        // show tags the file lacks.
        if (written && dmSQLite)
            dmSQLite->CacheSet(FN, TrackId, Entry, crTag);
        if (written)
            result |= trTag;
    }
    bool saved = false;
    // Saving wins when a caller sets both an add flag and tfRemoveAddInfo.
    if (Flags & (tfAddInfo | tfAddInfoOnly))
        SaveAdditionalInfo(FN, TrackId, Entry, saved);
    else if (Flags & tfRemoveAddInfo)
        RemoveAdditionalInfo(FN, saved);
    if (saved)
        result |= trAdd;
    // The time is put back only where this save may have changed the track file: its tags were
    // written, or the record lives with the file (aiAPE). A save that went only to a side file or
    // the database leaves the time alone.
    if (TagEditorParams.KeepModifiedTime && fileTime.tv_sec != -1 &&
        (written || (saved && AdditionalInfoStorage.load() == aiAPE)))
        RestoreModifiedTime(FN, fileTime);
    // Covers the common tags only, and a type that cannot be tagged gets its own message. A record
    // that could not be written is reported by ReportAdditionalInfoError instead.
    if ((Flags & tfReportSaveError) && writeTags) {
        if (!supported)
            MyMessageBox(QStringLiteral("Saving tags for this type of file is not supported."), QStringLiteral("Error"),
                         MB_ICONERROR);
        else if (!written)
            MyMessageBox(QStringLiteral("An error occured while saving tag information."), QStringLiteral("Error"),
                         MB_ICONERROR);
    }
    return result;
}

} // namespace kelvoro
