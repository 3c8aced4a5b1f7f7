#pragma once
// TPlaylistEntry: the description of one track as the tag, track-library and
// playout units pass it around, and the constant empty entry.
//
// Times and durations are in milliseconds, -1 meaning "not set".
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace kelvoro {

struct TPlaylistEntry {
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    QString Comment;
    QString Genre;
    QString TrackNumber;
    QString Publisher;
    QString AlbumArtist;
    QString Lyrics;
    QString Composer;
    QString Copyright;
    QString Filename;
    int Duration = 0;
    int Bitrate = 0;
    QString BPM;
    QString BPM_Tag;
    int Rating = 0;
    int Gender = 0;
    QString DateAdded;
    QString DateLastPlayed;
    QString LastPlayedHistory;
    int PlayCount = 0;
    int Intro = -1;
    int Outro = -1;
    int CueIn = -1;
    int CueOut = -1;
    int FadeIn = -1;
    int FadeOut = -1;
    int MixPoint = -1;
    int HookIn = -1;
    int HookOut = -1;
    int VoiceIns = -1;
    QString VoiceInsParams;
    int MixStart = -1;
    double Level = 0;
    bool DisableSong = false;
    QString Language;
    QString StartDate;
    QString EndDate;
    QString Identifier;
    QString ReplayGain_T;
    QString ReplayGain_A;
    std::array<QString, 5> PMField;  // the five user fields (field 1 at index 0)
    QString TagsList;                // tag names separated by TAB
    bool SkipReport = false;
    std::int64_t TrackId = -1;
    std::int64_t FileSize = 0;
    QString CastTitle;
    // One place under two names: a listener count or the "is next" mark,
    // whichever the user of the entry keeps there.
    int Listeners = 0;
    int& IsNext() { return Listeners; }
    int IsNext() const { return Listeners; }

    // The entry becomes a copy of EmptyPlaylistEntry.
    void Reset();
    // (CueOut when CueOut >= 0, else Duration) minus CueIn when CueIn > 0;
    // never below 0.
    int RealDuration() const;
    // -1 when Intro is -1; else Intro minus CueIn when CueIn > 0; a negative
    // result gives -1.
    int RealIntro() const;
};

// Every field at its empty value (the defaults above).
extern const TPlaylistEntry EmptyPlaylistEntry;

using TPlaylistEntryArr = std::vector<TPlaylistEntry>;
using PPlaylistEntry = TPlaylistEntry*;

} // namespace kelvoro
