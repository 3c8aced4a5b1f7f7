#pragma once
// The playout engine's part of the program's ordered start-up, and its end.
//
// InitPlayoutUnits, in this order: the playout utilities (the list of known
// extensions), the playlists (item and playlist counters at 0, an empty
// registry, the shutdown flag clear), the track selector (its random
// generator seeded). FreePlayoutUnits undoes them backwards. The unit
// switches stay at their start values in this program: PlaylistUTF8Default
// off, no report window, no show name, no title-variable hook, no listener
// statistics. Main thread.
namespace kelvoro {

void InitPlayoutUnits();
void FreePlayoutUnits();

} // namespace kelvoro
