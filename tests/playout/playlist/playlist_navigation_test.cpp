// Playlists: hour-marker rows (across midnight and daylight-saving changes),
// scheduled items, the next playable item with the file-type skip rules, and
// the removal of played items in queue mode.
#include "playout/playlist/playlist.h"
#include "playout/playout_units.h"
#include "tests/playout/playlist/fake_playback.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

using namespace kelvoro;

namespace {

// Drives TPlaylist with a fake player and a clock that is moved by hand, and reads the result back
// as a string of rows. The tests change items directly, such as their start times or played flags,
// and then call the playlist method that has to notice. SkipRules adds file types to this set-up
// and QueueMode a half-played list. Rows shift when markers or items come and go, so a row number
// holds only until the next such change.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayoutUnits();
        // The default locale belongs to the whole process, so it is kept here and restored in
        // TearDown; otherwise later tests would run with the British one.
        oldLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));  // "HH:mm"
        list = std::make_unique<TPlaylist>(clock);
        list->SetPlayback(&player);
        list->OnPlaylistChange = [this] { ++changes; };
        player.currentPlaylist = list.get();
        player.playerSettings = &settings;
    }
    void TearDown() override
    {
        list.reset();
        QLocale::setDefault(oldLocale);
    }

    TPlaylistItem* Add(const QString& name)
    {
        list->AddTrack(name, TPlaylistAddParams());
        // A new track lands at the end, so the last row is the item just added.
        return list->GetPlaylistItem(list->Count() - 1);
    }
    // One item per start time.
    void Timed(const std::vector<QDateTime>& starts)
    {
        // Files are named after the row count, which gives the numbers that Rows prints. The start
        // time is written straight into the item after it was added, so markers follow only at the
        // next update.
        for (const QDateTime& t : starts)
            Add(QStringLiteral("/m/%1.mp3").arg(list->Count()))->StartTime = t;
    }
    // The items: a marker as "[hour]", a track by its number.
    QString Rows() const
    {
        QStringList rows;
        for (int i = 0; i < list->Count(); ++i) {
            const TPlaylistItem* item = list->GetPlaylistItem(i);
            rows << (item->Kind == ikHourMarker ? QStringLiteral("[%1]").arg(item->User)
                                                : QFileInfo(item->FN).completeBaseName());
        }
        return rows.join(QLatin1Char(' '));
    }
    void Update()
    {
        clock.Advance(1000);  // apart enough for the call-rate guard
        list->UpdateHourMarkers();
    }

    TTestClock clock;
    test::FakePlayback player;
    TPlayerSettings settings;
    // Declared after the clock and the player it uses, so it is also destroyed before them.
    std::unique_ptr<TPlaylist> list;
    int changes = 0;
    QLocale oldLocale;
};

QDateTime At(int day, int h, int m) { return QDateTime(QDate(2026, 3, day), QTime(h, m)); }

TEST_F(Navigation, HourMarkersAcrossMidnight)
{
    // The last track has no start time and gets no marker in front of it; neither does the first
    // one, as no earlier hour precedes it.
    Timed({At(1, 22, 50), At(1, 23, 10), At(2, 0, 5), QDateTime()});
    list->SetHourMarkers(true);
    EXPECT_EQ(Rows(), QStringLiteral("0 [23] 1 [0] 2 3"));
    const TPlaylistItem* marker = list->GetPlaylistItem(1);
    // The time in the name follows the default locale, which is why the fixture sets one with a
    // 24-hour clock.
    EXPECT_EQ(marker->FN, QStringLiteral("Hour Marker 23:00.hourmarker"));
    EXPECT_EQ(marker->T.Filename, marker->FN);
    EXPECT_EQ(marker->TrackTitle, QStringLiteral("Hour Marker 23:00"));
    EXPECT_FALSE(marker->Playable());

    // Up to date across midnight too: a further update changes nothing.
    EXPECT_TRUE(list->HourMarkersUpToDate());
    const int before = changes;
    player.debugLines.clear();
    Update();
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(player.debugLines.contains(QStringLiteral("Hour marker update")));
    EXPECT_EQ(Rows(), QStringLiteral("0 [23] 1 [0] 2 3"));

    list->SetHourMarkers(false);
    EXPECT_EQ(Rows(), QStringLiteral("0 1 2 3"));
    // Both markers go in one step, with a single change event.
    EXPECT_EQ(changes, before + 1);
}

TEST_F(Navigation, HourMarkersFollowTheStartTimes)
{
    Timed({At(1, 10, 5), At(1, 10, 20), At(1, 10, 59)});
    list->SetHourMarkers(true);
    EXPECT_EQ(Rows(), QStringLiteral("0 1 2"));  // one hour: no marker

    // Moving a start time does not touch the rows. The playlist only reports itself out of date
    // until the update runs.
    list->GetPlaylistItem(2)->StartTime = At(1, 11, 1);
    EXPECT_FALSE(list->HourMarkersUpToDate());
    Update();
    EXPECT_EQ(Rows(), QStringLiteral("0 1 [11] 2"));
    // A marker that no longer names the hour after it is replaced.
    list->GetPlaylistItem(3)->StartTime = At(1, 12, 0);
    Update();
    EXPECT_EQ(Rows(), QStringLiteral("0 1 [12] 2"));
    // Markers without any start time left are removed.
    for (int i = 0; i < list->Count(); ++i)
        list->GetPlaylistItem(i)->StartTime = QDateTime();
    // The loop above cleared the markers' own times as well, so markers left without any timed
    // track count as out of date.
    EXPECT_FALSE(list->HourMarkersUpToDate());
    Update();
    EXPECT_EQ(Rows(), QStringLiteral("0 1 2"));
}

TEST_F(Navigation, HourMarkersOverDaylightSavingChanges)
{
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    ASSERT_TRUE(berlin.isValid());
    // Spring: 02:00 does not exist; 01:55 is followed by 03:05.
    const QDateTime spring(QDate(2026, 3, 29), QTime(1, 30), berlin);
    // addSecs counts elapsed time: 25 minutes after 01:30 is 01:55, and 35 minutes after it the
    // clock already reads 03:05.
    Timed({spring, spring.addSecs(25 * 60), spring.addSecs(35 * 60)});
    // Makes sure the time zone data really has the jump; without it the rows below would prove
    // nothing.
    ASSERT_EQ(list->GetPlaylistItem(2)->StartTime.time().hour(), 3);
    list->SetHourMarkers(true);
    EXPECT_EQ(Rows(), QStringLiteral("0 1 [3] 2"));

    // Autumn: 02:00 to 03:00 runs twice; the second pass is no new hour.
    list->ClearPlaylist(cfAll);
    const QDateTime autumn(QDate(2026, 10, 25), QTime(1, 50), berlin);
    // In local time these are 01:50, 02:10, 02:40, 02:10 again and 03:05. The step back from 02:40
    // to 02:10 stays within hour 2, so it gets no second marker.
    Timed({autumn, autumn.addSecs(20 * 60), autumn.addSecs(50 * 60), autumn.addSecs(80 * 60),
           autumn.addSecs(135 * 60)});
    ASSERT_EQ(list->GetPlaylistItem(3)->StartTime.time(), QTime(2, 10));  // the hour again
    // Clearing the playlist removed the rows but not the marker setting, so an update is enough to
    // bring the markers back.
    Update();
    EXPECT_EQ(Rows(), QStringLiteral("0 [2] 1 2 3 [3] 4"));
    EXPECT_TRUE(list->HourMarkersUpToDate());
}

TEST_F(Navigation, TheHourMarkerRateGuard)
{
    Timed({At(1, 10, 50), At(1, 11, 10)});
    // Switching the markers on already counts as the first call of the burst. The clock stands
    // still in this test unless it is advanced explicitly.
    list->SetHourMarkers(true);
    EXPECT_EQ(Rows(), QStringLiteral("0 [11] 1"));
    for (int i = 0; i < 3; ++i)
        list->UpdateHourMarkers();  // calls 2 to 4 within 250 ms
    EXPECT_FALSE(player.debugLines.contains(QStringLiteral("Hour marker update called too many times")));

    list->GetPlaylistItem(2)->StartTime = At(1, 12, 10);  // the marker is stale now
    list->UpdateHourMarkers();  // the fifth call in a burst is refused
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("Hour marker update called too many times")));
    EXPECT_EQ(Rows(), QStringLiteral("0 [11] 1"));

    // 300 ms is past the 250 ms window, so the call goes through and the marker left stale by the
    // refused one is put right.
    clock.Advance(300);
    list->UpdateHourMarkers();
    EXPECT_EQ(Rows(), QStringLiteral("0 [12] 1"));
}

TEST_F(Navigation, ClearingScheduledEvents)
{
    // Appends a track and sets the state that scheduling and playback would leave on it. The rows
    // become a1, x, b1, a2, b2, c1, with the two events interleaved.
    auto scheduled = [this](const char* name, int event, bool played, bool skipped = false) {
        TPlaylistItem* item = Add(QString::fromUtf8(name));
        item->Scheduled = true;
        item->EventId = event;
        item->Played = played;
        if (skipped)
            item->ItemFlags |= ifSkippedOnNext;
        return item;
    };
    scheduled("/m/a1.mp3", 1, true);
    Add(QStringLiteral("/m/x.mp3"));
    scheduled("/m/b1.mp3", 2, true);
    scheduled("/m/a2.mp3", 1, false, true);
    scheduled("/m/b2.mp3", 2, false);
    scheduled("/m/c1.mp3", 3, false)->Kind = ikSkipTrack;

    int before = changes;
    // An event goes as a whole or not at all: b1 is played but stays because b2 is not. The
    // unscheduled x is never touched.
    TScheduleDelRes res = list->ClearScheduledTracks(stPlayed);
    // Event 1 is played or skipped through, event 3 cannot play; event 2 still has b2.
    EXPECT_EQ(Rows(), QStringLiteral("x b1 b2"));
    EXPECT_FALSE(res.PlayingDeleted);
    EXPECT_EQ(changes, before + 1);

    before = changes;
    res = list->ClearScheduledTracks(stPlayed);  // nothing finished: nothing changes
    EXPECT_EQ(changes, before);

    // Row 2 is b2 now that a1, a2 and c1 are gone. It is made the playing item so that the next
    // call has to delete it.
    TPlaylistItem* b2 = list->GetPlaylistItem(2);
    list->SetCurrentTrack(b2);
    player.lastStarted.Index = 2;
    res = list->ClearScheduledTracks(stAll);
    EXPECT_EQ(Rows(), QStringLiteral("x"));
    EXPECT_TRUE(res.PlayingDeleted);
    // Only b1 stood above the playing item. With rows 1 and 2 both gone, the player's stored index
    // drops from 2 to 0, and the playlist forgets its current track.
    EXPECT_EQ(res.DeletedBeforePlaying, 1);
    EXPECT_EQ(player.lastStarted.Index, 0);
    EXPECT_EQ(list->CurrentTrack(), nullptr);
}

TEST_F(Navigation, UnplayedScheduledItemsAndExpiry)
{
    EXPECT_FALSE(list->CheckHasUnplayedScheduledTracks());
    // A playlist without scheduled items has a time stamp of 0.
    EXPECT_EQ(list->ScheduleCheckData().TS, 0);

    TPlaylistAddParams p;
    p.Scheduled = true;
    p.Expires = At(1, 12, 0);
    list->AddTrack(QStringLiteral("/m/a.mp3"), p);
    list->AddTrack(QStringLiteral("/m/b.mp3"), p);
    p.Expires = At(1, 13, 0);
    list->AddTrack(QStringLiteral("/m/c.mp3"), p);
    EXPECT_TRUE(list->CheckHasUnplayedScheduledTracks());
    EXPECT_TRUE(list->ScheduleCheckData().HasExpirationTracks);

    // Set directly on the items, so the playlist does not notice and its stored answer stays as it
    // was. Adding the plain track below makes it look again.
    for (int i = 0; i < 3; ++i)
        list->GetPlaylistItem(i)->Played = true;
    EXPECT_TRUE(list->CheckHasUnplayedScheduledTracks());  // seen only after the next change
    list->AddTrack(QStringLiteral("/m/plain.mp3"), TPlaylistAddParams());
    EXPECT_FALSE(list->CheckHasUnplayedScheduledTracks());
    // This flag also counts scheduled items that have been played.
    EXPECT_TRUE(list->ScheduleCheckData().HasAnyScheduledTracks);

    list->SetCurrentTrack(list->GetPlaylistItem(0));
    // With item 0 as the current one, the 12:00 expiry is cleared on items 0 and 1, which share
    // it, and item 2 keeps its 13:00.
    list->ResetSchedulerExpires(-1);
    EXPECT_FALSE(list->GetPlaylistItem(0)->Expires.isValid());
    EXPECT_FALSE(list->GetPlaylistItem(1)->Expires.isValid());
    EXPECT_EQ(list->GetPlaylistItem(2)->Expires, At(1, 13, 0));
}

class SkipRules : public Navigation {
protected:
    void SetUp() override
    {
        // Has to come first, as it creates the playlist and the player settings that the types are
        // added to.
        Navigation::SetUp();
        // Two blank types take places 0 and 1, so Jingle is 2, Ad is 3, Promo is 4 and Filler is
        // 5. The indexes used below depend on this order.
        types.Add();
        types.Add();
        AddType("Jingle", "jingle");
        AddType("Ad", "ad").SkipAfterFileTypes = true;
        // Written in capitals on purpose: the rule has to match the type named Jingle without
        // regard to case.
        types[3].SkipFTList = QStringList{QStringLiteral("JINGLE")};
        AddType("Promo", "promo").SkipBeforeFileTypes = true;
        types[4].SkipBeforeFTList = QStringList{QStringLiteral("Ad")};
        AddType("Filler", "filler").SkipAfterScheduled = true;
        player.fileTypes = &types;
    }
    TPlFileType& AddType(const char* name, const char* id)
    {
        TPlFileType& t = types.Add();
        t.Name = QString::fromUtf8(name);
        t.Id = QString::fromUtf8(id);
        return t;
    }
    TPlaylistItem* Typed(const char* id)
    {
        TPlaylistItem* item = Add(QStringLiteral("/m/%1.mp3").arg(list->Count()));
        // The identifier ties the item to the type with the same id; an empty one stands for a
        // plain track that no rule covers.
        item->T.Identifier = QString::fromUtf8(id);
        return item;
    }
    // The player keeps only a pointer to this. TearDown drops the playlist while the types still
    // exist.
    TFileTypesArray types;
};

TEST_F(SkipRules, TheNextPlayableItemFromThePlayingOne)
{
    TPlaylistItem* jingle = Typed("jingle");
    Add(QStringLiteral("talk.comment"));
    TPlaylistItem* ad = Typed("ad");
    Add(QStringLiteral("Hour Marker 10:00.hourmarker"));
    TPlaylistItem* promo = Typed("promo");
    TPlaylistItem* ad2 = Typed("ad");
    Typed("");
    list->SetCurrentTrack(jingle);
    player.currentTrack = jingle;

    int last = 0;
    // Row 1 is a comment and row 3 a marker, which cannot play. The ad in row 2 and the one in row
    // 5 are both measured against the playing jingle, because nothing skipped in between counts as
    // played. That leaves row 6.
    EXPECT_EQ(list->FindNextPlayable(0, 1, last), 6);
    EXPECT_EQ(last, 6);
    EXPECT_TRUE(ad->ItemFlags & ifSkippedOnNext);     // an ad after a jingle
    EXPECT_TRUE(promo->ItemFlags & ifSkippedOnNext);  // a promo before an ad
    EXPECT_TRUE(ad2->ItemFlags & ifSkippedOnNext);
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("ItemIsSkipped = 1 (after FT)")));
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("ItemIsSkipped = 1 (before FT)")));

    // From any other item only what cannot play is passed over.
    EXPECT_EQ(list->GetNextPlayableIndex(1, 1), 2);
    // The new search also takes back the skip mark that the earlier one had put on the ad.
    EXPECT_FALSE(ad->ItemFlags & ifSkippedOnNext);
    EXPECT_EQ(list->GetNextPlayableIndex(4, -1), 2);
    EXPECT_EQ(list->FindNextPlayable(6, 1, last), -1);
    // When nothing is found, the last row looked at is the row count, 7, one past the end.
    EXPECT_EQ(last, 7);
    // A step of 0 would never leave the row, so it finds nothing.
    EXPECT_EQ(list->GetNextPlayableIndex(0, 0), -1);

    // Repeating the track switches the file-type rules off.
    player.options.SetRepeatTrack(true);
    // Now the ad in row 2 is allowed right after the jingle; the comment in row 1 is still passed
    // over because it cannot play.
    EXPECT_EQ(list->GetNextPlayableIndex(0, 1), 2);
}

TEST_F(SkipRules, NothingUnscheduledAfterAScheduledItem)
{
    TPlaylistItem* news = Typed("jingle");
    news->Scheduled = true;
    TPlaylistItem* filler = Typed("filler");
    Typed("");
    list->SetCurrentTrack(news);
    player.currentTrack = news;
    // The playing item is scheduled and the filler is not, so the filler is passed over. Once it
    // is scheduled itself, the same search stops at it.
    EXPECT_EQ(list->GetNextPlayableIndex(0, 1), 2);
    EXPECT_TRUE(player.debugLines.contains(QStringLiteral("ItemIsSkipped = 1 (scheduled)")));
    filler->Scheduled = true;
    EXPECT_EQ(list->GetNextPlayableIndex(0, 1), 1);
}

class QueueMode : public Navigation {
protected:
    void SetUp() override
    {
        Navigation::SetUp();
        for (int i = 0; i < 5; ++i)
            Add(i == 1 ? QStringLiteral("/m/1.comment") : QStringLiteral("/m/%1.mp3").arg(i));
        // The state is a list in mid-play: row 0 played, row 1 a comment, row 2 played and marked
        // as skipped, row 3 current and row 4 next.
        list->SetQueueMode(true);
        list->GetPlaylistItem(0)->Played = true;
        list->GetPlaylistItem(2)->Played = true;
        list->GetPlaylistItem(2)->ItemFlags |= ifSkippedOnNext;
        list->SetCurrentTrack(list->GetPlaylistItem(3));
        player.nextTrack = list->GetPlaylistItem(4);
        // The player holds its own copy of the started item, plus a pointer and a row that refer
        // to the original in the playlist.
        player.lastStarted.Item = list->GetPlaylistItem(0)->Clone();
        player.lastStarted.OriginalItem = list->GetPlaylistItem(0);
        player.lastStarted.OriginalIndex = 0;
    }
};

TEST_F(QueueMode, PlayedItemsAboveTheCurrentOneGo)
{
    EXPECT_TRUE(list->RemovePlayedTrack());
    // The comment in row 1 goes too although it was never marked as played, so the current item
    // moves to the top.
    EXPECT_EQ(Rows(), QStringLiteral("3 4"));
    EXPECT_FALSE(list->RemovePlayedTrack());  // the reference is gone
}

TEST_F(QueueMode, WhatStays)
{
    list->SetQueueMode(false);
    // Outside queue mode, and below while the whole list repeats, played items have to stay.
    // Neither refused call uses up the reference to the started item, so a later call can still
    // succeed.
    EXPECT_FALSE(list->RemovePlayedTrack());
    list->SetQueueMode(true);
    player.options.SetRepeatList(true);
    EXPECT_FALSE(list->RemovePlayedTrack());
    player.options.SetRepeatList(false);

    // Queued items stay; the stale index is looked up again.
    player.queue.Add(list.get(), list->GetPlaylistItem(2));
    // Item 0 is really in row 0. Trusting this row would hit the current track instead.
    player.lastStarted.OriginalIndex = 3;
    EXPECT_TRUE(list->RemovePlayedTrack());
    // Rows 0 and 1 are gone, but track 2 stays because it is queued, although it is marked as
    // played.
    EXPECT_EQ(Rows(), QStringLiteral("2 3 4"));

    // Without a started item the player's choice of the next item is kept.
    player.queue.Clear();
    player.lastStarted.Item.reset();
    // With no started item the reference comes from prevTrack2, which now points at track 2 in row
    // 0.
    player.prevTrack2.Item = list->GetPlaylistItem(0)->Clone();
    player.prevTrack2.OriginalItem = list->GetPlaylistItem(0);
    // The player would pick this very item next, so it must not be removed; once the pick is
    // withdrawn, the same call takes it out.
    player.peekItem = list->GetPlaylistItem(0);
    EXPECT_FALSE(list->RemovePlayedTrack());
    player.peekItem = nullptr;
    EXPECT_TRUE(list->RemovePlayedTrack());
    EXPECT_EQ(Rows(), QStringLiteral("3 4"));
}

} // namespace
