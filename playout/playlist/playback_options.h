#pragma once
// TPlaybackOptions: the player's four switches (repeat track, shuffle,
// repeat list, break). Every write, also of the value already held, goes to
// the player's debug log and makes the player evaluate its next item again.
// Main thread.
namespace kelvoro {

class TPlaybackLink;

class TPlaybackOptions {
public:
    // The player, set by the player right after creating the options.
    void SetPlayback(TPlaybackLink* APlayback) { FPlayback = APlayback; }

    bool RepeatTrack() const { return FRepeatTrack; }
    bool Shuffle() const { return FShuffle; }
    bool RepeatList() const { return FRepeatList; }
    bool Break() const { return FBreak; }
    void SetRepeatTrack(bool AValue);
    void SetShuffle(bool AValue);
    void SetRepeatList(bool AValue);
    void SetBreak(bool AValue);
    void SetOptions(bool ARepeatTrack, bool AShuffle, bool ARepeatList, bool ABreak);

    // Set by the player's "next" and taken by its next-item choice.
    bool ManualNext = false;

private:
    void Changed(const char* line);

    bool FShuffle = false;
    bool FRepeatList = false;
    bool FBreak = false;
    bool FRepeatTrack = false;
    TPlaybackLink* FPlayback = nullptr;
};

} // namespace kelvoro
