/*
 * Reads and writes the tags of audio files through function pointers held by one current loader.
 * CreateTagLibLoader decides whether that loader binds a shared library or forwards to the helper
 * process, and the taggers work the same with either. A tagger turns its fields into library
 * strings, makes the call under TaggerLock and, after a read, turns the results back into fields.
 * InitTagger has to run first, because GetTagLoader throws while there is no loader. A failed load
 * does not throw: the pointer stays null and the operation that needs it returns false.
 */
#include "tags/library/tagger.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "platform/taglib/bstr.h"
#include "tags/library/external_tag_lib.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <stdexcept>

namespace kelvoro {

// Covers the library calls, not the loader itself: taggers fetch the loader before locking, so it
// must not be replaced or freed while a tagger is working.
std::mutex TaggerLock;
QString TagArtistSeparator;
// Looked at when a loader is created; a later change has no effect until CreateTagLibLoader runs
// again.
bool UseExternalTagLib = false;

namespace {

// A local static is built on first use, so it does not depend on the order in which global objects
// are initialised.
std::unique_ptr<TTagLibLoaderBase>& Loader()
{
    static std::unique_ptr<TTagLibLoaderBase> loader;
    return loader;
}

// The library's load error. Recording does not need the library, and both
// the log and the one box say so and what is missing: the box once the event
// loop runs (the start goes on meanwhile, so a program folder without the
// library never holds up the recording behind a box nobody is there to
// close), the line in the program log, or kept for it while it does not
// exist yet.
void ReportLoadError(const QString& library, const QString& reason)
{
    const QString consequence = QStringLiteral("Recording is not affected; only the tags of audio files (titles, "
                                               "artists, pictures) cannot be read or written until %1 is in place.")
                                    .arg(library);
    const QString line = QStringLiteral("The tag library could not be loaded (%1). %2").arg(reason, consequence);
    if (!TryLogFromAnyThread(line))
        AddStartupNotice(line);
    const QString text = QString::fromLatin1(taglib::kTagLibFileName) + QStringLiteral(" loading error: ") + reason
                         + QStringLiteral("\n\n") + consequence;
    // The text is captured by value because the box may open long after this function has
    // returned. Without an application object there is no event loop to wait for, and it is shown
    // at once.
    auto show = [text] { MyMessageBox(text, QStringLiteral("Kelvoro"), MB_ICONWARNING); };
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
    else
        show();
}

// A string handed to the library, freed when it goes out of scope.
class OwnedBstr {
public:
    // The size is passed along, so embedded zeros survive. A null QString becomes an allocated
    // empty string, not a null pointer.
    explicit OwnedBstr(const QString& text)
        : p_(taglib::SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())))
    {
        if (!p_)
            throw std::bad_alloc();
    }
    // Counts bytes and not characters, as picture data may have an odd length.
    explicit OwnedBstr(const QByteArray& bytes)
        : p_(taglib::SysAllocStringByteLen(bytes.constData(), static_cast<size_t>(bytes.size())))
    {
        if (!p_)
            throw std::bad_alloc();
    }
    ~OwnedBstr() { taglib::SysFreeString(p_); }
    // A copy would free the same string a second time.
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    taglib::BSTR* Address() { return &p_; }
    const char16_t* Get() const { return p_; }

private:
    taglib::BSTR p_;
};

// The strings a read returns, freed together.
struct ReturnedStrings {
    // Starting from null lets the destructor run over entries the library never filled.
    taglib::BSTR s[taglib::tsStringCount] = {};
    ~ReturnedStrings()
    {
        for (taglib::BSTR p : s)
            taglib::SysFreeString(p);
    }
    QString Text(int i) const
    {
        return s[i] ? QString::fromUtf16(s[i], static_cast<qsizetype>(taglib::SysStringLen(s[i]))) : QString();
    }
};

// A year or track number as the library takes it: 0 unless the text is a
// number from 0 to 2147483647 (a negative one would turn into a huge
// unsigned value).
uint64_t NumberForLibrary(const QString& text)
{
    // toInt also enforces the upper limit: " 7 " gives 7, while "3000000000" and "5/12" fail to
    // convert and give 0.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value > 0 ? static_cast<uint64_t>(value) : 0;
}

} // namespace

// ---- Loaders ----------------------------------------------------------------

TTagLibLoader::TTagLibLoader(const QString& fileName)
    : FFileName(fileName.isEmpty() ? JoinPath(ProgramFolder, QString::fromLatin1(taglib::kTagLibFileName)) : fileName)
{
    // A failure is reported but not thrown, so the object exists either way and its pointers show
    // what can be used.
    LoadTagLibrary();
}

TTagLibLoader::~TTagLibLoader()
{
    // The bound pointers lead into the library's code and are invalid after this.
    if (hDLL)
        ::dlclose(hDLL);
}

void TTagLibLoader::LoadTagLibrary()
{
    if (hDLL)
        return;
    QString error;
    // RTLD_NOW resolves the library's symbols here, so a missing dependency is reported at load
    // and not in the middle of a later call. RTLD_LOCAL keeps its symbols from satisfying lookups
    // of other libraries.
    hDLL = ::dlopen(QFile::encodeName(FFileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!hDLL) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = ::dlerror();
        error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown error");
    } else {
        struct Binding {
            const char* name;
            void** field;
        };
        const Binding bindings[] = {
            {taglib::kExportReadTag, reinterpret_cast<void**>(&ReadTag)},
            {taglib::kExportWriteTag, reinterpret_cast<void**>(&WriteTag)},
            {taglib::kExportWriteArtwork, reinterpret_cast<void**>(&WriteArtwork)},
            {taglib::kExportReadAudioProperties, reinterpret_cast<void**>(&ReadAudioProperties)},
            {taglib::kExportSetCodePage, reinterpret_cast<void**>(&SetCodePage)},
        };
        // The message is cleared before each lookup so that one read afterwards belongs to this
        // symbol. The loop stops at the first missing name: without WriteArtwork, reading and
        // writing tags still work, but the entries after it are not bound either.
        for (const Binding& b : bindings) {
            ::dlerror();
            void* symbol = ::dlsym(hDLL, b.name);
            if (!symbol) {
                const char* reason = ::dlerror();
                error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1: missing").arg(QLatin1String(b.name));
                break;
            }
            *b.field = symbol;
        }
    }
    if (!error.isEmpty())
        ReportLoadError(FFileName, error);
}

void CreateTagLibLoader()
{
    // The old loader goes first, so its library is closed or its helper ended before a new one
    // begins. If creating the new one throws, there is no loader at all.
    Loader().reset();
    if (UseExternalTagLib)
        Loader() = std::make_unique<TTagLibExternal>();
    else
        Loader() = std::make_unique<TTagLibLoader>();
}

TTagLibLoaderBase* GetTagLoader()
{
    if (!Loader())
        throw std::logic_error("Tag loader not initialized.");
    return Loader().get();
}

// The caller owns the returned loader and can hand it back later to restore it. Passing null
// leaves no loader, and GetTagLoader then throws.
std::unique_ptr<TTagLibLoaderBase> ReplaceTagLoader(std::unique_ptr<TTagLibLoaderBase> loader)
{
    std::swap(Loader(), loader);
    return loader;
}

void InitTagger() { CreateTagLibLoader(); }

void FreeTagger()
{
    Loader().reset();
    TagArtistSeparator.clear();
}

// ---- Taggers ----------------------------------------------------------------

void TTagger::SetPicture(const QByteArray* Value)
{
    // Null stores an empty picture, which is not the same as none: SaveArtwork still calls the
    // library then.
    FPicture = Value ? *Value : QByteArray();
}

// The fields are assigned only after the library reported success, so a false result leaves the
// tagger as it was.
bool TTagLibTagger::ReadFromFile(const QString& FN)
{
    TTagLibLoaderBase* loader = GetTagLoader();
    if (!loader->ReadTag)
        return false;
    OwnedBstr fn(FN);
    ReturnedStrings out;
    uint64_t year = 0;
    uint64_t track = 0;
    taglib::TTaggerData data{};
    // The helper path tests this for non-zero, so -1 counts as yes.
    data.need_picture = FNeedPicture ? -1 : 0;
    taglib::PointAtStrings(data, out.s, &year, &track);
    int32_t rc;
    {
        const std::lock_guard lock(TaggerLock);
        rc = loader->ReadTag(fn.Get(), &data);
    }
    if (rc != 0) {
        // Nothing was handed over; whatever a faulty library stored anyway is
        // not ours to free.
        for (taglib::BSTR& s : out.s)
            s = nullptr;
        return false;
    }
    FExists = true;
    // With a separator of "; " two artists read as "A; B"; SaveToFile does the reverse.
    FArtist = out.Text(taglib::tsArtist).replace(QChar(taglib::kArtistSeparator), TagArtistSeparator);
    FAlbum = out.Text(taglib::tsAlbum);
    FTitle = out.Text(taglib::tsTitle);
    FGenre = out.Text(taglib::tsGenre);
    FComment = out.Text(taglib::tsComment);
    // The library's 0 means no value, so it becomes empty text and not "0".
    FYear = year ? QString::number(static_cast<int64_t>(year)) : QString();
    FTrackNumber = track ? QString::number(track) : QString();
    FReplayGain_T = out.Text(taglib::tsReplayGainT);
    FReplayGain_A = out.Text(taglib::tsReplayGainA);
    // When no picture was asked for, an earlier FPicture stays. Its length is taken in bytes,
    // because the data is binary.
    if (FNeedPicture) {
        const taglib::BSTR picture = out.s[taglib::tsPicture];
        FPicture = QByteArray(reinterpret_cast<const char*>(picture),
                              static_cast<qsizetype>(taglib::SysStringByteLen(picture)));
    }
    FPublisher = out.Text(taglib::tsPublisher);
    FAlbumArtist = out.Text(taglib::tsAlbumArtist);
    FLyrics = out.Text(taglib::tsLyrics);
    FComposer = out.Text(taglib::tsComposer);
    FCopyright = out.Text(taglib::tsCopyright);
    FBPM = out.Text(taglib::tsBpm);
    return true;
}

bool TTagLibTagger::SaveToFile(const QString& FileName)
{
    TTagLibLoaderBase* loader = GetTagLoader();
    if (!loader->WriteTag)
        return false;
    QString artist = FArtist;
    // Replacing an empty string would insert the library's separator between all the characters.
    if (!TagArtistSeparator.isEmpty())
        artist.replace(TagArtistSeparator, QString(QChar(taglib::kArtistSeparator)));
    // Built before the lock is taken, so a failed allocation throws before the library is called.
    OwnedBstr fn(FileName), bArtist(artist), bAlbum(FAlbum), bTitle(FTitle), bGenre(FGenre), bComment(FComment),
        bPublisher(FPublisher), bAlbumArtist(FAlbumArtist), bComposer(FComposer), bCopyright(FCopyright);
    // These must be variables that outlive the call, as the structure holds their addresses.
    uint64_t year = NumberForLibrary(FYear);
    uint64_t track = NumberForLibrary(FTrackNumber);
    int32_t rc;
    {
        const std::lock_guard lock(TaggerLock);
        // Fields not set below stay null: lyrics, the gains, the tempo and the picture are not
        // handed over.
        taglib::TTaggerData data{};
        data.artist = bArtist.Address();
        data.album = bAlbum.Address();
        data.title = bTitle.Address();
        data.genre = bGenre.Address();
        data.comment = bComment.Address();
        data.year = &year;
        data.tracknumber = &track;
        data.publisher = bPublisher.Address();
        data.albumartist = bAlbumArtist.Address();
        data.composer = bComposer.Address();
        data.copyright = bCopyright.Address();
        rc = loader->WriteTag(fn.Get(), &data);
    }
    return rc == 0;
}

bool TTagLibTagger::SaveArtwork(const QString& FileName)
{
    // With no picture ever set there is nothing to write, and the loader is not even looked up.
    if (!FPicture)
        return false;
    TTagLibLoaderBase* loader = GetTagLoader();
    if (!loader->WriteArtwork)
        return false;
    OwnedBstr fn(FileName);
    int32_t rc;
    {
        const std::lock_guard lock(TaggerLock);
        // Copied inside the lock and freed before it is released, so several threads saving at
        // once do not each hold a second copy of a large picture.
        OwnedBstr picture(*FPicture);
        rc = loader->WriteArtwork(fn.Get(), picture.Get());
    }
    return rc == 0;
}

} // namespace kelvoro
