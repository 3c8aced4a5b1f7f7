// The track-information loader: what it reads on its own thread, what it
// stores on the main thread, and how it ends when the playlist changes under
// it or the tag reader fails.
#include "core/base/paths.h"
#include "core/settings/shared/base_types.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/playout_units.h"
#include "playout/util/track_info_reader.h"
#include "tests/playout/playlist/fake_playback.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace kelvoro;

namespace {

// The loader delivers results on the application's thread, so the fakes use this to record where
// they were called.
bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Tags "T:<name>"; "cached" names come with a length from the tag cache;
// one name can be held until released; names in `failing` raise.
class FakeReader : public TTrackInfoReader {
public:
    // Called on the loader's thread. The returned flags say which parts were filled in; trLength
    // tells the loader that no measuring is needed.
    TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t Flags, QIODevice*) override
    {
        std::unique_lock lock(mutex);
        ++calls;
        ++active;
        // Once false it stays false, so a single call on the main thread is enough to fail the
        // check.
        offMainThread = offMainThread && !OnMainThread();
        flags = Flags;
        // The name is cleared before waiting, so a second read of the same file passes. The wait
        // releases the mutex, which lets Held and Release get in, and its predicate guards against
        // spurious wake-ups.
        if (!holdName.isEmpty() && FN.endsWith(holdName)) {
            holdName.clear();
            held = true;
            cv.wait(lock, [this] { return !held; });
        }
        // Lowered before the possible throw, so failing calls are counted out too. The mutex stays
        // locked until the return, so a test that sees 0 under the lock knows the read has
        // finished.
        --active;
        if (failAll)
            throw std::runtime_error("AdditionalInfoStorage is not set.");
        Entry = EmptyPlaylistEntry;
        Entry.Filename = FN;
        Entry.Title = QStringLiteral("T:") + FileNamePart(FN);
        Entry.DateLastPlayed = QStringLiteral("2026-01-02 10:11");
        Entry.SkipReport = false;
        if (FN.contains(QLatin1String("cached"))) {
            Entry.Duration = 777;
            return trTag | trAdd | trLength;
        }
        return trTag | trAdd;
    }
    // Lets the waiting read continue. Call it after Held has become true: the reader sets held
    // itself, so an earlier release would have no effect.
    void Release()
    {
        std::lock_guard lock(mutex);
        held = false;
        cv.notify_all();
    }
    bool Held()
    {
        std::lock_guard lock(mutex);
        return held;
    }

    // Guards the fields below, which the loader's thread and the test share.
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    int active = 0;
    bool offMainThread = true;
    int flags = -1;
    QString holdName;
    bool held = false;
    bool failAll = false;
};

// Lives as long as the program: a loader may still be ending after its test.
FakeReader& Reader()
{
    // Allocated and never deleted, so the destruction of statics at exit cannot take it from a
    // loader that is still running.
    static FakeReader* reader = new FakeReader;
    return *reader;
}

// Counts the measured files; atomic because the loader's thread may raise it.
std::atomic<int> gProbes{0};
int FakeProbe(const QString&, void*)
{
    ++gProbes;
    return 4321;
}

// The two ways of choosing return different paths, so a test can tell from the stored entry which
// one the loader used.
class FakeTrackList : public TTrackListBase {
public:
    QString GetNextTrack(const QString&, bool Del, bool NoMsg) override
    {
        nextOffMainThread = !OnMainThread();
        // The loader must ask without removing the track from the list and without message boxes.
        nextArgsRight = !Del && NoMsg;
        return QStringLiteral("/chosen/next.mp3");
    }
    QString PeekNextTrack(const QString&) override { return {}; }
    bool TrackSelected(const QString&) override { return selected; }
    void InvalidateTL(const QString&) override {}
    QString GetAnyTrack(const QString&) override { return QStringLiteral("/chosen/any.mp3"); }
    void GetNextTrackThrd(QObject*, const QString&, bool, bool) override {}
    int GetSerialNumber() override { return 0; }
    int GetTLSerialNumber(const QString&) override { return 0; }

    bool selected = false;
    // Written on the loader's thread and read by the test, hence atomic.
    std::atomic<bool> nextOffMainThread{false};
    std::atomic<bool> nextArgsRight{false};
};

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayoutUnits();
        {
            // The lock is needed even here, since a loader from the previous test may still be
            // inside the reader.
            std::lock_guard lock(Reader().mutex);
            Reader().calls = 0;
            Reader().offMainThread = true;
            Reader().failAll = false;
        }
        gProbes = 0;
        SetTrackInfoServices({&Reader(), &FakeProbe});
        list = std::make_unique<TPlaylist>();
        list->OnTracksInfoLoaded = [this](TPlaylist*) { ++allLoaded; };
        // Every stored entry must be the item's own.
        list->OnTrackInfoUpdated = [this](unsigned i) {
            // The fake's title is built from the name it was asked to read. A title that does not
            // fit the item's own name therefore means that a result was stored in the wrong item.
            const TPlaylistItem* item = list->GetPlaylistItem(int(i));
            updated.push_back(int(i));
            if (item->T.Title != QStringLiteral("T:") + FileNamePart(item->FN))
                ++foreignEntries;
        };
    }
    void TearDown() override
    {
        // The list goes first, which stops its loader, and the services are withdrawn afterwards.
        list.reset();
        SetTrackInfoServices({});
    }
    // Appends a track and returns it; the list keeps ownership, so the pointer ends with the item.
    TPlaylistItem* Add(const QString& fn)
    {
        list->AddTrack(fn, TPlaylistAddParams());
        return list->GetPlaylistItem(list->Count() - 1);
    }
    bool Loaded() { return test::WaitUntil([this] { return list->InfoLoadState() == lsLoaded; }); }

    std::unique_ptr<TPlaylist> list;
    int allLoaded = 0;
    std::vector<int> updated;
    int foreignEntries = 0;
};

// Streams have no file to read, so they are marked as loaded without a reader call or an update
// per item, and completion is still reported once.
TEST_F(Loader, StreamsOnlyAreDoneInOnePass)
{
    Add(QStringLiteral("http://radio.example/a"));
    Add(QStringLiteral("https://radio.example/b"));
    list->LoadTrackInfo();
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(allLoaded, 1);
    EXPECT_TRUE(updated.empty());
    EXPECT_EQ(Reader().calls, 0);
    EXPECT_TRUE(list->GetPlaylistItem(0)->InfoLoaded);
    EXPECT_TRUE(list->GetPlaylistItem(1)->InfoLoaded);
}

TEST_F(Loader, TagsAndLengthsOfEveryKindOfItem)
{
    QTemporaryDir dir;
    const QString m3u = dir.filePath(QStringLiteral("hour.m3u"));
    // The announced lengths add up to 100 + 20 = 120 seconds, stored as 120000 ms.
    ASSERT_TRUE(test::WriteFileBytes(m3u, "#EXTM3U\n#EXTINF:100,a\na.mp3\n#EXTINF:20,b\nb.mp3\n"));
    Add(QStringLiteral("/m/a.mp3"));
    Add(QStringLiteral("/m/cached.mp3"));
    Add(m3u);
    Add(QStringLiteral("/m/x.command"));
    Add(QStringLiteral("/m/talk.comment"));
    list->LoadTrackInfo();
    ASSERT_TRUE(Loaded());

    EXPECT_EQ(list->GetPlaylistItem(0)->T.Duration, 4321);   // measured
    EXPECT_EQ(list->GetPlaylistItem(1)->T.Duration, 777);    // from the tag cache: not measured
    EXPECT_EQ(list->GetPlaylistItem(2)->T.Duration, 120000); // the playlist's announced lengths
    EXPECT_EQ(list->GetPlaylistItem(3)->T.Duration, 0);
    // Only a.mp3 needs measuring: the cached track brings its length, the playlist is summed up
    // and the command gets 0.
    EXPECT_EQ(gProbes, 1);
    EXPECT_EQ(Reader().calls, 4);                             // the comment is not read
    EXPECT_EQ(Reader().flags, 1);                             // tags and additional information
    EXPECT_TRUE(Reader().offMainThread);
    EXPECT_EQ(list->GetPlaylistItem(0)->T.Title, QStringLiteral("T:a.mp3"));
    EXPECT_EQ(list->GetPlaylistItem(0)->LastPlayed, QDateTime(QDate(2026, 1, 2), QTime(10, 11)));
    // The comment at index 4 gets no update, although it is marked as loaded like the rest.
    EXPECT_EQ(updated, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(foreignEntries, 0);
    for (int i = 0; i < list->Count(); ++i)
        EXPECT_TRUE(list->GetPlaylistItem(i)->InfoLoaded) << i;
}

// The same item is both playing and next. New information must go to the separate NextTrackT
// entry, because T describes what is on air.
TEST_F(Loader, ThePlayingItemChosenAgainKeepsItsEntry)
{
    test::FakePlayback player;
    list->SetPlayback(&player);
    TPlaylistItem* item = Add(QStringLiteral("/m/again.mp3"));
    list->SetCurrentTrack(item);
    player.nextTrack = item;
    item->NextTrackT = std::make_unique<TPlaylistEntry>();
    item->NextTrackT->Title = QStringLiteral("older copy");
    list->LoadTrackInfo();
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(item->NextTrackT);
    EXPECT_EQ(item->NextTrackT->Title, QStringLiteral("T:again.mp3"));
    EXPECT_TRUE(item->T.Title.isEmpty());  // the playing entry is left alone
    EXPECT_EQ(player.nextTrackUpdates, 1);
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("NextTrack Info Update[%1,0]").arg(list->PlaylistId())));
    // The player is local and the list outlives it, so it is detached before the test ends.
    list->SetPlayback(nullptr);
}

TEST_F(Loader, FolderWildcardsTakeATrackFromTheTrackList)
{
    test::FakePlayback player;
    FakeTrackList tracks;
    player.trackList = &tracks;
    list->SetPlayback(&player);
    TPlaylistItem* next = Add(QStringLiteral("/music/rock/*5"));
    TPlaylistItem* other = Add(QStringLiteral("/music/jazz/*A"));
    // Makes the first item the player's next track, which goes through GetNextTrack. The other
    // wildcard is not next and is filled through GetAnyTrack.
    player.nextTrack = next;
    list->LoadTrackInfo();
    ASSERT_TRUE(Loaded());
    // The next item's track is chosen on the loader's thread.
    EXPECT_EQ(next->T.Filename, QStringLiteral("/chosen/next.mp3"));
    EXPECT_FALSE(next->T.SkipReport);
    EXPECT_TRUE(tracks.nextOffMainThread);
    EXPECT_TRUE(tracks.nextArgsRight);
    EXPECT_EQ(other->T.Filename, QStringLiteral("/chosen/any.mp3"));
    list->SetPlayback(nullptr);
}

TEST_F(Loader, AnItemReplacedWhileItIsReadGetsNothing)
{
    for (const char* name : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"})
        Add(QString::fromUtf8(name));
    {
        std::lock_guard lock(Reader().mutex);
        Reader().holdName = QStringLiteral("b.mp3");
    }
    list->LoadTrackInfo();
    // Waiting until the reader is really inside b.mp3 guarantees that the sort happens during the
    // read.
    ASSERT_TRUE(test::WaitUntil([] { return Reader().Held(); }));
    // Sorting does not stop the loader: index 1 now holds c.
    list->SortList(0, -1, [](int, const TPlaylistItem& l, const TPlaylistItem& r) {
        return QString::compare(l.FN, r.FN);
    });
    Reader().Release();
    // The hold name was used up by the first read, so b.mp3 is not held again in the new pass.
    ASSERT_TRUE(Loaded());  // loading starts again after the change
    EXPECT_EQ(foreignEntries, 0);
    for (int i = 0; i < list->Count(); ++i)
        EXPECT_EQ(list->GetPlaylistItem(i)->T.Title, QStringLiteral("T:") + FileNamePart(list->GetPlaylistItem(i)->FN));
}

TEST_F(Loader, APlaylistFreedWhileItsLoaderReads)
{
    Add(QStringLiteral("/m/a.mp3"));
    {
        std::lock_guard lock(Reader().mutex);
        Reader().holdName = QStringLiteral("a.mp3");
    }
    list->LoadTrackInfo();
    ASSERT_TRUE(test::WaitUntil([] { return Reader().Held(); }));
    list.reset();  // stops the loader without waiting for it
    // Without this the loader's thread would wait in the reader for good.
    Reader().Release();
    // The count is checked after the read has ended, so a result from the freed list had its
    // chance to arrive; no completion may be reported for it.
    ASSERT_TRUE(test::WaitUntil([] {
        std::lock_guard lock(Reader().mutex);
        return Reader().active == 0;
    }));
    EXPECT_EQ(allLoaded, 0);
}

TEST_F(Loader, ATagReaderFailureIsReportedOnceAndLoadingEnds)
{
    test::MessageBoxRecorder boxes;
    {
        std::lock_guard lock(Reader().mutex);
        // Every read now throws; the next test's SetUp switches this off again.
        Reader().failAll = true;
    }
    for (const char* name : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"})
        Add(QString::fromUtf8(name));
    list->LoadTrackInfo();
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(allLoaded, 1);
    // The box may appear later than the end of loading, so it is waited for. Three tracks could
    // each fail, but the user must see one message.
    ASSERT_TRUE(test::WaitUntil([&] { return !boxes.Shown().isEmpty(); }));
    EXPECT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].text.contains(QLatin1String("AdditionalInfoStorage is not set.")));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Error"));
    for (int i = 0; i < list->Count(); ++i) {
        // The items count as loaded despite the failure, which is what lets the load state reach
        // its end.
        EXPECT_TRUE(list->GetPlaylistItem(i)->InfoLoaded);
        EXPECT_EQ(list->GetPlaylistItem(i)->T.Filename, list->GetPlaylistItem(i)->FN);  // left as it was
    }
}

} // namespace
