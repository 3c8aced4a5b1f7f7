/*
 * Picks a playlist index by walking with FindNextPlayable, whose third argument is read as the
 * place the search got to: at or past Count() means it ran off the end, and repeat list then
 * searches again from -1. ChooseNextItem settles the item due now and ChooseItemAfter the one
 * behind it. Both take the repeat rule from Repeats, and neither keeps anything between calls.
 */
#include "playout/controller/next_item.h"

#include "core/base/entry_tests.h"
#include "playout/playlist/playlist.h"

namespace kelvoro {

namespace {

// A command file acts once: repeating it would run it again and again.
bool Repeats(const TNextItemOptions& AOptions, const TPlaylistItem* APlaying)
{
    return AOptions.RepeatTrack && !(APlaying && IsCommandFile(APlaying->FN));
}

} // namespace

TNextItemChoice ChooseNextItem(TPlaylist& APlaylist, int ALastStarted, const TNextItemOptions& AOptions)
{
    TPlaylist& pl = APlaylist;
    auto valid = [&pl](int i) { return i >= 0 && i < pl.Count(); };
    const TPlaylistItem* current = pl.CurrentTrack();
    int cur = pl.GetCurrentTrackIndex();
    const bool curScheduled = valid(cur) && pl.GetPlaylistItem(cur)->Scheduled;
    int last = 0;
    const int next = pl.FindNextPlayable(cur, 1, last);
    const bool nextScheduled = valid(next) && pl.GetPlaylistItem(next)->Scheduled;
    const bool repeat = Repeats(AOptions, current) && !AOptions.ManualNext;
    if (cur == -1) {
        cur = ALastStarted == -2 ? -1 : ALastStarted;
        // Stepping back one playable item makes the forward search below land on the item started
        // last: with 3 and 4 playable and 4 started last, cur becomes 3 and then 4 again.
        if ((!AOptions.Break || !AOptions.ManualNext) && cur >= 0 && !current && !repeat) {
            int l = 0;
            cur = pl.FindNextPlayable(cur, -1, l);
        }
        last = cur;
    }
    if (!repeat || cur == -1)
        cur = pl.FindNextPlayable(cur, 1, last);
    if (AOptions.RepeatList && last >= pl.Count())
        cur = pl.FindNextPlayable(-1, 1, last);
    TNextItemChoice choice;
    if (AOptions.Shuffle && !repeat && !AOptions.RepeatList && pl.Count() > 0 && !nextScheduled) {
        choice.Shuffled = true;
        if (!curScheduled) {
            choice.Random = true;
            return choice;
        }
        // After a scheduled item at the end of the list, index 0 is taken directly, without a
        // search, although repeat list is off.
        if (cur < 0 && last >= pl.Count())
            cur = 0;
    }
    choice.Index = cur;
    return choice;
}

int ChooseItemAfter(TPlaylist& APlaylist, int AIndex, const TPlaylistItem* APlaying, const TNextItemOptions& AOptions)
{
    int idx = AIndex;
    int last = idx;
    if (!Repeats(AOptions, APlaying))
        idx = APlaylist.FindNextPlayable(idx, 1, last);
    if (AOptions.RepeatList && last >= APlaylist.Count())
        idx = APlaylist.FindNextPlayable(-1, 1, last);
    return idx >= 0 && idx < APlaylist.Count() ? idx : -1;
}

} // namespace kelvoro
