// The tag library itself (platform/taglib), reached as the program reaches
// it: in process through TTagLibLoader, and through its helper program.
#include "tags/formats/ape_tag.h"
#include "tags/formats/id3v1.h"
#include "tags/library/external_tag_lib.h"
#include "tags/library/tagger.h"

#include "tests/support/audio_fixtures.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_fifo.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

using namespace kelvoro;

namespace {

QString Library() { return test::ProgramDir() + QStringLiteral("/libpelomar_taglib.so"); }
QString Helper() { return test::ProgramDir() + QStringLiteral("/pelomar_helper"); }
// The helper's waits, long enough for a loaded machine.
const THelperTimings kPatient{5000, 5000, 5000, 5000, 10000, 5000};

// A tiny PNG (1×1 pixel) as a front picture.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// The size of the ID3v2 tag a file begins with (header included); 0 without.
qsizetype ID3v2Size(const QByteArray& b)
{
    // The header takes 10 bytes, so anything shorter cannot hold a tag.
    if (!b.startsWith("ID3") || b.size() < 10)
        return 0;
    // The size is stored as four bytes of 7 bits each and leaves the header out. The bytes 00 00
    // 02 01 stand for 2 * 128 + 1 = 257, which gives 267 with the header.
    return 10 + (qsizetype(b[6] & 0x7F) << 21 | qsizetype(b[7] & 0x7F) << 14 | qsizetype(b[8] & 0x7F) << 7 |
                 qsizetype(b[9] & 0x7F));
}

// Every tag ffprobe shows for a file, keys in lower case.
QHash<QString, QString> ProbeTags(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                                            QStringLiteral("json"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format_tags:stream_tags"), path});
    // A probe that fails or cannot be started is not reported here: its output does not parse, the
    // result is empty, and the caller's comparisons fail.
    probe.waitForFinished(30000);
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    QHash<QString, QString> tags;
    auto take = [&tags](const QJsonObject& o) {
        for (auto it = o.begin(); it != o.end(); ++it)
            tags.insert(it.key().toLower(), it.value().toString());
    };
    take(root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject());
    // Ogg files show their tags on the stream and not on the format, so both places are read. A
    // stream's value replaces the format's value of the same key.
    for (const auto& s : root.value(QStringLiteral("streams")).toArray())
        take(s.toObject().value(QStringLiteral("tags")).toObject());
    return tags;
}

// Runs every test once for each format in kTagFormats, each time on a fresh copy of that format's
// tone, so a test may change its file freely.
class TagLibRoundTripTest : public ::testing::TestWithParam<test::AudioFormat> {
protected:
    void SetUp() override
    {
        old = ReplaceTagLoader(std::make_unique<TTagLibLoader>(Library()));
        const TTagLibLoaderBase* loader = GetTagLoader();
        // The library's functions are pointers in the loader, and one that was not bound is null.
        // Checking all five here keeps a test from calling through null.
        ASSERT_TRUE(loader->ReadTag && loader->WriteTag && loader->WriteArtwork && loader->ReadAudioProperties &&
                    loader->SetCodePage);
        // With this separator "Ann / Bob" means two artists, so the round trip also covers
        // splitting and joining them.
        TagArtistSeparator = QStringLiteral(" / ");
        file = work.filePath(QStringLiteral("track.") + QLatin1String(GetParam().extension));
        QString error;
        const QString tone = test::CachedToneFile(GetParam(), &error);
        ASSERT_FALSE(tone.isEmpty()) << error.toStdString();
        // The cached tone is shared between tests and must stay as it is, so work is done on a
        // copy. The copy takes over the permissions of its source, and the next step makes sure
        // that it can be written.
        ASSERT_TRUE(QFile::copy(tone, file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
    void TearDown() override
    {
        ReplaceTagLoader(std::move(old));
        TagArtistSeparator.clear();
    }

    // Sets the text fields a tagger can write. The "ä" exists in Latin-1 and the "✓" does not, so
    // a library that fell back to a single-byte encoding would lose the title but not the album.
    static void Fill(TTagger& t)
    {
        t.SetArtist(QStringLiteral("Ann / Bob"));
        t.SetAlbum(QStringLiteral("Album ä"));
        t.SetTitle(QStringLiteral("Title ✓"));
        t.SetGenre(QStringLiteral("Jazz"));
        t.SetComment(QStringLiteral("Comment"));
        t.SetYear(QStringLiteral("1999"));
        t.SetTrackNumber(QStringLiteral("7"));
        t.SetPublisher(QStringLiteral("Label"));
        t.SetAlbumArtist(QStringLiteral("Various"));
        t.SetComposer(QStringLiteral("Composer"));
        t.SetCopyright(QStringLiteral("(c) 1999"));
    }

    QTemporaryDir work;
    QString file;
    std::unique_ptr<TTagLibLoaderBase> old;
};

TEST_P(TagLibRoundTripTest, EveryFieldComesBackAndAnotherToolSeesThem)
{
    TTagLibTagger writer;
    Fill(writer);
    ASSERT_TRUE(writer.SaveToFile(file));

    // A second tagger is used so that a field the file does not give back shows up empty and not
    // with the writer's value.
    TTagLibTagger reader;
    ASSERT_TRUE(reader.ReadFromFile(file));
    EXPECT_TRUE(reader.Exists());
    EXPECT_EQ(reader.Artist(), QStringLiteral("Ann / Bob"));
    EXPECT_EQ(reader.Album(), QStringLiteral("Album ä"));
    EXPECT_EQ(reader.Title(), QStringLiteral("Title ✓"));
    EXPECT_EQ(reader.Genre(), QStringLiteral("Jazz"));
    EXPECT_EQ(reader.Comment(), QStringLiteral("Comment"));
    EXPECT_EQ(reader.Year(), QStringLiteral("1999"));
    EXPECT_EQ(reader.TrackNumber(), QStringLiteral("7"));
    EXPECT_EQ(reader.Publisher(), QStringLiteral("Label"));
    EXPECT_EQ(reader.AlbumArtist(), QStringLiteral("Various"));
    EXPECT_EQ(reader.Composer(), QStringLiteral("Composer"));
    EXPECT_EQ(reader.Copyright(), QStringLiteral("(c) 1999"));

    QString complaint;
    // The extension is a plain C string; the std::string on the other side makes this compare the
    // text and not two addresses.
    if (GetParam().extension == std::string("flac")) {
        EXPECT_TRUE(test::FlacTestPasses(file, &complaint)) << complaint.toStdString();
    }

    const QHash<QString, QString> probed = ProbeTags(file);
    EXPECT_EQ(probed.value(QStringLiteral("title")), QStringLiteral("Title ✓")) << GetParam().extension;
    // Only the first artist is checked, because how two artists are stored and shown differs
    // between formats.
    EXPECT_TRUE(probed.value(QStringLiteral("artist")).startsWith(QStringLiteral("Ann")));
    EXPECT_EQ(probed.value(QStringLiteral("album")), QStringLiteral("Album ä"));
    // The key for the year also depends on the format, so either one will do, and a longer date
    // starting with 1999 passes as well.
    EXPECT_TRUE(probed.value(QStringLiteral("date")).startsWith(QStringLiteral("1999")) ||
                probed.value(QStringLiteral("year")).startsWith(QStringLiteral("1999")))
        << GetParam().extension;
}

TEST_P(TagLibRoundTripTest, ANumberThatIsNoYearClearsIt)
{
    TTagLibTagger writer;
    Fill(writer);
    ASSERT_TRUE(writer.SaveToFile(file));
    // The first pass has to remove the 1999 and the 7 already in the file. The later passes show
    // that a negative number and a word do not bring a value back.
    for (const char* year : {"0", "-5", "soon"}) {
        writer.SetYear(QString::fromLatin1(year));
        writer.SetTrackNumber(QString::fromLatin1(year));
        ASSERT_TRUE(writer.SaveToFile(file));
        TTagLibTagger reader;
        ASSERT_TRUE(reader.ReadFromFile(file));
        EXPECT_EQ(reader.Year(), QString()) << year;
        EXPECT_EQ(reader.TrackNumber(), QString()) << year;
        // The writer still holds its other fields, so each save must leave the title in place.
        EXPECT_EQ(reader.Title(), QStringLiteral("Title ✓"));
    }
}

TEST_P(TagLibRoundTripTest, APictureGoesInAndComesOut)
{
    TTagLibTagger writer;
    writer.SetPicture(&kPng);
    ASSERT_TRUE(writer.SaveArtwork(file));

    TTagLibTagger reader;
    reader.SetNeedPicture(true);
    ASSERT_TRUE(reader.ReadFromFile(file));
    ASSERT_NE(reader.Picture(), nullptr);
    EXPECT_EQ(*reader.Picture(), kPng);

    QString complaint;
    if (GetParam().extension == std::string("flac")) {
        EXPECT_TRUE(test::FlacTestPasses(file, &complaint)) << complaint.toStdString();
    }

    // An empty picture is a request to remove the one in the file, which is different from having
    // set none. The save succeeds, and the read gives an empty array instead of null because a
    // picture was asked for.
    const QByteArray none;
    writer.SetPicture(&none);
    ASSERT_TRUE(writer.SaveArtwork(file));
    ASSERT_TRUE(reader.ReadFromFile(file));
    ASSERT_NE(reader.Picture(), nullptr);
    EXPECT_TRUE(reader.Picture()->isEmpty());
}

TEST_P(TagLibRoundTripTest, TheHelperReadsAndWritesTheSame)
{
    // The file is first written in process, so whatever the helper reads below was not its own
    // work.
    TTagLibTagger inProcess;
    Fill(inProcess);
    const QByteArray picture = kPng;
    inProcess.SetPicture(&picture);
    ASSERT_TRUE(inProcess.SaveToFile(file));
    ASSERT_TRUE(inProcess.SaveArtwork(file));

    auto external = std::make_unique<TTagLibExternal>(Helper(), SystemClock(), kPatient);
    // Kept for the calls that go past the tagger. It must not be used after the in-process loader
    // is back, since that frees the object.
    TTagLibExternal* loader = external.get();
    auto inProcessLoader = ReplaceTagLoader(std::move(external));
    TTagLibTagger viaHelper;
    viaHelper.SetNeedPicture(true);
    ASSERT_TRUE(viaHelper.ReadFromFile(file));
    EXPECT_EQ(viaHelper.Artist(), QStringLiteral("Ann / Bob"));
    EXPECT_EQ(viaHelper.Title(), QStringLiteral("Title ✓"));
    EXPECT_EQ(viaHelper.Year(), QStringLiteral("1999"));
    EXPECT_EQ(viaHelper.TrackNumber(), QStringLiteral("7"));
    ASSERT_NE(viaHelper.Picture(), nullptr);
    EXPECT_EQ(*viaHelper.Picture(), kPng);

    // The tagger holds all the fields it has just read, so saving sends them along with the new
    // title. This is why the album is still there at the end.
    viaHelper.SetTitle(QStringLiteral("From the helper"));
    ASSERT_TRUE(viaHelper.SaveToFile(file));
    EXPECT_FALSE(viaHelper.SaveArtwork(file)); // pictures are not written through the helper
    int32_t length = 0, bitrate = 0, rate = 0, channels = 0;
    const std::u16string name = file.toStdU16String();
    ASSERT_EQ(loader->ReadAudioProperties(name.c_str(), &length, &bitrate, &rate, &channels), 0);
    // Accepts 440 to 560, since an encoder may add padding and the formats do not all report the
    // same length for one tone.
    EXPECT_NEAR(length, 500, 60);
    EXPECT_EQ(rate, 48000);
    EXPECT_GE(channels, 1);
    // The process id has to be taken now, as the loader that knows it is freed below.
    const pid_t helper = loader->HelperPid();
    EXPECT_GT(helper, 0);

    ReplaceTagLoader(std::move(inProcessLoader)); // frees the helper's loader
    // Asks with signal 0, which only tests for the process. Freeing the loader must therefore have
    // waited for the helper to end, not just told it to.
    EXPECT_NE(::kill(helper, 0), 0) << "the helper outlived its loader";
    // Reads in process what the helper wrote, so the two ways are checked against each other in
    // both directions.
    TTagLibTagger reader;
    ASSERT_TRUE(reader.ReadFromFile(file));
    EXPECT_EQ(reader.Title(), QStringLiteral("From the helper"));
    EXPECT_EQ(reader.Album(), QStringLiteral("Album ä"));
}

// The extension becomes the suffix of each test's name, so extensions must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, TagLibRoundTripTest, ::testing::ValuesIn(test::kTagFormats),
                         [](const auto& info) { return std::string(info.param.extension); });

class TagLibReadOnlyFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { old = ReplaceTagLoader(std::make_unique<TTagLibLoader>(Library())); }
    void TearDown() override { ReplaceTagLoader(std::move(old)); }

    // A tone tagged by another tool (ffmpeg) with the given metadata.
    QString Tagged(const char* extension, const QStringList& metadata)
    {
        // The extension passed in must be one of those in kTagFormats, because the format found
        // here is used without a further check.
        const test::AudioFormat* format = nullptr;
        for (const test::AudioFormat& f : test::kTagFormats) {
            if (qstrcmp(f.extension, extension) == 0)
                format = &f;
        }
        QString error;
        const QString tone = test::CachedToneFile(*format, &error);
        // EXPECT is used in this function because ASSERT needs one that returns nothing.
        EXPECT_FALSE(tone.isEmpty()) << error.toStdString();
        const QString out = work.filePath(QStringLiteral("tagged.") + QLatin1String(extension));
        // "-c copy" takes the audio over without encoding it again, so only the tags differ from
        // the cached tone. "-y" lets a second call with the same extension replace the first file.
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                         tone, QStringLiteral("-c"), QStringLiteral("copy")};
        for (const QString& m : metadata)
            args << QStringLiteral("-metadata") << m;
        args << out;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
        return out;
    }

    QTemporaryDir work;
    std::unique_ptr<TTagLibLoaderBase> old;
};

// The fields the program reads but never writes come from another tool's tags.
TEST_F(TagLibReadOnlyFieldsTest, ReplayGainLyricsAndTempoAreRead)
{
    for (const char* extension : {"mp3", "flac", "ogg"}) {
        // The MP3 gets the frame name TBPM as its key, because ffmpeg puts a key it does not know
        // as an ID3v2 frame into a general TXXX frame.
        const QString file = Tagged(extension, {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.50 dB"),
                                                QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-7.25 dB"),
                                                QStringLiteral("LYRICS=la la la"),
                                                QString::fromLatin1(qstrcmp(extension, "mp3") ? "BPM=120" : "TBPM=120")});
        TTagLibTagger tagger;
        ASSERT_TRUE(tagger.ReadFromFile(file)) << extension;
        EXPECT_EQ(tagger.ReplayGain_T(), QStringLiteral("-6.50 dB")) << extension;
        EXPECT_EQ(tagger.ReplayGain_A(), QStringLiteral("-7.25 dB")) << extension;
        if (qstrcmp(extension, "mp3") != 0) { // ffmpeg cannot write an MP3's lyrics frame
            EXPECT_EQ(tagger.Lyrics(), QStringLiteral("la la la")) << extension;
        }
        EXPECT_EQ(tagger.BPM(), QStringLiteral("120")) << extension;
    }
}

// ID3v1 texts are single bytes: the code page the library is given decodes them.
TEST_F(TagLibReadOnlyFieldsTest, TheCodePageDecodesID3v1Texts)
{
    // No title is given to ffmpeg, so the only one in the file is the ID3v1 title written below.
    const QString file = Tagged("mp3", {});
    // The tag starts as all zero bytes, so the fields not set stay empty and a zero ends the
    // title.
    TID3v1Tag id3{};
    // The title field starts right after the three letters "TAG", so 3 + 6 = 9 bytes are copied.
    std::memcpy(id3.data(), "TAG\xCF\xF0\xE8\xE2\xE5\xF2", 9); // the title "Привет" in code page 1251
    ASSERT_TRUE(WriteID3v1(file, id3));
    TTagLibLoaderBase* loader = GetTagLoader();
    loader->SetCodePage(1251);
    TTagLibTagger cyrillic;
    ASSERT_TRUE(cyrillic.ReadFromFile(file));
    EXPECT_EQ(cyrillic.Title(), QStringLiteral("Привет"));
    // The setting lives in the library and lasts beyond one read. With 0 the same six bytes are
    // read as Latin-1, which also leaves the library without a code page for later users.
    loader->SetCodePage(0);
    TTagLibTagger latin;
    ASSERT_TRUE(latin.ReadFromFile(file));
    EXPECT_EQ(latin.Title(), QString::fromLatin1("\xCF\xF0\xE8\xE2\xE5\xF2"));
}

// The helper belongs to the program, not to the thread whose request
// happened to start it.
TEST(TagLibHelperTest, AHelperStartedByAThreadThatEndedServesTheNextRequest)
{
    QString error;
    // The first entry of kTagFormats is the MP3 one; the tests below rely on this too, and on the
    // second being FLAC.
    const QString tone = test::CachedToneFile(test::kTagFormats[0], &error);
    ASSERT_FALSE(tone.isEmpty()) << error.toStdString();
    auto external = std::make_unique<TTagLibExternal>(Helper(), SystemClock(), kPatient);
    TTagLibExternal* loader = external.get();
    auto old = ReplaceTagLoader(std::move(external));
    pid_t first = 0;
    // Joining at once means the starting thread is gone before the second read, and that first can
    // be read without a lock. On Linux a parent-death signal follows the thread that made the
    // child, which is how a helper could end here.
    std::thread([&] {
        TTagLibTagger tagger;
        EXPECT_TRUE(tagger.ReadFromFile(tone));
        first = loader->HelperPid();
    }).join();
    TTagLibTagger tagger;
    EXPECT_TRUE(tagger.ReadFromFile(tone));
    // A helper that had died could have been replaced without the read failing, so the process id
    // has to be compared as well.
    EXPECT_EQ(loader->HelperPid(), first);
    ReplaceTagLoader(std::move(old));
}

// A FLAC metadata block holds less than 16 MiB: a bigger picture is
// refused, and the file keeps its picture and stays a valid FLAC file.
TEST(TagLibFlacTest, APictureAMetadataBlockCannotHoldIsRefused)
{
    auto old = ReplaceTagLoader(std::make_unique<TTagLibLoader>(Library()));
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("big.flac"));
    QString error;
    ASSERT_TRUE(QFile::copy(test::CachedToneFile(test::kTagFormats[1], &error), file)) << error.toStdString();
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    TTagLibTagger writer;
    writer.SetPicture(&kPng);
    // Puts a small picture in first; it is what the file must still hold after a refusal.
    ASSERT_TRUE(writer.SaveArtwork(file));

    // The length of a FLAC block has 24 bits, so it ends at 16777215. A picture of 16 MiB is
    // 16777216 bytes, one too many even by itself. The case that fits has 16776192 bytes, which
    // leaves 1023 for the rest of the block.
    struct Case {
        int size;
        bool fits;
    };
    // The block holds the picture and 32 bytes and its type and description.
    for (const Case c : {Case{16 * 1024 * 1024, false}, Case{17 * 1024 * 1024, false},
                         Case{16 * 1024 * 1024 - 1024, true}}) {
        SCOPED_TRACE(c.size);
        // The data begins with the real PNG and is filled up with "p" to exactly the size of the
        // case.
        const QByteArray big = kPng + QByteArray(c.size - kPng.size(), 'p');
        writer.SetPicture(&big);
        EXPECT_EQ(writer.SaveArtwork(file), c.fits);
        QString complaint;
        EXPECT_TRUE(test::FlacTestPasses(file, &complaint)) << complaint.toStdString();
        TTagLibTagger reader;
        reader.SetNeedPicture(true);
        ASSERT_TRUE(reader.ReadFromFile(file));
        ASSERT_NE(reader.Picture(), nullptr);
        // A refusal has to come before the old picture is touched, so the small one is expected
        // back whole.
        EXPECT_EQ(*reader.Picture(), c.fits ? big : kPng);
        if (c.fits) { // the small picture back for the next case
            writer.SetPicture(&kPng);
            ASSERT_TRUE(writer.SaveArtwork(file));
        }
    }
    ReplaceTagLoader(std::move(old));
}

// An MP3 whose only tag is an APEv2 tag (as the tag manager's record in the
// file leaves it) gets an ID3v2 tag holding the fields written, not copies
// of the APEv2 items, which would go stale there when the items change.
TEST(TagLibMp3Test, WritingTagsCopiesNoApeItemsIntoTheNewID3v2Tag)
{
    auto old = ReplaceTagLoader(std::make_unique<TTagLibLoader>(Library()));
    QTemporaryDir work;
    QString error;
    QByteArray bytes = test::ReadFileBytes(test::CachedToneFile(test::kTagFormats[0], &error));
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    bytes.remove(0, ID3v2Size(bytes)); // the encoder's own ID3v2 tag
    const QString file = work.filePath(QStringLiteral("ape-only.mp3"));
    ASSERT_TRUE(test::WriteFileBytes(file, bytes));
    TAPETag ape;
    ape.EditField(QStringLiteral("Title"), QStringLiteral("Ape title"));
    ape.EditField(QStringLiteral("BPM"), QStringLiteral("120"));
    ape.EditField(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-3.00 dB"));
    // An MP3 tag has no frame of its own for this item, so a copy of it would land in a TXXX
    // frame.
    ape.EditField(QStringLiteral("CueIn"), 1500);
    ASSERT_TRUE(ape.WriteToFile(TInfoContainer::InFile(file)));

    TTagLibTagger writer;
    writer.SetTitle(QStringLiteral("New title"));
    writer.SetArtist(QStringLiteral("Artist"));
    ASSERT_TRUE(writer.SaveToFile(file));
    const QByteArray written = test::ReadFileBytes(file);
    // The search is limited to the new tag. The APEv2 items are still elsewhere in the file, and
    // audio bytes could match a frame name by chance.
    const QByteArray id3v2 = written.left(ID3v2Size(written));
    ASSERT_FALSE(id3v2.isEmpty());
    EXPECT_TRUE(id3v2.contains("TIT2"));
    EXPECT_TRUE(id3v2.contains("TPE1"));
    // Copied items would show up as TBPM for the tempo and as TXXX for the gain and CueIn.
    for (const char* frame : {"TXXX", "TBPM"})
        EXPECT_FALSE(id3v2.contains(frame)) << frame;
    ASSERT_TRUE(ape.ReadFromFile(TInfoContainer::InFile(file)));
    EXPECT_EQ(ape.SeekField("CueIn"), "1500") << "the APEv2 tag itself stays";

    // The items change; the tags read are the ID3v2 tag's, with nothing stale.
    ape.EditField(QStringLiteral("BPM"), QStringLiteral("90"));
    ape.EditField(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-5.00 dB"));
    ASSERT_TRUE(ape.WriteToFile(TInfoContainer::InFile(file)));
    TTagLibTagger reader;
    ASSERT_TRUE(reader.ReadFromFile(file));
    EXPECT_EQ(reader.Title(), QStringLiteral("New title"));
    // Only the old values are ruled out. Whether the reader finds the new items or nothing at all
    // is left open.
    EXPECT_NE(reader.BPM(), QStringLiteral("120"));
    EXPECT_NE(reader.ReplayGain_T(), QStringLiteral("-3.00 dB"));
    ReplaceTagLoader(std::move(old));
}

// A FIFO named like a track is refused at once, by the library in the
// program and by its helper, and a read of an ordinary file on another
// thread at the same time is not held up behind it.
TEST(TagLibSpecialFileTest, AFifoIsRefusedAtOnceAndHoldsNoOtherReadUp)
{
    QTemporaryDir work;
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and a track
    // scan would hang on it. The name ends in ".flac" so that the extension does not give it away.
    test::TestFifo fifo(work.filePath(QStringLiteral("fifo.flac")));
    ASSERT_TRUE(fifo.Made());
    QString error;
    const QString flac = test::CachedToneFile(test::kTagFormats[1], &error);
    ASSERT_FALSE(flac.isEmpty()) << error.toStdString();
    const QByteArray picture = kPng;

    for (const bool helper : {false, true}) {
        SCOPED_TRACE(helper ? "helper" : "in process");
        std::unique_ptr<TTagLibLoaderBase> loader;
        if (helper)
            loader = std::make_unique<TTagLibExternal>(Helper(), SystemClock(), kPatient);
        else
            loader = std::make_unique<TTagLibLoader>(Library());
        auto old = ReplaceTagLoader(std::move(loader));
        TTagLibTagger ordinary;
        // This read also starts the helper in the second round, so its start does not fall into
        // the timed part below.
        ASSERT_TRUE(ordinary.ReadFromFile(flac)) << "the library (or its helper) is up";
        TTagLibTagger special;
        special.SetNeedPicture(true);
        // Both flags start with the opposite of the expected result, so an action that never ran
        // fails the test.
        bool specialRead = true;
        bool ordinaryRead = false;
        EXPECT_TRUE(fifo.FinishBefore({[&] { specialRead = special.ReadFromFile(fifo.Path()); },
                                       [&] { ordinaryRead = ordinary.ReadFromFile(flac); }}));
        EXPECT_FALSE(specialRead);
        EXPECT_TRUE(ordinaryRead);
        EXPECT_FALSE(special.Exists());

        bool written = true;
        bool artwork = true;
        special.SetTitle(QStringLiteral("x"));
        // Without a picture the tagger would refuse the artwork itself, and the FIFO would never
        // be reached.
        special.SetPicture(&picture);
        EXPECT_TRUE(fifo.FinishBefore({[&] { written = special.SaveToFile(fifo.Path()); },
                                       [&] { artwork = special.SaveArtwork(fifo.Path()); }}));
        EXPECT_FALSE(written);
        EXPECT_FALSE(artwork);
        ReplaceTagLoader(std::move(old));
    }
}

// A reply above what one frame carries (a picture of more than 64 MiB) is
// answered empty, as for a file without a tag; the helper goes on serving.
TEST(TagLibHelperTest, AReplyTooBigForAFrameIsAnsweredEmpty)
{
    // The tone behind an ID3v2.3 tag of a title and a front picture,
    // written piece by piece.
    QString error;
    QByteArray audio = test::ReadFileBytes(test::CachedToneFile(test::kTagFormats[0], &error));
    ASSERT_FALSE(audio.isEmpty()) << error.toStdString();
    // The encoder's own tag has to go, as the file is to begin with the one built here.
    audio.remove(0, ID3v2Size(audio));
    const auto frameHeader = [](const char* id, uint32_t n) {
        // The frame size is a plain big-endian number of 32 bits, as version 2.3 has it, unlike
        // the 7-bit bytes of the tag's size. A size of 0x04000000 gives the bytes 04 00 00 00. Two
        // flag bytes follow.
        return QByteArray(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + QByteArray(2, '\0');
    };
    // The zero byte in front says that the text is Latin-1.
    const QByteArray title = QByteArray(1, '\0') + "Big";
    // The parts are the text encoding, the MIME type with its ending zero, picture type 3 for the
    // front cover, an empty description and then the image.
    const QByteArray pictureStart = QByteArray(1, '\0') + "image/png" + '\0' + '\x03' + '\0' + kPng;
    // The picture is 64 pieces of 1 MiB behind a small PNG, which puts it just above 64 MiB.
    // Writing it in pieces spares the test one block of that size.
    const QByteArray piece(1024 * 1024, 'p');
    const int pieces = 64;
    const auto apic = uint32_t(pictureStart.size() + pieces * piece.size());
    // The tag's size counts the 10-byte header of each frame but not the tag's own 10 bytes.
    const auto n = uint32_t(10 + title.size() + 10 + apic);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("big.mp3"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Writes the size that ID3v2Size reads, 7 bits to a byte. Four such bytes reach 268435455,
    // well above the 67 million or so needed here.
    out.write(QByteArray("ID3\x03\0\0", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) +
              char(n & 0x7F));
    out.write(frameHeader("TIT2", uint32_t(title.size())) + title);
    out.write(frameHeader("APIC", apic) + pictureStart);
    for (int i = 0; i < pieces; ++i)
        out.write(piece);
    out.write(audio);
    ASSERT_TRUE(out.flush());
    out.close();
    // Some waits are longer than in kPatient, because the helper has to read more than 64 MiB
    // before it can answer.
    auto external = std::make_unique<TTagLibExternal>(Helper(), SystemClock(),
                                                      THelperTimings{10000, 10000, 10000, 20000, 10000, 5000});
    TTagLibExternal* loader = external.get();
    auto old = ReplaceTagLoader(std::move(external));

    TTagLibTagger withPicture;
    withPicture.SetNeedPicture(true);
    EXPECT_FALSE(withPicture.ReadFromFile(file));
    const pid_t helper = loader->HelperPid();
    EXPECT_GT(helper, 0) << "the helper is still there";
    // The same file without its picture makes a small reply, so this read shows that only the size
    // of the reply was refused.
    TTagLibTagger withoutPicture;
    ASSERT_TRUE(withoutPicture.ReadFromFile(file)) << "the next request is served at once";
    EXPECT_EQ(withoutPicture.Title(), QStringLiteral("Big"));
    EXPECT_EQ(loader->HelperPid(), helper) << "by the same helper";
    ReplaceTagLoader(std::move(old));
}

TEST(TagLibExportsTest, TheLibraryExportsExactlyItsFiveFunctions)
{
    QProcess nm;
    // "-D" lists the symbols other programs can link to, and "--defined-only" leaves out those the
    // library itself imports.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), Library()});
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList functions;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A line for a defined symbol has an address, a type letter and a name. T is a normal
        // function, W a weak one and i an indirect one. Weak ones count because inline and
        // template functions of C++ code would slip out that way.
        if (parts.size() == 3 && (parts[1] == "T" || parts[1] == "W" || parts[1] == "i"))
            functions.append(QString::fromLatin1(parts[2]));
    }
    // Sorting makes the comparison independent of nm's order; a name added to the expected list
    // has to go in its sorted place.
    functions.sort();
    EXPECT_EQ(functions, (QStringList{QStringLiteral("ReadAudioProperties"), QStringLiteral("ReadTag"),
                                      QStringLiteral("TagLib_SetTagCodePage"), QStringLiteral("WriteArtwork"),
                                      QStringLiteral("WriteTag")}));
}

} // namespace
