/*
 * Runs TTagLibTagger against a fake library that TTagLibLoader opens as a real shared object. A
 * test calls Load, scripts the answers through the library's state, and then checks both the
 * tagger's fields and what the library recorded. The tagger finds its loader through a
 * process-wide slot, so each test swaps its own loader in and puts the former one back at the end.
 * Message boxes go to a recorder, and some appear only once events are processed.
 */
#include "tags/library/tagger.h"

#include "core/base/message_box.h"
#include "core/settings/data_folders.h"
#include "tests/support/build_paths.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"
#include "tests/tags/library/fake_taglib.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

using namespace kelvoro;

namespace {

QString FakeLibrary(const char* name)
{
    return test::BuildDir() + QStringLiteral("/tests/tags/library/lib") + QLatin1String(name) + QStringLiteral(".so");
}

// The stand-in library loaded through the program's loader, with its state
// at hand.
class TaggerTest : public ::testing::Test {
protected:
    void Load(const char* name)
    {
        auto loader = std::make_unique<TTagLibLoader>(FakeLibrary(name));
        ASSERT_TRUE(loader->Loaded());
        // RTLD_NOLOAD opens nothing new: it gives a handle to the copy the loader has already
        // mapped, so the state reached through it is the one the tagger's calls use. It also adds
        // a reference, which TearDown gives back.
        handle = ::dlopen(QFile::encodeName(FakeLibrary(name)).constData(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        // The library may have stayed mapped since an earlier test, so its state is set back to
        // the defaults before use.
        state = reinterpret_cast<FakeTagLibControlFn>(::dlsym(handle, kFakeTagLibControl))();
        *state = FakeTagLibState();
        old = ReplaceTagLoader(std::move(loader));
    }
    void TearDown() override
    {
        // The loader goes first, while the extra handle still keeps the library mapped; the handle
        // is closed last.
        ReplaceTagLoader(std::move(old));
        TagArtistSeparator.clear();
        if (handle)
            ::dlclose(handle);
    }

    test::MessageBoxRecorder boxes;
    std::unique_ptr<TTagLibLoaderBase> old;
    void* handle = nullptr;
    FakeTagLibState* state = nullptr;
};

// Recording does not need the library: its absence is logged and told once,
// saying that recording goes on and what is missing.
TEST_F(TaggerTest, AMissingLibraryIsReportedOnceAsHarmlessAndTaggersFail)
{
    const QString missing = test::BuildDir() + QStringLiteral("/no-such-folder/libpelomar_taglib.so");
    // Throws away notices left by earlier code, so that the count below covers this load alone.
    TakeStartupNotices();
    old = ReplaceTagLoader(std::make_unique<TTagLibLoader>(missing));
    // No program log yet (the library is loaded before it exists): the line
    // waits for it.
    const QStringList notices = TakeStartupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("The tag library could not be loaded (%1: ").arg(missing)))
        << notices[0].toStdString();
    const QString consequence = QStringLiteral("Recording is not affected; only the tags of audio files (titles, "
                                               "artists, pictures) cannot be read or written until %1 is in place.")
                                    .arg(missing);
    EXPECT_TRUE(notices[0].endsWith(QStringLiteral("). ") + consequence)) << notices[0].toStdString();
    // The start goes on: the box comes once the event loop runs.
    EXPECT_TRUE(boxes.Shown().isEmpty());
    ASSERT_TRUE(test::WaitUntil([this] { return !boxes.Shown().isEmpty(); }));
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith(QStringLiteral("libpelomar_taglib.so loading error: ")))
        << boxes.Shown()[0].text.toStdString();
    EXPECT_TRUE(boxes.Shown()[0].text.contains(QStringLiteral("No such file")));
    EXPECT_TRUE(boxes.Shown()[0].text.endsWith(QStringLiteral("\n\n") + consequence)) << boxes.Shown()[0].text.toStdString();
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Kelvoro"));
    EXPECT_EQ(boxes.Shown()[0].flags, MB_ICONWARNING);

    TTagLibTagger tagger;
    EXPECT_FALSE(tagger.ReadFromFile(QStringLiteral("/any.mp3")));
    EXPECT_FALSE(tagger.SaveToFile(QStringLiteral("/any.mp3")));
    // Gives a second box the chance to appear, so that the count of one shows the failed read and
    // save stayed silent.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Shown().size(), 1);
}

TEST_F(TaggerTest, ALibraryWithoutAnExportKeepsTheOnesBoundBeforeIt)
{
    Load("fake_taglib_partial");
    ASSERT_TRUE(test::WaitUntil([this] { return !boxes.Shown().isEmpty(); }));
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].text.contains(QStringLiteral("WriteArtwork"))) << boxes.Shown()[0].text.toStdString();
    // The functions are bound in a fixed order that stops at the first one not found.
    // ReadAudioProperties and SetCodePage therefore stay null although this library exports both.
    TTagLibLoaderBase* loader = GetTagLoader();
    EXPECT_NE(loader->ReadTag, nullptr);
    EXPECT_NE(loader->WriteTag, nullptr);
    EXPECT_EQ(loader->WriteArtwork, nullptr);
    EXPECT_EQ(loader->ReadAudioProperties, nullptr);
    EXPECT_EQ(loader->SetCodePage, nullptr);

    TTagLibTagger tagger;
    const QByteArray picture("png");
    tagger.SetPicture(&picture);
    // The picture is set, so it is the null WriteArtwork that makes this fail; the tagger must
    // check it before calling.
    EXPECT_FALSE(tagger.SaveArtwork(QStringLiteral("/a.mp3")));
    EXPECT_TRUE(tagger.ReadFromFile(QStringLiteral("/a.mp3")));
}

TEST_F(TaggerTest, ArtistsAreJoinedBySevenInTheLibraryAndByTheSeparatorHere)
{
    Load("fake_taglib_full");
    state->artist = u"A\u0007B";
    TTagLibTagger plain;
    ASSERT_TRUE(plain.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_EQ(plain.Artist(), QStringLiteral("AB"));

    // The separator works in both directions: reading turns the character 7 into " / ", and saving
    // turns " / " back into 7.
    TagArtistSeparator = QStringLiteral(" / ");
    TTagLibTagger joined;
    ASSERT_TRUE(joined.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_EQ(joined.Artist(), QStringLiteral("A / B"));
    ASSERT_TRUE(joined.SaveToFile(QStringLiteral("/b.mp3")));
    EXPECT_EQ(state->lastArtist, u"A\u0007B");
    EXPECT_EQ(state->lastFile, u"/b.mp3");
}

TEST_F(TaggerTest, YearsAndTrackNumbersCrossAsNumbersWithZeroForNone)
{
    Load("fake_taglib_full");
    TTagLibTagger tagger;
    // The state was just reset, so the library answers 0 for both numbers and null for the title.
    // The read still succeeds and must show all three as empty texts, not as "0".
    ASSERT_TRUE(tagger.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_TRUE(tagger.Exists());
    EXPECT_EQ(tagger.Year(), QString());
    EXPECT_EQ(tagger.TrackNumber(), QString());
    EXPECT_EQ(tagger.Title(), QString());
    EXPECT_EQ(tagger.Genre(), QStringLiteral("x"));

    state->year = 1999;
    state->track = 7;
    ASSERT_TRUE(tagger.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_EQ(tagger.Year(), QStringLiteral("1999"));
    EXPECT_EQ(tagger.TrackNumber(), QStringLiteral("7"));

    const struct {
        const char* text;
        uint64_t sent;
    } writes[] = {{"2024", 2024}, {"0", 0}, {"-1", 0}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
    // Text that is not a positive number is sent as 0. So is 99999999999, which is above the
    // 32-bit limit of 4294967295 and must not arrive cut down to some other number.
    for (const auto& w : writes) {
        tagger.SetYear(QString::fromLatin1(w.text));
        tagger.SetTrackNumber(QString::fromLatin1(w.text));
        ASSERT_TRUE(tagger.SaveToFile(QStringLiteral("/a.mp3")));
        EXPECT_EQ(state->lastYear, w.sent) << w.text;
        EXPECT_EQ(state->lastTrack, w.sent) << w.text;
    }
}

TEST_F(TaggerTest, APictureIsKeptOnlyWhenAskedFor)
{
    Load("fake_taglib_full");
    // The explicit length of 9 (one byte, "PNG", a zero, "data") keeps the embedded zero byte,
    // where a plain literal would end after four bytes. It shows that pictures are handled by
    // length.
    state->picture = std::string("\x89PNG\0data", 9);
    TTagLibTagger without;
    ASSERT_TRUE(without.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_EQ(without.Picture(), nullptr); // the string handed out anyway was freed (checked by the leak check)

    TTagLibTagger with;
    with.SetNeedPicture(true);
    ASSERT_TRUE(with.ReadFromFile(QStringLiteral("/a.mp3")));
    ASSERT_NE(with.Picture(), nullptr);
    EXPECT_EQ(*with.Picture(), QByteArray(state->picture.data(), 9));
    ASSERT_TRUE(with.SaveArtwork(QStringLiteral("/b.mp3")));
    EXPECT_EQ(state->lastPicture, state->picture);
}

TEST_F(TaggerTest, AFailedReadChangesNothingAndArtworkNeedsAPicture)
{
    Load("fake_taglib_full");
    TTagLibTagger tagger;
    tagger.SetTitle(QStringLiteral("kept"));
    // Any result other than 0 counts as a failure; 5 has no meaning of its own here.
    state->readResult = 5;
    EXPECT_FALSE(tagger.ReadFromFile(QStringLiteral("/a.mp3")));
    EXPECT_FALSE(tagger.Exists());
    EXPECT_EQ(tagger.Title(), QStringLiteral("kept"));

    EXPECT_FALSE(tagger.SaveArtwork(QStringLiteral("/a.mp3")));
    // Without a picture the tagger refuses by itself and the library is not called.
    EXPECT_EQ(state->artworkCalls, 0);
}

TEST(TagLoaderTest, UsingTaggersBeforeTheStartRaises)
{
    // An empty slot is the state before the program's start has put a loader in.
    auto old = ReplaceTagLoader(nullptr);
    TTagLibTagger tagger;
    // The exception is caught by hand because its text is checked as well as its type.
    try {
        tagger.ReadFromFile(QStringLiteral("/a.mp3"));
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Tag loader not initialized.");
    }
    ReplaceTagLoader(std::move(old));
}

} // namespace
