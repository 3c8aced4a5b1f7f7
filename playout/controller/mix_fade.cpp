/*
 * Works out, in milliseconds, how a playlist track starts, ends and overlaps the next one.
 * CalcMixFade builds its result in layers, where a later one overrides an earlier: scan data, file
 * type settings, the stored entry, then the playlist item. After that it adjusts the overlap to
 * the next track and clears values for special kinds of entry. Mix and FadeOut are measured back
 * from the end of the file, so they include the part behind the cue-out point. The intro and outro
 * helpers fall back to default lengths for music only.
 */
#include "playout/controller/mix_fade.h"

#include "core/base/entry_tests.h"
#include "core/settings/shared/playlist_entry.h"
#include "core/settings/shared/settings_base.h"
#include "playout/engine/volume_slider.h"
#include "playout/playlist/playlist_item.h"

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {

int Ms(double ASeconds)
{
    return static_cast<int>(std::lround(ASeconds * 1000));
}

} // namespace

// Gives null for a missing list or an index out of range, so callers must test the result.
const TPlFileType* TMixFadeSettings::FileType(int AIndex) const
{
    if (!FileTypes || AIndex < 0 || AIndex >= FileTypes->Count())
        return nullptr;
    return &(*FileTypes)[AIndex];
}

TMixFadeParams CalcMixFade(const TPlaylistItem& AItem, const TPlaylistEntry& AEntry, int AFileType,
                           const TMixFadeTrack& ATrack, const TMixFadeSettings& ASettings)
{
    TMixFadeParams P;
    const QString& fn = AItem.FN;
    const bool container = IsContainerEntry(fn);
    if (IsSpecialEntry(fn) || IsVideoFile(fn) || container) {
        P.CueOut = ATrack.StreamLen;
        P.Len = P.CueOut;
    }
    const TTrackScanData& scan = ATrack.Data.ScanData;
    if (ATrack.Data.Scanned)
        P.Len = Ms(scan.length_sec);
    P.CueIn = scan.start_sec >= 0 ? Ms(scan.start_sec) : 0;
    if (AEntry.CueIn >= 0)
        P.CueIn = AEntry.CueIn;
    if (AItem.CueIn >= 0)
        P.CueIn = AItem.CueIn;
    P.CueOut = scan.end_sec >= 0 ? P.Len - Ms(scan.end_sec) : P.Len;
    if (AEntry.CueOut >= 0)
        P.CueOut = AEntry.CueOut;
    if (AItem.CueOut >= 0)
        P.CueOut = AItem.CueOut;
    int tail = P.Len - P.CueOut;

    const TPlFileType* ft = ASettings.FileType(AFileType);
    P.FadeIn = ft && ft->IsFadeIn ? Ms(ft->FadeIn) : 0;
    // With Len 200000, CueOut 195000 and a 3 s mix, tail is 5000 and Mix is 8000, so the overlap
    // starts at 192000, 3 s before the cue-out. The value -1 marks mixing as off, so that a
    // detected mix point cannot switch it on.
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
    const TProfileSettings& profile = ASettings.Profile;
    if (profile.DoNotCrossfadeShortTracks && AEntry.Duration < profile.ShortTrackDuration * 1000
        && !IsTeaserEntry(fn)) {
        P.Mix = 0;
        P.FadeOut = 0;
        P.FadeIn = 0;
    }
    // The entry's own values, then the item's, then the fixed ones.
    if (AEntry.FadeIn != -1)
        P.FadeIn = AEntry.FadeIn - P.CueIn;
    if (AEntry.FadeOut != -1) {
        P.FadeOut = AEntry.FadeOut;
        P.FadeOutOnMix = false;
    }
    if (AEntry.MixPoint != -1)
        P.Mix = AEntry.MixPoint;
    // The stored fade-in is a position in the track: 4000 with a CueIn of 1500 gives a fade of
    // 2500. FadeInFixed below is a length already.
    if (AItem.FadeIn != -1)
        P.FadeIn = AItem.FadeIn - P.CueIn;
    if (AItem.FadeOut != -1) {
        P.FadeOut = AItem.FadeOut;
        P.FadeOutOnMix = false;
    }
    if (AItem.Mix != -1)
        P.Mix = AItem.Mix;
    if (AItem.FadeInFixed != -1)
        P.FadeIn = AItem.FadeInFixed;
    if (AItem.FadeOutFixed != -1) {
        P.FadeOut = P.Len + AItem.FadeOutFixed - P.CueOut;
        P.FadeOutOnMix = false;
    }
    if (P.FadeOutOnMix && (AItem.Mix != -1 || AEntry.MixPoint != -1))
        P.FadeOut = P.Mix;
    // Takes the part behind the cue-out off again: a FadeOut of 9000 with 5000 behind the cue-out
    // lasts 4000.
    P.FadeOutDuration = P.FadeOut + P.CueOut - P.Len;

    if (const TPlaylistItem* next = ATrack.Next) {
        if (next->T.MixStart != -1 && (next->T.CueIn >= 0 || next->CueIn == -1)) {
            // Moves the mix earlier by the distance from the next track's start to its MixStart:
            // 500 and 2500 add 2000.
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
        if (ASettings.Player.LimitMixToNextTrackIntro) {
            bool has = false;
            const int intro = IntroLength(*next, ASettings, &has);
            if (has && intro < P.Mix)
                P.Mix = intro;
        }
    }
    // The fade starts at the mix point but lasts no longer than its own length: 4 s of fade with a
    // 6 s mix gives 4000, with a 3 s mix 3000.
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
    }
    return P;
}

bool IsNonMusicItem(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings)
{
    const int ft = AItem.GetFileTypeIndex(ASettings.FileTypes);
    const TPlFileType* t = ASettings.FileType(ft);
    // Types 0 and 1 count as music whatever their settings, and so does an item whose type is not
    // found.
    return ft >= 2 && t && !t->MusicTrack;
}

int IntroLength(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings, bool* AHas)
{
    const TPlayerSettings& s = ASettings.Player;
    bool has = false;
    int v = 0;
    if (AItem.T.Intro >= 0) {
        v = AItem.T.Intro - AItem.GetTrackStartPos();
        has = true;
    } else if (!IsNonMusicItem(AItem, ASettings) && s.DefaultIntro > 0) {
        v = s.DefaultIntro;
        has = true;
    }
    if (AHas)
        *AHas = has;
    // The margin may use up the whole intro: 3000 less 3500 gives 0 while AHas is still true, and
    // CalcMixFade then limits Mix to 0.
    return std::max(0, v - s.VTMargin);
}

int OutroLength(const TPlaylistItem& AItem, const TMixFadeSettings& ASettings, bool* AHas)
{
    const TPlayerSettings& s = ASettings.Player;
    bool has = false;
    int v = 0;
    if (AItem.T.Outro >= 0) {
        v = AItem.T.Outro;
        has = true;
    } else if (!IsNonMusicItem(AItem, ASettings) && s.DefaultOutro > 0) {
        v = s.DefaultOutro;
        has = true;
    }
    if (AHas)
        *AHas = has;
    // Unlike the intro, the stored value is returned as it is, with no start position or margin
    // taken off.
    return v;
}

} // namespace kelvoro
