#pragma once
// TTagger, TTagLibTagger and the tag library's loaders: one object type for
// reading and writing the common tags and the front picture of an audio
// file, done by the tag library (platform/taglib) either loaded into the
// program (TTagLibLoader) or hosted by its helper program (TTagLibExternal,
// tags/library/external_tag_lib.h).
//
// The program creates the loader in its start sequence (InitTagger) and frees
// it at the end (FreeTagger). TaggerLock serialises every call into the
// library, whichever loader: the library is never entered twice at a time.
// Lock order: the tag manager's lock, then TaggerLock, then the helper's.
#include "platform/taglib/tagger_data.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace kelvoro {

// The five entry points; a null one is not available.
class TTagLibLoaderBase {
public:
    virtual ~TTagLibLoaderBase() = default;

    taglib::TReadTag ReadTag = nullptr;
    taglib::TWriteTag WriteTag = nullptr;
    taglib::TWriteArtwork WriteArtwork = nullptr;
    taglib::TReadProperties ReadAudioProperties = nullptr;
    taglib::TTagLibSetCodePage SetCodePage = nullptr;
};

// The library loaded into the program, by absolute path (never searched
// for). When it or one of its exports is missing, the program log says so
// (kept for it when it does not exist yet) and one box ("<library> loading
// error: <reason>" and that recording is not affected), shown once the event
// loop runs so that the start goes on; the entry points bound before the
// missing one stay usable, the rest stay null.
class TTagLibLoader : public TTagLibLoaderBase {
public:
    // fileName: the library; empty = the program folder's libpelomar_taglib.so.
    explicit TTagLibLoader(const QString& fileName = QString());
    ~TTagLibLoader() override;
    TTagLibLoader(const TTagLibLoader&) = delete;
    TTagLibLoader& operator=(const TTagLibLoader&) = delete;

    bool Loaded() const { return hDLL != nullptr; }

private:
    void LoadTagLibrary();

    QString FFileName;
    void* hDLL = nullptr;
};

// The tags of one file. Created for one read or write and then freed.
class TTagger {
public:
    TTagger() = default;
    virtual ~TTagger() = default;
    TTagger(const TTagger&) = delete;
    TTagger& operator=(const TTagger&) = delete;

    virtual bool ReadFromFile(const QString& FN) = 0;
    virtual bool SaveToFile(const QString& FileName) = 0;
    virtual bool SaveArtwork(const QString& FileName) = 0;

    bool Exists() const { return FExists; }
    int Size() const { return FSize; }

    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& v) { FTitle = v; }
    const QString& Artist() const { return FArtist; }
    void SetArtist(const QString& v) { FArtist = v; }
    const QString& Album() const { return FAlbum; }
    void SetAlbum(const QString& v) { FAlbum = v; }
    const QString& Track() const { return FTrack; }
    void SetTrack(const QString& v) { FTrack = v; }
    const QString& Year() const { return FYear; }
    void SetYear(const QString& v) { FYear = v; }
    const QString& Genre() const { return FGenre; }
    void SetGenre(const QString& v) { FGenre = v; }
    const QString& Comment() const { return FComment; }
    void SetComment(const QString& v) { FComment = v; }
    const QString& Publisher() const { return FPublisher; }
    void SetPublisher(const QString& v) { FPublisher = v; }
    const QString& AlbumArtist() const { return FAlbumArtist; }
    void SetAlbumArtist(const QString& v) { FAlbumArtist = v; }
    const QString& Lyrics() const { return FLyrics; }
    void SetLyrics(const QString& v) { FLyrics = v; }
    const QString& Composer() const { return FComposer; }
    void SetComposer(const QString& v) { FComposer = v; }
    const QString& Copyright() const { return FCopyright; }
    void SetCopyright(const QString& v) { FCopyright = v; }
    const QString& ReplayGain_A() const { return FReplayGain_A; }
    void SetReplayGain_A(const QString& v) { FReplayGain_A = v; }
    const QString& ReplayGain_T() const { return FReplayGain_T; }
    void SetReplayGain_T(const QString& v) { FReplayGain_T = v; }
    const QString& TrackNumber() const { return FTrackNumber; }
    void SetTrackNumber(const QString& v) { FTrackNumber = v; }
    const QString& BPM() const { return FBPM; }
    void SetBPM(const QString& v) { FBPM = v; }

    // The front picture's bytes; nullptr when there is none.
    const QByteArray* Picture() const { return FPicture ? &*FPicture : nullptr; }
    // Replaces the picture with a copy of Value; nullptr leaves an empty
    // picture (which SaveArtwork writes as "no picture").
    void SetPicture(const QByteArray* Value);
    bool NeedPicture() const { return FNeedPicture; }
    void SetNeedPicture(bool v) { FNeedPicture = v; }

protected:
    int FSize = 0;
    QString FTrackNumber;
    std::optional<QByteArray> FPicture;
    bool FNeedPicture = false;
    QString FReplayGain_T, FReplayGain_A, FYear, FGenre, FComment, FTrack, FComposer;
    bool FExists = false;
    QString FTitle, FArtist, FAlbum, FPublisher, FAlbumArtist, FLyrics, FCopyright, FBPM;
};

// Makes a tagger of one class: what the tag manager is handed.
using TTaggerClass = std::unique_ptr<TTagger> (*)();
template <class T>
std::unique_ptr<TTagger> CreateTagger()
{
    return std::make_unique<T>();
}

// The tagger over the current loader (GetTagLoader). Size and Track are never
// filled. Every call into the library holds TaggerLock. Any thread.
class TTagLibTagger : public TTagger {
public:
    // On success Exists is true and every field is replaced (the picture
    // only when NeedPicture is set); on failure nothing changes. Any thread.
    bool ReadFromFile(const QString& FN) override;
    // Writes artist, album, title, genre, comment, year, track number,
    // publisher, album artist, composer and copyright. A year or track number
    // that is not a number from 0 to 2147483647 is written as 0 (none).
    // Any thread.
    bool SaveToFile(const QString& FileName) override;
    // Writes Picture as the front picture; false without one. Any thread.
    bool SaveArtwork(const QString& FileName) override;
};

// Serialises every call into the tag library.
extern std::mutex TaggerLock;
// Stands between artists in TTagger::Artist (the library joins them with
// the character 7). Nothing in this program sets it, so it is empty.
extern QString TagArtistSeparator;
// Selects the out-of-process loader; this program leaves it false.
extern bool UseExternalTagLib;

// Frees the current loader and makes a new one as UseExternalTagLib says.
void CreateTagLibLoader();
// The current loader; raises std::logic_error "Tag loader not initialized."
// when there is none. Any thread.
TTagLibLoaderBase* GetTagLoader();
// Installs a loader (tests, and the out-of-process loader's own tests);
// returns the one it replaces.
std::unique_ptr<TTagLibLoaderBase> ReplaceTagLoader(std::unique_ptr<TTagLibLoaderBase> loader);

// The start and the end of the tag units in the program's start sequence:
// InitTagger creates the loader (loading the library); FreeTagger frees it
// and clears TagArtistSeparator. Main thread.
void InitTagger();
void FreeTagger();

} // namespace kelvoro
