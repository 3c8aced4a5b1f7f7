/*
 * Runs the modules' own start and end routines in a fixed order; the track selector needs no end
 * step.
 */
#include "playout/playout_units.h"

#include "playout/playlist/playlist.h"
#include "playout/selection/track_selector.h"
#include "playout/util/playout_utils.h"

namespace kelvoro {

void InitPlayoutUnits()
{
    InitPlayoutUtils();
    InitPlaylists();
    InitTrackSelector();
}

void FreePlayoutUnits()
{
    FreePlaylists();
    FreePlayoutUtils();
}

} // namespace kelvoro
