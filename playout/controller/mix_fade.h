#pragma once
// CalcMixFade: where an item fades in, mixes into the next item and fades
// out, and where its cue points lie, decided from the item, the entry its
// points come from, its file type, what the start knows of its audio (the
// scan, the playing engine's length, the item after it) and the settings.
// Also the intro and outro lengths that the voice-track rules and the start
// times count with. The controller (TPlayback) gathers the inputs and sets
// the result on its engine; nothing here keeps state or reads a file. Any
// thread.
#include "core/settings/shared/settings_types.h"

namespace kelvoro {

class TPlayerSettings;
class TPlaylistItem;
class TProfileSettings;
class TTrackData;
struct TPlaylistEntry;

// Mix and fade points of one start, in ms: Mix and FadeOut are distances
// before the end of the stream (Len), FadeIn, CueIn and CueOut positions.
struct TMixFadeParams {
    int FadeIn = 0;
    int Mix = 0;
    int FadeOut = 0;
    int FadeOutDuration = 0;
    int CueIn = 0;
    int CueOut = 0;
    int Len = 0;
    bool FadeOutOnMix = false;
    bool VTMix = false;
};

// The settings the decisions read.
struct TMixFadeSettings {
    const TPlayerSettings& Player;
    const TProfileSettings& Profile;
    const TFileTypesArray* FileTypes = nullptr;

    // The file type at AIndex; nullptr outside the list (or without one).
    const TPlFileType* FileType(int AIndex) const;
};

// What one start knows of its item beside the item itself.
struct TMixFadeTrack {
    const TTrackData& Data;  // the scan of the start
    // The playing engine's length (ms): the length of an item that is no
    // plain audio file (a stream, a video, a pseudo entry, a container).
    int StreamLen = 0;
    // The item after it, when the item is the one playing: its mix start
    // and its intro move the mix point.
    const TPlaylistItem* Next = nullptr;
};

// The points of AItem with file type AFileType. AEntry is the entry whose
// marks count: the item's own (T), or for a container the entry it holds.
// The item's overrides beat the entry's marks, which beat the file type's
// values; a short track (with the profile's rule), a pause or DTMF entry,
// a CD track, video or command file and a container each drop what does
// not apply to them.
TMixFadeParams CalcMixFade(const TPlaylistItem& AItem, const TPlaylistEntry& AEntry, int AFileType,
                           const TMixFadeTrack& ATrack, const TMixFadeSettings& ASettings);

// A user file type (2 and up) that is not music.
bool IsNonMusicItem(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings);
// The item's intro (its tag, measured from its start position; else the
// default intro for music), less the voice-track margin, never below 0. *AHas
// tells whether the item has one.
int IntroLength(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings, bool* AHas);
// The item's outro (its tag; else the default outro for music).
int OutroLength(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings, bool* AHas);

} // namespace kelvoro
