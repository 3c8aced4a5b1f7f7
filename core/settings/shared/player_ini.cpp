/*
 * Supplies the player's settings with their starting values, maps them to named keys, and loads
 * and saves them as player.ini in the shared data folder. The constructor sets the defaults that
 * need code, and Read then replaces them with what the file holds. Read and Save both work on the
 * object through its key table, which starts with the keys of the base settings class. A save
 * leaves its outcome in FLastSaveError, which is also the text of the message box shown to the
 * user.
 */
#include "core/settings/shared/player_ini.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/settings/shared/key_table.h"
#include "core/settings/shared/settings_file.h"
#include "core/settings/shared/shared_settings.h"

#include <random>

namespace kelvoro {

namespace {

// A number from 0 to 99999 from a generator seeded for this call.
int DrawUID()
{
    // The generator is local and takes one seed value from the random device, so calls share no
    // state and need no set-up beforehand.
    std::mt19937 generator(std::random_device{}());
    // Both bounds are included, which makes 100000 possible results. The number is not checked
    // against any other, so two settings objects can draw the same one.
    return std::uniform_int_distribution<int>(0, 99999)(generator);
}

} // namespace

// UID is drawn before the body runs, so a new object has a number even when no file is read. A UID
// key found by a later Read replaces it; saving the object is what lets the number outlast the
// program run. The other values set in the body are starting values in the same way, so Read has
// to come after construction.
TPlayerIni::TPlayerIni() : UID(DrawUID())
{
    // The default separators are kept by the repeat-protection class, so a change to them belongs
    // there and not in this constructor.
    TRepeatProtection::AddDefaultArtistSeparator(ArtistSeparator);
    // The folder is joined by plain concatenation, so SharedDataFolder has to be set before the
    // object is constructed and has to end with a separator. The path is fixed here: a later
    // change of the folder does not reach SAPath, unlike FileName, which reads the folder at each
    // call. The percent fields are stored as they stand and are not expanded here.
    SAPath = SharedDataFolder + QStringLiteral("Stream Archive/%y%m%d_%t");
    // Add returns a reference to an item that the collection holds by pointer, so eq stays valid
    // when the second Add makes the list grow. Both entries keep the item defaults for the rest:
    // State is psOff, so neither is marked active, and Params is empty, which counts as no stored
    // parameters. MicDSPList gets no entries here.
    TDSPItemC& eq = DSPList.Add();
    // A new item starts as dspPlugin, so without this the entry would count as an external plug-in
    // with an empty path.
    eq.T = dspIntegrated;
    eq.IntDSPKind = dspEqualizer;
    eq.DispName = QStringLiteral("Equalizer");
    // Add appends, so the equaliser stands at index 0 and the compressor at index 1.
    TDSPItemC& comp = DSPList.Add();
    comp.T = dspIntegrated;
    comp.IntDSPKind = dspCompressor;
    comp.DispName = QStringLiteral("Compressor");
}

// Being static, the table can be had without an object, and a derived class could pass it to
// Inherit just as this one passes the table of TPlayerSettings. It describes members and holds no
// values, so one table serves all instances.
const TPropertyTable& TPlayerIni::KeyTable()
{
    using T = TPlayerIni;
    // Each call in the chain appends one key, so the order of the calls is the order of the keys.
    // The quoted names are what the file holds: renaming a member is harmless, while changing its
    // string cuts the setting off from files already written. A new password or access key needs
    // Secret, since String would write it in plain text. TrackListSelectTimeout goes through its
    // accessors, so a value from the file is brought into range like one set by code. A new member
    // without a line here is neither read nor saved.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Inherit(TPlayerSettings::KeyTable())
            .Integer(QStringLiteral("PauseFadeOut"), &T::PauseFadeOut)
            .Float(QStringLiteral("MicPrebuffer"), &T::MicPrebuffer)
            .Boolean(QStringLiteral("AskOnExit"), &T::AskOnExit)
            .Integer(QStringLiteral("ResampleQuality"), &T::ResampleQuality)
            .String(QStringLiteral("VoiceTracksFolder"), &T::VoiceTracksFolder)
            .String(QStringLiteral("TimeZoneS"), &T::TimeZoneS)
            .Boolean(QStringLiteral("StoreScheduledTracks"), &T::StoreScheduledTracks)
            .Boolean(QStringLiteral("StartMinimized"), &T::StartMinimized)
            .Integer(QStringLiteral("StartupDelay"), &T::StartupDelay)
            .Boolean(QStringLiteral("EventDirFromFilename"), &T::EventDirFromFilename)
            .Boolean(QStringLiteral("DoNotActionWhenStoppedLegacy"), &T::DoNotActionWhenStoppedLegacy)
            .String(QStringLiteral("UserTrayText"), &T::UserTrayText)
            .Boolean(QStringLiteral("DeleteEventShowName"), &T::DeleteEventShowName)
            .Integer(QStringLiteral("ReportAPITimeout"), &T::ReportAPITimeout)
            .Integer(QStringLiteral("SearchDelay"), &T::SearchDelay)
            .Integer(QStringLiteral("SearchMaxResults"), &T::SearchMaxResults)
            .Boolean(QStringLiteral("ProcessJingles"), &T::ProcessJingles)
            .Boolean(QStringLiteral("ProcessOverlayEvents"), &T::ProcessOverlayEvents)
            .Boolean(QStringLiteral("NotifyFilterEncoderErrors"), &T::NotifyFilterEncoderErrors)
            .Boolean(QStringLiteral("VideoLog"), &T::VideoLog)
            .Boolean(QStringLiteral("AdditionalZoneOnTaskbar"), &T::AdditionalZoneOnTaskbar)
            .Boolean(QStringLiteral("AdditionalZoneAlwaysOnTop"), &T::AdditionalZoneAlwaysOnTop)
            .Boolean(QStringLiteral("UseEdgeBrowser"), &T::UseEdgeBrowser, true)
            .Boolean(QStringLiteral("BroadcastOnConfirm"), &T::BroadcastOnConfirm)
            .Boolean(QStringLiteral("BroadcastOffConfirm"), &T::BroadcastOffConfirm)
            .Boolean(QStringLiteral("KeepBroadcastStateOnRestart"), &T::KeepBroadcastStateOnRestart)
            .Boolean(QStringLiteral("MarkPlayedFiles"), &T::MarkPlayedFiles)
            .Boolean(QStringLiteral("PlaybackDebugLog"), &T::PlaybackDebugLog)
            .Boolean(QStringLiteral("MainPlayerDebugLog"), &T::MainPlayerDebugLog)
            .Boolean(QStringLiteral("SweeperDebugLog"), &T::SweeperDebugLog)
            .Boolean(QStringLiteral("UseExplorerTree"), &T::UseExplorerTree)
            .Boolean(QStringLiteral("AutostartCommandsEnabled"), &T::AutostartCommandsEnabled)
            .StringList(QStringLiteral("AutostartCommands"), &T::AutostartCommands)
            .Boolean(QStringLiteral("ShowIntroCountdown"), &T::ShowIntroCountdown)
            .Boolean(QStringLiteral("HideLogo"), &T::HideLogo)
            .Integer(QStringLiteral("IntroCountdownFont"), &T::IntroCountdownFont)
            .Boolean(QStringLiteral("SchedulerAllowSaveSelected"), &T::SchedulerAllowSaveSelected)
            .Boolean(QStringLiteral("RelayWaitSongToFinish"), &T::RelayWaitSongToFinish)
            .Integer(QStringLiteral("RelayMaxWaitSong"), &T::RelayMaxWaitSong)
            .String(QStringLiteral("RelayTitleFormat"), &T::RelayTitleFormat)
            .Integer(QStringLiteral("RelayPlaylistFadeout"), &T::RelayPlaylistFadeout)
            .Integer(QStringLiteral("RelayPlaylistFadeIn"), &T::RelayPlaylistFadeIn)
            .Boolean(QStringLiteral("RelayNextSongOnEnd"), &T::RelayNextSongOnEnd)
            .Integer(QStringLiteral("RelayFadeIn"), &T::RelayFadeIn)
            .Integer(QStringLiteral("RelayFadeOut"), &T::RelayFadeOut)
            .Integer(QStringLiteral("RelayVolumeOnOverlayEventOverride"), &T::RelayVolumeOnOverlayEventOverride)
            .Float(QStringLiteral("RelaySilenceThreshold"), &T::RelaySilenceThreshold)
            .Integer(QStringLiteral("RelaySilenceDuration"), &T::RelaySilenceDuration)
            .Boolean(QStringLiteral("RelayStreamCheckSilence"), &T::RelayStreamCheckSilence)
            .Integer(QStringLiteral("RelayPlaylistVolume"), &T::RelayPlaylistVolume)
            .Boolean(QStringLiteral("DragNDropSort"), &T::DragNDropSort)
            .Integer(
                QStringLiteral("TrackListSelectTimeout"), [](const T& p) { return p.TrackListSelectTimeout(); },
                [](T& p, int v) { p.SetTrackListSelectTimeout(v); })
            .Boolean(QStringLiteral("GetFileDeleteToRecycleBin"), &T::GetFileDeleteToRecycleBin)
            .Boolean(QStringLiteral("MutePlaybackOnPrelisten"), &T::MutePlaybackOnPrelisten)
            .Boolean(QStringLiteral("MuteMonitorOnPrelisten"), &T::MuteMonitorOnPrelisten)
            .Boolean(QStringLiteral("MutePlaybackOnPrelistenSecondary"), &T::MutePlaybackOnPrelistenSecondary)
            .Boolean(QStringLiteral("OpenPlaylistChangeTabFilename"), &T::OpenPlaylistChangeTabFilename)
            .Boolean(QStringLiteral("DoNotSendEmptyTitleWhenStopped"), &T::DoNotSendEmptyTitleWhenStopped)
            .Boolean(QStringLiteral("SmoothLevelGraph"), &T::SmoothLevelGraph)
            .Boolean(QStringLiteral("ConfirmPlaylistDeleteAll"), &T::ConfirmPlaylistDeleteAll)
            .Boolean(QStringLiteral("SearchAlwaysVisible"), &T::SearchAlwaysVisible)
            .Boolean(QStringLiteral("ShowNowplayingInTitle"), &T::ShowNowplayingInTitle)
            .Boolean(QStringLiteral("DoNotRepeatArtist"), &T::DoNotRepeatArtist)
            .Integer(QStringLiteral("DoNotRepeatArtistTime"), &T::DoNotRepeatArtistTime)
            .Boolean(QStringLiteral("DoNotRepeatTrack"), &T::DoNotRepeatTrack)
            .Integer(QStringLiteral("DoNotRepeatTrackTime"), &T::DoNotRepeatTrackTime)
            .Boolean(QStringLiteral("DoNotRepeatAlbum"), &T::DoNotRepeatAlbum)
            .Integer(QStringLiteral("DoNotRepeatAlbumTime"), &T::DoNotRepeatAlbumTime)
            .Boolean(QStringLiteral("DoNotRepeatTrackTitle"), &T::DoNotRepeatTrackTitle)
            .Integer(QStringLiteral("DoNotRepeatTrackTitleTime"), &T::DoNotRepeatTrackTitleTime)
            .Boolean(QStringLiteral("SeparateArtists"), &T::SeparateArtists)
            .StringList(QStringLiteral("ArtistSeparator"), &T::ArtistSeparator)
            .Boolean(QStringLiteral("TrackListCheckLastPlayed"), &T::TrackListCheckLastPlayed)
            .Boolean(QStringLiteral("TrackListSelectTrackOnTrackInfo"), &T::TrackListSelectTrackOnTrackInfo)
            .Boolean(QStringLiteral("SwDoNotRepeatArtist"), &T::SwDoNotRepeatArtist)
            .Integer(QStringLiteral("SwDoNotRepeatArtistTime"), &T::SwDoNotRepeatArtistTime)
            .Boolean(QStringLiteral("SwDoNotRepeatTrack"), &T::SwDoNotRepeatTrack)
            .Integer(QStringLiteral("SwDoNotRepeatTrackTime"), &T::SwDoNotRepeatTrackTime)
            .SubObject(QStringLiteral("SongRequestRepeat"), &T::SongRequestRepeat)
            .Integer(QStringLiteral("BroadcastSource"), &T::BroadcastSource)
            .Boolean(QStringLiteral("ShowOnAir"), &T::ShowOnAir)
            .Boolean(QStringLiteral("StartPlaybackOnConnect"), &T::StartPlaybackOnConnect)
            .Integer(QStringLiteral("BroadcastTitleUpdateType"), &T::BroadcastTitleUpdateType)
            .Integer(QStringLiteral("BroadcastTitleUpdatePeriod"), &T::BroadcastTitleUpdatePeriod)
            .String(QStringLiteral("BroadcastTitleFormat"), &T::BroadcastTitleFormat)
            .Boolean(QStringLiteral("MakeReport"), &T::MakeReport)
            .String(QStringLiteral("sReportFolder"), &T::sReportFolder)
            .Boolean(QStringLiteral("bEnableExport"), &T::bEnableExport)
            .Integer(QStringLiteral("iExportFormat"), &T::iExportFormat)
            .Integer(QStringLiteral("ExportFormat"), &T::ExportFormat)
            .Integer(QStringLiteral("ExportEncoding"), &T::ExportEncoding)
            .String(QStringLiteral("XMLExportFileName"), &T::XMLExportFileName)
            .String(QStringLiteral("ArtworkExportFileName"), &T::ArtworkExportFileName)
            .String(QStringLiteral("ArtworkExportFileNameNext"), &T::ArtworkExportFileNameNext)
            .String(QStringLiteral("ArtworkExportFileNameRecent"), &T::ArtworkExportFileNameRecent)
            .Boolean(QStringLiteral("IncludeNextTrack"), &T::IncludeNextTrack)
            .Boolean(QStringLiteral("ShowTrackNumberInReport"), &T::ShowTrackNumberInReport)
            .Boolean(QStringLiteral("StoreTrackInfoInReport"), &T::StoreTrackInfoInReport)
            .Boolean(QStringLiteral("NetworkStreamTitlesInReport"), &T::NetworkStreamTitlesInReport)
            .Boolean(QStringLiteral("bShowVideoWindow"), &T::bShowVideoWindow)
            .Boolean(QStringLiteral("bVideoGoFullscreen"), &T::bVideoGoFullscreen)
            .Integer(QStringLiteral("iVideoMonitorNum"), &T::iVideoMonitorNum)
            .Boolean(QStringLiteral("bVideoWindowAlwaysTop"), &T::bVideoWindowAlwaysTop)
            .Boolean(QStringLiteral("HideVideoWindowOnAudioTrack"), &T::HideVideoWindowOnAudioTrack)
            .Boolean(QStringLiteral("VideoShowImageNoVideo"), &T::VideoShowImageNoVideo)
            .String(QStringLiteral("VideoShowImageNoVideoPath"), &T::VideoShowImageNoVideoPath)
            .Integer(QStringLiteral("UID"), &T::UID)
            .Boolean(QStringLiteral("bFTPOn"), &T::bFTPOn)
            .String(QStringLiteral("sFTPServer"), &T::sFTPServer)
            .String(QStringLiteral("sFTPUser"), &T::sFTPUser)
            .Secret(QStringLiteral("sFTPPassword"), &T::sFTPPassword)
            .Integer(QStringLiteral("iFTPPort"), &T::iFTPPort)
            .Boolean(QStringLiteral("bFTPPasv"), &T::bFTPPasv)
            .String(QStringLiteral("sFTPDir"), &T::sFTPDir)
            .Integer(QStringLiteral("FTPUseTLS"), &T::FTPUseTLS)
            .Boolean(QStringLiteral("StreamArchiveOn"), &T::StreamArchiveOn)
            .Boolean(QStringLiteral("SAKeepState"), &T::SAKeepState)
            .Boolean(QStringLiteral("StreamArchiveMicOnly"), &T::StreamArchiveMicOnly)
            .Boolean(QStringLiteral("StreamArchiveNoDSP"), &T::StreamArchiveNoDSP)
            .Integer(QStringLiteral("SASampleRate"), &T::SASampleRate)
            .String(QStringLiteral("SAEncoderCmdLine"), &T::SAEncoderCmdLine)
            .String(QStringLiteral("SAPath"), &T::SAPath)
            .Boolean(QStringLiteral("SASplitOn"), &T::SASplitOn)
            .Integer(QStringLiteral("SASplitInterval"), &T::SASplitInterval)
            .Integer(QStringLiteral("SASource"), &T::SASource)
            .Boolean(QStringLiteral("SACreateCue"), &T::SACreateCue)
            .Boolean(QStringLiteral("SACueFileUseCastTitle"), &T::SACueFileUseCastTitle)
            .Collection(QStringLiteral("HTTPReq"), &T::HTTPReq)
            .String(QStringLiteral("HTTPRequestUserAgent"), &T::HTTPRequestUserAgent)
            .Boolean(QStringLiteral("HTTPReqForRelay"), &T::HTTPReqForRelay)
            .Boolean(QStringLiteral("bHTTPOn"), &T::bHTTPOn)
            .String(QStringLiteral("sHTTPURL"), &T::sHTTPURL)
            .Integer(QStringLiteral("HttpEncoding"), &T::HttpEncoding)
            .Integer(QStringLiteral("GenerationTimeout"), &T::GenerationTimeout)
            .Integer(QStringLiteral("ProfileAutosave"), &T::ProfileAutosave)
            .Boolean(QStringLiteral("UseLPF"), &T::UseLPF)
            .Integer(QStringLiteral("LPFCutOffFreq"), &T::LPFCutOffFreq)
            .Boolean(QStringLiteral("UseHPF"), &T::UseHPF)
            .Integer(QStringLiteral("HPFCutOffFreq"), &T::HPFCutOffFreq)
            .Enumeration(QStringLiteral("NowPlayingVis"), &T::NowPlayingVis, {QStringLiteral("visNone"), QStringLiteral("visWave"), QStringLiteral("visSpectrum")})
            .Enumeration(QStringLiteral("VisSource"), &T::VisSource, {QStringLiteral("vsAudioMix"), QStringLiteral("vsInput1"), QStringLiteral("vsInput2"), QStringLiteral("vsInput3")})
            .Integer(QStringLiteral("DTMFSource"), &T::DTMFSource)
            .String(QStringLiteral("DTMFUrl"), &T::DTMFUrl)
            .Integer(QStringLiteral("DTMFPeriod"), &T::DTMFPeriod)
            .Integer(QStringLiteral("DTMFPeriodAfter"), &T::DTMFPeriodAfter)
            .Float(QStringLiteral("DTMFThreshold"), &T::DTMFThreshold)
            .Float(QStringLiteral("DTMFDelay"), &T::DTMFDelay)
            .Integer(QStringLiteral("DTMFChannelMode"), &T::DTMFChannelMode)
            .Boolean(QStringLiteral("DTMFSkipExitFT"), &T::DTMFSkipExitFT)
            .String(QStringLiteral("DTMFSkipExitFTSelected"), &T::DTMFSkipExitFTSelected)
            .Collection(QStringLiteral("DSPList"), &T::DSPList)
            .Collection(QStringLiteral("MicDSPList"), &T::MicDSPList)
            .Boolean(QStringLiteral("RemoteEnable"), &T::RemoteEnable)
            .Integer(QStringLiteral("RemotePort"), &T::RemotePort)
            .Secret(QStringLiteral("RemotePassword"), &T::RemotePassword)
            .Boolean(QStringLiteral("RemoteLocalhostOnly"), &T::RemoteLocalhostOnly)
            .Collection(QStringLiteral("RemoteUsers"), &T::RemoteUsers)
            .Enumeration(QStringLiteral("EmailService"), &T::EmailService, {QStringLiteral("esNRV"), QStringLiteral("esSMTP")})
            .String(QStringLiteral("EmailHost"), &T::EmailHost)
            .String(QStringLiteral("EmailUser"), &T::EmailUser)
            .Secret(QStringLiteral("EmailPassword"), &T::EmailPassword)
            .Integer(QStringLiteral("EmailPort"), &T::EmailPort)
            .Boolean(QStringLiteral("EmailUseTLS"), &T::EmailUseTLS)
            .String(QStringLiteral("EmailSubject"), &T::EmailSubject)
            .String(QStringLiteral("EmailFrom"), &T::EmailFrom)
            .Secret(QStringLiteral("EmailServiceKey"), &T::EmailServiceKey)
            .String(QStringLiteral("StrTimeAnnouncement"), &T::StrTimeAnnouncement)
            .String(QStringLiteral("StrPlaylist"), &T::StrPlaylist)
            .String(QStringLiteral("StrTrackList"), &T::StrTrackList)
            .String(QStringLiteral("StrNowPlayingEmpty"), &T::StrNowPlayingEmpty)
            .String(QStringLiteral("StrTeaser"), &T::StrTeaser)
            .Integer(QStringLiteral("VOFadeIn"), &T::VOFadeIn)
            .Integer(QStringLiteral("VOMix"), &T::VOMix)
            .Integer(QStringLiteral("VOFadeOut"), &T::VOFadeOut)
            .Integer(QStringLiteral("VOExcludeShort"), &T::VOExcludeShort)
            .Integer(QStringLiteral("VOExcludeLong"), &T::VOExcludeLong)
            .Integer(QStringLiteral("MaxHookDuration"), &T::MaxHookDuration)
            .Integer(QStringLiteral("TeaserMaxFindTrackAttempts"), &T::TeaserMaxFindTrackAttempts)
            .Boolean(QStringLiteral("AutoIntroSkipWhenCustomCrossfade"), &T::AutoIntroSkipWhenCustomCrossfade)
            .Integer(QStringLiteral("SweeperDelta"), &T::SweeperDelta)
            .Integer(QStringLiteral("SweeperMinTime"), &T::SweeperMinTime)
            .Boolean(QStringLiteral("TeaserLog"), &T::TeaserLog)
            .Integer(QStringLiteral("WeatherDataSource"), &T::WeatherDataSource)
            .Secret(QStringLiteral("OpenWeatherMapApiKey"), &T::OpenWeatherMapApiKey)
            .Secret(QStringLiteral("AccuWeatherApiKey"), &T::AccuWeatherApiKey)
            .Integer(QStringLiteral("WeatherValidPeriod"), &T::WeatherValidPeriod)
            .Build(QStringLiteral("TPlayerIni"));
    // The table is built on the first call and lives until the program ends, so the returned
    // reference can be kept.
    return table;
}

// Code that holds the object as its persistent base class gets the full table through this
// override, with the inherited keys and those added here.
const TPropertyTable& TPlayerIni::PropertyTable() const { return KeyTable(); }

// The path is put together at each call, so Read and Save follow the current value of
// SharedDataFolder and agree on the file as long as it stays the same between them.
QString TPlayerIni::FileName() { return SharedDataFolder + QStringLiteral("player.ini"); }

// Keeps the stored timeout within 0 to 30000. A negative value selects the default of 750 and is
// not raised to 0, because 0 is itself an accepted setting. So -1 becomes 750, 0 stays 0, 30000
// stays 30000 and 45000 becomes 30000.
void TPlayerIni::SetTrackListSelectTimeout(int value)
{
    if (value < 0)
        value = 750;
    else if (value > 30000)
        value = 30000;
    // The member is written once, after both checks, so it does not hold an out-of-range value
    // even for a moment.
    FTrackListSelectTimeout = value;
}

// Values arrive through the key table, so secrets are turned back into plain text and the select
// timeout is range-checked on the way in. Read itself returns no status to its caller.
void TPlayerIni::Read() { ReadSharedSettingsFile(*this, FileName(), false); }

// ASilent suppresses only the message box: the file is written and FLastSaveError is updated
// either way. A caller that saves silently has to look at the stored text to learn of a failure.
void TPlayerIni::Save(bool ASilent)
{
    // An empty result means the save succeeded; anything else is the reason it failed.
    const QString error = SaveSharedSettingsFile(*this, FileName(), true);
    // Assigned on success as well, so the text of an earlier failure does not outlive a later good
    // save. With the reason "disk full" the text becomes "Error saving file (player.ini): disk
    // full." A percent sign within the reason does no harm, because arg is applied only once.
    FLastSaveError = error.isEmpty() ? QString() : QStringLiteral("Error saving file (player.ini): %1.").arg(error);
    // The text is stored before the box opens, so code that runs while the box is on screen
    // already finds the new error.
    if (!FLastSaveError.isEmpty() && !ASilent)
        SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
}

} // namespace kelvoro
