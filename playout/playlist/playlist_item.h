#pragma once
// TPlaylistItem: one place in a playlist: the track entry and the playout
// state of that place (played, scheduled, cue and fade overrides, expected
// start time). Items are created and used on the main thread; each new item
// takes the next number of the unit's item counter as its ItemId.
#include "core/settings/shared/playlist_entry.h"
#include "core/settings/shared/settings_types.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace kelvoro {

enum TPlaylistItemKind {
    ikTrack,       // playable
    ikComment,     // a ".comment" entry
    ikSkipTrack,   // an item the player decided to skip
    ikHourMarker,  // a generated hour row
};

// TPlaylistItemFlags: a set of these bits.
enum TPlaylistItemFlag : unsigned { ifDuplicate = 1, ifNonExistent = 2, ifSkippedOnNext = 4 };
using TPlaylistItemFlags = unsigned;

// The data of a scheduled event that the items it inserted carry, as the
// insertion parameters (TPlaylistAddParams) give it; 0, empty or false for
// items of no event.
struct TPlaylistEventData {
    int EventId = 0;
    QString EventName;
    bool EventArtworkOverride = false;
    QString EventArtworkOverrideFN;
    int DurationLimit = 0;
    QString DTMFExit;
    QDateTime Expires;  // invalid = never
    int ExpireAction = 0;

    // The event data alone, to hand from the parameters to a new item.
    TPlaylistEventData& EventData() { return *this; }
    const TPlaylistEventData& EventData() const { return *this; }
};

class TPlaylistItem : public TPlaylistEventData {
public:
    TPlaylistItem();
    virtual ~TPlaylistItem();
    TPlaylistItem(const TPlaylistItem&) = delete;
    TPlaylistItem& operator=(const TPlaylistItem&) = delete;

    // A new item (with its own ItemId) with T, FN, InfoLoaded, TrackTitle,
    // LastPlayed, Scheduled, BroadcastTitle, the cue, fade and mix overrides,
    // Level, Kind and DurationLimit of this one; the rest as a new item has it.
    std::unique_ptr<TPlaylistItem> Clone() const;
    void FreeNextTrackT() { NextTrackT.reset(); }

    bool Playable() const { return Kind == ikTrack; }
    // The item's cue-in, else the entry's, else 0 (ms).
    int GetTrackStartPos() const;
    // The item's cue-out, else the entry's, else the entry's Duration (ms).
    int GetTrackEndPos() const;
    // A URL or pause entry: the pause length its text gives; otherwise
    // GetTrackEndPos - GetTrackStartPos (ms).
    int GetDuration() const;
    // The file chosen for this place by the information loader, else FN.
    QString GetFilename() const;
    bool HasCustomCrossfade() const;
    // The file type (DetectFileType, default 1) of the current profile, or of
    // the given types.
    int GetFileTypeIndex() const;
    int GetFileTypeIndex(const TFileTypesArray* Types) const;

    TPlaylistEntry T;                         // Duration -1 until known
    std::unique_ptr<TPlaylistEntry> NextTrackT;  // the loader's choice for this place
    QString FN;                               // the text the item was added with
    int ItemId;
    bool InfoLoaded = false;
    QString TrackTitle;
    QDateTime StartTime;      // expected start; invalid = not set
    bool KeepStartTime = false;
    QDateTime TempStartTime;  // invalid = not set
    QDateTime LastPlayed;     // invalid = never
    int Listeners = -1;
    bool Played = false;
    bool Scheduled = false;   // inserted as part of a scheduled event
    QString BroadcastTitle;
    int CueIn = -1;           // overrides of the entry's marks, ms; -1 = not set
    int FadeIn = -1;
    int FadeOut = -1;
    int CueOut = -1;
    int Mix = -1;
    int FadeInFixed = -1;
    int FadeOutFixed = -1;
    double Level = 0;         // dB
    TPlaylistItemFlags ItemFlags = 0;
    TPlaylistItemKind Kind = ikTrack;
    int User = -1;            // the hour of an hour-marker row
    double TimeStretchPercent = 0;
};

// The unit's item counter: the ItemId the next new item takes. Reset by the
// unit's start-up (InitPlaylists).
int NextItemId();
void ResetItemIds();

// The file lies in the voice-track folder (letter case ignored), or, with a
// current profile that has voice-track file types, the item's file type is
// one of them.
bool IsVoiceTrackFile(const QString& FileName, const TPlaylistItem* Item);

} // namespace kelvoro
