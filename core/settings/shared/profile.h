#pragma once
// TProfile: a profile of the sibling product (window, list, playback and
// cart-wall settings), an object-text file ("object TProfile") of any name;
// its keys follow those of TProfileSettings. Nothing in this program creates
// one (CurrentProfile stays empty); it completes the shared files.
// ApplyStyleToProfile gives a profile the fonts and colours of a style.
// Main thread.
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/settings_font.h"
#include "core/settings/shared/settings_types.h"

#include <QString>
#include <QStringList>

#include <array>

namespace kelvoro {

// The default values of the 18 hot keys, in item order.
inline constexpr std::array<int, 18> DefaultHotKeys = {0,  80,  83,  78,  66, 82, 77,  84,  32,
                                                       13, 188, 190, 1,   1,  119, 117, 88, -68};

class TProfile : public TProfileSettings {
public:
    // Every default, in the order that builds them: values, the eleven file
    // types, fonts, columns, hot keys, the two playlist tabs, the window size
    // from the display's screen, the style "Flat" when the shared system
    // settings' FirstRun is set, then the fonts rescaled from 96 pixels per
    // inch to the display's density.
    explicit TProfile(const TDisplayMetrics& display);
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // Reads FN (restored from its backup when missing or empty; a damaged
    // file is logged and its backup read instead when that works), then
    // rescales the fonts, pads HotKeys to 18 and FileTypes to 2. A file that
    // cannot be read leaves every key as it was.
    void Read(const QString& FN);
    // Rescales the fonts, writes FN and, when ACreateBackup, its backup; a
    // failure shows "Error saving profile: %s." and sets FLastSaveError.
    void Save(const QString& FN, bool ACreateBackup);
    // Appends the seven built-in file types (Time Announcement to Hour
    // Marker); with ACheckExists a type whose Id HasFileTypeId finds is skipped.
    void AddDefaultFileTypes(bool ACheckExists);
    // True when a file type from the third on has this Id (letter case ignored).
    bool HasFileTypeId(const QString& Id) const;
    // Appends hot keys with their default values until there are 18.
    void FillDefaultHotKeys();
    // The eleven fonts from SavedDPI to the display's density; SavedDPI becomes it.
    void RescaleFonts();
    // The cart wall's folder: an empty value reads as SharedDataFolder +
    // "Presets/Cart" (created then); it is written only when set.
    QString GetCartWallSaveDir() const;
    bool IsCartWallSaveDirStored() const { return !FCartWallSaveDir.isEmpty(); }
    void SetCartWallSaveDir(const QString& value) { FCartWallSaveDir = value; }

    TCartPanelSet CartPanelSet;
    TCartPanelSet CartPanelSetZ2;
    TCartPanelSet CartPanelSetZ3;
    TCartPanelSet CartPanelSetZD;
    TCartPanelSet CartPanelSetZL;
    QString ExplorerPath;
    bool ShowQuickAccessFolders = false;
    QStringList QuickAccessFolders;
    SettingsFont MainFont;
    SettingsFont PlayingFont;
    int PlayingBg = clNone;
    SettingsFont PlayedFont;
    int PlayedBg = clNone;
    bool PlayedPriorityFT = false;
    SettingsFont NotesFont;
    SettingsFont WindowFont;
    SettingsFont CountersFont;
    SettingsFont AuxFont;
    int Gain = 0;
    QString CrossfadeLastPreset = QStringLiteral("Default");
    QString AdditionalFX;
    bool QOn = false;
    int QInterval = 120;
    int QAction = 1;
    QString QList;
    bool QLoadAuxWhenEmpty = true;
    double QThreshold = 0.000316227766016838;
    bool QShuffleAux = false;
    TMyColumns Col_Master;
    TMyColumns Col_Schedule;
    TMyColumns Col_FindResult;
    TMyColumns Col_Explorer;
    TMyColumns Col_Report;
    TPlaylistTabs PlaylistTabs;
    int LastPlaylistTabIndex = 0;
    QString BrowserHistory;
    TPlaylistTabs Zone2Tabs;
    int Zone2TabIndex = 0;
    TPlaylistTabs Zone3Tabs;
    int Zone3TabIndex = 0;
    TPlaylistTabs ZoneDTabs;
    int ZoneDTabIndex = 0;
    TPlaylistTabs ZoneLTabs;
    TIntegerArr HotKeys;
    TIntegerArr HotKeysGlobal;
    bool Taskbar_btn = true;
    bool AutoAmpUsePrescan = true;
    bool VisOn = true;
    bool CenterList = true;
    bool ShowCurrentTrackInTI = true;
    bool SelectionFollowsPlayback = false;
    bool NotesReadTag = true;
    bool DisableRptOnNext = false;
    int MuteLevel = -30;
    int CloseBtn = 1;
    bool AllowSort = false;
    bool AllowScheduleSort = true;
    int ScheduleSortColumn = -1;
    int ScheduleSortDirection = 0;
    int RearVolume = 100;
    int RearNextSec = 10;
    bool CanChangeTrackPos = true;
    int PlaylistBg = 0xFFFFFF;
    int ClockFontColor = 0;
    int HourFontColor = 0x808000;
    int WindowColor = 0xE1E1E1;
    int SplitterColor = 0xC7C7C7;
    bool btnShuffle = true;
    bool btnRepeat = true;
    bool btnBreak = true;
    bool btnRepeatList = true;
    bool btnManual = true;
    bool btnSchedulerOn = true;
    bool AllowPrelistenMutePlaylist = true;
    bool ctrVolume = true;
    bool AutoSavePrf = true;
    int Volume = 1000;
    bool MutePressed = false;
    int FormWidth = 0;  // from the screen, see the constructor
    int FormHeight = 0;  // from the screen, see the constructor
    int FormTop = -1;
    int FormLeft = -1;
    bool FormFullScreen = false;
    double NPPanelProp0 = 0.3;
    double NPPanelProp1 = 0.3;
    bool btRepeat = false;
    bool btBreak = false;
    bool btShuffle = false;
    bool btRepeatList = false;
    int ScheduleFadeTime = 600;
    int OverlayFadeIn = 300;
    int OverlayFadeOut = 400;
    int MuteFadeTime = 1000;
    bool ForceClock24h = false;
    int MainWindowInfo = 0;
    int WeatherUnit = 0;
    int LastSearchIndex = 0;
    int LastSearchDirection = 1;
    int LastSearchBaseId = 0;
    bool SearchReadAddInfo = false;
    QString SearchFolder;
    int ScheduleAnnounceTime = 10;
    int ScheduleFlashInterval = 1000;
    int PanningPos = 0;
    bool ShowLeftTab = true;
    bool ShowCenterPanel = false;
    bool ShowInformation = true;
    bool MicPushToTalk = false;
    QString LastTimeFolder;
    int PlaylistItemSpacing = 8;
    int SchedulerItemSpacing = 6;
    int SearchItemSpacing = 4;
    QString PlaybackButtonStyle;
    QString WindowStyle;
    bool RememberPlaylistFilenames = false;
    // CartWallSaveDir: behind its accessors (FCartWallSaveDir).
    int LeftTabIdx = 0;
    int FrameColor = 0x808080;
    int LevelMeterMax = 0;
    bool LevelMeterRMS = false;
    int PrevTrackColor = 0x97CBFF;
    int CurTrackColor = 0xB3FFB1;
    int NextTrackColor = 0xC0F5EF;
    SettingsFont PrevTrackFont;
    SettingsFont CurTrackFont;
    SettingsFont NextTrackFont;
    bool PlaylistGrid = false;
    bool PlaylistGridHorz = false;
    bool ContinuousStartTime = false;
    SettingsFont CartWallFont;
    int IconScalePercent = 110;
    int PlaylistIconScalePercent = 110;
    bool NextTrackAfterMicOff = false;
    int NowPlayingBarTrackTitle = 0;
    bool EncoderStatsIndividualEncodersChart = false;
    bool VUMeterNearPlaylist = false;
    bool EOIsFilterName = false;
    QString EOFilterName;
    bool EOIsFilterAction = false;
    QString EOFilterAction;
    int EOFilterGroupsType = 0;
    QString EOFilterGroups;
    bool MixdownCuesheet = true;
    bool MixdownCuesheetExcludeFT = false;
    QString MixdownCuesheetExcludeFTList;
    int SecondaryFormScalePercent = 100;
    int MainLogFilter = 0;
    int MainLogFileType = -1;
    QString enc_command;
    QString enc_outdir;  // SharedDataFolder + "Temp/Encoder"
    QString enc_ext;
    QString enc_prsname;
    int enc_prsindex = 0;
    bool enc_showparamwnd = true;
    TFileTypesArray FileTypes;
    QString UrlHistory;
    QString TitleHistory;
    bool ScheduleState = true;
    bool SchedulerSuspended = false;
    bool SchedulerManual = false;
    int Sz_Width = 0;  // from the screen, see the constructor
    int Sz_Height = 0;  // from the screen, see the constructor
    int Sz_HeightM = -1;
    QString CustomLogoPath;
    int FnPlaylistColType = 0;
    QString PlaylistSavePath;
    QString SettingsBackupPath;
    QString TitleFormat = QStringLiteral("%artist - %title");
    bool ShowStatusBar = true;
    bool ShowToolBar = true;
    bool ToolbarJingleButtons = true;
    bool ToolbarModuleButtons = true;
    bool ToolbarZoneButtons = true;
    bool ToolbarClipboardButtons = true;
    bool ToolbarTrackInsButtons = true;
    int PlayButtonFunction = 0;
    int PlaylistDoubleClickFunction = 1;
    int OtherListsDoubleClickFunction = 1;
    int WorkZones = 1;
    bool WorkZoneD = false;
    int WorkZone2Size = 0;  // from the screen, see the constructor
    int WorkZone3Size = 0;  // from the screen, see the constructor
    bool ExplorerSearchBar = false;
    int TabsColor = 0xFFFFFF;
    int TabsActivePlaylistColor = clNone;
    int TabSize = 27;
    int ListsColor = clWindow;
    int NPWFColor = 0xFFBE26;
    int NPSpectrumColor = 0xB43232;
    int NPPlayedFillColor = 0xFFFFFF;
    int NPPlayedPosColor = 0x616161;
    bool NPHidePlayedFill = false;
    bool NPTitleOnTop = false;
    QString CurrentStyleName;  // "Flat" for a profile made on the first run
    int IconSetIdx = 0;
    int PlaylistIconSet = 1;
    int NowPlayingViewStyle = 0;
    TAutoJingles AutoJingles;
    bool AutoJinglesEnabled = true;
    int AutoJingleCheckOrder = 0;
    bool DoNotCrossfadeInManual = false;
    int StopFadeDuration = 1000;
    int NextTrackFadeOut = 1500;
    int CPPlaylistFadeOut = 100;
    int CPPlaylistFadeIn = 1000;
    int CPFadeOut = 400;
    int CPFadeIn = 300;
    int CPPlaylistVol = 25;
    bool CPGapKiller = false;
    int CPDelayStart = 0;
    bool DoNotStartEventsWhenMicOn = false;
    bool SendOverlayEventsTitlesWhenPaused = false;
    bool MuteMonitorWhenMicOn = false;
    bool SkipNextRunChecked = false;
    QString CartCustomColors;
    int FlashFinishingTrackMs = 0;
    int FlashFinishingExcludeMs = 0;
    bool BeepBeforeTrackEnd = false;
    int BeepVolume = 75;
    QStringList AuxPlaylistHistory;  // compared without regard to letter case
    QStringList PlaylistHistory;     // compared without regard to letter case
    int SelectionColor = 0xFFDAAC;
    bool SelectionSystem = true;
    int SelectionColorLists = 0xFFDAAC;
    bool SelectionSystemLists = true;
    bool DonotStartEventsWhenPaused = true;
    bool DoNotStartEventsWhenPlaylistStopped = false;
    bool ShowDuplicates = false;
    bool ShowNonexistent = false;
    QString TeaserLast;
    bool ShowSchedulerGroups = true;
    bool ScheduleShowFilters = false;  // omitted when false
    bool ScheduleFilterEnabledEvents = false;  // omitted when false
    QString ScheduleFilterDays;
    QStringList ScheduleMinGroups;  // sorted, no duplicates, letter case ignored
    int StatPeriodIndex = 0;
    TMyColumns StatCols;
    int SavedDPI = 96;  // the density the font sizes belong to
    bool AutoCheckUpdates = true;
    QStringList CustomColors;
    bool SyncManualWithBreak = false;

    QString FLastSaveError;

    // The display the fonts are scaled to (not stored); its owner updates it
    // when the windows move to another screen.
    TDisplayMetrics Display;

private:
    QString FCartWallSaveDir;
};

// Gives the profile the fonts and colours of the style Name in the shared
// data folder. Nothing happens when the style file is missing or cannot be
// read.
void ApplyStyleToProfile(TProfile& Profile, const QString& Name);

} // namespace kelvoro
