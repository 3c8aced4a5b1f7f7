// TPlayback: where an item fades in, mixes into the next one, fades out and
// where its cue points lie; the voice-track timing; replay gain and the scan.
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

bool NoOwnCrossfade(const TPlaylistItem* AItem)
{
    return AItem->FadeIn == -1 && AItem->FadeOut == -1 && AItem->Mix == -1;
}

} // namespace

int TPlayback::FileTypeOf(const TPlaylistItem* AItem) const
{
    return AItem->GetFileTypeIndex(FFileTypes);
}

TMixFadeParams TPlayback::CalcMixFade(TPlaylistItem* AItem, int AFileType)
{
    TMixFadeParams P;
    if (!FTrackData)
        return P;
    const QString& fn = AItem->FN;
    const bool container = IsContainerEntry(fn);
    TPlaylistEntry saved;
    if (IsSpecialEntry(fn) || IsVideoFile(fn) || container) {
        if (TPlaybackEngine* main = MainStream())
            P.CueOut = main->GetPlaybackLen();
        P.Len = P.CueOut;
        if (container) {
            saved = AItem->T;
            AItem->T.Filename = ContainerEntryName(fn);
            ReadTags(AItem->T.Filename, AItem->T, nullptr);
            AFileType = DetectFileType(FFileTypes, AItem->T.Filename, AItem->TrackTitle, AItem->T.Identifier, 1);
        }
    }
    const TTrackScanData& scan = FTrackData->ScanData;
    if (FTrackData->Scanned)
        P.Len = Ms(scan.length_sec);
    P.CueIn = scan.start_sec >= 0 ? Ms(scan.start_sec) : 0;
    if (AItem->T.CueIn >= 0)
        P.CueIn = AItem->T.CueIn;
    if (AItem->CueIn >= 0)
        P.CueIn = AItem->CueIn;
    P.CueOut = scan.end_sec >= 0 ? P.Len - Ms(scan.end_sec) : P.Len;
    if (AItem->T.CueOut >= 0)
        P.CueOut = AItem->T.CueOut;
    if (AItem->CueOut >= 0)
        P.CueOut = AItem->CueOut;
    int tail = P.Len - P.CueOut;

    const TPlFileType* ft = FileType(AFileType);
    P.FadeIn = ft && ft->IsFadeIn ? Ms(ft->FadeIn) : 0;
    P.Mix = ft && ft->IsMix ? Ms(ft->Mix) + tail : -1;
    P.FadeOut = ft && ft->IsFadeOut ? Ms(ft->FadeOut) + tail : -1;
    if (scan.DetectedMixPoint != -1 && P.Mix != -1)
        P.Mix = std::max<int>(P.Mix, static_cast<int>(scan.DetectedMixPoint));
    if (P.Mix == -1)
        P.Mix = 0;
    int keptFadeOut = -1;
    if (ft && ft->StartFadeoutOnMix && P.FadeOut != -1) {
        keptFadeOut = P.FadeOut;
        P.FadeOut = P.Mix;
        P.FadeOutOnMix = true;
    }
    const TProfileSettings& profile = Profile();
    if (profile.DoNotCrossfadeShortTracks && AItem->T.Duration < profile.ShortTrackDuration * 1000
        && !IsTeaserEntry(fn)) {
        P.Mix = 0;
        P.FadeOut = 0;
        P.FadeIn = 0;
    }
    // The entry's own values, then the item's, then the fixed ones.
    if (AItem->T.FadeIn != -1)
        P.FadeIn = AItem->T.FadeIn - P.CueIn;
    if (AItem->T.FadeOut != -1) {
        P.FadeOut = AItem->T.FadeOut;
        P.FadeOutOnMix = false;
    }
    if (AItem->T.MixPoint != -1)
        P.Mix = AItem->T.MixPoint;
    if (AItem->FadeIn != -1)
        P.FadeIn = AItem->FadeIn - P.CueIn;
    if (AItem->FadeOut != -1) {
        P.FadeOut = AItem->FadeOut;
        P.FadeOutOnMix = false;
    }
    if (AItem->Mix != -1)
        P.Mix = AItem->Mix;
    if (AItem->FadeInFixed != -1)
        P.FadeIn = AItem->FadeInFixed;
    if (AItem->FadeOutFixed != -1) {
        P.FadeOut = P.Len + AItem->FadeOutFixed - P.CueOut;
        P.FadeOutOnMix = false;
    }
    if (P.FadeOutOnMix && (AItem->Mix != -1 || AItem->T.MixPoint != -1))
        P.FadeOut = P.Mix;
    P.FadeOutDuration = P.FadeOut + P.CueOut - P.Len;

    if (AItem == CurrentTrack() && FNextTrack) {
        const TPlaylistItem* next = FNextTrack;
        if (next->T.MixStart != -1 && (next->T.CueIn >= 0 || next->CueIn == -1)) {
            const int d = next->T.MixStart - next->GetTrackStartPos();
            if (d > 0) {
                P.Mix += d;
                if (P.FadeOutOnMix) {
                    P.FadeOut = P.Mix;
                    keptFadeOut = P.Mix;
                    tail = 0;
                }
            }
        }
        if (Settings().LimitMixToNextTrackIntro) {
            bool has = false;
            const int intro = IntroLength(next, &has);
            if (has && intro < P.Mix)
                P.Mix = intro;
        }
    }
    if (P.FadeOutOnMix)
        P.FadeOutDuration = std::min(keptFadeOut - tail, P.FadeOut + P.CueOut - P.Len);
    if (IsDtmfEntry(fn) || IsPauseEntry(fn)) {
        P.FadeOut = 0;
        P.FadeIn = 0;
    }
    if (IsCDTrack(fn) || IsVideoFile(fn) || IsCommandFile(fn) || IsPauseEntry(fn))
        P.Mix = 0;
    if (container) {
        P.FadeOut = 0;
        P.FadeOutDuration = 0;
        P.Mix = 0;
        P.Len = 0;
        P.CueOut = 0;
        AItem->T = saved;
    }
    return P;
}

bool TPlayback::IsNonMusic(const TPlaylistItem* AItem) const
{
    // A user file type (2 and up) that is not music.
    const int ft = FileTypeOf(AItem);
    const TPlFileType* t = FileType(ft);
    return ft >= 2 && t && !t->MusicTrack;
}

int TPlayback::IntroLength(const TPlaylistItem* AItem, bool* AHas) const
{
    bool has = false;
    int v = 0;
    if (AItem->T.Intro >= 0) {
        v = AItem->T.Intro - AItem->GetTrackStartPos();
        has = true;
    } else if (!IsNonMusic(AItem) && Settings().DefaultIntro > 0) {
        v = Settings().DefaultIntro;
        has = true;
    }
    if (AHas)
        *AHas = has;
    return std::max(0, v - Settings().VTMargin);
}

int TPlayback::OutroLength(const TPlaylistItem* AItem, bool* AHas) const
{
    bool has = false;
    int v = 0;
    if (AItem->T.Outro >= 0) {
        v = AItem->T.Outro;
        has = true;
    } else if (!IsNonMusic(AItem) && Settings().DefaultOutro > 0) {
        v = Settings().DefaultOutro;
        has = true;
    }
    if (AHas)
        *AHas = has;
    return v;
}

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
        const int intro = IntroLength(next, &has);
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
    int next2 = FCurrentPlaylist->FindNextPlayable(curIdx, 1, last);
    if (next2 >= 0)
        next2 = FCurrentPlaylist->FindNextPlayable(next2, 1, last);
    FDelayTrackStart = 0;
    if (next2 < 0) {
        DebugLog(QStringLiteral("VT Next2 is invalid"));
        return;
    }
    P.VTMix = true;
    const int mixtime = P.Mix;
    const int intro = IntroLength(FCurrentPlaylist->GetPlaylistItem(next2), nullptr);
    bool hasOutro = false;
    const int outro = OutroLength(cur, &hasOutro);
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
        const int v = voice + P.Len - intro - P.CueOut;
        P.Mix = v;
        if (!Settings().VTIgnoreOutro) {
            if (outro < v)
                P.Mix = hasOutro ? outro : mixtime;
            else if (v < mixtime && (mixtime < outro || !hasOutro))
                P.Mix = mixtime;
        }
    }
    DebugLog(QStringLiteral("VT mix: %1 mixtime: %2 outro: %3").arg(P.Mix).arg(mixtime).arg(outro));
}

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
    if (FDelayTrackStart > 0) {
        AEngine->StartDelay = FDelayTrackStart;
        FDelayTrackStart = 0;
        P.Mix = P.Len;
    }
}

void TPlayback::UpdateCurrentTrackMixFade(bool ARescan)
{
    DebugLog(QStringLiteral("MixUpdate"));
    TPlaybackEngine* main = MainStream();
    if (!main || !FTrackData)
        return;
    TPlaylistItem* item = CurrentTrack();
    if (!item && FLastStarted.Item && FLastStarted.Item->T.Filename == main->FN())
        item = FLastStarted.Item.get();
    if (!item)
        return;
    if (!FileType(FCurrentFileType))
        FCurrentFileType = 1;
    if (ARescan) {
        const int64_t kept = FTrackData->ScanData.DetectedMixPoint;
        if (IsPlainAudioFile(item->T.Filename))
            ScanTrack(item->T.Filename, item, -1, *FTrackData);
        FTrackData->ScanData.DetectedMixPoint = kept;
    }
    TMixFadeParams P = CalcMixFade(item, FCurrentFileType);
    ApplyVTMix(P);
    if (FNextTrack && !P.VTMix) {
        const TPlaylistItem* next = FNextTrack;
        int nft = 1;
        if (next->NextTrackT && FCurrentPlaylist && next == FCurrentPlaylist->CurrentTrack())
            nft = DetectFileType(FFileTypes, next->NextTrackT->Filename, QString(), next->NextTrackT->Identifier, 1);
        else if (IsContainerEntry(next->FN))
            nft = DetectFileType(FFileTypes, ContainerEntryName(next->FN), QString(), QString(), 1);
        else
            nft = FileTypeOf(next);
        const TPlFileType* t = FileType(nft);
        if (nft >= 2 && t && t->DoNotMix) {
            P.Mix = Ms(t->OverrideMix) + main->GetTimeMark(tmLen) - main->GetTimeMark(tmCueOut);
            if (P.FadeOutOnMix) {
                P.FadeOut = P.Mix;
                P.FadeOutDuration = P.FadeOut + main->GetTimeMark(tmCueOut) - main->GetTimeMark(tmLen);
            }
        }
    }
    if (FNextTrack && IsCommandFile(FNextTrack->FN))
        P.Mix = 0;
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
        if (AFileType != 1)
            return -1;
    }
    if (const TPlFileType* d = FileType(1); d && d->IsMix && d->MixPointDetect)
        return d->MixPointThreshold;
    return -1;
}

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
    if (Profile().CutSilence && (start < 0 || end < 0))
        type |= stSilence;
    AData.ScanData = scanner.Scan(AName, type);
}

} // namespace kelvoro
