// TPlayback: starting the current item (Play) and the engine behind it.
#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/settings/shared/audio_exception.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/playback.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/util/date_mask.h"
#include "playout/util/entry_types.h"
#include "playout/util/playback_report.h"
#include "playout/util/title_format.h"
#include "playout/util/track_info_reader.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <stdexcept>

namespace kelvoro {

// Takes the current item from its playlist entry to a sounding engine. Play clears the way,
// resolves the entry to a real name, reads its tags, applies the skip rules, counts the play and
// hands over to DoStartPlayback. The order matters: ReadStartInfo sets FCurrentFileType, on which
// SkipReason, CountPlay and the engine setup depend. FPreloaded can supply tags, artwork and a
// ready engine, and stays filled until DoStartPlayback takes the engine over. A skipped or failed
// item posts WM_PLAYBACK_NEXT instead of starting the next one from inside this call. Special
// entries are kept apart from plain audio files, which alone are scanned and given replay gain.
bool IsPlainAudioFile(const QString& AName)
{
    return !(IsURL(AName) || IsCDTrack(AName) || IsVideoFile(AName) || IsLineIn(AName) || IsPauseEntry(AName)
        || IsDtmfEntry(AName) || IsTTSEntry(AName) || IsSayTimeEntry(AName) || IsCommandText(AName)
        || IsCommandFile(AName) || IsM3UFile(AName) || IsTeaserEntry(AName) || IsContainerEntry(AName)
        || IsBeepEntry(AName));
}

namespace {

// Replaces AArtwork's contents with the file's; a file that cannot be read
// leaves it as it was.
void LoadArtworkFile(const QString& AFN, std::unique_ptr<QByteArray>& AArtwork)
{
    QFile f(AFN);
    if (!f.open(QIODevice::ReadOnly))
        return;
    auto data = std::make_unique<QByteArray>(f.readAll());
    // readAll returns whatever it got even when reading broke off, so the error state is checked
    // before the old artwork is replaced.
    if (f.error() != QFileDevice::NoError)
        return;
    AArtwork = std::move(data);
}

} // namespace

// Without a registered reader the result is 0, so callers see neither trTag nor trAdd. Artwork is
// written straight into the caller's array through the buffer, and a null AArtwork means none is
// wanted.
TTagEditResult TPlayback::ReadTags(const QString& AName, TPlaylistEntry& AEntry, QByteArray* AArtwork) const
{
    TTrackInfoReader* reader = TrackInfoServices().Tags;
    if (!reader)
        return 0;
    QBuffer buffer(AArtwork);
    if (AArtwork)
        buffer.open(QIODevice::WriteOnly);
    return reader->ReadTrackInfo(AName, AEntry, 1, AArtwork ? &buffer : nullptr);
}

void TPlayback::Play(int AFadeLen, bool AManual)
{
    DebugLog(QStringLiteral("Play"));
    MakeWayForStart(AFadeLen, AManual);
    // Nothing to start without a playlist: the same as an empty place.
    TPlaylistItem* track = FCurrentPlaylist ? BeginStart() : nullptr;
    if (!track) {
        NothingToPlay();
        return;
    }
    QString name = track->FN;
    const int resolved = ResolveSpecialEntries(name);
    // Read again, because the current item after resolving is the one to start, not necessarily
    // the one BeginStart returned. It is marked as played before the result is looked at, so an
    // entry that yields nothing counts as played too.
    track = CurrentTrack();
    if (track && MarkAsPlayed)
        track->Played = true;
    if (resolved == seNothing) {
        NothingToPlay();
        return;
    }
    if (resolved == seSkip) {
        PostMessage(WM_PLAYBACK_NEXT, 2, 0);
        return;
    }
    if (!track)
        throw std::runtime_error("CurrentTrack is not assigned (#1).");
    // On false the message for the next item has already been posted, so there is nothing left to
    // do here.
    if (!ResolveStartName(name))
        return;
    const TTagEditResult tags = ReadStartInfo(track, name);
    // The reason is worked out before counting, so that a skipped item does not raise its play
    // count.
    const QString skip = SkipReason(track, AManual);
    if (tags & trAdd)
        CountPlay(track, name, !skip.isEmpty());
    if (!skip.isEmpty()) {
        // Listeners get true here for a skipped item and false from DoStartPlayback for one about
        // to start.
        if (OnBeforePlay)
            OnBeforePlay(this, true);
        DoReportEvent(skip, prSkipped);
        PostMessage(WM_PLAYBACK_NEXT, 1, 0);
        return;
    }
    DoStartPlayback(name, FCurrentFileType);
}

// A negative AFadeLen leaves the running engines alone; Prev uses that because it has already
// faded them. A video as main stream is cut without a fade. Clearing FStopFlag makes the next Stop
// a first, fading stop again.
void TPlayback::MakeWayForStart(int AFadeLen, bool AManual)
{
    if (TPlaybackEngine* main = MainStream(); main && main->Kind() == pkVideo)
        AFadeLen = 0;
    if (AFadeLen >= 0)
        FadeOutAll(AFadeLen, AManual);
    if (AManual)
        FDelayTrackStart = 0;
    FStopFlag = false;
    FExpectedPlaying = true;
    EnableNextTrackTimer(false);
}

void TPlayback::NothingToPlay()
{
    if (OnStop)
        OnStop(this, false);
}

// Moves the start history on by one. RemovePlayedTracks must run first, since it needs the
// playlist held in FLastStarted, which is overwritten further down.
TPlaylistItem* TPlayback::BeginStart()
{
    RemovePlayedTracks();
    FCurrentPlaylist->ClearScheduledTracks(stPlayed);
    CopyStarted(FPrevTrack, FLastStarted);
    // FPrevTrack takes over even an empty record, whereas FPrevTrack2 changes only when something
    // had really started, so it still names the last item after a stop.
    if (FLastStarted.OriginalItem)
        CopyStarted(FPrevTrack2, FLastStarted);
    SetStarted(FLastStarted, FCurrentPlaylist, CurrentTrack(), FCurrentPlaylist->GetCurrentTrackIndex());
    // The stored shuffle choice and the next track belong to the previous start and must be found
    // anew.
    FRandomTrack.Index = -1;
    InvalidateNextTrack();
    FCurrentArtwork.reset();
    TPlaylistItem* track = CurrentTrack();
    if (track) {
        FPlaybackQueue->Delete(FCurrentPlaylist, track);
        FCurrentPlaylist->ResetSchedulerExpires(-1);
    }
    return track;
}

// Date masks are expanded in everything but URLs. A folder wildcard is then replaced by the next
// file from FTrackList; if there is none, the next item is requested and false returned.
bool TPlayback::ResolveStartName(QString& AName)
{
    if (!IsURL(AName))
        AName = ExpandDateMask(AName, true, false, GetCurrentTime(), FClock);
    if (IsFolderWildcardEntry(AName) && FTrackList) {
        AName = FTrackList->GetNextTrack(AName, true, false);
        if (AName.isEmpty()) {
            PostMessage(WM_PLAYBACK_NEXT, 0, 0);
            return false;
        }
    }
    return true;
}

TTagEditResult TPlayback::ReadStartInfo(TPlaylistItem* ATrack, const QString& AName)
{
    // The array exists only when artwork is exported; otherwise FCurrentArtwork is still null from
    // BeginStart and ReadTags is told to leave pictures out.
    if (Settings().ArtworkExport && !IsSpecialEntry(AName))
        FCurrentArtwork = std::make_unique<QByteArray>();
    // The length stays what the list knew until the engine tells it.
    const int keptDuration = ATrack->T.Duration;
    TTagEditResult tags = 0;
    // A preloaded item already had its tags read, so they are copied rather than read again. Only
    // the artwork is moved out; the engine stays in FPreloaded for DoStartPlayback.
    if (FPreloaded.Matches(AName)) {
        tags = FPreloaded.TagReadRes;
        ATrack->T = FPreloaded.T;
        if (FCurrentArtwork && FPreloaded.Artwork)
            FCurrentArtwork = std::move(FPreloaded.Artwork);
    } else {
        ATrack->T.Filename = AName;
        tags = ReadTags(AName, ATrack->T, FCurrentArtwork.get());
    }
    ATrack->T.Duration = keptDuration;
    ATrack->TrackTitle = GetEntryTitle(ATrack->T, QString(), false, FClock);
    if (tags & trTag)
        ATrack->InfoLoaded = true;
    // Detection uses the title, so it has to follow the tag reading and the title built from it.
    FCurrentFileType = DetectFileType(FFileTypes, AName, ATrack->TrackTitle, ATrack->T.Identifier, 1);
    const TPlFileType* ft = FileType(FCurrentFileType);
    if (ft && ft->SetArtwork && !ft->SetArtworkFN.isEmpty())
        LoadArtworkFile(ft->SetArtworkFN, FCurrentArtwork);
    // Loaded last, so the event's picture wins over the file type's, and that one over the picture
    // from the tags. Either can create the artwork even when export is off.
    if (ATrack->EventArtworkOverride && !ATrack->EventArtworkOverrideFN.isEmpty())
        LoadArtworkFile(ATrack->EventArtworkOverrideFN, FCurrentArtwork);
    if (!(tags & trTag))
        DebugLog(QStringLiteral("TagReadError (Tag info)"));
    if (!(tags & trAdd))
        DebugLog(QStringLiteral("TagReadError (Additional info)"));
    // BeginStart recorded the item before its tags were known; this second record holds them, and
    // the file type that the next item's skip rules will compare with.
    SetStarted(FLastStarted, FCurrentPlaylist, ATrack, FCurrentPlaylist->GetCurrentTrackIndex());
    FLastStarted.FileType = FCurrentFileType;
    return tags;
}

// An empty result means the item may start. Manual starts are never skipped. Must run before
// FPrevTrack moves on, as the rules look at the item started before this one.
QString TPlayback::SkipReason(const TPlaylistItem* ATrack, bool AManual)
{
    const TPlFileType* ft = FileType(FCurrentFileType);
    if (AManual || !ft)
        return {};
    const TPlaylistItem* prev = FPrevTrack.Item.get();
    const TPlFileType* prevFt = FPrevTrack.FileType >= 2 ? FileType(FPrevTrack.FileType) : nullptr;
    if (prev && prev->Scheduled && ft->SkipAfterScheduled && !ATrack->Scheduled)
        return QStringLiteral("The track was skipped because the \"Skip after scheduled tracks\" option is enabled "
                              "for the file type.");
    // With Repeat Track on, the rule is reported as ignored and the item plays; the return also
    // leaves out the check against the next item.
    if (ft->SkipAfterFileTypes && prevFt && ft->SkipFTList.contains(prevFt->Name)) {
        if (!FOptions->RepeatTrack())
            return QStringLiteral("The track was skipped because the \"Skip after set file types\" option is "
                                  "enabled for the file type.");
        DoReportEvent(QStringLiteral("File type option \"Skip after set file types\" was ignored because "
                                     "Repeat Track is enabled."),
            prSkipped);
        return {};
    }
    if (ft->SkipBeforeFileTypes) {
        TPlaylistItem* peek = nullptr;
        TPlaylist* peekList = nullptr;
        PeekNextTrack(peek, peekList);
        // No next item gives type 0, which, like other types below 2, matches no list.
        const int nft = peek && peekList ? FileTypeOf(peek) : 0;
        const TPlFileType* t = nft >= 2 ? FileType(nft) : nullptr;
        if (t && ft->SkipBeforeFTList.contains(t->Name)) {
            if (!FOptions->RepeatTrack())
                return QStringLiteral("The track was skipped because the \"Skip before set file types\" option "
                                      "is enabled for the file type.");
            DoReportEvent(QStringLiteral("File type option \"Skip before set file types\" was ignored "
                                         "because Repeat Track is enabled."),
                prSkipped);
        }
    }
    return {};
}

// The callback is asked only while counting is still allowed, so it can refuse a count but cannot
// bring one back during a mixdown.
void TPlayback::CountPlay(TPlaylistItem* ATrack, const QString& AName, bool ASkipped)
{
    bool allow = PlaycountUpdate && !FMixDown;
    if (allow && OnAllowUpdatePlaycount)
        OnAllowUpdatePlaycount(this, allow);
    const TPlFileType* ft = FileType(FCurrentFileType);
    if (!allow || (ft && ft->DoNotUpdatePlaycount) || ASkipped)
        return;
    // The count goes to the stored information; the item's entry keeps what it read.
    TPlaylistEntry entry = ATrack->T;
    StorePlaycount(entry, ATrack, AName);
}

void TPlayback::StorePlaycount(TPlaylistEntry& AEntry, TPlaylistItem* ATrack, const QString& AName)
{
    const QDateTime now = GetCurrentTime();
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ++AEntry.PlayCount;
    AEntry.DateLastPlayed = stamp;
    // Newest first and at most five: with five stamps stored, the new one goes in front and the
    // oldest drops off. Both line endings are accepted when splitting, but CRLF is written.
    QStringList history
        = AEntry.LastPlayedHistory.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    history.prepend(stamp);
    while (history.size() > 5)
        history.removeLast();
    AEntry.LastPlayedHistory = history.join(QStringLiteral("\r\n"));
    ATrack->LastPlayed = now;
    // Only real audio and video files have their information saved; for other entries just the
    // item's LastPlayed changes.
    if (IsPlainAudioFile(AName) || IsVideoFile(AName)) {
        if (TTrackInfoReader* reader = TrackInfoServices().Tags)
            reader->SaveTrackInfo(AName, AEntry, 2);
    }
}

void TPlayback::DoStartPlayback(const QString& AName, int AFileType)
{
    const bool debug = DebugOn();
    if (debug)
        DebugLog(QStringLiteral("DoStartPlayback (%1)").arg(CleanStreamURL(AName, true)));
    // -1 stands for no mix event yet. EndEvent tests for 0 and 1, so an item that ends without one
    // does not look as if an option had changed.
    FMixEventRepeatState = -1;
    FMixEventBreakState = -1;
    TPlaylistItem* track = CurrentTrack();
    const TPlFileType* ft = FileType(AFileType);
    std::unique_ptr<TTrackData> takenData;
    bool needSendTitle = false;
    QString streamTitle;
    // Everything still needed is moved or copied out before Reset empties the record. Both
    // branches leave the new engine as the main stream.
    if (FPreloaded.Matches(AName)) {
        DebugLog(QStringLiteral("Using preloaded stream"));
        FStreamManager->TakeOver(std::move(FPreloaded.E));
        needSendTitle = FPreloaded.NeedSendTitle;
        streamTitle = FPreloaded.StreamTitle;
        takenData = std::move(FPreloaded.TrackData);
        FPreloaded.Reset();
    } else {
        DebugLog(QStringLiteral("Creating new stream"));
        if (OnBeforeCreateStream)
            OnBeforeCreateStream();
        FStreamManager->NewStream(AName, ft && ft->NoDSP, track->TimeStretchPercent);
    }
    TPlaybackEngine* engine = FStreamManager->MainStream();
    if (track->DurationLimit != 0)
        engine->SetDurationLimit(track->EventId, track->DurationLimit);
    // The engine's real length replaces the one from the list. A video that reports less than 1
    // keeps the list's value.
    if (engine->ErrorCode() == 0 && (!IsVideoFile(AName) || engine->GetPlaybackLen() >= 1))
        track->T.Duration = engine->GetPlaybackLen();
    // Called before the error check, so listeners hear of the attempt even when the engine could
    // not be opened.
    if (OnBeforePlay)
        OnBeforePlay(this, false);
    if (engine->ErrorCode() != 0) {
        DoReportEvent(QStringLiteral("Unable to play! Error code %1 (%2).")
                          .arg(engine->ErrorCode())
                          .arg(BassErrorText(int(engine->ErrorCode()))),
            prFailure);
        PostMessage(WM_PLAYBACK_NEXT, 0, 0);
        DebugLog(QStringLiteral("DoStartPlayback-Out"));
        return;
    }
    // The engine gets its own copy, so it does not depend on the playlist item staying in the
    // list.
    engine->SetStartedItem(track->Clone());
    FTrackData = takenData ? std::move(takenData) : std::make_unique<TTrackData>();
    const double threshold = MixThreshold(track, AName, AFileType);
    if (IsPlainAudioFile(AName)) {
        engine->SetHasReplayGain(CalcReplayGain(track->T, *FTrackData));
        // Scan results that came with a preloaded stream are used as they are; only an unscanned
        // file is scanned now.
        if (!FTrackData->Scanned)
            ScanTrack(AName, track, threshold, *FTrackData);
    }
    TMixFadeParams P = MixFadeOf(track, AFileType);
    ApplyVTMix(P);
    if ((ft && ft->VoiceTrack) || IsVoiceTrackFile(AName, track)) {
        engine->SetIsVoicetrack(true);
        VTSetup(engine, P);
    }
    // Marks and gains are all set before Play, so the engine has them from its first sample.
    engine->SetTimeMark(tmFadeIn, P.FadeIn);
    engine->SetTimeMark(tmFadeOut, P.FadeOut);
    engine->SetTimeMark(tmFadeOutDuration, P.FadeOutDuration);
    engine->SetTimeMark(tmMix, P.Mix);
    engine->SetTimeMark(tmCueIn, P.CueIn);
    engine->SetTimeMark(tmCueOut, P.CueOut);
    engine->SetTimeMark(tmLen, P.Len);
    engine->SetTimeMark(tmIntro, track->T.Intro);
    engine->SetTimeMark(tmOutro, track->T.Outro);
    engine->Preamp().SetByIndex(piReplayGain, FTrackData->ReplayGain);
    engine->Preamp().SetByIndex(piTagLevel, track->T.Level);
    engine->Preamp().SetByIndex(piSegueLevel, track->Level);
    engine->Preamp().SetByIndex(piFileType, ft ? ft->Amp : 0);
    TPlaybackBed& bed = engine->Bed();
    if (!bed.IsVTBed && ft) {
        bed.Enabled = ft->UseBed;
        if (ft->VoiceTrack)
            bed.IsVTBed = true;
        if (bed.Enabled) {
            const QStringList lines = ft->BedFilename.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One line of the list is drawn at random; trimming also removes the carriage return
            // left by splitting at line feeds.
            if (!lines.isEmpty())
                bed.FN = lines.at(QRandomGenerator::global()->bounded(int(lines.size()))).trimmed();
            bed.Level = ft->BedLevel;
        }
    }
    SetEngineHandlers(engine);
    if (OnPlayerCreated)
        OnPlayerCreated(this, engine);
    bool error = false;
    // A failed start is reported and the next item requested, but the steps below still run, so
    // that OnAfterPlay is called with error set.
    try {
        engine->Play();
    } catch (const EAudioException& ex) {
        DoReportEvent(QStringLiteral("Unable to play: ") + QString::fromUtf8(ex.what()), prFailure);
        PostMessage(WM_PLAYBACK_NEXT, 0, 0);
        error = true;
    }
    FStreamManager->UpdateVTLevels();
    FStreamManager->UpdateMicBed();
    // FLastStarted was filled before the engine gave the real duration, so its copy is refreshed.
    if (FLastStarted.Item)
        FLastStarted.Item->T = track->T;
    UpdateStartTime(FCurrentPlaylist, FCurrentPlaylist->GetCurrentTrackIndex(), true);
    if (!IsContainerEntry(AName))
        track->TrackTitle = GetEntryTitle(track->T, QString(), false, FClock);
    if (OnAfterPlay)
        OnAfterPlay(this, error);
    if (needSendTitle && engine->Kind() == pkNetworkStream && OnPlayingTitleUpdate) {
        // A title received while preloading must be set after the title has been rebuilt above, or
        // it would be overwritten.
        track->TrackTitle = streamTitle;
        OnPlayingTitleUpdate();
    }
    DebugLog(QStringLiteral("DoStartPlayback-Out"));
}

} // namespace kelvoro
