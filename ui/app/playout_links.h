#pragma once
// The links between the tag manager and the playout units, made once by the
// program at its start: the tag manager asks the playout units which entries
// are no files and where a failure to store track information is reported;
// the playlists read track information through the tag manager and measure
// lengths with the media-duration probe.
namespace kelvoro {

// Main thread, after InitTagManager and InitPlayoutUnits, before any
// playlist loads.
void LinkTagManagerAndPlayout();

} // namespace kelvoro
