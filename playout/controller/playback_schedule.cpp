// TPlayback: expected start times, item durations, the shuffle choice and a
// few services for the engines.
#include "core/base/entry_tests.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/playback.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playlist.h"
#include "playout/selection/track_selector.h"

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {

// Predicts when the coming items will begin by walking the playlist from a start item and adding
// up playable lengths, each less the part that overlaps the next item. PlayableLength feeds
// ReduceByOverlap, which both GetItemDuration and UpdateStartTime use, so the shown durations and
// start times follow the same mixing rules. Start times are handled as seconds within one day and
// stored as a QDateTime. The rest picks a shuffle item through a selector callback, looks for
// voice tracks around the current item, and passes changed tags or gain settings on to playlists
// and engines.
constexpr double kSecondsPerDay = 86400.0;

// A time of day (seconds, wrapped into one day) as stored in a start time.
QDateTime TimeOfDay(double ASeconds)
{
    // fmod keeps the sign of its input, so a negative time needs a day added: -5 becomes 86395,
    // which is 23:59:55.
    double s = std::fmod(ASeconds, kSecondsPerDay);
    if (s < 0)
        s += kSecondsPerDay;
    // Rounding can reach a full day, which QTime does not accept: 86399.9996 s rounds to 86400000
    // ms, and the remainder turns that into midnight.
    const int ms = static_cast<int>(std::llround(s * 1000)) % 86400000;
    return QDateTime(QDate(1899, 12, 30), QTime::fromMSecsSinceStartOfDay(ms));
}

double SecondsOfDay(const QDateTime& ATime)
{
    return ATime.time().msecsSinceStartOfDay() / 1000.0;
}

} // namespace

// Gives seconds. Anything that is not a track counts as 0, and so does a file whose information is
// not loaded yet; URLs and pause entries are exempt from that wait.
double TPlayback::PlayableLength(TPlaylist* APlaylist, int AIndex) const
{
    const TPlaylistItem* item = APlaylist->GetPlaylistItem(AIndex);
    if (item->Kind != ikTrack)
        return 0;
    if (!item->InfoLoaded && !IsURL(item->FN) && !IsPauseEntry(item->FN))
        return 0;
    return item->GetDuration() / 1000.0;
}

// Takes and returns seconds, while the marks on the items are in milliseconds. The last item, or
// one that is not playable, keeps its full length because nothing overlaps it.
double TPlayback::ReduceByOverlap(TPlaylist* APlaylist, int AIndex, double ALength)
{
    const TPlaylistItem* item = APlaylist->GetPlaylistItem(AIndex);
    if (!item->Playable() || AIndex >= APlaylist->Count() - 1)
        return ALength;
    int last = 0;
    const int qi = APlaylist->FindNextPlayable(AIndex, 1, last);
    const TPlaylistItem* q = qi >= 0 ? APlaylist->GetPlaylistItem(qi) : nullptr;
    double overlap = 0; // seconds
    bool done = false;
    // Before a voice track the overlap is chosen so that the voice ends on the intro of the item
    // after it. With a voice of 8000 ms, a track of 200000 ms ending at 198000 and an intro of
    // 3000, o is 7000, so the voice starts 7 s before the track's end.
    if (q && IsVoiceTrackFile(q->T.Filename.isEmpty() ? q->FN : q->T.Filename, q)) {
        const int ri = APlaylist->FindNextPlayable(qi, 1, last);
        const int intro = ri >= 0 ? IntroLength(*APlaylist->GetPlaylistItem(ri), MixFadeSettings(), nullptr) : 0;
        bool hasOutro = false;
        const int outro = OutroLength(*item, MixFadeSettings(), &hasOutro);
        int o = q->GetDuration() + item->T.Duration - intro - item->GetTrackEndPos();
        // Unless the setting ignores it, the outro caps the overlap. A track without an outro mark
        // gets -1, which leaves done false and falls back to the ordinary mix rules below.
        if (!Settings().VTIgnoreOutro && o > outro)
            o = item->T.Outro == -1 ? -1 : outro;
        if (o > 0) {
            overlap = o / 1000.0;
            done = true;
        }
    }
    if (!done) {
        // Mix points count back from the file's end, so a cut tail is taken off them: with Mix
        // 5000, a duration of 200000 and an end at 198000, tail is -2000 and the overlap is 3 s.
        // The item's own Mix wins over the tag's MixPoint, and the file type's Mix, already in
        // seconds, comes last.
        const int tail = item->GetTrackEndPos() - item->T.Duration;
        if (item->Mix >= 0) {
            overlap = (item->Mix + tail) / 1000.0;
        } else if (item->T.MixPoint < 0) {
            const TPlFileType* ft = FileType(FileTypeOf(item));
            const bool shortItem
                = Profile().DoNotCrossfadeShortTracks && Profile().ShortTrackDuration * 1000 >= item->T.Duration;
            overlap = ft && ft->IsMix && !shortItem ? ft->Mix : 0;
        } else {
            overlap = (item->T.MixPoint + tail) / 1000.0;
        }
    }
    double length = ALength - overlap;
    // A MixStart mark in the next item brings the mix forward by its distance from that item's
    // start position, on top of the overlap.
    if (q && q->T.MixStart != -1 && (q->T.CueIn >= 0 || q->CueIn == -1)) {
        const int d = q->T.MixStart - q->GetTrackStartPos();
        if (d > 0)
            length -= d / 1000.0;
    }
    return std::max(0.0, length);
}

// Result in milliseconds, or -1 for a container, whose length the list does not give.
int TPlayback::GetItemDuration(TPlaylist* APlaylist, int AIndex)
{
    const TPlaylistItem* item = APlaylist->GetPlaylistItem(AIndex);
    if (IsContainerEntry(item->FN))
        return -1;
    return static_cast<int>(std::lround(ReduceByOverlap(APlaylist, AIndex, PlayableLength(APlaylist, AIndex)) * 1000));
}

void TPlayback::UpdateStartTime(TPlaylist* APlaylist, int AStartTrack, bool AUpdateCurrent)
{
    TPlaylist* pl = APlaylist ? APlaylist : FCurrentPlaylist;
    if (!pl)
        return;
    const int start = AStartTrack == -1 ? pl->GetCurrentTrackIndex() : AStartTrack;
    if (start < 0 || start >= pl->Count())
        return;
    // With shuffle on, the playlist order does not tell what follows the current item, so no times
    // are written.
    if (FOptions->Shuffle() && pl == FCurrentPlaylist && pl->CurrentTrack())
        return;
    const int last = std::min(start + Settings().CountStartTimeFor, pl->Count() - 1);
    TPlaylistItem* first = pl->GetPlaylistItem(start);
    QDateTime base = GetCurrentTime();
    // A waiting item with a temporary start time anchors the chain there; otherwise it begins from
    // now.
    if (first->TempStartTime.isValid() && first != pl->CurrentTrack())
        base = first->TempStartTime;
    double t = SecondsOfDay(base);
    // Clears old predictions first but leaves items marked KeepStartTime, so recorded starts
    // survive.
    ResetStartTime(pl, false);
    if (AUpdateCurrent) {
        first->StartTime = TimeOfDay(t);
        first->KeepStartTime = true;
    }
    double d = ReduceByOverlap(pl, start, PlayableLength(pl, start));
    TPlaybackEngine* main = MainStream();
    const bool playing = main && (main->PlaybackState() == psPlay || main->PlaybackState() == psPause);
    if (first == pl->CurrentTrack() && playing && IsContainerEntry(first->FN))
        d = main->GetPlaybackLen() / 1000.0;
    d *= 1 - first->TimeStretchPercent / 100;
    // Takes off what has already played: at 12:00:00, 60 s into a 200 s current item without
    // overlap, the next one is due at 12:02:20.02, including the 20 ms added per item.
    if (pl == FCurrentPlaylist && pl->CurrentTrack())
        t -= (PlaybackPos() - pl->CurrentTrack()->GetTrackStartPos()) / 1000.0;
    for (int k = start + 1; k <= last; ++k) {
        t += d + 0.02;
        TPlaylistItem* item = pl->GetPlaylistItem(k);
        item->StartTime = TimeOfDay(t);
        item->KeepStartTime = false;
        d = ReduceByOverlap(pl, k, PlayableLength(pl, k)) * (1 - item->TimeStretchPercent / 100);
    }
    pl->UpdateHourMarkers();
    pl->PlaylistUpdated();
}

void TPlayback::ResetStartTime(TPlaylist* APlaylist, bool AResetAll)
{
    TPlaylist* pl = APlaylist ? APlaylist : FCurrentPlaylist;
    if (!pl)
        return;
    for (int i = 0; i < pl->Count(); ++i) {
        TPlaylistItem* item = pl->GetPlaylistItem(i);
        if (AResetAll || !item->KeepStartTime)
            item->StartTime = QDateTime();
    }
    pl->PlaylistUpdated();
}

namespace {

// The selector's callback; UserData holds the playlist that RandomSelection put there. The index
// is checked against the list before the item is read.
void CheckRandomTrack(TTrackSelector* ASender, int AIndex, bool& AResult)
{
    auto* pl = static_cast<TPlaylist*>(ASender->UserData);
    AResult = pl && AIndex >= 0 && AIndex < pl->Count() && pl->GetPlaylistItem(AIndex)->Playable();
}

} // namespace

// Needs a current playlist. A stored choice is returned again while the same ItemId still stands
// at its index, so an edited list leads to a new choice; BeginStart drops it by setting the index
// to -1.
int TPlayback::RandomSelection()
{
    TPlaylist* pl = FCurrentPlaylist;
    if (FRandomTrack.Index >= 0 && FRandomTrack.Index < pl->Count()
        && pl->GetPlaylistItem(FRandomTrack.Index)->ItemId == FRandomTrack.ItemId)
        return FRandomTrack.Index;
    if (pl->Count() == 0)
        return -1;
    if (!FRandomTrack.Selector)
        FRandomTrack.Selector = std::make_unique<TTrackSelector>(stWeighted, FClock);
    if (FRandomTrack.Selector->TrackCount() != pl->Count() || FRandomTrack.Playlist != pl)
        FRandomTrack.Selector->SetTrackCount(pl->Count());
    FRandomTrack.Playlist = pl;
    FRandomTrack.Selector->OnCheckTrack = &CheckRandomTrack;
    FRandomTrack.Selector->UserData = pl;
    return FRandomTrack.Selector->SelectTrack(GetCurrentTime());
}

bool TPlayback::VoicetrackNow() const
{
    auto vt = [](const TPlaylistItem* i) { return i && IsVoiceTrackFile(i->T.Filename, i); };
    // Engines ask without a playlist too (stand-alone streams): no voice track then.
    if (!FCurrentPlaylist)
        return vt(FPrevTrack.Item.get());
    return vt(FPrevTrack.Item.get()) || vt(CurrentTrack()) || vt(FNextTrack);
}

void TPlayback::UpdateTrackInfoByFilename(const QString& AFN)
{
    for (TPlaylist* pl : TPlaylist::AllPlaylists()) {
        if (pl->Playback() != this)
            continue;
        // Reloading is asked for once per playlist, after every matching item has been marked as
        // not loaded.
        bool changed = false;
        for (int i = 0; i < pl->Count(); ++i) {
            TPlaylistItem* item = pl->GetPlaylistItem(i);
            if (item->FN.compare(AFN, Qt::CaseInsensitive) == 0) {
                item->InfoLoaded = false;
                changed = true;
            }
        }
        if (changed)
            pl->LoadTrackInfo();
    }
}

void TPlayback::UpdateAutoAmp(const TFXParams& AValue)
{
    for (const auto& e : FStreamManager->List()) {
        TAutoAmp& amp = e->AutoAmp();
        amp.Preset = AValue.AutoAmpPreset;
        if (AValue.AutoAmpOn)
            amp.Add();
        else
            amp.Delete();
        amp.Update();
    }
}

} // namespace kelvoro
