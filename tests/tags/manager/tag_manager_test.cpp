// The tag manager on real files made by ffmpeg, the real tag library and an
// SQLite track database: the tag readers, the tag cache, artwork, live-input
// tags, and the additional information in each of its stores.
#include "tags/manager/tag_manager.h"

#include "platform/os/xattr.h"
#include "tags/db/dm_sqlite.h"
#include "tags/formats/ape_tag.h"
#include "tags/formats/info_container.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/build_paths.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_fifo.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kelvoro;

namespace {

// Each pair is a file extension and the ffmpeg encoder that makes the tone. Track() uses the
// extension for the name of the copy.
constexpr test::AudioFormat kMp3{"mp3", "libmp3lame"};
constexpr test::AudioFormat kWav{"wav", "pcm_s16le"};
constexpr test::AudioFormat kFlac{"flac", "flac"};
constexpr test::AudioFormat kOgg{"ogg", "libvorbis"};
constexpr test::AudioFormat kOpus{"opus", "libopus"};

// Filled through TagManagerLinks.ReportPlaybackError, which takes a plain function pointer, so the
// list has to be a global. SetUp empties it for each test.
QStringList reports;
void RecordReport(const QString& message) { reports.append(message); }

// Counts the taggers the manager makes, each a real one.
int taggersMade = 0;
// Stands in for the factory in TagManagerTaggerClass. The count is not reset between tests, so a
// test must set it to zero before the calls it wants to measure.
std::unique_ptr<TTagger> CountingTagger()
{
    ++taggersMade;
    return std::make_unique<TTagLibTagger>();
}

// Gives the time with its nanoseconds, because the cache test has to put back exactly the time it
// found.
timespec WriteTime(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// Sets access and modification time alike. The assertion leaves only this helper when it fails;
// the calling test goes on.
void SetWriteTime(const QString& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The values differ from the defaults that a read gives for missing items, such as -1 for CueIn
// and 0 for Rating, so a lost item shows. The text field mixes an umlaut with a character that
// needs a surrogate pair in UTF-16. FadeIn is left alone on purpose: ExpectRecord() checks that it
// comes back as -1.
TPlaylistEntry Record()
{
    TPlaylistEntry e;
    e.Rating = 3;
    e.CueIn = 1500;
    e.CueOut = 90000;
    e.PlayCount = 9;
    e.Level = 0.5;
    e.DisableSong = true;
    e.TagsList = QStringLiteral("rock\tpop");
    e.PMField[4] = QStringLiteral("fünf \U0001F3B5");
    return e;
}

// The counterpart of Record(); a value changed there must be changed here too. Level can be
// compared exactly because 0.5 has an exact binary form.
void ExpectRecord(const TPlaylistEntry& e)
{
    EXPECT_EQ(e.Rating, 3);
    EXPECT_EQ(e.CueIn, 1500);
    EXPECT_EQ(e.CueOut, 90000);
    EXPECT_EQ(e.PlayCount, 9);
    EXPECT_EQ(e.Level, 0.5);
    EXPECT_TRUE(e.DisableSong);
    EXPECT_EQ(e.TagsList, QStringLiteral("rock\tpop"));
    EXPECT_EQ(e.PMField[4], QStringLiteral("fünf \U0001F3B5"));
    EXPECT_EQ(e.FadeIn, -1);
}

// Looks at the extended attribute directly, without the manager, so it shows where a record really
// went. An attribute that exists but is empty counts as none.
bool HasAttribute(const QString& path)
{
    QByteArray value;
    return os::GetXattr(QFile::encodeName(path), "user.pelomarinfo", value) == 0 && !value.isEmpty();
}

// Mounts a file system for the length of a scope. Tests declare it as a local, so it is unmounted
// before the fixture removes the temporary folder around it. Construction does not raise on
// failure; ask Mounted() before using the path.
class ScopedMount {
public:
    ScopedMount(const QString& path, const char* type, const char* options) : path_(QFile::encodeName(path))
    {
        // The mount point must exist before mount() is called.
        QDir().mkpath(path);
        mounted_ = ::mount(type, path_.constData(), type, 0, options) == 0;
    }
    ~ScopedMount()
    {
        // Only a mount that succeeded is undone. MNT_DETACH takes it out of the tree at once, even
        // if a file in it is still open.
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly()
    {
        // A remount changes the flags of the existing mount, so files copied in beforehand stay
        // there and can still be read.
        return ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// Gives each test a temporary folder, the real tag library, a started manager and a connected
// track database. The manager is steered by globals, such as the store, the links, the tagger
// factory and dmSQLite. A test sets the ones it needs and TearDown puts these back. No store is
// chosen here, so a test that reads or saves real tracks must set AdditionalInfoStorage first.
class TagManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The previous loader is kept, since TearDown hands it back.
        oldLoader = ReplaceTagLoader(std::make_unique<TTagLibLoader>(test::ProgramDir() +
                                                                     QStringLiteral("/libpelomar_taglib.so")));
        InitTagManager();
        TagManagerLinks.ReportPlaybackError = &RecordReport;
        reports.clear();
        module = std::make_unique<TdmSQLite>();
        module->Connect(dir.filePath(QStringLiteral("tracks.db")));
        ASSERT_TRUE(module->PingResult());
        // The fixture owns the module and the global only points to it. A test may therefore clear
        // the global to act as if there were no database, and still leave the module to be
        // released here.
        dmSQLite = module.get();
    }
    void TearDown() override
    {
        // The global is cleared before the module is destroyed, so it never points to a dead
        // object.
        dmSQLite = nullptr;
        module.reset();
        FreeTagManager();
        TagManagerLinks = TTagManagerLinks();
        TagManagerTaggerClass = &CreateTagger<TTagLibTagger>;
        AdditionalInfoStorage = aiNotSet;
        ReplaceTagLoader(std::move(oldLoader));
    }

    // A copy of a tone file in the folder.
    QString Track(const test::AudioFormat& format, const QString& name = QStringLiteral("song"),
                  const QString& folder = QString())
    {
        // This function returns a value, so it can use only the EXPECT checks, which do not leave
        // it. After a failed copy the caller still gets the path.
        QString error;
        const QString source = test::CachedToneFile(format, &error);
        EXPECT_FALSE(source.isEmpty()) << error.toStdString();
        const QString target = (folder.isEmpty() ? dir.path() : folder) + QLatin1Char('/') + name + QLatin1Char('.') +
                               QLatin1String(format.extension);
        // QFile::copy() does not overwrite, so a file left under this name would make it fail.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(source, target));
        // The copy takes over the permissions of the cached tone; the tests need one they can
        // write to.
        QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    QTemporaryDir dir;
    std::unique_ptr<TTagLibLoaderBase> oldLoader;
    std::unique_ptr<TdmSQLite> module;
};

TEST_F(TagManagerTest, WithoutAStoreEveryReadAndSaveRaises)
{
    const QString track = Track(kMp3);
    TPlaylistEntry e;
    // EXPECT_THROW checks only the type, so the inner block compares the message and throws the
    // same error on to it.
    EXPECT_THROW(
        {
            try {
                ReadTrackInfo(track, e, 0, nullptr);
            } catch (const ETagManagerError& error) {
                EXPECT_STREQ(error.what(), "AdditionalInfoStorage is not set.");
                throw;
            }
        },
        ETagManagerError);
    EXPECT_THROW(SaveTrackInfo(track, e, tfAddInfoOnly), ETagManagerError);
    // Special entries are answered before the store is asked.
    TagManagerLinks.IsSpecialEntry = [](const QString& FN) { return FN.startsWith(QLatin1String("tts=")); };
    // The old title shows that the entry is cleared even when nothing is read from a file.
    e.Title = QStringLiteral("old");
    EXPECT_EQ(ReadTrackInfo(QStringLiteral("tts=hello"), e, 0, nullptr), 0);
    EXPECT_EQ(e.Filename, QStringLiteral("tts=hello"));
    EXPECT_TRUE(e.Title.isEmpty());
}

TEST_F(TagManagerTest, TagsAreWrittenReadAndCached)
{
    AdditionalInfoStorage = aiSQLite;
    TagManagerTaggerClass = &CountingTagger;
    const QString track = Track(kMp3);
    TPlaylistEntry e;
    e.Title = QStringLiteral("Title \U0001F3B5");
    e.Artist = QStringLiteral("Artist");
    e.Genre = QStringLiteral("Rock");
    EXPECT_EQ(SaveTrackInfo(track, e, 0), trTag);

    // Taggers made by the save do not count; from here on the number shows whether a read went to
    // the file.
    taggersMade = 0;
    TPlaylistEntry read;
    // The result is a set of bits. The mask leaves only the tag bit, as the database may add its
    // own answer.
    EXPECT_EQ(ReadTrackInfo(track, read, 0, nullptr) & trTag, trTag);
    EXPECT_EQ(read.Title, e.Title);
    EXPECT_EQ(read.Artist, QStringLiteral("Artist"));
    EXPECT_EQ(read.Filename, track);
    EXPECT_GT(read.TrackId, 0);
    EXPECT_EQ(taggersMade, 0) << "the save filled the cache: no tagger";

    // Changed behind the manager's back within the file's time: still cached.
    const timespec before = WriteTime(track);
    TTagLibTagger other;
    ASSERT_TRUE(other.ReadFromFile(track));
    other.SetTitle(QStringLiteral("Changed"));
    ASSERT_TRUE(other.SaveToFile(track));
    // UTIME_OMIT leaves the access time alone, and the second element puts the old modification
    // time back. The cache goes by that time, so the new title on disk stays unseen and the read
    // still gives the old one.
    const timespec times[2] = {{0, UTIME_OMIT}, before};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(track).constData(), times, 0), 0);
    EXPECT_EQ(ReadTrackInfo(track, read, 0, nullptr) & trTag, trTag);
    EXPECT_EQ(read.Title, e.Title);
    // Artwork wanted: the cache holds no pictures, the file is read.
    QBuffer artwork;
    artwork.open(QIODevice::ReadWrite);
    EXPECT_EQ(ReadTrackInfo(track, read, 0, &artwork) & trTag, trTag);
    EXPECT_EQ(read.Title, QStringLiteral("Changed"));
    EXPECT_EQ(taggersMade, 1);

    // Only the additional information: no tagger, no cache.
    read = TPlaylistEntry();
    // An answer from the store counts as success even when it holds no record for the track. The
    // title stays empty because tags are not read in this mode.
    EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfoOnly, nullptr), trAdd) << "the database answered (nothing stored)";
    EXPECT_TRUE(read.Title.isEmpty());
    EXPECT_EQ(taggersMade, 1);

    // A missing file: nothing read, the entry holds only its name.
    read.Title = QStringLiteral("x");
    EXPECT_EQ(ReadTrackInfo(dir.filePath(QStringLiteral("missing.mp3")), read, tfAddInfo, nullptr), 0);
    EXPECT_TRUE(read.Title.isEmpty());
}

TEST_F(TagManagerTest, LiveInputTagsLiveInTheirID3v1File)
{
    AdditionalInfoStorage = aiSQLite;
    const QString entry = dir.filePath(QStringLiteral("line2.in"));
    TPlaylistEntry read;
    EXPECT_EQ(ReadTrackInfo(entry, read, 0, nullptr) & trTag, 0) << "no line2.in file yet";
    TPlaylistEntry e;
    e.Title = QStringLiteral("Morning Show");
    e.Artist = QStringLiteral("Studio 2");
    e.Genre = QStringLiteral(" blues ");
    // The file is created empty first, and the save then fills it with one ID3v1 block of 128
    // bytes.
    test::WriteFileBytes(entry, QByteArray());
    EXPECT_EQ(SaveTrackInfo(entry, e, 0), trTag);
    EXPECT_EQ(QFileInfo(entry).size(), 128);
    EXPECT_EQ(ReadTrackInfo(entry, read, tfAddInfo, nullptr), trTag) << "live inputs have no additional information";
    EXPECT_EQ(read.Title, QStringLiteral("Morning Show"));
    EXPECT_EQ(read.Artist, QStringLiteral("Studio 2"));
    // ID3v1 stores a genre as a number, not as text. The name is matched without its outer spaces
    // and letter case, and comes back in the spelling of the genre table.
    EXPECT_EQ(read.Genre, QStringLiteral("Blues"));
}

TEST_F(TagManagerTest, TheRecordGoesToTheChosenStoreAndIntoTheDatabase)
{
    struct Case {
        TAddInfoStorageType storage;
        test::AudioFormat format;
        const char* container; // where the record must be afterwards
    };
    // One storage mode can end in different places: aiAPE writes into an MP3 itself but uses the
    // attribute for WAV and FLAC. Each row is saved, looked for in every place, read back and
    // removed.
    const Case cases[] = {
        {aiAPE, kMp3, "file"},         {aiAPE, kWav, "attribute"}, {aiAPE, kFlac, "attribute"},
        {aiSQLite, kMp3, "database"},  {aiFile, kMp3, "side file"}, {aiFileSubdir, kWav, "side folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.container) + " " + c.format.extension);
        AdditionalInfoStorage = c.storage;
        const QString track = Track(c.format, QStringLiteral("t%1").arg(int(c.storage)));
        EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), trAdd);
        const QFileInfo info(track);
        // For a track t.mp3 the side file is t.mp3.pmdata next to it with aiFile, and
        // .pmdata/t.mp3.pmdata otherwise. The name function gives the folder form for modes that
        // write no side file as well, hence the separate check for existence below.
        const QString side = c.storage == aiFile ? track + QStringLiteral(".pmdata")
                                                 : info.path() + QStringLiteral("/.pmdata/") + info.fileName() +
                                                       QStringLiteral(".pmdata");
        EXPECT_EQ(AdditionalInfoFileName(track), side);
        TAPETag inFile;
        // Reads the end of the track itself, whatever container the manager would choose for this
        // format.
        inFile.ReadFromFile(TInfoContainer::InFile(track));
        EXPECT_EQ(inFile.Exists(), std::string(c.container) == "file");
        EXPECT_EQ(HasAttribute(track), std::string(c.container) == "attribute");
        QString complaint;
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses.
        if (c.format.extension == std::string("flac")) {
            EXPECT_TRUE(test::FlacTestPasses(track, &complaint)) << complaint.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(side), c.storage == aiFile || c.storage == aiFileSubdir);
        if (QFileInfo::exists(side)) {
            TAPETag tag;
            ASSERT_TRUE(tag.ReadFromFile(side));
            // The side file remembers the name of its track in lower case, encoded as UTF-8.
            EXPECT_EQ(tag.SeekField(QByteArrayLiteral("BASEFN")), info.fileName().toLower().toUtf8());
        }
        TPlaylistEntry read;
        EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfoOnly, nullptr), trAdd);
        ExpectRecord(read);
        TPlaylistEntry copy;
        bool valid = false;
        ASSERT_TRUE(module->GetTrackParams(module->GetTrackId(track, false), copy, valid));
        EXPECT_TRUE(valid) << "every store keeps its copy in the database";
        ExpectRecord(copy);

        // Removal: the side-file modes delete the file and report nothing.
        const TTagEditResult removed = SaveTrackInfo(track, Record(), tfRemoveAddInfo);
        EXPECT_EQ(removed, (c.storage == aiFile || c.storage == aiFileSubdir) ? 0 : trAdd);
        EXPECT_FALSE(QFileInfo::exists(side));
        // The track is still known to the database after the removal, so the call succeeds; only
        // the flag says that there is no record any more.
        ASSERT_TRUE(module->GetTrackParams(module->GetTrackId(track, false), copy, valid));
        EXPECT_FALSE(valid);
    }
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TagManagerTest, MissingItemsReadAsTheirDefaults)
{
    AdditionalInfoStorage = aiFile;
    const QString track = Track(kMp3);
    TAPETag tag;
    // The side file is written by hand to hold odd values. The word yes does not switch
    // DisableSong on, and five is no number, so Rating becomes 0. CueIn and Level are absent and
    // read as -1 and 0.0. The gain is kept as text with its unit.
    tag.EditField(QStringLiteral("PlayCount"), QStringLiteral("12"));
    tag.EditField(QStringLiteral("DisableSong"), QStringLiteral("yes"));
    tag.EditField(QStringLiteral("Rating"), QStringLiteral("five"));
    tag.EditField(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-3.2 dB"));
    ASSERT_TRUE(tag.WriteToFile(AdditionalInfoFileName(track)));
    TPlaylistEntry read;
    EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfoOnly, nullptr), trAdd);
    EXPECT_EQ(read.PlayCount, 12);
    EXPECT_FALSE(read.DisableSong);
    EXPECT_EQ(read.Rating, 0);
    EXPECT_EQ(read.CueIn, -1);
    EXPECT_EQ(read.Level, 0.0);
    EXPECT_EQ(read.ReplayGain_T, QStringLiteral("-3.2 dB"));

    // An MP3 without any tag in the tag mode: the defaults, copied to the database.
    AdditionalInfoStorage = aiAPE;
    const QString bare = Track(kMp3, QStringLiteral("bare"));
    // Finding no tag is not an error: the read still reports trAdd and stores the defaults as a
    // valid record.
    EXPECT_EQ(ReadTrackInfo(bare, read, tfAddInfoOnly, nullptr), trAdd);
    EXPECT_EQ(read.CueIn, -1);
    bool valid = false;
    TPlaylistEntry copy;
    ASSERT_TRUE(module->GetTrackParams(module->GetTrackId(bare, false), copy, valid));
    EXPECT_TRUE(valid);
}

TEST_F(TagManagerTest, AVideoFilesRecordLivesInTheDatabaseOnly)
{
    // In the tag mode a video file is never opened for its record: the save
    // goes to the database, and only a read that asks the database finds it.
    AdditionalInfoStorage = aiAPE;
    const QString video = dir.filePath(QStringLiteral("clip.avi"));
    // Nothing in these bytes marks them as video, so the manager can go only by the extension. The
    // same bytes are compared after the save.
    const QByteArray bytes(4096, 'v');
    ASSERT_TRUE(test::WriteFileBytes(video, bytes));
    EXPECT_EQ(SaveTrackInfo(video, Record(), tfAddInfoOnly), trAdd);
    EXPECT_EQ(test::ReadFileBytes(video), bytes);
    EXPECT_FALSE(HasAttribute(video));
    TPlaylistEntry read;
    // Without tfAddInfoFromDB the read does not fall back on the database, so it reports 0 and
    // leaves the defaults, although the save above succeeded.
    EXPECT_EQ(ReadTrackInfo(video, read, tfAddInfoOnly, nullptr), 0);
    EXPECT_EQ(read.CueIn, -1);
    EXPECT_EQ(ReadTrackInfo(video, read, tfAddInfoOnly | tfAddInfoFromDB, nullptr), trAdd);
    ExpectRecord(read);
}

// A FLAC or Ogg file that ends with an APEv2 tag is refused by its format's
// own checker, so its record lives in the attribute whether or not
// ApeForFlac asks for the file itself; a record kept in the file (by an
// earlier version) moves out on the first read, which makes the file valid
// again.
TEST_F(TagManagerTest, AFlacOrOggFilesRecordLivesInItsAttributeAndTheFileStaysValid)
{
    AdditionalInfoStorage = aiAPE;
    for (const test::AudioFormat& format : {kFlac, kOgg, kOpus}) {
        for (const bool apeForFlac : {false, true}) {
            SCOPED_TRACE(std::string(format.extension) + (apeForFlac ? " ApeForFlac" : ""));
            TagEditorParams.ApeForFlac = apeForFlac;
            // The two passes use different names, so a record from the first cannot answer for the
            // second.
            const QString track = Track(format, apeForFlac ? QStringLiteral("in-file") : QStringLiteral("attribute"));
            QString complaint;
            EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), trAdd);
            EXPECT_TRUE(HasAttribute(track));
            EXPECT_TRUE(test::FormatCheckPasses(track, &complaint)) << complaint.toStdString();
            TPlaylistEntry read;
            EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfoOnly, nullptr), trAdd);
            ExpectRecord(read);

            const QString old = Track(format, apeForFlac ? QStringLiteral("old-in-file") : QStringLiteral("old"));
            TAPETag tag;
            tag.EditField(QStringLiteral("CueIn"), 777);
            // InFile forces the tag onto the end of the track, which the manager itself avoids for
            // these formats.
            ASSERT_TRUE(tag.WriteToFile(TInfoContainer::InFile(old)));
            EXPECT_FALSE(test::FormatCheckPasses(old)) << "a file ending with an APEv2 tag is refused";
            // The entry is cleared before each read, so 777 must come from the store and not from
            // the read before. The first read finds it in the file and moves it; the second finds
            // it in the attribute.
            read = TPlaylistEntry();
            EXPECT_EQ(ReadTrackInfo(old, read, tfAddInfoOnly, nullptr), trAdd);
            EXPECT_EQ(read.CueIn, 777);
            TAPETag inFile;
            inFile.ReadFromFile(TInfoContainer::InFile(old));
            EXPECT_FALSE(inFile.Exists());
            EXPECT_TRUE(HasAttribute(old));
            EXPECT_TRUE(test::FormatCheckPasses(old, &complaint)) << complaint.toStdString();
            read = TPlaylistEntry();
            EXPECT_EQ(ReadTrackInfo(old, read, tfAddInfoOnly, nullptr), trAdd);
            EXPECT_EQ(read.CueIn, 777);

            // Saved before it was ever read: the record moves all the same, its
            // other items with it.
            const QString saved = Track(format, apeForFlac ? QStringLiteral("saved-in-file") : QStringLiteral("saved"));
            // The tag still holds CueIn 777 from above. The save must replace that with the 1500
            // of Record(), yet keep the gain, which Record() does not set.
            tag.EditField(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-4.00 dB"));
            ASSERT_TRUE(tag.WriteToFile(TInfoContainer::InFile(saved)));
            EXPECT_EQ(SaveTrackInfo(saved, Record(), tfAddInfoOnly), trAdd);
            EXPECT_TRUE(test::FormatCheckPasses(saved, &complaint)) << complaint.toStdString();
            read = TPlaylistEntry();
            EXPECT_EQ(ReadTrackInfo(saved, read, tfAddInfoOnly, nullptr), trAdd);
            ExpectRecord(read);
            EXPECT_EQ(read.ReplayGain_T, QStringLiteral("-4.00 dB"));
        }
    }
}

TEST_F(TagManagerTest, AStoreThatCannotBeWrittenIsReportedOnceAndTheDatabaseKeepsTheCopy)
{
    AdditionalInfoStorage = aiAPE;
    // A WAV record needs an extended attribute, and ramfs takes no user attributes, so the file
    // can be written while its record cannot.
    ScopedMount ramfs(dir.filePath(QStringLiteral("ramfs")), "ramfs", "");
    ASSERT_TRUE(ramfs.Mounted()) << "mounting a ramfs needs the right to mount (the tests run as root)";
    const QString first = Track(kWav, QStringLiteral("a"), dir.filePath(QStringLiteral("ramfs")));
    const QString second = Track(kWav, QStringLiteral("b"), dir.filePath(QStringLiteral("ramfs")));
    EXPECT_EQ(SaveTrackInfo(first, Record(), tfAddInfoOnly), 0) << "no user attributes on this file system";
    // The result tells of the chosen store only: it is 0 although the database copy checked below
    // was written.
    EXPECT_EQ(SaveTrackInfo(second, Record(), tfAddInfoOnly), 0);
    // Two saves failed but only the first is reported, so a folder full of such tracks does not
    // flood the user. The message names the first file and the attribute.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Unable to store additional track information. Error: ")));
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral("File name: ") + first + QStringLiteral(":pelomarinfo")))
        << reports[0].toStdString();
    TPlaylistEntry copy;
    bool valid = false;
    ASSERT_TRUE(module->GetTrackParams(module->GetTrackId(second, false), copy, valid));
    EXPECT_TRUE(valid);
    ExpectRecord(copy);
    // A FLAC record that cannot move stays in the file, to be tried again.
    const QString flac = Track(kFlac, QStringLiteral("c"), dir.filePath(QStringLiteral("ramfs")));
    TAPETag tag;
    tag.EditField(QStringLiteral("CueIn"), 5);
    ASSERT_TRUE(tag.WriteToFile(TInfoContainer::InFile(flac)));
    TPlaylistEntry read;
    // The move is refused here, so the tag must not be taken out of the file first; otherwise the
    // record would be lost.
    EXPECT_EQ(ReadTrackInfo(flac, read, tfAddInfoOnly, nullptr), 0);
    TAPETag inFile;
    inFile.ReadFromFile(TInfoContainer::InFile(flac));
    EXPECT_TRUE(inFile.Exists());
}

TEST_F(TagManagerTest, AReadOnlyFileSystemRefusesTheSideFileAndTheTags)
{
    const QString folder = dir.filePath(QStringLiteral("ro"));
    // Permission bits would not stop root, so a read-only mount is used to make the writes fail.
    ScopedMount tmpfs(folder, "tmpfs", "size=4m");
    ASSERT_TRUE(tmpfs.Mounted()) << "mounting a tmpfs needs the right to mount (the tests run as root)";
    const QString track = Track(kMp3, QStringLiteral("ro"), folder);
    // The track has to be copied in before this, as nothing can be created afterwards.
    ASSERT_TRUE(tmpfs.MakeReadOnly());
    AdditionalInfoStorage = aiFile;
    // With tfAddInfo both the tags and the record are to be saved. Both are refused, so neither
    // bit is set, and there is one report.
    EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfo), 0);
    EXPECT_EQ(reports.size(), 1);
    TPlaylistEntry read;
    EXPECT_EQ(ReadTrackInfo(track, read, 0, nullptr), trTag) << "reading goes on";
}

TEST_F(TagManagerTest, KeepModifiedTimeSetsTheTrackFilesTimeBack)
{
    TagEditorParams.KeepModifiedTime = true;
    const time_t old = 1500000000;
    // With aiAPE the record is written into the MP3 itself, with aiFile only beside it. The tag
    // save that follows changes the track in both modes, so the time has to be put back there too.
    for (const TAddInfoStorageType storage : {aiAPE, aiFile}) {
        AdditionalInfoStorage = storage;
        const QString track = Track(kMp3, QStringLiteral("keep%1").arg(int(storage)));
        SetWriteTime(track, old);
        EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), trAdd);
        EXPECT_EQ(WriteTime(track).tv_sec, old) << storage;
        TPlaylistEntry tags;
        tags.Title = QStringLiteral("New");
        EXPECT_EQ(SaveTrackInfo(track, tags, 0), trTag);
        EXPECT_EQ(WriteTime(track).tv_sec, old) << storage;
    }
    TagEditorParams.KeepModifiedTime = false;
    const QString track = Track(kMp3, QStringLiteral("touched"));
    SetWriteTime(track, old);
    // This mode writes into the MP3, so the time must move on once the setting is off. A side file
    // would leave the track untouched and prove nothing.
    AdditionalInfoStorage = aiAPE;
    EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), trAdd);
    EXPECT_NE(WriteTime(track).tv_sec, old);
}

TEST_F(TagManagerTest, WithoutADatabaseTheDatabaseStoreFailsCleanly)
{
    // Only the global is cleared; the fixture still owns the module and releases it as usual.
    dmSQLite = nullptr;
    AdditionalInfoStorage = aiSQLite;
    const QString track = Track(kMp3);
    TPlaylistEntry read;
    EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), 0);
    // The failing store does not spoil the tags: they are read, only trAdd is missing, and the
    // track has no id.
    EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfo, nullptr), trTag);
    EXPECT_EQ(read.TrackId, -1);
    AdditionalInfoStorage = aiFile;
    EXPECT_EQ(SaveTrackInfo(track, Record(), tfAddInfoOnly), trAdd) << "the side file alone is the store";
    EXPECT_EQ(ReadTrackInfo(track, read, tfAddInfo, nullptr), trTag | trAdd);
    ExpectRecord(read);
}

TEST_F(TagManagerTest, ApeFilesAreReadByTheirOwnTag)
{
    AdditionalInfoStorage = aiSQLite;
    const QString ape = dir.filePath(QStringLiteral("x.ape"));
    // The content is not real audio. The extension alone leads to the APE reader, which needs
    // nothing but the tag.
    ASSERT_TRUE(test::WriteFileBytes(ape, QByteArray(1000, 'a')));
    TPlaylistEntry read;
    EXPECT_EQ(ReadTrackInfo(ape, read, 0, nullptr) & trTag, trTag) << "no tag still counts as read";
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("Ape title"));
    // A picture item holds a file name, a zero byte and then the picture. Only what follows the
    // zero byte may reach the artwork buffer.
    tag.EditField(QByteArrayLiteral("Cover Art (Front)"), QByteArrayLiteral("front.jpg") + '\0' + "PICTURE");
    ASSERT_TRUE(tag.WriteToFile(ape));
    QBuffer artwork;
    artwork.open(QIODevice::ReadWrite);
    EXPECT_EQ(ReadTrackInfo(ape, read, 0, &artwork) & trTag, trTag);
    EXPECT_EQ(read.Title, QStringLiteral("Ape title"));
    EXPECT_EQ(artwork.data(), QByteArrayLiteral("PICTURE"));
    test::MessageBoxRecorder boxes;
    // The mask is needed because the record may still be saved to the database; only the tags are
    // refused.
    EXPECT_EQ(SaveTrackInfo(ape, read, tfReportSaveError) & trTag, 0);
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Saving tags for this type of file is not supported."));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Error"));
    SaveTrackInfo(ape, read, tfAddInfoOnly | tfReportSaveError);
    EXPECT_EQ(boxes.Shown().size(), 1) << "no box when no tags were to be written";
}

TEST_F(TagManagerTest, ArtworkFromTheFolderFollowsItsRanking)
{
    TagEditorParams.ReadCoverFromFolder = true;
    struct Case {
        QStringList files;
        const char* chosen;
    };
    // The rows show the order: a picture named like the track comes first, then albumartsmall.jpg,
    // then a file named Album, then folder.jpg, then cover.gif. Front.png is not taken even when
    // it stands beside nothing better than a file called cover, which has no extension. Letter
    // case in the extension does not matter, as song.JPG shows.
    const Case cases[] = {
        {{"folder.jpg", "Front.png", "cover.gif"}, "folder.jpg"},
        {{"folder.jpg", "song.JPG", "albumartsmall.jpg"}, "song.JPG"},
        {{"Front.png", "cover.gif"}, "cover.gif"},
        {{"Front.png", "cover"}, ""},
        {{"my cover.jpeg", "backcover.png"}, "backcover.png"},
        {{"folder.jpg", "albumartsmall.jpg", "Album"}, "albumartsmall.jpg"},
        {{"Album", "folder.jpg"}, "Album"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row has a folder of its own, so pictures from an earlier row cannot be chosen.
        const QString folder = dir.filePath(QStringLiteral("art%1/Album").arg(n++));
        QDir().mkpath(folder);
        for (const QString& f : c.files)
            test::WriteFileBytes(folder + QLatin1Char('/') + f, f.toUtf8());
        QBuffer artwork;
        artwork.open(QIODevice::ReadWrite);
        LoadArtworkFromFolder(folder + QStringLiteral("/song.mp3"), &artwork);
        // Every picture contains its own file name, so the loaded bytes tell which one was chosen.
        // An empty result means that none was.
        EXPECT_EQ(artwork.data(), QByteArray(c.chosen)) << c.files.join(QLatin1Char(' ')).toStdString();
    }
    // A big picture is copied whole; without one the default picture comes.
    const QString folder = dir.filePath(QStringLiteral("big"));
    QDir().mkpath(folder);
    // The size is 3145745 bytes. It is odd, so a copy in even-sized blocks ends with a short one
    // that must not be lost.
    const QByteArray big(3 * 1024 * 1024 + 17, 'p');
    test::WriteFileBytes(folder + QStringLiteral("/folder.jpg"), big);
    QBuffer artwork;
    artwork.open(QIODevice::ReadWrite);
    LoadArtworkFromFolder(folder + QStringLiteral("/song.mp3"), &artwork);
    EXPECT_EQ(artwork.data(), big);
    TagEditorParams.NoCoverFN = dir.filePath(QStringLiteral("nocover.png"));
    test::WriteFileBytes(TagEditorParams.NoCoverFN, QByteArrayLiteral("default"));
    QBuffer fallback;
    fallback.open(QIODevice::ReadWrite);
    // The folder named empty is never created, so a folder that does not exist leads to the
    // default picture as well.
    LoadArtworkFromFolder(dir.filePath(QStringLiteral("empty/song.mp3")), &fallback);
    EXPECT_EQ(fallback.data(), QByteArrayLiteral("default"));
    const std::unique_ptr<QIODevice> loaded = LoadDefaultArtwork();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->readAll(), QByteArrayLiteral("default"));
}

// A FIFO named like a track or a picture is no file to read: the manager
// answers at once, as for a missing file, and a read of an ordinary track on
// another thread meanwhile is not held up.
TEST_F(TagManagerTest, AFifoIsAnsweredAtOnceAsAMissingFile)
{
    AdditionalInfoStorage = aiAPE;
    TagEditorParams.ReadCoverFromFolder = true;
    const QString flac = Track(kFlac);
    test::TestFifo track(dir.filePath(QStringLiteral("fifo.flac")));
    test::TestFifo cover(dir.filePath(QStringLiteral("folder.jpg")));
    // Opening a FIFO for reading normally waits for a writer, and there is none here; a plain open
    // would hang.
    ASSERT_TRUE(track.Made() && cover.Made());
    TPlaylistEntry special;
    special.Title = QStringLiteral("old");
    TPlaylistEntry ordinary;
    // Both results start with a value that the test does not expect, so a call that never ran
    // cannot pass for a good one.
    TTagEditResult specialResult = trTag;
    TTagEditResult ordinaryResult = 0;
    QBuffer artwork;
    artwork.open(QIODevice::ReadWrite);
    EXPECT_TRUE(track.FinishBefore({[&] { specialResult = ReadTrackInfo(track.Path(), special, tfAddInfo, nullptr); },
                                    [&] { ordinaryResult = ReadTrackInfo(flac, ordinary, tfAddInfo, &artwork); }}));
    EXPECT_EQ(specialResult, 0);
    EXPECT_EQ(special.Filename, track.Path());
    EXPECT_TRUE(special.Title.isEmpty());
    EXPECT_EQ(ordinaryResult, trTag | trAdd);
    // The cover FIFO lies in the same folder as the ordinary track, so the folder search for
    // artwork meets it during this read.
    EXPECT_TRUE(artwork.data().isEmpty()) << "the FIFO named folder.jpg is no picture";

    EXPECT_TRUE(track.FinishBefore({[&] { specialResult = SaveTrackInfo(track.Path(), special, tfAddInfo); }}));
    EXPECT_EQ(specialResult, 0);
    // The default picture has a path of its own to the file, so it needs its own check. A FIFO
    // there gives a null device.
    TagEditorParams.NoCoverFN = cover.Path();
    std::unique_ptr<QIODevice> fallback;
    EXPECT_TRUE(cover.FinishBefore({[&] { fallback = LoadDefaultArtwork(); }}));
    EXPECT_EQ(fallback, nullptr);
}

TEST_F(TagManagerTest, TheTagLogRecordsArtworkLookups)
{
    TagLogEnabled = true;
    TagLogFolder = dir.path();
    TagEditorParams.ReadCoverFromFolder = true;
    test::WriteFileBytes(dir.filePath(QStringLiteral("folder.jpg")), QByteArrayLiteral("jpg"));
    QBuffer artwork;
    artwork.open(QIODevice::ReadWrite);
    LoadArtworkFromFolder(dir.filePath(QStringLiteral("song.mp3")), &artwork);
    FreeTagManager(); // writes the log out
    // The manager is started again so that TearDown has one to free.
    InitTagManager();
    TagLogEnabled = false;
    const QString log = QString::fromUtf8(test::ReadFileBytes(dir.filePath(QStringLiteral("Log/tagedit.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Loading artwork from folder"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Artwork fn: ") + dir.filePath(QStringLiteral("folder.jpg"))));
    // The size is that of the picture written above, the three bytes jpg.
    EXPECT_TRUE(log.contains(QStringLiteral("Artwork sz: 3")));
}

} // namespace
