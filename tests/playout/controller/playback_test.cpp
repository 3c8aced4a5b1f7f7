// The playout controller on a decode mixer pulled by the test under a test
// clock: construction as the stream source uses it, start times, the choice
// of the next item, an hour of playout checked transition by transition
// against times worked out from the rules, the entries that stand for
// others (playlists, commands), preloading, and teardown while playing.
#include "playout/selection/track_selector.h"
#include "tests/playout/controller/playback_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

using namespace kelvoro;
using namespace kelvoro::playbacktest;

namespace {

void WriteM3U(const QString& path, const QStringList& lines)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!lines.isEmpty())
        QTextStream(&f) << lines.join(QLatin1Char('\n')) << '\n';
}

// ---- Construction as the internet-stream source uses it ---------------------------------------------

TEST(PlaybackConstruction, WithoutMixerItPlaysNothingAndLeavesItsSettingsAlone)
{
    TTestClock clock;
    TPlayerSettings settings;
    settings.NetBuffer = 1234;
    std::vector<QString> debug;
    bool stopped = false;
    {
        TPlayback pb(
            0, nullptr, [&clock] { return clock.Now(); }, clock, TPlayback::TTimerDrive::Manual);
        pb.SetPlayerSettings(&settings);
        EXPECT_FALSE(pb.SliderDSPInstalled());
        EXPECT_EQ(pb.SliderDSPChan(), 0u);
        EXPECT_EQ(pb.PlaybackPos(), 0);
        EXPECT_EQ(pb.PlaybackLen(), 0);
        EXPECT_EQ(pb.PlaybackEndPos(), 0);
        EXPECT_EQ(pb.PlaybackMixPos(), 0);
        EXPECT_EQ(pb.PlaybackState(), TPlaybackState::psNone);
        pb.SetPlaybackPos(5000); // nothing to move
        EXPECT_FALSE(pb.NextTrackTimerEnabled());
        EXPECT_FALSE(pb.EvalTimerEnabled());
        EXPECT_THROW(pb.CurrentTrackChecked(), std::runtime_error);
        EXPECT_THROW(pb.SetCurrentPlaylist(nullptr), std::runtime_error);
        // Play without any playlist ends as an empty place does.
        pb.OnStop = [&](TPlayback*, bool brk) { stopped = !brk; };
        pb.OnDebugLog = [&](const QString& s) { debug.push_back(s); };
        pb.Name = QStringLiteral("net");
        pb.Play(-1, false);
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(pb.NextTrackTimerEnabled());
        EXPECT_FALSE(pb.EvalTimerEnabled());
        EXPECT_EQ(pb.StreamManager().Count(), 0);
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug.front(), QStringLiteral("{net} Play"));
        // Levels are stored; the voice-track gain is only a field.
        pb.SetStreamVolume(50);
        pb.SetStreamGainVT(-3);
        EXPECT_EQ(pb.StreamVolume(), 50);
        EXPECT_EQ(pb.StreamGainVT(), -3);
    }
    EXPECT_EQ(settings.NetBuffer, 1234);
}

// ---- Start times and durations ---------------------------------------------------------------------

TEST(PlaybackSchedule, StartTimesFollowLengthsMixesAndTimeStretch)
{
    TPlayoutRig rig(QDateTime(QDate(2026, 1, 5), QTime(10, 0)));
    const QString a = rig.File(QStringLiteral("a.wav"), 100);
    TPlaylist& pl = *rig.Playlist;
    for (int i = 0; i < 4; ++i) {
        TPlaylistItem* it = rig.Add(pl, a);
        it->T.Duration = 180000;
    }
    pl.GetPlaylistItem(2)->TimeStretchPercent = 10;
    rig.Pb->UpdateStartTime(&pl, 0, true);
    auto secs = [&](int i) { return pl.GetPlaylistItem(i)->StartTime.time().msecsSinceStartOfDay() - 36000000; };
    EXPECT_TRUE(pl.GetPlaylistItem(0)->KeepStartTime);
    EXPECT_EQ(secs(0), 0);
    EXPECT_EQ(secs(1), 175020);
    EXPECT_EQ(secs(2), 350040);
    // The stretched item counts 90 % of what is left after its mix.
    EXPECT_EQ(secs(3), 350040 + 157500 + 20);
    // The last item mixes into nothing.
    EXPECT_EQ(rig.Pb->GetItemDuration(&pl, 0), 175000);
    EXPECT_EQ(rig.Pb->GetItemDuration(&pl, 3), 180000);
    // Only the start item with CountStartTimeFor 0.
    rig.Settings.CountStartTimeFor = 0;
    rig.Pb->ResetStartTime(&pl, true);
    rig.Pb->UpdateStartTime(&pl, 1, false);
    EXPECT_FALSE(pl.GetPlaylistItem(2)->StartTime.isValid());
    TPlaylistItem* box = rig.Add(pl, QStringLiteral("container=<x>%2Ftmp%2Fa.wav"));
    EXPECT_EQ(rig.Pb->GetItemDuration(&pl, pl.IndexOf(box)), -1);
}

// ---- The next item -----------------------------------------------------------------------------------

TEST(PlaybackNext, RepeatRepeatListAndAQueueEntryOfAnotherPlaylist)
{
    TPlayoutRig rig;
    const QString a = rig.File(QStringLiteral("a.wav"), 1000);
    TPlaylist& pl = rig.AddCopies(a, 3);
    rig.Select(2);
    TPlaylistItem* item = nullptr;
    TPlaylist* list = nullptr;
    rig.Pb->PeekNextTrack(item, list);
    EXPECT_EQ(item, nullptr) << "the end of the list";
    rig.Pb->Options().SetRepeatTrack(true);
    rig.Pb->PeekNextTrack(item, list);
    EXPECT_EQ(item, pl.GetPlaylistItem(2)) << "repeat track plays the same item";
    rig.Pb->Options().SetRepeatList(true);
    rig.Pb->PeekNextTrack(item, list);
    EXPECT_EQ(item, pl.GetPlaylistItem(0)) << "with repeat list the last item is followed by the first";
    rig.Pb->Options().SetOptions(false, false, false, false);

    rig.Other = std::make_unique<TPlaylist>(rig.Clock);
    rig.Other->SetPlayback(rig.Pb.get());
    TPlaylistItem* queued = rig.Add(*rig.Other, a);
    rig.Pb->PlaybackQueue()->Add(rig.Other.get(), queued);
    rig.Pb->EvaluateNextTrack(0);
    EXPECT_EQ(rig.Pb->NextTrack(), queued);
    EXPECT_EQ(rig.Pb->NextPlaylist(), rig.Other.get());
    rig.Pb->SetNextTrack();
    EXPECT_EQ(rig.Pb->CurrentPlaylist(), rig.Other.get());
    EXPECT_EQ(rig.Other->CurrentTrack(), queued);
    EXPECT_EQ(pl.CurrentTrack(), nullptr);
}

TEST(PlaybackNext, ACircularPlaylistIsPassedOverOnceAndTheNextItemStartsAtTheMixPoint)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "in the list");
        TPlayoutRig rig;
        const QString a = rig.File(QStringLiteral("a.wav"), 10000);
        const QString b = rig.File(QStringLiteral("b.wav"), 2000);
        const QString self = rig.Dir.filePath(QStringLiteral("self.m3u"));
        WriteM3U(self, {self});
        TPlaylist& pl = *rig.Playlist;
        rig.Add(pl, a);
        if (queued) {
            rig.Add(pl, b);
            rig.Pb->PlaybackQueue()->Add(&pl, rig.Add(pl, self));
        } else {
            rig.Add(pl, self);
            rig.Add(pl, b);
        }
        rig.StartAt(0);
        rig.Run(8000);
        const auto starts = rig.Find("start");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(QFileInfo(starts[1]->Name).fileName().toStdString(), "b.wav");
        // a's mix point (the file type's 5 s before its end): one item on air
        // until then.
        EXPECT_GE(rig.Ms(starts[1]->Frame), 5000);
        EXPECT_LE(rig.Ms(starts[1]->Frame), 5010);
        const auto warnings = std::count_if(rig.Reports.begin(), rig.Reports.end(),
            [](const auto& r) { return r.second.startsWith(QStringLiteral("Possible circular playlist reference")); });
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(rig.Pb->PlaybackQueue()->Count(), 0);
    }
}

TEST(PlaybackNext, TheFileTypesSkipRulesPassOverAnItemAfterThePlayingOne)
{
    // An ad may not follow a jingle: after the jingle the song plays, the ad
    // is marked as passed over.
    TPlayoutRig rig;
    TPlFileType& jingle = rig.FileTypes.Add();
    jingle.Name = QStringLiteral("Jingle");
    jingle.Id = QStringLiteral("jingle");
    TPlFileType& ad = rig.FileTypes.Add();
    ad.Name = QStringLiteral("Ad");
    ad.Id = QStringLiteral("ad");
    ad.SkipAfterFileTypes = true;
    ad.SkipFTList = QStringList {QStringLiteral("Jingle")};
    TPlaylist& pl = *rig.Playlist;
    // The identifiers come with the tags, which a start reads again.
    const QString j = rig.File(QStringLiteral("j.wav"), 1000);
    const QString commercial = rig.File(QStringLiteral("ad.wav"), 1000);
    rig.Reader.Entries[j].Identifier = QStringLiteral("jingle");
    rig.Reader.Entries[commercial].Identifier = QStringLiteral("ad");
    rig.Add(pl, j);
    TPlaylistItem* spot = rig.Add(pl, commercial);
    rig.Add(pl, rig.File(QStringLiteral("song.wav"), 1000));
    rig.StartAt(0);
    rig.Run(3000);
    QStringList started;
    for (const TMark* m : rig.Find("start"))
        started << QFileInfo(m->Name).fileName();
    EXPECT_EQ(started, QStringList({QStringLiteral("j.wav"), QStringLiteral("song.wav")}));
    EXPECT_TRUE(spot->ItemFlags & ifSkippedOnNext);
    EXPECT_FALSE(spot->Played);
}

TEST(PlaybackNext, ShuffleChoosesPlayableItemsKeepsItsChoiceAndHonoursScheduledItems)
{
    MTInit(TrackSelectorRandom(), 20260105);
    TPlayoutRig rig;
    rig.FileTypes[1].IsMix = false;
    rig.FileTypes[1].IsFadeOut = false;
    TPlaylist& pl = *rig.Playlist;
    for (int i = 0; i < 6; ++i)
        rig.Add(pl, rig.File(QStringLiteral("s%1.wav").arg(i), 300));
    rig.Add(pl, rig.File(QStringLiteral("note.wav"), 300))->Kind = ikComment;
    rig.Select(0);
    rig.Pb->Options().SetShuffle(true);

    // The random choice stands until an item starts.
    TPlaylistItem* first = nullptr;
    TPlaylistItem* again = nullptr;
    TPlaylist* list = nullptr;
    rig.Pb->PeekNextTrack(first, list);
    rig.Pb->PeekNextTrack(again, list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(first->Playable());

    // In order after a scheduled current item, and into a scheduled item.
    pl.GetPlaylistItem(0)->Scheduled = true;
    rig.Pb->Play(-1, true); // a start drops the stored choice
    rig.Pb->PeekNextTrack(again, list);
    EXPECT_EQ(again, pl.GetPlaylistItem(1));
    pl.GetPlaylistItem(0)->Scheduled = false;
    pl.GetPlaylistItem(1)->Scheduled = true;
    rig.Pb->Play(-1, true);
    rig.Pb->PeekNextTrack(again, list);
    EXPECT_EQ(again, pl.GetPlaylistItem(1));
    pl.GetPlaylistItem(1)->Scheduled = false;

    // Twenty starts: only songs, and every song among them.
    rig.Pb->Play(-1, true);
    rig.Run(7000);
    const auto starts = rig.Find("start");
    ASSERT_GE(starts.size(), 20u);
    std::set<QString> names;
    for (const TMark* m : starts)
        names.insert(QFileInfo(m->Name).fileName());
    EXPECT_EQ(names.count(QStringLiteral("note.wav")), 0u);
    EXPECT_EQ(names.size(), 6u);
}

// ---- An hour of playout ----------------------------------------------------------------------------------

// One transition: the item, how long after the previous start it started
// (ms, the audio may come up to `slack` ms later: events are handled
// between blocks), and its marks when it ended (Mix and the fade-out length
// in ms; ran = how long it played).
struct TRow {
    const char* item;
    double gap;
    double slack;
    int mix;
    int fade;
    double ran;
};

TEST(PlaybackHour, AScheduledHourTransitionByTransition)
{
    TPlayoutRig rig;
    // Songs of 3, 4 and 5 minutes; B carries a mix point in its tags, S an
    // intro of 12 s; a voice track of 8 s in the voice-track folder.
    const QString A = rig.File(QStringLiteral("A.wav"), 180000);
    const QString B = rig.File(QStringLiteral("B.wav"), 240000);
    const QString C = rig.File(QStringLiteral("C.wav"), 300000);
    const QString S = rig.File(QStringLiteral("S.wav"), 300000);
    const QString VT = rig.File(QStringLiteral("voice.wav"), 8000, 0.5f, rig.Ini.VoiceTracksFolder);
    rig.Reader.Entries[B].MixPoint = 7000;
    rig.Reader.Entries[S].Intro = 12000;
    const QString nested = rig.Dir.filePath(QStringLiteral("nested.m3u"));
    WriteM3U(nested, {A, C});
    const QString missing = rig.Dir.filePath(QStringLiteral("missing.wav"));
    const QString getfile = QStringLiteral("getfile ") + B + QStringLiteral(".command");

    std::vector<QString> commands;
    rig.Pb->ExternalProcs().ExecCmd = [&](const QString& cmd, int idx) {
        commands.push_back(cmd);
        EXPECT_EQ(idx, -1);
        TScheduleCmdRes r;
        r.Code = 30;
        r.StrRes = B;
        return r;
    };

    TPlaylist& pl = *rig.Playlist;
    rig.Add(pl, A);
    rig.Add(pl, B);
    rig.Add(pl, A)->Mix = 6000;
    rig.Add(pl, missing);
    rig.Add(pl, C);
    rig.Add(pl, getfile);
    rig.Add(pl, nested);
    rig.Add(pl, QStringLiteral("next.command"));
    for (const QString& fn : {B, A}) {
        TPlaylistItem* e = rig.Add(pl, fn);
        e->Scheduled = true;
        e->EventId = 7;
        e->DurationLimit = 30;
    }
    rig.Add(pl, A);
    rig.Add(pl, VT);
    rig.Add(pl, S);
    rig.Add(pl, B);
    rig.Add(pl, QStringLiteral("play.command"));
    for (const QString& fn : {A, B, C, A, C})
        rig.Add(pl, fn);
    pl.SetHourMarkers(true);

    rig.StartAt(0);
    rig.Run(62LL * 60 * 1000);

    // Worked out by hand: an item starts when the one before reaches its mix
    // point (file type 5 s, B's tag 7 s, the item's own 6 s); an item before
    // a command plays to its end; a failed or refused item hands on through
    // the 50 ms timer; the scheduled event's first item is cut after its 30 s
    // limit with the file type's 2 s fade, and its second item is passed
    // over; the song before the voice track mixes at its usual 5 s because
    // the voice (8 s) is shorter than the next song's intro (12 s): the voice
    // track starts there, its audio 4 s late, and the song starts with it.
    // Choosing that song (at the voice track's own mix point, its start)
    // gives the voice track the rules of a current voice track: its mix
    // point becomes the song's intro and it ends with a 150 ms fade.
    const TRow rows[] = {
        {"A", 0, 10, 5000, 2000, 180000},
        {"B", 175000, 10, 7000, 2000, 240000},
        {"A", 233000, 10, 6000, 2000, 180000},
        {"missing", 174000, 10, 0, 0, 0},
        {"C", 50, 20, 0, 2000, 300000},
        {"getfile", 300000, 10, 0, 2000, 240000},
        {"A", 240000, 10, 5000, 2000, 180000},
        {"C", 175000, 10, 0, 2000, 300000},
        {"next.command", 300000, 10, 0, 0, 0},
        {"B", 50, 20, 7000, 2000, 32000},
        {"A", 30000, 10, 5000, 2000, 180000},
        {"voice", 175000, 10, 12000, 150, 12000},
        {"S", 0, 10, 5000, 2000, 300000},
        {"B", 295000, 10, 0, 2000, 240000},
        {"play.command", 240000, 10, 0, 0, 0},
        {"A", 50, 20, 5000, 2000, 180000},
        {"B", 175000, 10, 7000, 2000, 240000},
        {"C", 233000, 10, 5000, 2000, 300000},
        {"A", 295000, 10, 5000, 2000, 180000},
        {"C", 175000, 10, 5000, 2000, 300000},
    };
    // Refused commands never create an engine; they show as reports.
    std::vector<std::pair<QString, int64_t>> timeline;
    for (const auto& m : rig.Marks) {
        if (m.What == "start")
            timeline.push_back({m.Name, m.Frame});
        else if (m.What == "report" && m.Name.startsWith(QStringLiteral("Command: "))
            && (m.Name.endsWith(QStringLiteral("next")) || m.Name.endsWith(QStringLiteral("play"))))
            timeline.push_back({m.Name.mid(9) + QStringLiteral(".command"), m.Frame});
    }
    ASSERT_EQ(timeline.size(), std::size(rows));
    int64_t prev = timeline.front().second;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TRow& r = rows[i];
        const QString& fn = timeline[i].first;
        SCOPED_TRACE(testing::Message() << "row " << i << " " << r.item << " " << fn.toStdString());
        EXPECT_TRUE(QFileInfo(fn).fileName().startsWith(QLatin1String(r.item)) || fn.startsWith(QLatin1String(r.item)));
        const double gap = rig.Ms(timeline[i].second - prev);
        EXPECT_GE(gap, r.gap);
        EXPECT_LE(gap, r.gap + r.slack);
        prev = timeline[i].second;
        // The item's end: the first end of that name after its start.
        if (r.ran == 0)
            continue;
        const TMark* end = nullptr;
        for (const auto& m : rig.Marks)
            if (m.What == "end" && m.Name == fn && m.Frame > timeline[i].second) {
                end = &m;
                break;
            }
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->Mix, r.mix);
        EXPECT_EQ(end->FadeOutDuration, r.fade);
        const double ran = rig.Ms(end->Frame - timeline[i].second);
        EXPECT_GE(ran, r.ran);
        EXPECT_LE(ran, r.ran + 20);
    }
    // The failure, the command and the refusals were reported.
    auto reported = [&](const QString& text) {
        return std::count_if(rig.Reports.begin(), rig.Reports.end(), [&](const auto& r) { return r.second == text; });
    };
    EXPECT_EQ(std::count_if(rig.Reports.begin(), rig.Reports.end(),
                  [](const auto& r) { return r.second.startsWith(QStringLiteral("Unable to play! Error code")); }),
        1);
    EXPECT_EQ(reported(QStringLiteral("This command is not supported in the playlist.")), 2);
    EXPECT_EQ(reported(QStringLiteral("Inserting playlist: ") + nested), 1);
    EXPECT_EQ(reported(QStringLiteral("Inserted 2 tracks.")), 1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], QStringLiteral("getfile ") + B);
    // The limit finished the whole event (its second item never played), so
    // the next start cleared both of its items from the playlist.
    for (int i = 0; i < pl.Count(); ++i)
        EXPECT_NE(pl.GetPlaylistItem(i)->EventId, 7) << i;
    // Noon got its hour-marker row between two items.
    int markers = 0;
    for (int i = 0; i < pl.Count(); ++i)
        if (pl.GetPlaylistItem(i)->Kind == ikHourMarker) {
            ++markers;
            EXPECT_EQ(pl.GetPlaylistItem(i)->User, 12);
        }
    EXPECT_EQ(markers, 1);
    // Nothing was left to play after the last item.
    EXPECT_FALSE(rig.Find("stop").empty());
    // Each start counted a play in the stored information.
    EXPECT_FALSE(rig.Reader.Saved.empty());
    EXPECT_EQ(rig.Reader.Saved.front().second.PlayCount, 1);
}

// ---- Entries that stand for others, and preloading ----------------------------------------------------

// A small case in the same terms: what starts, in order, and the reports.
struct TEdgeCase {
    const char* name;
    // Builds the playlist in rig (files a, b, c, d are 2 s, z 2 s) and
    // makes its first item current; returns the item to start by hand.
    std::function<void(TPlayoutRig& rig, TPlaylist& pl, const QStringList& f)> build;
    QStringList started; // file names of what started, in order
    QStringList reports; // reports expected among those made
    bool stops; // ends with OnStop(false) before the list ran out
};

TEST(PlaybackEdges, ExpansionsCommandsAndQueueAsHeard)
{
    const std::vector<TEdgeCase> cases = {
        {"an empty playlist first in the list stops playback",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                const QString empty = rig.Dir.filePath(QStringLiteral("empty.m3u"));
                WriteM3U(empty, {});
                rig.Add(pl, empty);
                rig.Add(pl, f[0]);
            },
            {}, {QStringLiteral("Inserted 0 tracks.")}, true},
        {"a playlist that cannot be read gives way to the item after it",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                rig.Add(pl, rig.Dir.filePath(QStringLiteral("gone.m3u")));
                rig.Add(pl, f[1]);
            },
            {QStringLiteral("b.wav")}, {QStringLiteral("Inserted -1 tracks.")}, false},
        {"a playlist item plays its entries in place",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                const QString three = rig.Dir.filePath(QStringLiteral("three.m3u"));
                WriteM3U(three, {f[0], f[1], f[2]});
                rig.Add(pl, three);
                rig.Add(pl, f[4]);
            },
            {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav"), QStringLiteral("z.wav")},
            {QStringLiteral("Inserted 3 tracks.")}, false},
        {"a queued playlist of four plays all four before the list goes on",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                const QString four = rig.Dir.filePath(QStringLiteral("four.m3u"));
                WriteM3U(four, {f[0], f[1], f[2], f[3]});
                rig.Add(pl, f[4]);
                TPlaylistItem* q = rig.Add(pl, four);
                rig.Pb->PlaybackQueue()->Add(&pl, q);
            },
            {QStringLiteral("z.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav"),
                QStringLiteral("d.wav")},
            {QStringLiteral("Inserted 4 tracks.")}, false},
        {"commands next and play are refused without a secondary player",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                rig.Pb->ExternalProcs().ExecCmd = [](const QString&, int) {
                    ADD_FAILURE() << "a refused command reached the handler";
                    return TScheduleCmdRes();
                };
                rig.Add(pl, f[0]);
                rig.Add(pl, QStringLiteral("next.command"));
                rig.Add(pl, QStringLiteral("play.command"));
                rig.Add(pl, f[1]);
            },
            {QStringLiteral("a.wav"), QStringLiteral("b.wav")},
            {QStringLiteral("Command: next"), QStringLiteral("Command: play"),
                QStringLiteral("This command is not supported in the playlist.")},
            false},
        {"without a handler a command line runs nothing: it fails to open and the next item follows",
            [](TPlayoutRig& rig, TPlaylist& pl, const QStringList& f) {
                rig.Add(pl, f[0]);
                rig.Add(pl, QStringLiteral("poweroff.command"));
                rig.Add(pl, f[1]);
            },
            {QStringLiteral("a.wav"), QStringLiteral("poweroff.command"), QStringLiteral("b.wav")}, {}, false},
    };
    for (const TEdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPlayoutRig rig;
        // Short items: a 0.5 s mix, a 0.2 s fade.
        rig.FileTypes[1].Mix = 0.5f;
        rig.FileTypes[1].FadeOut = 0.2f;
        QStringList f;
        for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav", "z.wav"})
            f << rig.File(QLatin1String(n), 2000);
        TPlaylist& pl = *rig.Playlist;
        c.build(rig, pl, f);
        rig.StartAt(0);
        rig.Run(20000);
        QStringList started;
        for (const TMark* m : rig.Find("start"))
            started << QFileInfo(m->Name).fileName();
        EXPECT_EQ(started, c.started);
        for (const QString& r : c.reports) {
            const bool made
                = std::any_of(rig.Reports.begin(), rig.Reports.end(), [&](const auto& x) { return x.second == r; });
            EXPECT_TRUE(made) << r.toStdString();
        }
        const auto stops = rig.Find("stop");
        ASSERT_FALSE(stops.empty()) << "the end of the list stops playback";
        if (c.stops) {
            EXPECT_LT(rig.Ms(stops.front()->Frame), 1000);
        }
    }
}

TEST(PlaybackPreload, NetworkOnlyPreparesNoFileAndAFileIsTakenOverWhenAllowed)
{
    for (const bool networkOnly : {false, true}) {
        SCOPED_TRACE(networkOnly ? "network only" : "every item");
        std::vector<QString> debug;  // outlives the controller, which logs as it goes
        TPlayoutRig rig;
        rig.Settings.PreloadNetworkOnly = networkOnly;
        const QString a = rig.File(QStringLiteral("a.wav"), 8000);
        const QString b = rig.File(QStringLiteral("b.wav"), 2000);
        TPlaylist& pl = *rig.Playlist;
        rig.Add(pl, a);
        rig.Add(pl, b);
        rig.Pb->OnDebugLog = [&](const QString& s) { debug.push_back(s); };
        rig.StartAt(0);
        rig.Run(2500);
        // Past the preload point (5 s before the end of a), before its mix.
        EXPECT_EQ(rig.Pb->Preloaded().E != nullptr, !networkOnly);
        rig.Run(4000);
        ASSERT_EQ(rig.Find("start").size(), 2u);
        const bool used = std::count(debug.begin(), debug.end(), QStringLiteral("{} Using preloaded stream")) == 1;
        EXPECT_EQ(used, !networkOnly);
    }
}

// ---- Transport -----------------------------------------------------------------------------------------------

TEST(PlaybackTransport, StopFadesOnceAndASecondStopCuts)
{
    struct TCase {
        int stopAtMs;
        int secondStopAfterMs; // -1: none
        double endsAtMs; // after the first stop
    };
    // The last case stops 500 ms before the item's end: the fade cannot
    // reach silence, and the item ends with its audio.
    for (const TCase c : {TCase {1000, -1, 2000}, TCase {1000, 500, 500}, TCase {9500, -1, 500}}) {
        SCOPED_TRACE(testing::Message() << c.stopAtMs << " " << c.secondStopAfterMs);
        TPlayoutRig rig;
        rig.FileTypes[1].IsMix = false;
        rig.FileTypes[1].IsFadeOut = false;
        TPlaylist& pl = rig.AddCopies(rig.File(QStringLiteral("a.wav"), 10000), 2);
        rig.Select(0);
        int64_t endedAt = -1;
        rig.Pb->OnPlaybackStateChange = [&](TPlaybackEngine* x) {
            if (x->PlaybackState() == psEnd && endedAt < 0)
                endedAt = rig.Frames;
        };
        rig.Pb->Play(-1, true);
        rig.Run(c.stopAtMs);
        TPlaybackEngine* e = rig.Pb->MainStream();
        const int64_t stopAt = rig.Frames;
        rig.Pb->Stop(2000);
        EXPECT_TRUE(e->TimeMarkFixed & (1u << tmFadeOutDuration));
        EXPECT_FALSE(rig.Pb->ExpectedPlaying());
        EXPECT_EQ(pl.CurrentTrack(), nullptr);
        if (c.secondStopAfterMs >= 0) {
            rig.Run(c.secondStopAfterMs);
            rig.Pb->Stop(0);
        }
        rig.Run(3000);
        ASSERT_GE(endedAt, 0);
        EXPECT_NEAR(rig.Ms(endedAt - stopAt), c.endsAtMs, 20);
        EXPECT_EQ(rig.Find("start").size(), 1u) << "nothing follows a stop";
        EXPECT_FALSE(rig.Pb->StreamManager().IsMusic());
    }
}

TEST(PlaybackTransport, RapidChangesAreDeferredToTheTimerAndStartFromIt)
{
    // Six 200 ms items back to back (no mix, no fade): from the third change
    // within a second on, each start is left to the 50 ms timer and happens
    // there, so the air is silent for at most one timer tick each time.
    TPlayoutRig rig;
    rig.FileTypes[1].IsMix = false;
    rig.FileTypes[1].IsFadeOut = false;
    TPlaylist& pl = *rig.Playlist;
    for (int i = 0; i < 6; ++i)
        rig.Add(pl, rig.File(QStringLiteral("r%1.wav").arg(i), 200));
    int deferred = 0;
    rig.Pb->OnDebugLog
        = [&](const QString& s) { deferred += s.endsWith(QStringLiteral("Using delayed NextTrack processing")); };
    rig.StartAt(0);
    rig.Run(3000);
    rig.Pb->OnDebugLog = nullptr;
    const auto starts = rig.Find("start");
    ASSERT_EQ(starts.size(), 6u);
    for (size_t i = 1; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        const double gap = rig.Ms(starts[i]->Frame - starts[i - 1]->Frame);
        EXPECT_GE(gap, 200);
        EXPECT_LE(gap, i < 3 ? 210 : 260);
    }
    EXPECT_GE(deferred, 3);
}

TEST(PlaybackTransport, PrevStartsThePlayableItemBeforeAndAtTheFirstItemOnlyFades)
{
    for (const bool atFirst : {false, true}) {
        SCOPED_TRACE(atFirst ? "at the first item" : "after a comment");
        TPlayoutRig rig;
        const QString a = rig.File(QStringLiteral("a.wav"), 10000);
        const QString b = rig.File(QStringLiteral("b.wav"), 10000, 0.5f);
        TPlaylist& pl = *rig.Playlist;
        rig.Add(pl, a);
        rig.Add(pl, rig.File(QStringLiteral("c.wav"), 1000))->Kind = ikComment;
        rig.Add(pl, b);
        rig.StartAt(atFirst ? 0 : 2);
        rig.Run(1000);
        TPlaybackEngine* playing = rig.Pb->MainStream();
        const int64_t at = rig.Frames;
        rig.Pb->Prev(300);
        rig.Run(1000);
        const auto starts = rig.Find("start");
        ASSERT_EQ(starts.size(), atFirst ? 1u : 2u);
        if (!atFirst) {
            EXPECT_EQ(starts[1]->Name, a);
            EXPECT_EQ(starts[1]->Frame, at);
            EXPECT_EQ(pl.CurrentTrack(), pl.GetPlaylistItem(0));
        }
        // The item that played fades out over 300 ms and ends.
        EXPECT_EQ(playing->PlaybackState(), psEnd);
        const auto ends = rig.Find("end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_NEAR(rig.Ms(ends[0]->Frame - at), 300, 20);
    }
}

TEST(PlaybackTransport, PauseHoldsEveryEngineAndUnpauseGoesOnWhereItStopped)
{
    TPlayoutRig rig;
    rig.FileTypes[1].Mix = 0.5f;
    rig.FileTypes[1].FadeOut = 0.2f;
    TPlaylist& pl = *rig.Playlist;
    rig.Add(pl, rig.File(QStringLiteral("a.wav"), 3000));
    rig.Add(pl, rig.File(QStringLiteral("b.wav"), 3000));
    rig.StartAt(0);
    rig.Run(1000);
    rig.Pb->Pause(200);
    EXPECT_FALSE(rig.Pb->ExpectedPlaying());
    EXPECT_EQ(rig.Pb->PlaybackState(), psPause);
    rig.Run(300);
    const int held = rig.Pb->PlaybackPos();
    std::vector<float> paused;
    rig.Run(1700, &paused);
    EXPECT_EQ(rig.Pb->PlaybackPos(), held);
    EXPECT_TRUE(std::all_of(paused.begin(), paused.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(rig.Find("start").size(), 1u) << "no mix point passes while paused";

    const int64_t resumed = rig.Frames;
    rig.Pb->Unpause(100);
    EXPECT_TRUE(rig.Pb->ExpectedPlaying());
    EXPECT_EQ(rig.Pb->PlaybackState(), psPlay);
    rig.Run(2000);
    // a's mix point (2500 ms into it) comes as late as the pause held it.
    const auto starts = rig.Find("start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(rig.Ms(starts[1]->Frame - resumed), 2500 - held, 20);
}

TEST(PlaybackTransport, BreakStopsAtTheEndOfTheItemAndAOneTimeBreakSwitchesItselfOff)
{
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "one-time break" : "break");
        TPlayoutRig rig;
        rig.Profile.Break1 = once;
        rig.AddCopies(rig.File(QStringLiteral("a.wav"), 8000), 2);
        rig.StartAt(0);
        rig.Run(500);
        rig.Pb->Options().SetBreak(true);
        rig.Run(4000); // past the mix point at 3 s
        EXPECT_EQ(rig.Find("start").size(), 1u) << "nothing starts at the mix point";
        EXPECT_FALSE(rig.Pb->ExpectedPlaying());
        rig.Run(5000); // past the end at 8 s
        const auto breaks = rig.Find("break");
        ASSERT_EQ(breaks.size(), 1u);
        EXPECT_NEAR(rig.Ms(breaks[0]->Frame), 8000, 20);
        EXPECT_EQ(rig.Pb->Options().Break(), !once);
        EXPECT_EQ(rig.Find("start").size(), 1u);
    }
}

// ---- Teardown --------------------------------------------------------------------------------------------------

TEST(PlaybackTeardown, TheControllerGoesWhilePlayingWithAPreloadedEngineAndQueuedMessages)
{
    TPlayoutRig rig;
    TPlaylist& pl = rig.AddCopies(rig.File(QStringLiteral("a.wav"), 6000), 3);
    rig.StartAt(0);
    rig.Run(1500); // preloaded, the next item evaluated
    ASSERT_NE(rig.Pb->Preloaded().E, nullptr);
    rig.Pb->PostMessage(WM_PLAYBACK_NEXT, 0, 0);
    rig.Pb->VolSliderStream().StartSlider(100, 50, 1000);
    std::atomic<bool> run {true};
    std::thread puller([&] {
        std::vector<float> block(TPlayoutRig::kBlock * 2);
        while (run)
            audio::ChannelGetData(rig.Mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.Pb.reset();
    // What was queued for the controller and its engines finds nothing.
    enginetest::DrainEngineMessages();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run = false;
    puller.join();
    std::vector<float> block(TPlayoutRig::kBlock * 2);
    EXPECT_GT(audio::ChannelGetData(rig.Mixer, block.data(), static_cast<uint32_t>(block.size() * 4)), 0);
    // The playlist outlived its controller and was let go by it.
    EXPECT_EQ(pl.Playback(), nullptr);
    pl.LoadTrackInfo();
    rig.Run(300);
}

} // namespace
