// The mix and fade points of a start as a decision of the item, its entry,
// its file type, its scan and the settings, without a player: which value
// wins over which, how the tail of silence, the next item and the kind of
// entry move them.
#include "core/settings/shared/playlist_entry.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/mix_fade.h"
#include "playout/engine/volume_slider.h"
#include "playout/playlist/playlist_item.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

using namespace kelvoro;

namespace {

// All times are in milliseconds. Mix and FadeOut count back from the end of the file, CueIn and
// CueOut from its start, and FadeIn and FadeOutDuration are lengths. With Len 180000, a Mix of
// 5000 therefore lies at 175000.
struct TPoints {
    int FadeIn, Mix, FadeOut, FadeOutDuration, CueIn, CueOut, Len;
    bool FadeOutOnMix;
    bool operator==(const TPoints&) const = default;
};

// Lets a failed comparison print named values; it stands in the namespace of TPoints so that the
// test library finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const TPoints& p)
{
    return os << "{FadeIn " << p.FadeIn << ", Mix " << p.Mix << ", FadeOut " << p.FadeOut << ", FadeOutDuration "
              << p.FadeOutDuration << ", CueIn " << p.CueIn << ", CueOut " << p.CueOut << ", Len " << p.Len
              << (p.FadeOutOnMix ? ", fade-out on mix}" : "}");
}

// What one case starts from: a three-minute file, scanned, with no marks;
// file type 1 mixes 5 s before the end and fades out over 2 s; file type 2
// (a jingle, not music) fades in over 0.5 s and starts its 3 s fade-out at
// its 5 s mix point.
struct TStart {
    TStart()
        : settings{player, profile, &types}
    {
        // This blank type takes index 0, which makes the two below 1 and 2, the numbers the cases
        // put in fileType.
        types.Add();
        TPlFileType& d = types.Add();
        d.IsMix = true;
        d.Mix = 5;
        d.IsFadeOut = true;
        d.FadeOut = 2;
        TPlFileType& j = types.Add();
        j.Name = QStringLiteral("Jingle");
        j.Id = QStringLiteral("jingle");
        j.IsFadeIn = true;
        j.FadeIn = 0.5f;
        j.IsMix = true;
        j.Mix = 5;
        j.IsFadeOut = true;
        j.FadeOut = 3;
        j.StartFadeoutOnMix = true;
        item.FN = QStringLiteral("/music/a.wav");
        item.T.Filename = item.FN;
        item.T.Duration = 180000;
        data.Scanned = true;
        // The scan counts in seconds and the entry in milliseconds, so a case that shortens the
        // file changes both.
        data.ScanData.length_sec = 180;
        // -1 stands for no detected mix point, which leaves the file type's 5 s in force.
        data.ScanData.DetectedMixPoint = -1;
    }
    // The item's entry is its own unless a case sets one.
    TPoints Points()
    {
        const TMixFadeTrack track{data, streamLen, hasNext ? &next : nullptr};
        // A set entry replaces only the entry argument; the item is still passed along, so its own
        // marks and FN keep their say.
        const TMixFadeParams p = CalcMixFade(item, entry ? *entry : item.T, fileType, track, settings);
        return {p.FadeIn, p.Mix, p.FadeOut, p.FadeOutDuration, p.CueIn, p.CueOut, p.Len, p.FadeOutOnMix};
    }

    TFileTypesArray types;
    TPlayerSettings player;
    TProfileSettings profile;
    // Must stay below types, player and profile, because members are initialised in declaration
    // order and this one is built from them. The cases change player and profile afterwards and
    // expect the result to follow, so it has to refer to them and not hold copies.
    TMixFadeSettings settings;
    TPlaylistItem item;
    std::optional<TPlaylistEntry> entry;
    // An index into types. The last case uses 9, which has no entry there, and gets -1 for both
    // fade-out values instead of 0.
    int fileType = 1;
    TTrackData data;
    int streamLen = 0;
    TPlaylistItem next;
    bool hasNext = false;
};

struct TCase {
    const char* name;
    std::function<void(TStart&)> setUp;
    TPoints want;
};

TEST(MixFade, WhatWinsAndWhatMovesThePoints)
{
    // Each want lists its values in the field order of TPoints. The first case is the untouched
    // start, so the others can be read as differences from it.
    const TCase cases[] = {
        {"the file type's mix and fade-out", [](TStart&) {}, {0, 5000, 2000, 2000, 0, 180000, 180000, false}},
        {"trailing silence moves the mix and the fade-out by the tail",
         [](TStart& s) {
             // The cue-in becomes 250 and the cue-out 180000 - 1500 = 178500. Mix and FadeOut
             // count from the file's end, so both grow by the 1500 tail, to 6500 and 3500, while
             // the fade still lasts 2000.
             s.data.ScanData.start_sec = 0.25;
             s.data.ScanData.end_sec = 1.5;
         },
         {0, 6500, 3500, 2000, 250, 178500, 180000, false}},
        {"a detected mix point later than the file type's",
         [](TStart& s) { s.data.ScanData.DetectedMixPoint = 8000; },
         {0, 8000, 2000, 2000, 0, 180000, 180000, false}},
        {"the entry's marks beat the file type, the item's beat the entry's",
         [](TStart& s) {
             // Both fade-in marks are positions in the file, not lengths: the item's 1500 wins
             // over 3000, and less the cue-in of 1000 it leaves a fade of 500. The item sets no
             // fade-out, so the entry's 2500 replaces the file type's 2000.
             s.item.T.CueIn = 1000;
             s.item.T.FadeIn = 3000;
             s.item.T.MixPoint = 7000;
             s.item.T.FadeOut = 2500;
             s.item.Mix = 6000;
             s.item.FadeIn = 1500;
         },
         {500, 6000, 2500, 2500, 1000, 180000, 180000, false}},
        {"fixed fades count from the start and from the item's cue-out",
         [](TStart& s) {
             // Cutting at 170000 leaves a tail of 10000, which is added to the file type's 5000
             // mix and to the fixed 4000 fade-out, giving 15000 and 14000. The fixed fade-in is
             // already a length and is used as it is.
             s.item.CueOut = 170000;
             s.item.FadeInFixed = 800;
             s.item.FadeOutFixed = 4000;
         },
         {800, 15000, 14000, 4000, 0, 170000, 180000, false}},
        {"a file type that fades out from its mix point", [](TStart& s) { s.fileType = 2; },
         {500, 5000, 5000, 3000, 0, 180000, 180000, true}},
        {"an item's own mix takes the fade-out with it",
         [](TStart& s) {
             s.fileType = 2;
             // With StartFadeoutOnMix the fade begins wherever the mix point ends up, here 4000,
             // but keeps the type's 3000 duration; the two can differ.
             s.item.Mix = 4000;
         },
         {500, 4000, 4000, 3000, 0, 180000, 180000, true}},
        {"a short track is not crossfaded",
         [](TStart& s) {
             s.profile.DoNotCrossfadeShortTracks = true;
             s.item.T.Duration = 30000;
             s.data.ScanData.length_sec = 30;
         },
         {0, 0, 0, 0, 0, 30000, 30000, false}},
        {"a short teaser is",
         [](TStart& s) {
             s.profile.DoNotCrossfadeShortTracks = true;
             // The name alone makes the difference from the case before: the same 30 s length and
             // the same setting, yet the file type's points stay.
             s.item.FN = QStringLiteral("teaser=news");
             s.item.T.Duration = 30000;
             s.data.ScanData.length_sec = 30;
             s.streamLen = 30000;
         },
         {0, 5000, 2000, 2000, 0, 30000, 30000, false}},
        {"the next item's mix start lengthens the mix",
         [](TStart& s) {
             s.hasNext = true;
             // The next item reaches its mix start 3000 - 1000 = 2000 after its cue-in, so it has
             // to join that much earlier: 5000 + 2000 = 7000.
             s.next.T.CueIn = 1000;
             s.next.T.MixStart = 3000;
         },
         {0, 7000, 2000, 2000, 0, 180000, 180000, false}},
        {"the next item's intro limits the mix",
         [](TStart& s) {
             // The intro less the margin, 4000 - 500 = 3500, is below the file type's 5000 and
             // caps it. The fade-out is left alone.
             s.player.LimitMixToNextTrackIntro = true;
             s.player.VTMargin = 500;
             s.hasNext = true;
             s.next.T.Intro = 4000;
         },
         {0, 3500, 2000, 2000, 0, 180000, 180000, false}},
        {"so does the default intro of a next music item",
         [](TStart& s) {
             s.player.LimitMixToNextTrackIntro = true;
             s.player.DefaultIntro = 3000;
             s.hasNext = true;
         },
         {0, 3000, 2000, 2000, 0, 180000, 180000, false}},
        {"but not of a next item that is not music",
         [](TStart& s) {
             s.player.LimitMixToNextTrackIntro = true;
             s.player.DefaultIntro = 3000;
             s.hasNext = true;
             // The identifier matches the Id of the jingle type, which is not music, so the
             // default intro does not apply and the mix keeps its 5000.
             s.next.T.Identifier = QStringLiteral("jingle");
         },
         {0, 5000, 2000, 2000, 0, 180000, 180000, false}},
        {"a stream takes its length from the engine",
         [](TStart& s) {
             s.item.FN = QStringLiteral("http://radio.example/live");
             // Clearing the track data removes the scan, leaving streamLen as the source of the
             // length.
             s.data = TTrackData();
             s.streamLen = 60000;
         },
         {0, 5000, 2000, 2000, 0, 60000, 60000, false}},
        {"a pause neither fades nor mixes",
         [](TStart& s) {
             s.item.FN = QStringLiteral("pause 5");
             s.data = TTrackData();
             // Fade-out and mix become 0, but the duration still shows the file type's 2000;
             // nothing resets it.
             s.streamLen = 5000;
         },
         {0, 0, 0, 2000, 0, 5000, 5000, false}},
        {"a command file never mixes",
         [](TStart& s) {
             s.item.FN = QStringLiteral("/lists/news.command");
             s.data = TTrackData();
         },
         {0, 0, 2000, 2000, 0, 0, 0, false}},
        {"a container keeps the cue-in and fade-in of the entry it holds and no end",
         [](TStart& s) {
             s.item.FN = QStringLiteral("container=<a>%2Fmusic%2Fb.wav");
             s.data = TTrackData();
             s.streamLen = 100000;
             TPlaylistEntry inner;
             inner.CueIn = 2000;
             inner.FadeIn = 2500;
             inner.MixPoint = 9000;
             // The fade-in is 2500 - 2000 = 500, measured from the inner cue-in. The inner mix
             // point of 9000 is dropped, and the length stays 0 although the engine reports
             // 100000.
             s.entry = inner;
         },
         {500, 0, 0, 0, 2000, 0, 0, false}},
        {"without a file type: no mix, no fade-out", [](TStart& s) { s.fileType = 9; },
         {0, 0, -1, -1, 0, 180000, 180000, false}},
    };
    for (const TCase& c : cases) {
        // A new start for each case keeps one case's changes out of the next.
        TStart s;
        c.setUp(s);
        EXPECT_EQ(s.Points(), c.want) << c.name;
    }
}

TEST(MixFade, IntroAndOutroLengths)
{
    TStart s;
    // The margin comes off intros only: the default 8000 gives 7500, while the default outro stays
    // 6000. An intro of 300 would fall to -200 and is held at 0, yet still counts as present.
    s.player.VTMargin = 500;
    s.player.DefaultIntro = 8000;
    s.player.DefaultOutro = 6000;
    struct {
        const char* name;
        std::function<void(TPlaylistItem&)> setUp;
        int intro;
        bool hasIntro;
        int outro;
        bool hasOutro;
    } cases[] = {
        {"the defaults of a music item", [](TPlaylistItem&) {}, 7500, true, 6000, true},
        {"tags, the intro counted from the cue-in",
         [](TPlaylistItem& i) {
             i.T.Intro = 12000;
             // The intro mark is a position in the file, so 12000 - 2000 - 500 = 9500 remain after
             // the cue-in and the margin.
             i.CueIn = 2000;
             i.T.Outro = 4000;
         },
         9500, true, 4000, true},
        {"an intro inside the margin is 0",
         [](TPlaylistItem& i) { i.T.Intro = 300; }, 0, true, 6000, true},
        {"no defaults for an item that is not music",
         [](TPlaylistItem& i) { i.T.Identifier = QStringLiteral("jingle"); }, 0, false, 0, false},
    };
    for (const auto& c : cases) {
        TPlaylistItem item;
        item.T.Filename = QStringLiteral("/music/a.wav");
        c.setUp(item);
        // Starting from the opposite of the expected flag makes the test fail if the call leaves
        // it unwritten.
        bool hasIntro = !c.hasIntro;
        bool hasOutro = !c.hasOutro;
        EXPECT_EQ(IntroLength(item, s.settings, &hasIntro), c.intro) << c.name;
        EXPECT_EQ(hasIntro, c.hasIntro) << c.name;
        EXPECT_EQ(OutroLength(item, s.settings, &hasOutro), c.outro) << c.name;
        EXPECT_EQ(hasOutro, c.hasOutro) << c.name;
    }
}

} // namespace
