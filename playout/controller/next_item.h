#pragma once
// ChooseNextItem, ChooseItemAfter: which item of a playlist plays next,
// decided from where the playlist stands, the item started last and the
// playback options. The controller (TPlayback) keeps the state around the
// choice (the play queue, which goes first, the random choice, the item
// started last) and asks these for the playlist's part. Main thread: they
// walk the playlist, whose search for the next playable item marks the
// items its skip rules pass over.

namespace kelvoro {

class TPlaylist;
class TPlaylistItem;

// The playback options the choice follows.
struct TNextItemOptions {
    bool RepeatTrack = false;
    bool RepeatList = false;
    bool Shuffle = false;
    bool Break = false;
    bool ManualNext = false;  // the user asked for the next item
};

struct TNextItemChoice {
    int Index = -1;  // the item chosen, -1 for none
    // The shuffle rule decided: the controller keeps the choice as its
    // random choice until an item starts.
    bool Shuffled = false;
    // ... by drawing a random item, which the controller does (Index is -1).
    bool Random = false;
};

// The item to play after the playlist's current track. Without one (after
// a stop), the item started last (ALastStarted, -2 for none) plays again,
// or with a break and a manual next the one after it. Repeat track plays
// the same item unless it is a command file or the user asked for the next;
// repeat list goes round from the top; shuffle draws at random, except
// next to a scheduled item, where the order holds.
TNextItemChoice ChooseNextItem(TPlaylist& APlaylist, int ALastStarted, const TNextItemOptions& AOptions);

// The item after AIndex (the chosen next item) in APlaylist: the same again
// with repeat track unless APlaying, the item on air, is a command file;
// else the next playable one, from the top with repeat list. -1 for none.
int ChooseItemAfter(TPlaylist& APlaylist, int AIndex, const TPlaylistItem* APlaying, const TNextItemOptions& AOptions);

} // namespace kelvoro
