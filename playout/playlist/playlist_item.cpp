/*
 * Creates and copies playlist items and works out their effective times, file type and voice-track
 * status. Cue marks resolve in layers, the item's override before the entry's own mark, and the
 * duration is computed from the two resolved ends. Construction draws ids from one unguarded
 * counter, so items must be made on one thread.
 */
#include "playout/playlist/playlist_item.h"

#include "core/base/entry_tests.h"
#include "core/base/paths.h"
#include "core/settings/shared/profile.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/util/entry_types.h"

#include <QCoreApplication>

namespace kelvoro {

namespace {

int gNextItemId = 0;

} // namespace

int NextItemId() { return gNextItemId; }
void ResetItemIds() { gNextItemId = 0; }

TPlaylistItem::TPlaylistItem() : ItemId(gNextItemId++) { T.Duration = -1; }

TPlaylistItem::~TPlaylistItem() = default;

// The copy goes through the constructor, so each clone, undo snapshots included, uses up an id.
// Apart from DurationLimit, the event data is not carried over.
std::unique_ptr<TPlaylistItem> TPlaylistItem::Clone() const
{
    auto c = std::make_unique<TPlaylistItem>();
    c->T = T;
    c->FN = FN;
    c->InfoLoaded = InfoLoaded;
    c->TrackTitle = TrackTitle;
    c->LastPlayed = LastPlayed;
    c->Scheduled = Scheduled;
    c->BroadcastTitle = BroadcastTitle;
    c->CueIn = CueIn;
    c->CueOut = CueOut;
    c->FadeIn = FadeIn;
    c->FadeOut = FadeOut;
    c->Mix = Mix;
    c->Level = Level;
    c->Kind = Kind;
    c->DurationLimit = DurationLimit;
    return c;
}

int TPlaylistItem::GetTrackStartPos() const
{
    if (CueIn >= 0)
        return CueIn;
    return T.CueIn >= 0 ? T.CueIn : 0;
}

int TPlaylistItem::GetTrackEndPos() const
{
    if (CueOut >= 0)
        return CueOut;
    // With Duration still -1 and no marks set, this gives -1, and GetDuration then returns -1 - 0
    // = -1.
    return T.CueOut >= 0 ? T.CueOut : T.Duration;
}

int TPlaylistItem::GetDuration() const
{
    if (IsURL(FN) || IsPauseEntry(FN))
        return GetPauseDurationMs(FN);
    // Override CueIn 5000, entry CueOut 180000: 180000 - 5000 = 175000 ms.
    return GetTrackEndPos() - GetTrackStartPos();
}

QString TPlaylistItem::GetFilename() const { return NextTrackT ? NextTrackT->Filename : FN; }

bool TPlaylistItem::HasCustomCrossfade() const
{
    // Zero counts as set for the marks, whose unset value is -1, but as unset for Level.
    return FadeIn >= 0 || FadeOut >= 0 || CueIn >= 0 || CueOut >= 0 || Mix >= 0 || Level != 0;
}

int TPlaylistItem::GetFileTypeIndex(const TFileTypesArray* Types) const
{
    if (FN.startsWith(QLatin1String("container="), Qt::CaseInsensitive))
        return DetectFileType(Types, FN, QString(), QString(), 1);
    return DetectFileType(Types, T.Filename, TrackTitle, T.Identifier, 1);
}

int TPlaylistItem::GetFileTypeIndex() const
{
    return GetFileTypeIndex(CurrentProfile ? &CurrentProfile->FileTypes : nullptr);
}

bool IsVoiceTrackFile(const QString& FileName, const TPlaylistItem* Item)
{
    const QString folder = WithoutTrailingSeparator(FolderPart(NormalizeSeparators(FileName)));
    const QString voiceTracks = WithoutTrailingSeparator(NormalizeSeparators(GetVoiceTracksFolder()));
    // The empty test keeps an unset folder from matching a name that has no folder part.
    if (!voiceTracks.isEmpty() && folder.compare(voiceTracks, Qt::CaseInsensitive) == 0)
        return true;
    // The file-type rule needs the profile and a running application.
    if (!CurrentProfile || !QCoreApplication::instance() || QCoreApplication::closingDown())
        return false;
    const TFileTypesArray& types = CurrentProfile->FileTypes;
    bool anyVoiceTrackType = false;
    for (int i = 2; i < types.Count(); ++i)
        anyVoiceTrackType = anyVoiceTrackType || types.Item(i).VoiceTrack;
    if (!anyVoiceTrackType)
        return false;
    // A null Item yields -1 and fails the range test below, as does the fallback type 1.
    const int idx = Item ? DetectFileType(&types, Item->T.Filename, Item->TrackTitle, Item->T.Identifier, 1) : -1;
    return idx > 1 && idx < types.Count() && types.Item(idx).VoiceTrack;
}

} // namespace kelvoro
