#pragma once
// TTagManager and its global TagManager: the single way into everything the
// playout units know about a track file: its tags (through the tag library,
// the file's APEv2 tag or a live input's ID3v1 file), the additional track
// information (cue points, play counts, dates, user fields) in the store the
// user chose, the tag cache of the track database, and artwork.
//
// ReadTrackInfo and SaveTrackInfo run one at a time in the process, under
// TagEditLock; the track database's lock is taken inside it, the tag
// library's TaggerLock after it.
//
// The additional information lives where AdditionalInfoStorage says:
//   aiAPE         an APEv2 tag in the file itself, or for .wav, .wave, .dff,
//                 .dsf, .flac and Ogg (.ogg, .oga, .opus, .spx) files in the
//                 file's extended attribute "user.pelomarinfo" (FLAC and Ogg
//                 files whatever ApeForFlac says: their decoders and checkers
//                 reject a file that ends with an APEv2 tag);
//   aiSQLite, aiMySQL  the track database (dmSQLite);
//   aiFile        an APEv2 tag in the side file "<file>.pmdata";
//   aiFileSubdir  an APEv2 tag in "<folder>/.pmdata/<name>.pmdata".
// In the tag and side-file modes every read and save is copied into the
// track database when there is one. With the selector at aiNotSet every
// read, save and removal raises ETagManagerError "AdditionalInfoStorage is
// not set.".
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/playlist_entry.h"
#include "tags/formats/id3v1.h"
#include "tags/library/tagger.h"
#include "tags/manager/tag_edit_result.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

class QIODevice;

namespace kelvoro {

class TAPETag;
class TLog;

// Bits of the Flags of ReadTrackInfo and SaveTrackInfo.
enum : std::uint8_t {
    tfAddInfo = 1,         // also the additional information
    tfAddInfoOnly = 2,     // only the additional information (no tags, no cache)
    tfKeepEntry = 4,       // reading: keep the entry's values (no reset first)
    tfRemoveAddInfo = 8,   // saving: remove the additional information
    tfReportSaveError = 16, // saving: a failed tag write shows an error box
    tfAddInfoFromDB = 32,  // reading: the additional information from the database
};

class ETagManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTagEditorParams {
    QString NoCoverFN;            // the default artwork file
    // Kept for the settings that carry it; FLAC and Ogg files keep their
    // record in their attribute either way (see AdditionalInfoStreamName).
    bool ApeForFlac = false;
    bool ReadCoverFromFolder = false;
    bool KeepModifiedTime = false; // saving keeps the track file's write time
    static TTagEditorParams Create(const QString& ANoCoverFN, bool AApeForFlac, bool AReadCoverFromFolder,
                                   bool AKeepModifiedTime)
    {
        return {ANoCoverFN, AApeForFlac, AReadCoverFromFolder, AKeepModifiedTime};
    }
};

// What the tag manager needs of the playout units, installed by the program
// at start-up: the special-entry test (without it no entry counts as
// special, so URLs and commands read as missing files) and the playback
// error report (without it the report goes to the log).
struct TTagManagerLinks {
    bool (*IsSpecialEntry)(const QString& FN) = nullptr;
    void (*ReportPlaybackError)(const QString& AMsg) = nullptr;
};

class TTagManager {
public:
    // TrackId -1: looked up in the track database.
    TTagEditResult ReadInfo(QString FN, std::int64_t TrackId, TPlaylistEntry& Entry, std::uint8_t Flags,
                            QIODevice* Artwork);
    TTagEditResult SaveInfo(QString FN, std::int64_t TrackId, const TPlaylistEntry& Entry, std::uint8_t Flags);

    // The additional information of one file, in the current store.
    bool ReadAdditionalInfo(const QString& FN, std::int64_t TrackId, TPlaylistEntry& Entry, bool ForceDB);
    void SaveAdditionalInfo(const QString& FN, std::int64_t TrackId, const TPlaylistEntry& Entry, bool& Saved);
    void RemoveAdditionalInfo(const QString& FN, bool& Removed);

    bool AddInfoErrorReported() const { return FAddInfoErrorFlag; }

private:
    bool ReadApeAdditionalInfo(const QString& C, TPlaylistEntry& Entry);
    bool WriteApeAdditionalInfo(const QString& C, const TPlaylistEntry& Entry, bool WithBaseName);
    void ReportAdditionalInfoError(const QString& C, const QString& E);

    bool FAddInfoErrorFlag = false;
};

// ---- Entry points ------------------------------------------------------------

// Reads FN's track information into Entry (flags tfAddInfo, tfAddInfoOnly,
// tfKeepEntry, tfAddInfoFromDB); Artwork, when given, receives the track's
// picture (or one from its folder). A special entry other than a live input
// reads nothing: Entry holds only FN. Any thread.
TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t Flags, QIODevice* Artwork);
// Writes Entry's tags and/or its additional information (flags tfAddInfo,
// tfAddInfoOnly, tfRemoveAddInfo, tfReportSaveError). Any thread.
TTagEditResult SaveTrackInfo(QString FN, const TPlaylistEntry& Entry, std::uint8_t Flags);

// A new buffer with the whole default artwork file; nullptr without one or
// when it cannot be read. The caller owns it. Any thread.
std::unique_ptr<QIODevice> LoadDefaultArtwork();
// The artwork file beside the track (or the default one) into Artwork.
void LoadArtworkFromFolder(const QString& FN, QIODevice* Artwork);
// A line in the tag log, when it is on.
void TagLog(const QString& S);

// Raises ETagManagerError when AdditionalInfoStorage is aiNotSet.
void CheckAdditionalInfoStorage();
// The container of the aiAPE record: "<FN>:pelomarinfo" (the attribute) for
// .wav, .wave, .dff, .dsf, .flac and Ogg files, else FN.
QString AdditionalInfoStreamName(const QString& F);
// The side file of the current selector (aiFile: "<F>.pmdata"; otherwise
// "<folder>/.pmdata/<name>.pmdata").
QString AdditionalInfoFileName(const QString& F);
bool IsTagLibExtension(const QString& Ext);
// The lower-case extension of a file name with its dot; empty without one.
QString LowerExtension(const QString& FN);
// The ID3v1 file of a live input ("line.in", "line2.in" or "line3.in" in
// the entry's folder); empty for any other entry.
QString LiveInputTagFile(const QString& FN);
// The ID3v1 record packed from and unpacked into an entry.
void EntryToID3v1(const TPlaylistEntry& Entry, TID3v1Tag& Record);
void ID3v1ToEntry(const TID3v1Tag& Record, TPlaylistEntry& Entry);

// ---- Unit state (assigned by the embedding program) ------------------------------

extern TTagEditorParams TagEditorParams;
extern std::atomic<TAddInfoStorageType> AdditionalInfoStorage;
extern bool TagLogEnabled;
extern QString TagLogFolder; // the folder that holds Log/tagedit.log
extern bool SkipFileCheck;
extern void (*OnAdditionalInfoSaved)(const QString& FileName);
extern TTagManagerLinks TagManagerLinks;
// Makes new taggers; the tag library's tagger unless a test replaces it.
extern TTaggerClass TagManagerTaggerClass;

extern std::recursive_mutex* TagEditLock;
extern TTagManager* TagManager;

// The start and the end of the tag manager in the program's start sequence:
// the container names, TagEditLock and TagManager; the end frees them in
// reverse. Main thread.
void InitTagManager();
void FreeTagManager();

} // namespace kelvoro
