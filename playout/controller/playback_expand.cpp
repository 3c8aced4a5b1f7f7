// TPlayback: items that stand for others (playlist files, folders), command
// files, and preparing the next item's engine ahead of its start.
#include "core/base/entry_tests.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/playback.h"
#include "playout/engine/playback_engines.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/util/date_mask.h"
#include "playout/util/entry_types.h"
#include "playout/util/value_parsing.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace kelvoro {

namespace {

// The commands a playlist line may hand to the owner's handler; any other
// code is refused before the handler sees it.
constexpr std::array<int, 7> kPlaylistCommands
    = {pcStop, pcNext, pcPlay, pcGetRandomPlaylist, pcFadeOut, pcPlayRequestedSong, pcGetFile};

bool PlaylistCommandAllowed(int ACode)
{
    return std::find(kPlaylistCommands.begin(), kPlaylistCommands.end(), ACode) != kPlaylistCommands.end();
}

} // namespace

// A playlist address on the network is not expanded here, only a local one. The playlist test
// looks at the name alone, so a playlist file that is missing from disk still counts and is dealt
// with in ExpandItem; the folder test does ask the disk.
bool IsPlaylistOrFolder(const QString& AName)
{
    return (IsM3UFile(AName) && !IsURL(AName)) || (!AName.isEmpty() && QFileInfo(AName).isDir());
}

void TPlayback::ExpandPlaylistItem(TPlaylist* APlaylist, int AIndex)
{
    ExpandItem(APlaylist, AIndex, QString());
}

// Replaces the item at AIndex with the tracks of the playlist or folder it names, or of
// ASubstitute when that is given, and returns how many came in. AIndex must point at an existing
// item. The old item is removed even when nothing can be inserted, so callers must fetch their
// item pointers again afterwards.
int TPlayback::ExpandItem(TPlaylist* APlaylist, int AIndex, const QString& ASubstitute)
{
    TPlaylistItem* item = APlaylist->GetPlaylistItem(AIndex);
    const QString name = ASubstitute.isEmpty() ? item->FN : ASubstitute;
    int queued = -1;
    TPlaybackQueueItem entry;
    // The queue is searched before the deletion, while the item can still be found there, and the
    // entry is copied because its slot is about to disappear. A result of -1 means the item was
    // not queued.
    for (int i = 0; i < FPlaybackQueue->Count() && queued < 0; ++i) {
        const TPlaybackQueueItem& q = FPlaybackQueue->GetItem(i);
        if (q.Playlist == APlaylist && q.Item == item) {
            queued = i;
            entry = q;
        }
    }
    // Scheduling, expiry and event data pass from the old item to its replacements, so they have
    // to be collected before DelTrack.
    TPlaylistAddParams params;
    params.BroadcastTitle = item->BroadcastTitle;
    params.Scheduled = item->Scheduled;
    params.Expires = item->Expires;
    params.ExpireAction = item->ExpireAction;
    params.EventId = item->EventId;
    params.EventName = item->EventName;
    params.DurationLimit = item->DurationLimit;
    params.DTMFExit = item->DTMFExit;
    const QFileInfo info(name);
    params.IsFolder = info.isDir();
    // Once the old item is deleted its follower has moved up to AIndex, so inserting there puts
    // the new tracks exactly where the old item stood.
    params.Position = AIndex;
    APlaylist->DelTrack(AIndex);
    DoReportEvent(
        (params.IsFolder ? QStringLiteral("Inserting from folder: ") : QStringLiteral("Inserting playlist: ")) + name,
        prInsertion);
    const int count = APlaylist->InsertTracks(name, params);
    DoReportEvent(QStringLiteral("Inserted %1 tracks.").arg(count), prInsertion);
    if (!info.exists())
        DoReportEvent(QStringLiteral("Playlist/folder does not exist: %1").arg(name), prFailure);
    if (queued >= 0) {
        // The queue entry named the item that is gone (deleting it from the
        // playlist took it out of the queue): the first inserted item takes
        // its place and the others queue up behind.
        FPlaybackQueue->Delete(APlaylist, item);
        if (count > 0 && AIndex < APlaylist->Count()) {
            entry.Item = APlaylist->GetPlaylistItem(AIndex);
            // The deletions may have shortened the queue, so the position is clamped: an entry
            // that was at 2 in a queue of three still goes in at 2 when only two remain.
            FPlaybackQueue->Insert(std::min(queued, FPlaybackQueue->Count()), entry);
            // With AIndex 3 and four new tracks, item 3 has taken the old place and this loop adds
            // 4, 5 and 6.
            for (int i = AIndex + 1; i < AIndex + count && i < APlaylist->Count(); ++i)
                FPlaybackQueue->Add(APlaylist, APlaylist->GetPlaylistItem(i));
        }
    }
    return count;
}

// Works the current track down to something that can be started. The first pass expands the
// track's own name and runs it if it is a command; the second only expands what AName holds by
// then. seStart means play, seSkip means move on to another item, and seNothing means start
// nothing. AName keeps the caller's value unless an expansion or a command that returns a file
// replaces it.
int TPlayback::ResolveSpecialEntries(QString& AName)
{
    int expansions = 0;
    for (int pass = 0; pass < 2; ++pass) {
        TPlaylistItem* track = CurrentTrack();
        if (!track)
            return seNothing;
        QString candidate = pass == 1 && !AName.isEmpty() ? AName : track->FN;
        // The first track of an expanded playlist can itself be a playlist or folder, so this
        // repeats until the item at the position is neither.
        while (IsPlaylistOrFolder(candidate)) {
            if (FExternalProcs.GetFileAllowDelete)
                FExternalProcs.GetFileAllowDelete(candidate);
            const int pos = FCurrentPlaylist->IndexOf(CurrentTrack());
            const int count = ExpandItem(FCurrentPlaylist, pos, candidate);
            if (count == 0) {
                // Nothing came in and the item is gone.
                if (pos >= FCurrentPlaylist->Count() || pos > 0) {
                    // The item after the removed one now sits at pos, so the last started index
                    // goes one before it: with pos 4 it becomes 3, and the search goes on with the
                    // new item 4.
                    FLastStarted.Index = pos - 1;
                    return seSkip;
                }
                return seNothing;
            }
            if (pos >= 0 && pos < FCurrentPlaylist->Count()) {
                TPlaylistItem* now = FCurrentPlaylist->GetPlaylistItem(pos);
                // The track that was current was deleted by the expansion, so the first inserted
                // one takes over before CurrentTrack is asked again.
                FCurrentPlaylist->SetCurrentTrack(now);
                AName = now->FN;
                candidate = now->FN;
                // The count runs across both passes, and the tenth expansion gives up even if it
                // brought in tracks. Without this limit two playlists naming each other would loop
                // forever.
                if (++expansions >= 10) {
                    DoReportEvent(QStringLiteral("Possible circular playlist reference detected."), prFailure);
                    return seSkip;
                }
            } else {
                FCurrentPlaylist->SetCurrentTrack(nullptr);
                return seNothing;
            }
        }
        track = CurrentTrack();
        // Commands run in the first pass only. Going on from here leads to the second pass, or
        // from the second pass to seStart.
        if (pass == 1 || !track || !IsCommandFile(track->FN) || !FExternalProcs.ExecCmd)
            continue;
        const QString command = track->FN.left(track->FN.size() - 8);
        const int code = GetCommandType(command);
        if (code == pcNone)
            continue;
        DoReportEvent(QStringLiteral("Command: ") + command, prCommand);
        // Next and Play are in the list of allowed commands, yet they run only when the owner is a
        // secondary player.
        if (((code == pcNext || code == pcPlay) && !FExternalProcs.IsSecondary) || !PlaylistCommandAllowed(code)) {
            DoReportEvent(QStringLiteral("This command is not supported in the playlist."), prFailure);
            return seSkip;
        }
        // The stop item leaves the playlist before the handler runs. The command text was copied
        // out beforehand and stays usable.
        if (code == pcStop && Profile().AutoRemoveStop) {
            FCurrentPlaylist->Remove(track);
            track = nullptr;
        }
        const TScheduleCmdRes res = FExternalProcs.ExecCmd(command, -1);
        // An error is only reported; what happens next depends on the command code alone.
        if (!res.ErrMsg.isEmpty())
            DoReportEvent(res.ErrMsg, prFailure);
        if (code == pcStop || code == pcFadeOut)
            return seNothing;
        if (code == pcGetRandomPlaylist || code == pcPlayRequestedSong || code == pcGetFile) {
            AName = res.StrRes;
            if (IsM3UFile(AName)) {
                // The handler may have changed the playlist, so the current track is asked for
                // again: the returned playlist needs an item to replace.
                if (!CurrentTrack())
                    return seNothing;
                if (AName.isEmpty())
                    return seSkip;
                continue; // the second pass expands the returned playlist
            }
            return seStart;
        }
        return seSkip;
    }
    return seStart;
}

void TPlayback::PreloadEvent(TPlaybackEngine* AEngine)
{
    if (AEngine != MainStream())
        return;
    DebugLog(QStringLiteral("PreloadEvent"));
    // The old preload is dropped before the option is tested, so switching preloading off also
    // discards what was prepared earlier.
    FPreloaded.Reset();
    const TPlayerSettings& s = Settings();
    if (!s.Preload)
        return;
    TPlaylistItem* candidate = FNextTrack;
    if (!candidate) {
        TPlaylist* pl = nullptr;
        // The choice goes into local variables, so FNextTrack stays unset until EvaluateNextTrack
        // fills it.
        PeekNextTrack(candidate, pl);
        if (!pl)
            candidate = nullptr;
    }
    if (!candidate)
        return;
    const QString& fn = candidate->FN;
    if (IsVideoFile(fn) || IsLineIn(fn) || (s.PreloadNetworkOnly && !IsURL(fn)) || candidate == CurrentTrack()
        || candidate->NextTrackT)
        return;
    QString name = IsContainerEntry(fn) ? ContainerEntryName(fn) : fn;
    if (!IsURL(name))
        name = ExpandDateMask(name, true, true, QDateTime(), FClock);
    // A folder entry can be prepared only once a file has been selected for it; otherwise the name
    // becomes empty and nothing is preloaded.
    if (IsFolderWildcardEntry(name) && FTrackList)
        name = FTrackList->TrackSelected(name) ? FTrackList->GetNextTrack(name, false, true) : QString();
    if (name.isEmpty())
        return;
    FPreloaded.FN = name;
    FPreloaded.T = candidate->T;
    FPreloaded.T.Filename = name;
    const int ft = DetectFileType(FFileTypes, name, candidate->TrackTitle, candidate->T.Identifier, 1);
    const TPlFileType* type = FileType(ft);
    if (IsPlainAudioFile(name)) {
        FPreloaded.TrackData = std::make_unique<TTrackData>();
        // The gain comes first because ScanTrack hands it to the scanner.
        CalcReplayGain(FPreloaded.T, *FPreloaded.TrackData);
        ScanTrack(name, candidate, MixThreshold(candidate, name, ft), *FPreloaded.TrackData);
    }
    FPreloaded.E = FStreamManager->NewUnlistedStream(
        name, type && type->NoDSP, candidate->TimeStretchPercent, candidate->ItemId);
    // The handler is attached before InitPlayback, so a status reported while the stream opens is
    // not lost.
    if (auto* url = dynamic_cast<TPlaybackEngineURL*>(FPreloaded.E.get()))
        url->OnStreamStatus = [this](TPlaybackEngineURL* e, const TNetStreamStatus& st) { NetStreamStatus(e, st); };
    FPreloaded.E->InitPlayback();
    if (s.ArtworkExport && !IsSpecialEntry(name))
        FPreloaded.Artwork = std::make_unique<QByteArray>();
    FPreloaded.TagReadRes = ReadTags(name, FPreloaded.T, FPreloaded.Artwork.get());
}

} // namespace kelvoro
