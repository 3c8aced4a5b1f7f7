// TPlayback: the mix and fade points of a start (decided by CalcMixFade,
// mix_fade.h, from what the controller gathers here) and their update while
// the item plays; the voice-track timing; replay gain and the scan.
#include "core/base/entry_tests.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/playback.h"
#include "playout/engine/track_scanner.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/util/entry_types.h"
#include "playout/util/track_info_reader.h"
#include "playout/util/value_parsing.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {

int Ms(double ASeconds)
{
    return static_cast<int>(std::lround(ASeconds * 1000));
}

// In these fields -1 means not set. One value set on the item is enough to keep the automatic
// voice-track timing away from it.
bool NoOwnCrossfade(const TPlaylistItem* AItem)
{
    return AItem->FadeIn == -1 && AItem->FadeOut == -1 && AItem->Mix == -1;
}

} // namespace

int TPlayback::FileTypeOf(const TPlaylistItem* AItem) const
{
    return AItem->GetFileTypeIndex(FFileTypes);
}

TMixFadeSettings TPlayback::MixFadeSettings() const
{
    return TMixFadeSettings{Settings(), Profile(), FFileTypes};
}

// Gathers what CalcMixFade needs for AItem. Without track data the result is a default set of
// points. For a container AFileType is replaced by the type of the entry inside.
TMixFadeParams TPlayback::MixFadeOf(TPlaylistItem* AItem, int AFileType)
{
    if (!FTrackData)
        return {};
    // A container's points come from the entry it holds, read afresh.
    TPlaylistEntry entry = AItem->T;
    if (IsContainerEntry(AItem->FN)) {
        entry.Filename = ContainerEntryName(AItem->FN);
        ReadTags(entry.Filename, entry, nullptr);
        AFileType = DetectFileType(FFileTypes, entry.Filename, AItem->TrackTitle, entry.Identifier, 1);
    }
    TPlaybackEngine* main = MainStream();
    // FNextTrack follows the current item only, so for another item no follower is passed.
    const TMixFadeTrack track{*FTrackData, main ? main->GetPlaybackLen() : 0,
                              AItem == CurrentTrack() ? FNextTrack : nullptr};
    return CalcMixFade(*AItem, entry, AFileType, track, MixFadeSettings());
}

// Adjusts the points in P around voice tracks. If the current item is one, the next song starts so
// that its intro lies under the end of the voice; if the next item is one, it is timed to end with
// the intro of the song after it. Both rely on playlist order, so shuffle, repeat and an active
// queue rule them out. Mix counts milliseconds back from the end of the file.
void TPlayback::ApplyVTMix(TMixFadeParams& P)
{
    TPlaylistItem* cur = CurrentTrack();
    TPlaylistItem* next = FNextTrack;
    if (FOptions->Shuffle() || FOptions->RepeatTrack() || !cur || !next || !NoOwnCrossfade(cur)
        || FPlaybackQueue->ActiveQueue())
        return;
    if (IsVoiceTrackFile(cur->T.Filename, cur)) {
        P.VTMix = true;
        bool has = false;
        const int intro = IntroLength(*next, MixFadeSettings(), &has);
        if (has) {
            P.Mix = intro;
            DebugLog(QStringLiteral("VT current - mix adjust: %1").arg(intro));
        }
        P.FadeOut = 150;
        P.FadeOutDuration = 150;
        return;
    }
    if (!IsVoiceTrackFile(next->T.Filename.isEmpty() ? next->FN : next->T.Filename, next))
        return;
    DebugLog(QStringLiteral("VT is next"));
    int last = 0;
    const int curIdx = FCurrentPlaylist->GetCurrentTrackIndex();
    // Two steps forward: the first finds the voice track, the second the song whose intro it
    // should cover.
    int next2 = FCurrentPlaylist->FindNextPlayable(curIdx, 1, last);
    if (next2 >= 0)
        next2 = FCurrentPlaylist->FindNextPlayable(next2, 1, last);
    // A delay from an earlier calculation must not carry over when this one finds none.
    FDelayTrackStart = 0;
    // VTMix is still false here, so the caller may still apply the file type's own mix rule.
    if (next2 < 0) {
        DebugLog(QStringLiteral("VT Next2 is invalid"));
        return;
    }
    P.VTMix = true;
    const int mixtime = P.Mix;
    const int intro = IntroLength(*FCurrentPlaylist->GetPlaylistItem(next2), MixFadeSettings(), nullptr);
    bool hasOutro = false;
    const int outro = OutroLength(*cur, MixFadeSettings(), &hasOutro);
    // If the playlist knows no duration, the preloaded engine can supply it, provided it holds
    // this very item. A length that stays unknown counts as 0.
    int voice = next->GetDuration();
    if (voice <= 0 && FPreloaded.Matches(next->FN))
        voice = FPreloaded.E->GetPlaybackLen() - next->GetTrackStartPos();
    voice = std::max(0, voice);
    if (voice < intro) {
        // The voice starts at the normal mix point with its audio delayed,
        // so that it ends where the song's intro ends.
        FDelayTrackStart = intro - voice;
        DebugLog(QStringLiteral("VT delay: %1").arg(FDelayTrackStart));
        P.Mix = mixtime;
    } else {
        // With voice 10000, intro 4000, length 200000 and cue-out 198000 this gives 8000. The
        // voice starts 6000 before the cue-out, so its last 4000 run over the intro.
        const int v = voice + P.Len - intro - P.CueOut;
        P.Mix = v;
        if (!Settings().VTIgnoreOutro) {
            // The voice should not start before the outro: with v 8000 and a known outro of 5000
            // the mix becomes 5000. In the other direction, v 3000 with a normal mix of 4000
            // inside an outro of 9000 is raised to 4000.
            if (outro < v)
                P.Mix = hasOutro ? outro : mixtime;
            else if (v < mixtime && (mixtime < outro || !hasOutro))
                P.Mix = mixtime;
        }
    }
    DebugLog(QStringLiteral("VT mix: %1 mixtime: %2 outro: %3").arg(P.Mix).arg(mixtime).arg(outro));
}

// Prepares the start of a voice track: a randomly picked bed from the list with one file per line,
// a short fade-in and no overlap at the end.
void TPlayback::VTSetup(TPlaybackEngine* AEngine, TMixFadeParams& P)
{
    TPlaylistItem* cur = CurrentTrack();
    if (FOptions->Shuffle() || FOptions->RepeatTrack() || FPlaybackQueue->ActiveQueue() || !cur || !NoOwnCrossfade(cur))
        return;
    const QStringList beds = Settings().VTBed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!beds.isEmpty()) {
        TPlaybackBed& bed = AEngine->Bed();
        bed.FN = beds.at(static_cast<qsizetype>(QRandomGenerator::global()->bounded(int(beds.size())))).trimmed();
        bed.Enabled = true;
        bed.Level = Settings().VTBedLevel;
        bed.IsVTBed = true;
    }
    P.FadeIn = 150;
    P.Mix = 0;
    P.FadeOut = 0;
    // The delay is used once and then cleared. A mix as long as the file puts the mix point at its
    // very beginning, so the song need not wait for the voice to end.
    if (FDelayTrackStart > 0) {
        AEngine->StartDelay = FDelayTrackStart;
        FDelayTrackStart = 0;
        P.Mix = P.Len;
    }
}

// Recalculates the points of the playing item and writes them to the main engine. It runs whenever
// the next item changes, since that item's type can alter the mix.
void TPlayback::UpdateCurrentTrackMixFade(bool ARescan)
{
    DebugLog(QStringLiteral("MixUpdate"));
    TPlaybackEngine* main = MainStream();
    if (!main || !FTrackData)
        return;
    TPlaylistItem* item = CurrentTrack();
    // The playing item may no longer be current in a playlist. The last started one stands in, but
    // only if its file is the one the engine plays.
    if (!item && FLastStarted.Item && FLastStarted.Item->T.Filename == main->FN())
        item = FLastStarted.Item.get();
    if (!item)
        return;
    if (!FileType(FCurrentFileType))
        FCurrentFileType = 1;
    if (ARescan) {
        // This scan runs with threshold -1 and so does not look for a mix point; the one found
        // earlier has to be put back after ScanData is overwritten.
        const int64_t kept = FTrackData->ScanData.DetectedMixPoint;
        if (IsPlainAudioFile(item->T.Filename))
            ScanTrack(item->T.Filename, item, -1, *FTrackData);
        FTrackData->ScanData.DetectedMixPoint = kept;
    }
    TMixFadeParams P = MixFadeOf(item, FCurrentFileType);
    ApplyVTMix(P);
    if (FNextTrack && !P.VTMix) {
        const TPlaylistItem* next = FNextTrack;
        int nft = 1;
        // When the current item is also the next one, its coming file is in NextTrackT, and that
        // file decides the type.
        if (next->NextTrackT && FCurrentPlaylist && next == FCurrentPlaylist->CurrentTrack())
            nft = DetectFileType(FFileTypes, next->NextTrackT->Filename, QString(), next->NextTrackT->Identifier, 1);
        else if (IsContainerEntry(next->FN))
            nft = DetectFileType(FFileTypes, ContainerEntryName(next->FN), QString(), QString(), 1);
        else
            nft = FileTypeOf(next);
        const TPlFileType* t = FileType(nft);
        if (nft >= 2 && t && t->DoNotMix) {
            // An override of 0.5 s with length 200000 and cue-out 198000 gives a mix of 2500, half
            // a second before the cue-out. The fade duration below then comes to 500.
            P.Mix = Ms(t->OverrideMix) + main->GetTimeMark(tmLen) - main->GetTimeMark(tmCueOut);
            if (P.FadeOutOnMix) {
                P.FadeOut = P.Mix;
                P.FadeOutDuration = P.FadeOut + main->GetTimeMark(tmCueOut) - main->GetTimeMark(tmLen);
            }
        }
    }
    // A command has no sound to blend in, so it gets no overlap. This comes last and also
    // overrides the voice-track result.
    if (FNextTrack && IsCommandFile(FNextTrack->FN))
        P.Mix = 0;
    // Marks whose bit is set in TimeMarkFixed keep their value.
    auto write = [main](TTimeMarkType m, int v) {
        if (!(main->TimeMarkFixed & (1u << m)))
            main->SetTimeMark(m, v);
    };
    write(tmMix, P.Mix);
    write(tmFadeOut, P.FadeOut);
    write(tmFadeOutDuration, P.FadeOutDuration);
    write(tmCueOut, P.CueOut);
    main->ProcessTimeMarks();
    main->UpdateSyncs();
}

// Gives the level for mix point detection, or -1 for no detection. That applies to names that are
// not ordinary audio files and to entries that already have a mix point.
double TPlayback::MixThreshold(const TPlaylistItem* AItem, const QString& AName, int AFileType) const
{
    if (IsTeaserEntry(AName) || IsLineIn(AName) || IsM3UFile(AName) || IsURL(AName) || IsVideoFile(AName)
        || IsPodcastEntry(AName) || IsPauseEntry(AName) || IsCDTrack(AName) || IsDtmfEntry(AName) || IsTTSEntry(AName)
        || IsSayTimeEntry(AName))
        return -1;
    if (AItem->T.MixPoint != -1)
        return -1;
    if (const TPlFileType* ft = FileType(AFileType); ft && ft->IsMix) {
        if (ft->MixPointDetect)
            return ft->MixPointThreshold;
        // A special type that sets its own mix but has detection off ends here; one without its
        // own mix falls through to the settings of type 1.
        if (AFileType != 1)
            return -1;
    }
    if (const TPlFileType* d = FileType(1); d && d->IsMix && d->MixPointDetect)
        return d->MixPointThreshold;
    return -1;
}

// Returns true only if a gain was found. If replay gain is off, or for video and line input, AData
// is left as it was; if the lookup fails the gain is set to 0.
bool TPlayback::CalcReplayGain(const TPlaylistEntry& AEntry, TTrackData& AData) const
{
    const TPlayerSettings& s = Settings();
    if (s.ReplayGainType <= 0 || IsVideoFile(AEntry.Filename) || IsLineIn(AEntry.Filename))
        return false;
    double gain = 0;
    if (GetReplayGain(AEntry, s.ReplayGainType, s.ReplayGainPreampRG, s.ReplayGainPreampNoRG, gain)) {
        AData.ReplayGain = gain;
        return true;
    }
    AData.ReplayGain = 0;
    return false;
}

void TPlayback::ScanTrack(const QString& AName, const TPlaylistItem* AItem, double AThreshold, TTrackData& AData) const
{
    AData.Scanned = true;
    const TPlayerSettings& s = Settings();
    TTrackScanner scanner(
        s.Threshold, s.ThresholdEnd, AData.ReplayGain, AThreshold, s.PrescanMP3, AItem->T.Level + AItem->Level, 0);
    double start = AItem->CueIn >= 0 ? AItem->CueIn / 1000.0 : -1;
    // The entry's own cue point wins over the item's. Milliseconds become seconds, so 1500 gives
    // 1.5; 0 is a real position, and only a negative value means none.
    if (AItem->T.CueIn >= 0)
        start = AItem->T.CueIn / 1000.0;
    double end = AItem->CueOut >= 0 ? AItem->CueOut / 1000.0 : -1;
    if (AItem->T.CueOut >= 0)
        end = AItem->T.CueOut / 1000.0;
    scanner.StartSec = start;
    scanner.EndSec = end;
    TTrackScanType type = 0;
    if (AThreshold != -1)
        type |= stMix;
    // Silence is searched for only while at least one end of the track has no cue point.
    if (Profile().CutSilence && (start < 0 || end < 0))
        type |= stSilence;
    AData.ScanData = scanner.Scan(AName, type);
}

} // namespace kelvoro
