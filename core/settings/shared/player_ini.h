#pragma once
// TPlayerIni: the shared player settings, kept in player.ini in the shared
// data folder as object text ("object TPlayerIni") with a player.ini.bak
// copy. Its keys follow those of TPlayerSettings. This program reads the file
// at start-up and never writes it; Save completes the format. Main thread.
#include "core/settings/shared/dsp_items.h"
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/settings_types.h"

#include <QString>
#include <QStringList>

namespace kelvoro {

class TPlayerIni : public TPlayerSettings {
public:
    // Every default; SAPath uses SharedDataFolder, which must be set. DSPList
    // holds the equaliser and the compressor, both off.
    TPlayerIni();
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // SharedDataFolder + "player.ini".
    static QString FileName();
    // Fills the keys from player.ini (restored from its backup when missing
    // or empty; a damaged file is logged and its backup or the defaults
    // used). Never raises for the file's contents.
    void Read();
    // Writes player.ini and its backup. On failure sets FLastSaveError and,
    // unless silent, shows "Error saving file (player.ini): %s.".
    void Save(bool ASilent);

    // A negative value stores 750, one above 30000 stores 30000 (also when
    // read from the file).
    int TrackListSelectTimeout() const { return FTrackListSelectTimeout; }
    void SetTrackListSelectTimeout(int value);

    int PauseFadeOut = 150;
    double MicPrebuffer = 0.09;
    bool AskOnExit = true;
    int ResampleQuality = 2;
    QString VoiceTracksFolder = QStringLiteral("\\VoiceTracks\\");
    QString TimeZoneS = QStringLiteral("0");
    bool StoreScheduledTracks = true;
    bool StartMinimized = false;
    int StartupDelay = 0;
    bool EventDirFromFilename = true;
    bool DoNotActionWhenStoppedLegacy = false;
    QString UserTrayText;
    bool DeleteEventShowName = false;
    int ReportAPITimeout = 30;
    int SearchDelay = 300;
    int SearchMaxResults = 1000;
    bool ProcessJingles = true;
    bool ProcessOverlayEvents = true;
    bool NotifyFilterEncoderErrors = true;
    bool VideoLog = false;
    bool AdditionalZoneOnTaskbar = true;
    bool AdditionalZoneAlwaysOnTop = false;
    bool UseEdgeBrowser = true;  // omitted when true
    bool BroadcastOnConfirm = false;
    bool BroadcastOffConfirm = true;
    bool KeepBroadcastStateOnRestart = true;
    bool MarkPlayedFiles = true;
    bool PlaybackDebugLog = false;
    bool MainPlayerDebugLog = false;
    bool SweeperDebugLog = false;
    bool UseExplorerTree = false;
    bool AutostartCommandsEnabled = false;
    QStringList AutostartCommands;
    bool ShowIntroCountdown = true;
    bool HideLogo = false;
    int IntroCountdownFont = 22;
    bool SchedulerAllowSaveSelected = true;
    bool RelayWaitSongToFinish = false;
    int RelayMaxWaitSong = 180000;
    QString RelayTitleFormat = QStringLiteral("%relaytitle");
    int RelayPlaylistFadeout = 1000;
    int RelayPlaylistFadeIn = 1000;
    bool RelayNextSongOnEnd = false;
    int RelayFadeIn = 400;
    int RelayFadeOut = 400;
    int RelayVolumeOnOverlayEventOverride = 0;
    double RelaySilenceThreshold = -65.0;
    int RelaySilenceDuration = 5000;
    bool RelayStreamCheckSilence = false;
    int RelayPlaylistVolume = 0;
    bool DragNDropSort = true;
    // TrackListSelectTimeout: behind its accessors (FTrackListSelectTimeout).
    bool GetFileDeleteToRecycleBin = true;
    bool MutePlaybackOnPrelisten = false;
    bool MuteMonitorOnPrelisten = false;
    bool MutePlaybackOnPrelistenSecondary = false;
    bool OpenPlaylistChangeTabFilename = true;
    bool DoNotSendEmptyTitleWhenStopped = false;
    bool SmoothLevelGraph = false;
    bool ConfirmPlaylistDeleteAll = false;
    bool SearchAlwaysVisible = false;
    bool ShowNowplayingInTitle = false;
    bool DoNotRepeatArtist = false;
    int DoNotRepeatArtistTime = 0;
    bool DoNotRepeatTrack = false;
    int DoNotRepeatTrackTime = 0;
    bool DoNotRepeatAlbum = false;
    int DoNotRepeatAlbumTime = 0;
    bool DoNotRepeatTrackTitle = false;
    int DoNotRepeatTrackTitleTime = 0;
    bool SeparateArtists = false;
    QStringList ArtistSeparator;  // the default separators
    bool TrackListCheckLastPlayed = false;
    bool TrackListSelectTrackOnTrackInfo = true;
    bool SwDoNotRepeatArtist = false;
    int SwDoNotRepeatArtistTime = 0;
    bool SwDoNotRepeatTrack = true;
    int SwDoNotRepeatTrackTime = 360;
    TRepeatProtection SongRequestRepeat;
    int BroadcastSource = 0;
    bool ShowOnAir = false;
    bool StartPlaybackOnConnect = false;
    int BroadcastTitleUpdateType = 0;
    int BroadcastTitleUpdatePeriod = 30;
    QString BroadcastTitleFormat = QStringLiteral("%artist - %title");
    bool MakeReport = true;
    QString sReportFolder = QStringLiteral("\\Report\\");
    bool bEnableExport = true;
    int iExportFormat = 2;
    int ExportFormat = 0;
    int ExportEncoding = 0;
    QString XMLExportFileName = QStringLiteral("\\nowplaying.txt");
    QString ArtworkExportFileName = QStringLiteral("\\artwork.jpg");
    QString ArtworkExportFileNameNext = QStringLiteral("\\artwork_next.jpg");
    QString ArtworkExportFileNameRecent = QStringLiteral("\\Temp\\artwork_recent_%N.jpg");
    bool IncludeNextTrack = false;
    bool ShowTrackNumberInReport = false;
    bool StoreTrackInfoInReport = true;
    bool NetworkStreamTitlesInReport = false;
    bool bShowVideoWindow = true;
    bool bVideoGoFullscreen = false;
    int iVideoMonitorNum = 0;
    bool bVideoWindowAlwaysTop = false;
    bool HideVideoWindowOnAudioTrack = false;
    bool VideoShowImageNoVideo = false;
    QString VideoShowImageNoVideoPath;
    int UID = 0;  // drawn at creation, 0..99999
    bool bFTPOn = false;
    QString sFTPServer;
    QString sFTPUser;
    QString sFTPPassword;  // plain in memory, protected in the file
    int iFTPPort = 21;
    bool bFTPPasv = true;
    QString sFTPDir;
    int FTPUseTLS = 0;
    bool StreamArchiveOn = false;
    bool SAKeepState = true;
    bool StreamArchiveMicOnly = false;
    bool StreamArchiveNoDSP = false;
    int SASampleRate = 44100;
    QString SAEncoderCmdLine = QStringLiteral("lame.exe -r -x -s %SR -b 160 -a -m s - ::s");
    QString SAPath;  // SharedDataFolder + "Stream Archive/%y%m%d_%t"
    bool SASplitOn = true;
    int SASplitInterval = 60;
    int SASource = 0;
    bool SACreateCue = true;
    bool SACueFileUseCastTitle = true;
    THTTPRequests HTTPReq;
    QString HTTPRequestUserAgent = QStringLiteral("Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");
    bool HTTPReqForRelay = false;
    bool bHTTPOn = false;
    QString sHTTPURL;
    int HttpEncoding = 0;
    int GenerationTimeout = 1800;
    int ProfileAutosave = 0;
    bool UseLPF = false;
    int LPFCutOffFreq = 15000;
    bool UseHPF = false;
    int HPFCutOffFreq = 0;
    TNPVisMode NowPlayingVis = visSpectrum;
    TNPVisSource VisSource = vsAudioMix;
    int DTMFSource = 0;
    QString DTMFUrl;
    int DTMFPeriod = 5;
    int DTMFPeriodAfter = 5;
    double DTMFThreshold = 0.05;
    double DTMFDelay = 0;
    int DTMFChannelMode = 0;
    bool DTMFSkipExitFT = false;
    QString DTMFSkipExitFTSelected;
    TDSPItemsC DSPList;  // Equalizer and Compressor
    TDSPItemsC MicDSPList;
    bool RemoteEnable = false;
    int RemotePort = 9000;
    QString RemotePassword;  // plain in memory, protected in the file
    bool RemoteLocalhostOnly = false;
    TRemoteUsers RemoteUsers;
    TEmailServiceType EmailService = esNRV;
    QString EmailHost;
    QString EmailUser;
    QString EmailPassword;  // plain in memory, protected in the file
    int EmailPort = 25;
    bool EmailUseTLS = false;
    QString EmailSubject = QStringLiteral("Notification");
    QString EmailFrom;
    QString EmailServiceKey;  // plain in memory, protected in the file
    QString StrTimeAnnouncement = QStringLiteral("(Time Announcement)");
    QString StrPlaylist = QStringLiteral("(Playlist)");
    QString StrTrackList = QStringLiteral("(TrackList)");
    QString StrNowPlayingEmpty;
    QString StrTeaser = QStringLiteral("(Teaser)");
    int VOFadeIn = 400;
    int VOMix = 500;
    int VOFadeOut = 300;
    int VOExcludeShort = 50000;
    int VOExcludeLong = 1200000;
    int MaxHookDuration = 21000;
    int TeaserMaxFindTrackAttempts = 120;
    bool AutoIntroSkipWhenCustomCrossfade = false;
    int SweeperDelta = 30000;
    int SweeperMinTime = 0;
    bool TeaserLog = false;
    int WeatherDataSource = 1;
    QString OpenWeatherMapApiKey;  // plain in memory, protected in the file
    QString AccuWeatherApiKey;  // plain in memory, protected in the file
    int WeatherValidPeriod = 12;

    QString FLastSaveError;

private:
    int FTrackListSelectTimeout = 3000;
};

} // namespace kelvoro
