// Playlists: editing with notification, the undo stack, sorting, moving a
// block, clearing around the current track, and inserting playlist files
// and folders with their saved state.
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/playlist/playlist.h"
#include "playout/playout_units.h"
#include "tests/playout/playlist/fake_playback.h"
#include "tests/playout/state_stream.h"
#include "tests/support/test_fifo.h"
#include "tests/support/test_support.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kelvoro;

namespace {

// Shared fixture: a fresh list per test, with changes counting the OnPlaylistChange calls. Tests
// compare that counter before and after an edit to tell whether it notified, so the callback must
// be set before the first edit.
class Playlists : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayoutUnits();
        list = std::make_unique<TPlaylist>(clock);
        list->OnPlaylistChange = [this] { ++changes; };
    }

    // Appends n tracks named by number inside one update bracket. The adds within it do not notify
    // one by one, so changes rises by one for the whole fill.
    void Fill(int n)
    {
        list->BeginUpdate();
        for (int i = 0; i < n; ++i)
            list->AddTrack(QStringLiteral("/m/%1.mp3").arg(i), TPlaylistAddParams());
        list->EndUpdate(0, true);
    }
    // The items by the number in their file name ("/m/3.mp3" → "3").
    QString Order() const
    {
        QStringList names;
        for (int i = 0; i < list->Count(); ++i)
            names << QFileInfo(list->GetPlaylistItem(i)->FN).completeBaseName();
        return names.join(QLatin1Char(','));
    }
    // Creates a file in the temporary folder and returns its full path. A name may contain a
    // subfolder, which must exist already. The check is EXPECT because gtest's ASSERT macros can
    // be used only in functions returning void.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::WriteFileBytes(path, bytes));
        return path;
    }

    // Declared before list, so it is destroyed after it; the list goes on reading this clock after
    // construction, as moving the clock changes later stamps.
    TTestClock clock;
    std::unique_ptr<TPlaylist> list;
    int changes = 0;
    QTemporaryDir dir;
};

TEST_F(Playlists, EditsWithUndoStepByStep)
{
    Fill(5);
    EXPECT_EQ(changes, 1);  // the bracket notified once
    EXPECT_EQ(list->UndoCount(), 0);

    // The snapshot has to be taken before the edit. This one holds 0,1,2,3,4, and the edits that
    // follow mark track 1 as played, make it current and delete track 0, which moves the current
    // index from 1 to 0.
    list->AddUndo();
    list->GetPlaylistItem(1)->Played = true;
    list->SetCurrentTrack(list->GetPlaylistItem(1));
    list->DelTrack(0);
    EXPECT_EQ(Order(), QStringLiteral("1,2,3,4"));
    EXPECT_EQ(list->GetCurrentTrackIndex(), 0);
    EXPECT_EQ(list->UndoCount(), 1);

    list->AddUndo();
    // Exchange turns 1,2,3,4 into 4,2,3,1. Move then takes index 0 to index 1, giving 2,4,3,1. The
    // current track is still the item named 1, now at index 3.
    list->Exchange(0, 3);
    list->Move(0, 1);
    EXPECT_EQ(Order(), QStringLiteral("2,4,3,1"));
    EXPECT_EQ(list->GetCurrentTrackIndex(), 3);
    EXPECT_EQ(list->UndoCount(), 2);

    // Ids are collected before the undo because the items may be freed by it, and a new item could
    // get an old one's address.
    std::vector<int> ids;
    for (int i = 0; i < list->Count(); ++i)
        ids.push_back(list->GetPlaylistItem(i)->ItemId);
    // Undo takes the newest snapshot first. The current track becomes null, since the restored
    // items are not the ones it pointed to. Track 1 was already played when this snapshot was
    // taken, yet comes back unplayed: the played mark is not restored.
    list->Undo();
    EXPECT_EQ(Order(), QStringLiteral("1,2,3,4"));
    EXPECT_EQ(list->CurrentTrack(), nullptr);
    EXPECT_EQ(list->UndoCount(), 1);
    for (int i = 0; i < list->Count(); ++i) {
        const TPlaylistItem* item = list->GetPlaylistItem(i);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), item->ItemId), 0);  // restored items are new items
        EXPECT_FALSE(item->Played);
    }

    // The older snapshot brings back track 0 and empties the stack.
    list->Undo();
    EXPECT_EQ(Order(), QStringLiteral("0,1,2,3,4"));
    EXPECT_FALSE(list->CanUndo());
    const int before = changes;
    list->Undo();  // nothing left: nothing happens
    EXPECT_EQ(changes, before);
    EXPECT_EQ(Order(), QStringLiteral("0,1,2,3,4"));
}

// SortList saves the order by itself before sorting, so no AddUndo is needed. Six sorts would
// leave six snapshots, but the stack keeps five and drops the oldest.
TEST_F(Playlists, SortingKeepsFiveSnapshots)
{
    Fill(4);
    int round = 0;
    std::vector<QString> orders;
    // Six sorts, each by another rotation of the numbers.
    for (round = 0; round < 6; ++round) {
        // orders[i] is the order just before sort i, which is what undoing that sort must bring
        // back.
        orders.push_back(Order());
        list->SortList(round, 1, [](int column, const TPlaylistItem& l, const TPlaylistItem& r) {
            auto key = [column](const TPlaylistItem& i) {
                // The column passed to SortList reaches the comparer unchanged and serves as the
                // rotation. In the last round it is 5: track 3 gets key (3+5)%4 = 0, and tracks 0,
                // 1 and 2 get 1, 2 and 3, hence 3,0,1,2.
                return (QFileInfo(i.FN).completeBaseName().toInt() + column) % 4;
            };
            return key(l) - key(r);
        });
    }
    EXPECT_EQ(Order(), QStringLiteral("3,0,1,2"));
    EXPECT_EQ(list->UndoCount(), 5);
    // Five undos take back sorts 5 down to 1. The snapshot from before sort 0 was the one dropped,
    // so the stack is now empty.
    for (int i = 0; i < 5; ++i)
        list->Undo();
    EXPECT_EQ(Order(), orders[1]);  // the order before the second sort
    EXPECT_FALSE(list->CanUndo());

    // The comparer itself is ascending; the direction -1 reverses its result.
    list->SortList(0, -1, [](int, const TPlaylistItem& l, const TPlaylistItem& r) {
        return QString::compare(l.FN, r.FN);
    });
    EXPECT_EQ(Order(), QStringLiteral("3,2,1,0"));
}

TEST_F(Playlists, RelocateMovesAStrictlyAscendingBlock)
{
    Fill(10);
    // Indexes are positions, not track numbers, and the block keeps its inner order. Moving
    // positions 2 and 3 down by one makes track 4 jump in front of them.
    list->Relocate({2, 3}, +1);
    EXPECT_EQ(Order(), QStringLiteral("0,1,4,2,3,5,6,7,8,9"));
    // Positions 2, 3 and 4 now hold tracks 4, 2 and 3. Moved up by two they land at 0 to 2, and
    // tracks 0 and 1 slide behind them.
    list->Relocate({2, 3, 4}, -2);
    EXPECT_EQ(Order(), QStringLiteral("4,2,3,0,1,5,6,7,8,9"));

    // Each of these requests is refused as a whole, without an exception or a notification:
    // descending or repeated indexes, a block pushed past either end, a negative index and an
    // empty block. In the last case 12 is outside the ten items, although 12-3 = 9 would be a
    // valid target.
    const int before = changes;
    for (const auto& [indexes, delta] : std::vector<std::pair<std::vector<int>, int>>{
             {{3, 2}, 1}, {{2, 2}, 1}, {{8, 9}, 1}, {{0}, -1}, {{-1}, 1}, {{}, 1}, {{4, 12}, -3}}) {
        list->Relocate(indexes, delta);
        EXPECT_EQ(Order(), QStringLiteral("4,2,3,0,1,5,6,7,8,9"));
    }
    EXPECT_EQ(changes, before);
}

TEST_F(Playlists, KindsPositionsAndRangeErrors)
{
    // The kind follows from the extension, whatever its case. With default parameters a track goes
    // to the end, so the comment and the hour marker move to indexes 1 and 2 once the song is put
    // at position 0.
    list->AddTrack(QStringLiteral("news.COMMENT"), TPlaylistAddParams());
    list->AddTrack(QStringLiteral("Hour Marker 10:00.hourmarker"), TPlaylistAddParams());
    TPlaylistAddParams atFront;
    atFront.Position = 0;
    atFront.Scheduled = true;
    atFront.EventId = 7;
    list->AddTrack(QStringLiteral("/m/Band - Song.mp3"), atFront);
    ASSERT_EQ(list->Count(), 3);
    const TPlaylistItem* track = list->GetPlaylistItem(0);
    EXPECT_EQ(track->Kind, ikTrack);
    EXPECT_TRUE(track->Scheduled);
    EXPECT_EQ(track->EventId, 7);
    // A length of -1 means it is not known yet, as no track information has been loaded.
    EXPECT_EQ(track->T.Duration, -1);
    EXPECT_EQ(list->GetPlaylistItem(1)->Kind, ikComment);
    EXPECT_EQ(list->GetPlaylistItem(2)->Kind, ikHourMarker);
    EXPECT_FALSE(list->GetPlaylistItem(1)->Playable());
    EXPECT_FALSE(list->GetPlaylistItem(2)->Playable());

    // A plain try block is used because the text of the exception matters too: it names the index
    // and the item count. ADD_FAILURE is reached only if the call returns normally.
    try {
        list->GetPlaylistItem(3);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Argument out of range (3/3).");
    }
    const int before = changes;
    // The range is checked before anything is touched, so a failed edit neither notifies nor
    // changes the count. Move needs a target below the count, so 3 fails with three items, while
    // InsertItem accepts 3 to append and refuses 4.
    EXPECT_THROW(list->DelTrack(5), EListError);
    EXPECT_THROW(list->Move(0, 3), EListError);
    EXPECT_THROW(list->Exchange(-1, 0), EListError);
    EXPECT_THROW(list->InsertItem(std::make_unique<TPlaylistItem>(), 4), EListError);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(list->Count(), 3);
    list->InsertItem(std::make_unique<TPlaylistItem>(), 3);
    EXPECT_EQ(list->Count(), 4);
}

TEST_F(Playlists, RemovingOrClearingTheCurrentTrack)
{
    Fill(6);
    TPlaylistItem* current = list->GetPlaylistItem(2);
    list->SetCurrentTrack(current);
    // The order becomes 5,0,1,2,3,4 and the current track moves from index 2 to 3. Clearing below
    // must look the item up again: cutting after the old index 2 would remove the current track
    // itself.
    list->Move(5, 0);  // the cached index of the current track is now stale
    list->ClearPlaylist(cfBelow);
    EXPECT_EQ(Order(), QStringLiteral("5,0,1,2"));
    // Gives 0,1,2,5, so clearing above removes tracks 0 and 1 and keeps the current one.
    list->Move(0, 3);
    list->ClearPlaylist(cfAbove);
    EXPECT_EQ(Order(), QStringLiteral("2,5"));
    EXPECT_EQ(list->CurrentTrack(), current);

    // Remove returns the index the item had, or -1 when the pointer is not in the list. It also
    // resets the current track when that is the item removed.
    EXPECT_EQ(list->Remove(current), 0);
    EXPECT_EQ(list->CurrentTrack(), nullptr);  // never left pointing at a freed item
    EXPECT_EQ(list->Remove(current), -1);
    list->ClearPlaylist(cfAbove);  // no current track: nothing goes
    EXPECT_EQ(Order(), QStringLiteral("5"));
    // A current track that is not in the list (an item of another list)
    // has nothing above or below it here.
    TPlaylistItem elsewhere;
    list->AddTrack(QStringLiteral("/m/6.mp3"), TPlaylistAddParams());
    list->SetCurrentTrack(&elsewhere);
    list->ClearPlaylist(cfAbove);
    list->ClearPlaylist(cfBelow);
    EXPECT_EQ(Order(), QStringLiteral("5,6"));
    // The list outlives the local item, so its pointer to that item must be dropped before the
    // test ends.
    list->SetCurrentTrack(nullptr);
    list->SetCurrentTrack(list->GetPlaylistItem(0));
    list->ClearPlaylist(cfAll);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->CurrentTrack(), nullptr);
}

// The player keeps its own index of the started track and a queue pointing at items. Both have to
// follow each deletion, or the player would go on from the wrong place or use a freed item.
TEST_F(Playlists, APlayersIndexAndQueueFollowTheEdits)
{
    test::FakePlayback player;
    list->SetPlayback(&player);
    player.currentPlaylist = list.get();
    Fill(4);
    list->SetCurrentTrack(list->GetPlaylistItem(2));
    TPlaylistItem* queued = list->GetPlaylistItem(3);
    player.queue.Add(list.get(), queued);
    player.queue.Add(list.get(), list->GetPlaylistItem(0));

    // Index 3 lies behind the current track, so the player's index stays 2 and only the queue
    // shrinks. Deleting index 0 afterwards shifts the player's index to 1 and removes the other
    // queued item.
    list->DelTrack(3);
    EXPECT_EQ(player.lastStarted.Index, 2);
    EXPECT_EQ(player.queue.Count(), 1);  // the deleted item left the queue
    list->DelTrack(0);
    EXPECT_EQ(player.lastStarted.Index, 1);
    EXPECT_EQ(player.queue.Count(), 0);
    EXPECT_GE(player.playlistChanges, 2);
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("PlaylistChanged; Id=7")));

    // The current item goes as well, and the player's index becomes -2 instead of keeping the old
    // 1.
    list->ClearPlaylist(cfAll);
    EXPECT_EQ(player.lastStarted.Index, -2);
    // The player is a local and dies before the fixture's list, so it must be detached first.
    list->SetPlayback(nullptr);
}

TEST_F(Playlists, ChangeStampsAndTheRegistry)
{
    // The stamp has to grow with an edit even while the clock stands still; otherwise two edits
    // within one tick could not be told apart.
    const std::int64_t first = list->LastChanged();
    list->AddTrack(QStringLiteral("/m/a.mp3"), TPlaylistAddParams());
    list->AddTrack(QStringLiteral("/m/b.mp3"), TPlaylistAddParams());  // the clock did not move
    EXPECT_GT(list->LastChanged(), first);
    const std::int64_t second = list->LastChanged();
    // Once the clock is well past the last stamp, the stamp is simply the clock's time again.
    clock.Advance(5000);
    list->DelTrack(0);
    EXPECT_GT(list->LastChanged(), second);
    EXPECT_EQ(list->LastChanged(), std::int64_t(clock.TickMs()));

    // Ids are handed out in sequence and the registry keeps creation order. A list leaves the
    // registry when it is destroyed.
    TPlaylist other;
    EXPECT_EQ(other.PlaylistId(), list->PlaylistId() + 1);
    EXPECT_EQ(TPlaylist::AllPlaylists(), (std::vector<TPlaylist*>{list.get(), &other}));
    list.reset();
    EXPECT_EQ(TPlaylist::AllPlaylists(), std::vector<TPlaylist*>{&other});
}

TEST_F(Playlists, InsertingAPlaylistFileAndItsState)
{
    Fill(5);
    // Nine songs and one stream make ten entries, matching the ten saved items below. The state is
    // found by adding .state to the playlist's file name.
    Write(QStringLiteral("ten.m3u"), "#EXTM3U\n" + QByteArray("song.mp3\n").repeated(9) + "#EXTINF:-1,Radio\nhttp://r/x\n");
    std::vector<test::SavedItem> saved(10);
    saved[0].played = true;
    saved[0].cueIn = 1000;
    saved[9].scheduled = true;
    saved[9].level = -3;
    Write(QStringLiteral("ten.m3u.state"), test::StateStream().Items(saved).Finish());

    TPlaylistAddParams p;
    // Five items exist, so the entries land at 5 to 14: saved[0] belongs to index 5 and saved[9]
    // to index 14.
    p.Position = 5;
    p.LoadFlags = lfLoadPlayed | lfLoadScheduled;
    p.UserDir = dir.path();
    const int before = changes;
    // The bare name is looked up in UserDir. The return value is the number of inserted items, and
    // the whole insertion notifies once.
    EXPECT_EQ(list->InsertTracks(QStringLiteral("ten.m3u"), p), 10);
    EXPECT_EQ(changes, before + 1);
    ASSERT_EQ(list->Count(), 15);
    EXPECT_TRUE(list->GetPlaylistItem(5)->Played);
    EXPECT_EQ(list->GetPlaylistItem(5)->CueIn, 1000);
    EXPECT_TRUE(list->GetPlaylistItem(14)->Scheduled);
    EXPECT_EQ(list->GetPlaylistItem(14)->Level, -3);
    EXPECT_EQ(list->GetPlaylistItem(14)->BroadcastTitle, QStringLiteral("Radio"));  // a stream keeps its title
    // A relative entry is resolved against the playlist's own folder.
    EXPECT_EQ(list->GetPlaylistItem(6)->FN, dir.filePath(QStringLiteral("song.mp3")));

    // Without the flags only the overrides are taken.
    p.LoadFlags = 0;
    // Position -1 appends, so the first new item is at index 15.
    p.Position = -1;
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("ten.m3u")), p), 10);
    EXPECT_FALSE(list->GetPlaylistItem(15)->Played);
    EXPECT_EQ(list->GetPlaylistItem(15)->CueIn, 1000);

    // A state of another length belongs to another playlist.
    Write(QStringLiteral("eleven.m3u"), QByteArray("song.mp3\n").repeated(11));
    // This state holds ten items against eleven entries, so none of it is applied and the first
    // inserted item keeps its unset cue of -1.
    Write(QStringLiteral("eleven.m3u.state"), test::StateStream().Items(saved).Finish());
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("eleven.m3u")), TPlaylistAddParams()), 11);
    EXPECT_EQ(list->GetPlaylistItem(list->Count() - 11)->CueIn, -1);

    // A damaged state is ignored.
    Write(QStringLiteral("bad.m3u"), "a.mp3\n");
    Write(QStringLiteral("bad.m3u.state"), "TPF0\x0eTPlaylistState\x00\x01");
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("bad.m3u")), TPlaylistAddParams()), 1);

    // A FIFO that no one writes to is no state, and nothing waits for it.
    Write(QStringLiteral("piped.m3u"), "a.mp3\n");
    const QString fifo = dir.filePath(QStringLiteral("piped.m3u.state"));
    // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to
    // recognise it and leave it alone.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    int piped = 0;
    EXPECT_TRUE(test::FinishesBesideFifo(
        fifo, [&] { piped = list->InsertTracks(dir.filePath(QStringLiteral("piped.m3u")), TPlaylistAddParams()); }));
    EXPECT_EQ(piped, 1);

    // A playlist that cannot be read: -1, and the bracket is closed.
    const int count = list->Count();
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("missing.m3u")), TPlaylistAddParams()), -1);
    EXPECT_EQ(list->Count(), count);
    const int c = changes;
    // An edit is the way to see that the bracket was closed: if the failed insertion had left it
    // open, this deletion would not notify.
    list->DelTrack(0);
    EXPECT_EQ(changes, c + 1);  // notifications run again
}

TEST_F(Playlists, InsertingAFolderOrText)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("music")));
    QStringList files;
    // Two digits make name order equal to number order; unpadded, 10 would sort before 2.
    for (int i = 0; i < 12; ++i)
        files << Write(QStringLiteral("music/%1.mp3").arg(i, 2, 10, QLatin1Char('0')), "x");
    test::SavedItem cued;
    cued.cueIn = 5;
    // The state has the right length and would apply to a playlist file, so an unset cue below
    // shows that folders do not use it.
    Write(QStringLiteral("music.state"), test::StateStream().Items(std::vector<test::SavedItem>(12, cued)).Finish());

    TPlaylistAddParams p;
    p.IsFolder = true;
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("music")), p), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(list->GetPlaylistItem(i)->FN, files[i]);  // in name order
        EXPECT_EQ(list->GetPlaylistItem(i)->CueIn, -1);     // a folder has no saved state
    }

    list->ClearPlaylist(cfAll);
    // Twelve files have 12! = 479001600 orders, so a shuffle that happens to return the sorted one
    // is negligible. Sorting the result again proves that no file was lost or doubled.
    EXPECT_EQ(list->InsertTracks(dir.filePath(QStringLiteral("music/")), p), 12);  // a trailing "/" shuffles
    QStringList shuffled;
    for (int i = 0; i < 12; ++i)
        shuffled << list->GetPlaylistItem(i)->FN;
    EXPECT_NE(shuffled, files);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, files);

    TPlaylistAddParams text;
    // The first argument is now the playlist text itself, not a path. The header line is no entry,
    // which leaves two, and the tts entry is kept as written instead of being resolved as a file.
    text.PlaylistDirectInput = true;
    list->ClearPlaylist(cfAll);
    EXPECT_EQ(list->InsertTracks(QStringLiteral("#EXTM3U\n/m/a.mp3\ntts=hi"), text), 2);
    EXPECT_EQ(list->GetPlaylistItem(1)->FN, QStringLiteral("tts=hi"));
}

TEST_F(Playlists, ItemPositionsAndCopies)
{
    TPlaylistItem item;
    item.FN = QStringLiteral("/m/a.mp3");
    item.T.Duration = 200000;
    EXPECT_EQ(item.GetTrackStartPos(), 0);
    EXPECT_EQ(item.GetTrackEndPos(), 200000);
    // Marks from the track's own information narrow the range: 190000 - 1000 = 189000.
    item.T.CueIn = 1000;
    item.T.CueOut = 190000;
    EXPECT_EQ(item.GetDuration(), 189000);
    // Zero is a real mark here, because unset is -1. Both item marks replace those in T, giving
    // 150000 - 0.
    item.CueIn = 0;  // the item's own marks win, 0 included
    item.CueOut = 150000;
    EXPECT_EQ(item.GetDuration(), 150000);
    EXPECT_TRUE(item.HasCustomCrossfade());

    TPlaylistItem pause;
    // The number in the name is the length in seconds, so 30 gives 30000 ms.
    pause.FN = QStringLiteral("Pause #30");
    EXPECT_EQ(pause.GetDuration(), 30000);
    EXPECT_FALSE(pause.HasCustomCrossfade());
    pause.Level = -2;
    EXPECT_TRUE(pause.HasCustomCrossfade());
    EXPECT_EQ(pause.GetFilename(), QStringLiteral("Pause #30"));
    // A chosen next track takes precedence over the item's own name.
    pause.NextTrackT = std::make_unique<TPlaylistEntry>();
    pause.NextTrackT->Filename = QStringLiteral("/m/chosen.mp3");
    EXPECT_EQ(pause.GetFilename(), QStringLiteral("/m/chosen.mp3"));

    // Each field gets a value that differs from its default, so the checks can tell a copied field
    // from one left at its default.
    item.T.Title = QStringLiteral("Song");
    item.InfoLoaded = true;
    item.Played = true;
    item.Scheduled = true;
    item.EventId = 4;
    item.BroadcastTitle = QStringLiteral("b");
    item.DurationLimit = 60000;
    item.StartTime = QDateTime(QDate(2026, 1, 1), QTime(10, 0));
    item.Mix = 5000;
    item.Kind = ikSkipTrack;
    item.ItemFlags = ifSkippedOnNext;
    item.NextTrackT = std::make_unique<TPlaylistEntry>();
    const std::unique_ptr<TPlaylistItem> copy = item.Clone();
    EXPECT_NE(copy->ItemId, item.ItemId);
    EXPECT_EQ(copy->T.Title, QStringLiteral("Song"));
    EXPECT_EQ(copy->FN, item.FN);
    EXPECT_TRUE(copy->InfoLoaded);
    EXPECT_TRUE(copy->Scheduled);
    EXPECT_EQ(copy->BroadcastTitle, QStringLiteral("b"));
    EXPECT_EQ(copy->DurationLimit, 60000);
    EXPECT_EQ(copy->CueIn, 0);
    EXPECT_EQ(copy->Mix, 5000);
    EXPECT_EQ(copy->Kind, ikSkipTrack);
    // Not copied: what belongs to this place in this playlist.
    EXPECT_FALSE(copy->Played);
    EXPECT_EQ(copy->EventId, 0);
    EXPECT_FALSE(copy->StartTime.isValid());
    EXPECT_EQ(copy->ItemFlags, 0u);
    EXPECT_EQ(copy->NextTrackT, nullptr);
}

TEST_F(Playlists, VoiceTrackFilesByFolder)
{
    TPlayerIni ini;
    ini.VoiceTracksFolder = dir.path() + QStringLiteral("/VoiceTracks");
    TPlayerIni* old = PlayerIni;
    // The global points at a local object during the checks and must be put back before that
    // object is destroyed. The folder is compared without regard to case, and a file in a
    // subfolder does not count.
    PlayerIni = &ini;
    EXPECT_TRUE(IsVoiceTrackFile(dir.path() + QStringLiteral("/VOICETRACKS/vt1.mp3"), nullptr));
    EXPECT_FALSE(IsVoiceTrackFile(dir.path() + QStringLiteral("/VoiceTracks/sub/vt1.mp3"), nullptr));
    EXPECT_FALSE(IsVoiceTrackFile(QStringLiteral("/m/a.mp3"), nullptr));
    PlayerIni = old;
}

} // namespace
