/*
 * Each setter stores its value before it calls Changed, so the player, told to drop its evaluated
 * next item, chooses again with the new switch.
 */
#include "playout/playlist/playback_options.h"

#include "playout/playlist/playback_link.h"

namespace kelvoro {

void TPlaybackOptions::Changed(const char* line)
{
    if (!FPlayback)
        return;
    FPlayback->DebugLog(QLatin1String(line));
    FPlayback->InvalidateNextTrack();
}

void TPlaybackOptions::SetRepeatTrack(bool AValue)
{
    FRepeatTrack = AValue;
    Changed("Opt:Rpt");
}

void TPlaybackOptions::SetShuffle(bool AValue)
{
    FShuffle = AValue;
    Changed("Opt:Shf");
}

void TPlaybackOptions::SetRepeatList(bool AValue)
{
    FRepeatList = AValue;
    Changed("Opt:Rpl");
}

void TPlaybackOptions::SetBreak(bool AValue)
{
    FBreak = AValue;
    Changed("Opt:Brk");
}

// Stores all four switches before one single notice, so the player does not evaluate with a
// half-updated set.
void TPlaybackOptions::SetOptions(bool ARepeatTrack, bool AShuffle, bool ARepeatList, bool ABreak)
{
    FRepeatTrack = ARepeatTrack;
    FShuffle = AShuffle;
    FRepeatList = ARepeatList;
    FBreak = ABreak;
    Changed("Opt:All");
}

} // namespace kelvoro
