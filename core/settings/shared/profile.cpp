/*
 * Builds a player profile with its defaults, reads and saves it as a settings file, and lays a
 * named style over it. The constructor fills fonts, file types, hot keys and window sizes; Read
 * then takes in the file's values and fills gaps in the lists. Font heights have a meaning only
 * together with SavedDPI, so RescaleFonts moves both at once and runs in the constructor, after a
 * read, before a save and before a style's fonts are copied in. ApplyStyleToProfile works through
 * a temporary TPMStyle on the profile's own Display. SharedDataFolder must be set before a
 * TProfile is made.
 */
#include "core/settings/shared/profile.h"

#include "core/base/message_box.h"
#include "core/persist/backup_file.h"
#include "core/settings/shared/key_table.h"
#include "core/settings/shared/pm_style.h"
#include "core/settings/shared/settings_file.h"
#include "core/settings/shared/shared_settings.h"
#include "core/settings/shared/system_ini.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kelvoro {

namespace {

// Sets name, id and colour; the back colour, mix and fades keep what a new entry has unless the
// caller changes them through the returned reference. The callers finish with that reference
// before they add another entry, as it may not outlive a growing list.
TPlFileType& AddFileType(TFileTypesArray& list, const QString& name, const QString& id, int color)
{
    TPlFileType& t = list.Add();
    t.Name = name;
    t.Id = id;
    t.Color = color;
    return t;
}

// Turns on the three flags together with their values, so a 0 stored here differs from a type that
// was never given a mix or fade. Commercial uses this: 0, 0, 0 with the flags on. The fade-out
// comes before the fade-in, and as both are floats a swap would go unnoticed.
void SetMixFade(TPlFileType& t, float mix, float fadeOut, float fadeIn)
{
    t.IsMix = true;
    t.IsFadeOut = true;
    t.IsFadeIn = true;
    t.Mix = mix;
    t.FadeOut = fadeOut;
    t.FadeIn = fadeIn;
}

} // namespace

TProfile::TProfile(const TDisplayMetrics& display) : Display(display)
{
    // The font heights set below are meant for 96 dots per inch, so this has to be in place before
    // the first RescaleFonts, which scales from SavedDPI to the display. On a 144 display they
    // grow by 1.5.
    SavedDPI = 96;
    // Joined without a separator, so SharedDataFolder must already be set and end with one.
    enc_outdir = SharedDataFolder + QStringLiteral("Temp/Encoder");

    // Reserve and General must be the first two entries: HasFileTypeId starts its search behind
    // them, and Read makes sure that at least two entries exist.
    AddFileType(FileTypes, QStringLiteral("Reserve"), QString(), clNone);
    TPlFileType& general = AddFileType(FileTypes, QStringLiteral("General"), QString(), clNone);
    SetMixFade(general, 2.5f, 2.5f, 2.5f);
    general.MixPointDetect = true;
    general.StartFadeoutOnMix = true;
    SetMixFade(AddFileType(FileTypes, QStringLiteral("Commercial"), QStringLiteral("commercial"), 0x0909A2), 0, 0, 0);
    SetMixFade(AddFileType(FileTypes, QStringLiteral("Station ID"), QStringLiteral("stationid"), 0x800000), 0.5f, 0.3f,
               0.3f);
    // No check for existing ids is needed, as the list holds just the four types added above.
    AddDefaultFileTypes(false);

    MainFont.Name = QStringLiteral("Segoe UI");
    MainFont.Height = -12;
    MainFont.Color = clBlack;
    MainFont.Style = 0;
    // Each assignment copies the font as it is at that moment, so the later changes to
    // CountersFont, PlayingFont and the track fonts do not reach MainFont or WindowFont.
    // PlayedFont stays an exact copy, black included, where TPMStyle leaves it without a colour.
    NotesFont = MainFont;
    WindowFont = MainFont;
    AuxFont = MainFont;
    CountersFont = MainFont;
    CountersFont.Height = -13;
    CountersFont.Style |= SettingsFont::Bold;
    PlayingFont = MainFont;
    PlayingFont.Style |= SettingsFont::Bold;
    PlayedFont = MainFont;
    CartWallFont = WindowFont;
    for (SettingsFont* f : {&PrevTrackFont, &CurTrackFont, &NextTrackFont}) {
        *f = WindowFont;
        f->Style |= SettingsFont::Bold;
        f->Height = -13;
    }

    // Position ties a hot key to its default, so the entries are added in the order of
    // DefaultHotKeys; FillDefaultHotKeys relies on the same order.
    for (int key : DefaultHotKeys)
        HotKeys.Add().Value = key;
    // The global list gets the same number of entries, all 0, so in a new profile one index fits
    // both lists.
    for (int i = 0; i < int(DefaultHotKeys.size()); ++i)
        HotKeysGlobal.Add().Value = 0;

    PlaylistTabs.Add().Caption = QStringLiteral("Playlist 1");
    PlaylistTabs.Add().Caption = QStringLiteral("Playlist 2");

    // The screen's pixels; the panel sizes are logical pixels, which the
    // windows scale to their monitor themselves.
    const QSize screen = Display.screen;
    // Multiplying before dividing matters in integers, since 4 / 5 on its own is 0. A screen of
    // 1920 by 1080 gives 1536 by 864; one that is 900 wide gives 720, which is raised to 800.
    FormWidth = std::max(800, screen.width() * 4 / 5);
    FormHeight = std::max(700, screen.height() * 4 / 5);
    Sz_Width = 440;
    // Derived from FormHeight and so set after it: 864 * 0.6 is 518.4, cut to 518.
    Sz_Height = int(FormHeight * 0.6);
    WorkZone2Size = 300;
    WorkZone3Size = 200;

    // SystemIni may be null, and then the profile keeps the plain defaults.
    if (SystemIni && SystemIni->FirstRun) {
        // The style comes after the font block, whose assignments would otherwise overwrite it.
        // ApplyStyleToProfile also rescales the profile's fonts, which needs their heights and
        // SavedDPI to be set.
        ApplyStyleToProfile(*this, QStringLiteral("Flat"));
        CurrentStyleName = QStringLiteral("Flat");
    }
    TabSize = 27;
    // After an applied style SavedDPI already equals the display's density and there is nothing to
    // scale; without one this takes the fonts from 96 to that density.
    RescaleFonts();

    // Assigned in the constructor body, so these values win over whatever the base class or a
    // member initialiser gave before.
    AutoJinglesEnabled = true;
    LastSearchDirection = 1;
    AutoCheckUpdates = true;
    ShowSchedulerGroups = true;
    AllowPrelistenMutePlaylist = true;
    BeepVolume = 75;
    ScheduleMinGroups.clear();
    ScheduleFlashInterval = 1000;
}

const TPropertyTable& TProfile::KeyTable()
{
    using T = TProfile;
    // Created on the first call and shared by all profiles. Inherit brings in the keys of
    // TProfileSettings, so one table covers both classes. The names are what a profile file
    // contains; renaming one cuts existing files off from that member. CartWallSaveDir is read
    // through GetCartWallSaveDir but set straight into FCartWallSaveDir, with
    // IsCartWallSaveDirStored deciding whether it is stored. ScheduleMinGroups passes through
    // SortedCaselessUnique when it is set. SavedDPI is a key because the stored fonts have no
    // fixed size without it.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Inherit(TProfileSettings::KeyTable())
            .Collection(QStringLiteral("CartPanelSet"), &T::CartPanelSet)
            .Collection(QStringLiteral("CartPanelSetZ2"), &T::CartPanelSetZ2)
            .Collection(QStringLiteral("CartPanelSetZ3"), &T::CartPanelSetZ3)
            .Collection(QStringLiteral("CartPanelSetZD"), &T::CartPanelSetZD)
            .Collection(QStringLiteral("CartPanelSetZL"), &T::CartPanelSetZL)
            .String(QStringLiteral("ExplorerPath"), &T::ExplorerPath)
            .Boolean(QStringLiteral("ShowQuickAccessFolders"), &T::ShowQuickAccessFolders)
            .StringList(QStringLiteral("QuickAccessFolders"), &T::QuickAccessFolders)
            .SubObject(QStringLiteral("MainFont"), &T::MainFont)
            .SubObject(QStringLiteral("PlayingFont"), &T::PlayingFont)
            .Color(QStringLiteral("PlayingBg"), &T::PlayingBg)
            .SubObject(QStringLiteral("PlayedFont"), &T::PlayedFont)
            .Color(QStringLiteral("PlayedBg"), &T::PlayedBg)
            .Boolean(QStringLiteral("PlayedPriorityFT"), &T::PlayedPriorityFT)
            .SubObject(QStringLiteral("NotesFont"), &T::NotesFont)
            .SubObject(QStringLiteral("WindowFont"), &T::WindowFont)
            .SubObject(QStringLiteral("CountersFont"), &T::CountersFont)
            .SubObject(QStringLiteral("AuxFont"), &T::AuxFont)
            .Integer(QStringLiteral("Gain"), &T::Gain)
            .String(QStringLiteral("CrossfadeLastPreset"), &T::CrossfadeLastPreset)
            .String(QStringLiteral("AdditionalFX"), &T::AdditionalFX)
            .Boolean(QStringLiteral("QOn"), &T::QOn)
            .Integer(QStringLiteral("QInterval"), &T::QInterval)
            .Integer(QStringLiteral("QAction"), &T::QAction)
            .String(QStringLiteral("QList"), &T::QList)
            .Boolean(QStringLiteral("QLoadAuxWhenEmpty"), &T::QLoadAuxWhenEmpty)
            .Float(QStringLiteral("QThreshold"), &T::QThreshold)
            .Boolean(QStringLiteral("QShuffleAux"), &T::QShuffleAux)
            .Collection(QStringLiteral("Col_Master"), &T::Col_Master)
            .Collection(QStringLiteral("Col_Schedule"), &T::Col_Schedule)
            .Collection(QStringLiteral("Col_FindResult"), &T::Col_FindResult)
            .Collection(QStringLiteral("Col_Explorer"), &T::Col_Explorer)
            .Collection(QStringLiteral("Col_Report"), &T::Col_Report)
            .Collection(QStringLiteral("PlaylistTabs"), &T::PlaylistTabs)
            .Integer(QStringLiteral("LastPlaylistTabIndex"), &T::LastPlaylistTabIndex)
            .String(QStringLiteral("BrowserHistory"), &T::BrowserHistory)
            .Collection(QStringLiteral("Zone2Tabs"), &T::Zone2Tabs)
            .Integer(QStringLiteral("Zone2TabIndex"), &T::Zone2TabIndex)
            .Collection(QStringLiteral("Zone3Tabs"), &T::Zone3Tabs)
            .Integer(QStringLiteral("Zone3TabIndex"), &T::Zone3TabIndex)
            .Collection(QStringLiteral("ZoneDTabs"), &T::ZoneDTabs)
            .Integer(QStringLiteral("ZoneDTabIndex"), &T::ZoneDTabIndex)
            .Collection(QStringLiteral("ZoneLTabs"), &T::ZoneLTabs)
            .Collection(QStringLiteral("HotKeys"), &T::HotKeys)
            .Collection(QStringLiteral("HotKeysGlobal"), &T::HotKeysGlobal)
            .Boolean(QStringLiteral("Taskbar_btn"), &T::Taskbar_btn)
            .Boolean(QStringLiteral("AutoAmpUsePrescan"), &T::AutoAmpUsePrescan)
            .Boolean(QStringLiteral("VisOn"), &T::VisOn)
            .Boolean(QStringLiteral("CenterList"), &T::CenterList)
            .Boolean(QStringLiteral("ShowCurrentTrackInTI"), &T::ShowCurrentTrackInTI)
            .Boolean(QStringLiteral("SelectionFollowsPlayback"), &T::SelectionFollowsPlayback)
            .Boolean(QStringLiteral("NotesReadTag"), &T::NotesReadTag)
            .Boolean(QStringLiteral("DisableRptOnNext"), &T::DisableRptOnNext)
            .Integer(QStringLiteral("MuteLevel"), &T::MuteLevel)
            .Integer(QStringLiteral("CloseBtn"), &T::CloseBtn)
            .Boolean(QStringLiteral("AllowSort"), &T::AllowSort)
            .Boolean(QStringLiteral("AllowScheduleSort"), &T::AllowScheduleSort)
            .Integer(QStringLiteral("ScheduleSortColumn"), &T::ScheduleSortColumn)
            .Integer(QStringLiteral("ScheduleSortDirection"), &T::ScheduleSortDirection)
            .Integer(QStringLiteral("RearVolume"), &T::RearVolume)
            .Integer(QStringLiteral("RearNextSec"), &T::RearNextSec)
            .Boolean(QStringLiteral("CanChangeTrackPos"), &T::CanChangeTrackPos)
            .Color(QStringLiteral("PlaylistBg"), &T::PlaylistBg)
            .Color(QStringLiteral("ClockFontColor"), &T::ClockFontColor)
            .Color(QStringLiteral("HourFontColor"), &T::HourFontColor)
            .Color(QStringLiteral("WindowColor"), &T::WindowColor)
            .Color(QStringLiteral("SplitterColor"), &T::SplitterColor)
            .Boolean(QStringLiteral("btnShuffle"), &T::btnShuffle)
            .Boolean(QStringLiteral("btnRepeat"), &T::btnRepeat)
            .Boolean(QStringLiteral("btnBreak"), &T::btnBreak)
            .Boolean(QStringLiteral("btnRepeatList"), &T::btnRepeatList)
            .Boolean(QStringLiteral("btnManual"), &T::btnManual)
            .Boolean(QStringLiteral("btnSchedulerOn"), &T::btnSchedulerOn)
            .Boolean(QStringLiteral("AllowPrelistenMutePlaylist"), &T::AllowPrelistenMutePlaylist)
            .Boolean(QStringLiteral("ctrVolume"), &T::ctrVolume)
            .Boolean(QStringLiteral("AutoSavePrf"), &T::AutoSavePrf)
            .Integer(QStringLiteral("Volume"), &T::Volume)
            .Boolean(QStringLiteral("MutePressed"), &T::MutePressed)
            .Integer(QStringLiteral("FormWidth"), &T::FormWidth)
            .Integer(QStringLiteral("FormHeight"), &T::FormHeight)
            .Integer(QStringLiteral("FormTop"), &T::FormTop)
            .Integer(QStringLiteral("FormLeft"), &T::FormLeft)
            .Boolean(QStringLiteral("FormFullScreen"), &T::FormFullScreen)
            .Float(QStringLiteral("NPPanelProp0"), &T::NPPanelProp0)
            .Float(QStringLiteral("NPPanelProp1"), &T::NPPanelProp1)
            .Boolean(QStringLiteral("btRepeat"), &T::btRepeat)
            .Boolean(QStringLiteral("btBreak"), &T::btBreak)
            .Boolean(QStringLiteral("btShuffle"), &T::btShuffle)
            .Boolean(QStringLiteral("btRepeatList"), &T::btRepeatList)
            .Integer(QStringLiteral("ScheduleFadeTime"), &T::ScheduleFadeTime)
            .Integer(QStringLiteral("OverlayFadeIn"), &T::OverlayFadeIn)
            .Integer(QStringLiteral("OverlayFadeOut"), &T::OverlayFadeOut)
            .Integer(QStringLiteral("MuteFadeTime"), &T::MuteFadeTime)
            .Boolean(QStringLiteral("ForceClock24h"), &T::ForceClock24h)
            .Integer(QStringLiteral("MainWindowInfo"), &T::MainWindowInfo)
            .Integer(QStringLiteral("WeatherUnit"), &T::WeatherUnit)
            .Integer(QStringLiteral("LastSearchIndex"), &T::LastSearchIndex)
            .Integer(QStringLiteral("LastSearchDirection"), &T::LastSearchDirection)
            .Integer(QStringLiteral("LastSearchBaseId"), &T::LastSearchBaseId)
            .Boolean(QStringLiteral("SearchReadAddInfo"), &T::SearchReadAddInfo)
            .String(QStringLiteral("SearchFolder"), &T::SearchFolder)
            .Integer(QStringLiteral("ScheduleAnnounceTime"), &T::ScheduleAnnounceTime)
            .Integer(QStringLiteral("ScheduleFlashInterval"), &T::ScheduleFlashInterval)
            .Integer(QStringLiteral("PanningPos"), &T::PanningPos)
            .Boolean(QStringLiteral("ShowLeftTab"), &T::ShowLeftTab)
            .Boolean(QStringLiteral("ShowCenterPanel"), &T::ShowCenterPanel)
            .Boolean(QStringLiteral("ShowInformation"), &T::ShowInformation)
            .Boolean(QStringLiteral("MicPushToTalk"), &T::MicPushToTalk)
            .String(QStringLiteral("LastTimeFolder"), &T::LastTimeFolder)
            .Integer(QStringLiteral("PlaylistItemSpacing"), &T::PlaylistItemSpacing)
            .Integer(QStringLiteral("SchedulerItemSpacing"), &T::SchedulerItemSpacing)
            .Integer(QStringLiteral("SearchItemSpacing"), &T::SearchItemSpacing)
            .String(QStringLiteral("PlaybackButtonStyle"), &T::PlaybackButtonStyle)
            .String(QStringLiteral("WindowStyle"), &T::WindowStyle)
            .Boolean(QStringLiteral("RememberPlaylistFilenames"), &T::RememberPlaylistFilenames)
            .String(
                QStringLiteral("CartWallSaveDir"), [](const T& p) { return p.GetCartWallSaveDir(); },
                [](T& p, const QString& v) { p.FCartWallSaveDir = v; })
            .Stored([](const T& p) { return p.IsCartWallSaveDirStored(); })
            .Integer(QStringLiteral("LeftTabIdx"), &T::LeftTabIdx)
            .Color(QStringLiteral("FrameColor"), &T::FrameColor)
            .Integer(QStringLiteral("LevelMeterMax"), &T::LevelMeterMax)
            .Boolean(QStringLiteral("LevelMeterRMS"), &T::LevelMeterRMS)
            .Color(QStringLiteral("PrevTrackColor"), &T::PrevTrackColor)
            .Color(QStringLiteral("CurTrackColor"), &T::CurTrackColor)
            .Color(QStringLiteral("NextTrackColor"), &T::NextTrackColor)
            .SubObject(QStringLiteral("PrevTrackFont"), &T::PrevTrackFont)
            .SubObject(QStringLiteral("CurTrackFont"), &T::CurTrackFont)
            .SubObject(QStringLiteral("NextTrackFont"), &T::NextTrackFont)
            .Boolean(QStringLiteral("PlaylistGrid"), &T::PlaylistGrid)
            .Boolean(QStringLiteral("PlaylistGridHorz"), &T::PlaylistGridHorz)
            .Boolean(QStringLiteral("ContinuousStartTime"), &T::ContinuousStartTime)
            .SubObject(QStringLiteral("CartWallFont"), &T::CartWallFont)
            .Integer(QStringLiteral("IconScalePercent"), &T::IconScalePercent)
            .Integer(QStringLiteral("PlaylistIconScalePercent"), &T::PlaylistIconScalePercent)
            .Boolean(QStringLiteral("NextTrackAfterMicOff"), &T::NextTrackAfterMicOff)
            .Integer(QStringLiteral("NowPlayingBarTrackTitle"), &T::NowPlayingBarTrackTitle)
            .Boolean(QStringLiteral("EncoderStatsIndividualEncodersChart"), &T::EncoderStatsIndividualEncodersChart)
            .Boolean(QStringLiteral("VUMeterNearPlaylist"), &T::VUMeterNearPlaylist)
            .Boolean(QStringLiteral("EOIsFilterName"), &T::EOIsFilterName)
            .String(QStringLiteral("EOFilterName"), &T::EOFilterName)
            .Boolean(QStringLiteral("EOIsFilterAction"), &T::EOIsFilterAction)
            .String(QStringLiteral("EOFilterAction"), &T::EOFilterAction)
            .Integer(QStringLiteral("EOFilterGroupsType"), &T::EOFilterGroupsType)
            .String(QStringLiteral("EOFilterGroups"), &T::EOFilterGroups)
            .Boolean(QStringLiteral("MixdownCuesheet"), &T::MixdownCuesheet)
            .Boolean(QStringLiteral("MixdownCuesheetExcludeFT"), &T::MixdownCuesheetExcludeFT)
            .String(QStringLiteral("MixdownCuesheetExcludeFTList"), &T::MixdownCuesheetExcludeFTList)
            .Integer(QStringLiteral("SecondaryFormScalePercent"), &T::SecondaryFormScalePercent)
            .Integer(QStringLiteral("MainLogFilter"), &T::MainLogFilter)
            .Integer(QStringLiteral("MainLogFileType"), &T::MainLogFileType)
            .String(QStringLiteral("enc_command"), &T::enc_command)
            .String(QStringLiteral("enc_outdir"), &T::enc_outdir)
            .String(QStringLiteral("enc_ext"), &T::enc_ext)
            .String(QStringLiteral("enc_prsname"), &T::enc_prsname)
            .Integer(QStringLiteral("enc_prsindex"), &T::enc_prsindex)
            .Boolean(QStringLiteral("enc_showparamwnd"), &T::enc_showparamwnd)
            .Collection(QStringLiteral("FileTypes"), &T::FileTypes)
            .String(QStringLiteral("UrlHistory"), &T::UrlHistory)
            .String(QStringLiteral("TitleHistory"), &T::TitleHistory)
            .Boolean(QStringLiteral("ScheduleState"), &T::ScheduleState)
            .Boolean(QStringLiteral("SchedulerSuspended"), &T::SchedulerSuspended)
            .Boolean(QStringLiteral("SchedulerManual"), &T::SchedulerManual)
            .Integer(QStringLiteral("Sz_Width"), &T::Sz_Width)
            .Integer(QStringLiteral("Sz_Height"), &T::Sz_Height)
            .Integer(QStringLiteral("Sz_HeightM"), &T::Sz_HeightM)
            .String(QStringLiteral("CustomLogoPath"), &T::CustomLogoPath)
            .Integer(QStringLiteral("FnPlaylistColType"), &T::FnPlaylistColType)
            .String(QStringLiteral("PlaylistSavePath"), &T::PlaylistSavePath)
            .String(QStringLiteral("SettingsBackupPath"), &T::SettingsBackupPath)
            .String(QStringLiteral("TitleFormat"), &T::TitleFormat)
            .Boolean(QStringLiteral("ShowStatusBar"), &T::ShowStatusBar)
            .Boolean(QStringLiteral("ShowToolBar"), &T::ShowToolBar)
            .Boolean(QStringLiteral("ToolbarJingleButtons"), &T::ToolbarJingleButtons)
            .Boolean(QStringLiteral("ToolbarModuleButtons"), &T::ToolbarModuleButtons)
            .Boolean(QStringLiteral("ToolbarZoneButtons"), &T::ToolbarZoneButtons)
            .Boolean(QStringLiteral("ToolbarClipboardButtons"), &T::ToolbarClipboardButtons)
            .Boolean(QStringLiteral("ToolbarTrackInsButtons"), &T::ToolbarTrackInsButtons)
            .Integer(QStringLiteral("PlayButtonFunction"), &T::PlayButtonFunction)
            .Integer(QStringLiteral("PlaylistDoubleClickFunction"), &T::PlaylistDoubleClickFunction)
            .Integer(QStringLiteral("OtherListsDoubleClickFunction"), &T::OtherListsDoubleClickFunction)
            .Integer(QStringLiteral("WorkZones"), &T::WorkZones)
            .Boolean(QStringLiteral("WorkZoneD"), &T::WorkZoneD)
            .Integer(QStringLiteral("WorkZone2Size"), &T::WorkZone2Size)
            .Integer(QStringLiteral("WorkZone3Size"), &T::WorkZone3Size)
            .Boolean(QStringLiteral("ExplorerSearchBar"), &T::ExplorerSearchBar)
            .Color(QStringLiteral("TabsColor"), &T::TabsColor)
            .Color(QStringLiteral("TabsActivePlaylistColor"), &T::TabsActivePlaylistColor)
            .Integer(QStringLiteral("TabSize"), &T::TabSize)
            .Color(QStringLiteral("ListsColor"), &T::ListsColor)
            .Color(QStringLiteral("NPWFColor"), &T::NPWFColor)
            .Color(QStringLiteral("NPSpectrumColor"), &T::NPSpectrumColor)
            .Color(QStringLiteral("NPPlayedFillColor"), &T::NPPlayedFillColor)
            .Color(QStringLiteral("NPPlayedPosColor"), &T::NPPlayedPosColor)
            .Boolean(QStringLiteral("NPHidePlayedFill"), &T::NPHidePlayedFill)
            .Boolean(QStringLiteral("NPTitleOnTop"), &T::NPTitleOnTop)
            .String(QStringLiteral("CurrentStyleName"), &T::CurrentStyleName)
            .Integer(QStringLiteral("IconSetIdx"), &T::IconSetIdx)
            .Integer(QStringLiteral("PlaylistIconSet"), &T::PlaylistIconSet)
            .Integer(QStringLiteral("NowPlayingViewStyle"), &T::NowPlayingViewStyle)
            .Collection(QStringLiteral("AutoJingles"), &T::AutoJingles)
            .Boolean(QStringLiteral("AutoJinglesEnabled"), &T::AutoJinglesEnabled)
            .Integer(QStringLiteral("AutoJingleCheckOrder"), &T::AutoJingleCheckOrder)
            .Boolean(QStringLiteral("DoNotCrossfadeInManual"), &T::DoNotCrossfadeInManual)
            .Integer(QStringLiteral("StopFadeDuration"), &T::StopFadeDuration)
            .Integer(QStringLiteral("NextTrackFadeOut"), &T::NextTrackFadeOut)
            .Integer(QStringLiteral("CPPlaylistFadeOut"), &T::CPPlaylistFadeOut)
            .Integer(QStringLiteral("CPPlaylistFadeIn"), &T::CPPlaylistFadeIn)
            .Integer(QStringLiteral("CPFadeOut"), &T::CPFadeOut)
            .Integer(QStringLiteral("CPFadeIn"), &T::CPFadeIn)
            .Integer(QStringLiteral("CPPlaylistVol"), &T::CPPlaylistVol)
            .Boolean(QStringLiteral("CPGapKiller"), &T::CPGapKiller)
            .Integer(QStringLiteral("CPDelayStart"), &T::CPDelayStart)
            .Boolean(QStringLiteral("DoNotStartEventsWhenMicOn"), &T::DoNotStartEventsWhenMicOn)
            .Boolean(QStringLiteral("SendOverlayEventsTitlesWhenPaused"), &T::SendOverlayEventsTitlesWhenPaused)
            .Boolean(QStringLiteral("MuteMonitorWhenMicOn"), &T::MuteMonitorWhenMicOn)
            .Boolean(QStringLiteral("SkipNextRunChecked"), &T::SkipNextRunChecked)
            .String(QStringLiteral("CartCustomColors"), &T::CartCustomColors)
            .Integer(QStringLiteral("FlashFinishingTrackMs"), &T::FlashFinishingTrackMs)
            .Integer(QStringLiteral("FlashFinishingExcludeMs"), &T::FlashFinishingExcludeMs)
            .Boolean(QStringLiteral("BeepBeforeTrackEnd"), &T::BeepBeforeTrackEnd)
            .Integer(QStringLiteral("BeepVolume"), &T::BeepVolume)
            .StringList(QStringLiteral("AuxPlaylistHistory"), &T::AuxPlaylistHistory)
            .StringList(QStringLiteral("PlaylistHistory"), &T::PlaylistHistory)
            .Color(QStringLiteral("SelectionColor"), &T::SelectionColor)
            .Boolean(QStringLiteral("SelectionSystem"), &T::SelectionSystem)
            .Color(QStringLiteral("SelectionColorLists"), &T::SelectionColorLists)
            .Boolean(QStringLiteral("SelectionSystemLists"), &T::SelectionSystemLists)
            .Boolean(QStringLiteral("DonotStartEventsWhenPaused"), &T::DonotStartEventsWhenPaused)
            .Boolean(QStringLiteral("DoNotStartEventsWhenPlaylistStopped"), &T::DoNotStartEventsWhenPlaylistStopped)
            .Boolean(QStringLiteral("ShowDuplicates"), &T::ShowDuplicates)
            .Boolean(QStringLiteral("ShowNonexistent"), &T::ShowNonexistent)
            .String(QStringLiteral("TeaserLast"), &T::TeaserLast)
            .Boolean(QStringLiteral("ShowSchedulerGroups"), &T::ShowSchedulerGroups)
            .Boolean(QStringLiteral("ScheduleShowFilters"), &T::ScheduleShowFilters, false)
            .Boolean(QStringLiteral("ScheduleFilterEnabledEvents"), &T::ScheduleFilterEnabledEvents, false)
            .String(QStringLiteral("ScheduleFilterDays"), &T::ScheduleFilterDays)
            .StringList(QStringLiteral("ScheduleMinGroups"), &T::ScheduleMinGroups,
                        [](T& p, const QStringList& v) { p.ScheduleMinGroups = SortedCaselessUnique(v); })
            .Integer(QStringLiteral("StatPeriodIndex"), &T::StatPeriodIndex)
            .Collection(QStringLiteral("StatCols"), &T::StatCols)
            .Integer(QStringLiteral("SavedDPI"), &T::SavedDPI)
            .Boolean(QStringLiteral("AutoCheckUpdates"), &T::AutoCheckUpdates)
            .StringList(QStringLiteral("CustomColors"), &T::CustomColors)
            .Boolean(QStringLiteral("SyncManualWithBreak"), &T::SyncManualWithBreak)
            .Build(QStringLiteral("TProfile"));
    return table;
}

const TPropertyTable& TProfile::PropertyTable() const { return KeyTable(); }

// With ACheckExists false the whole table is appended; with true only the types whose id the list
// lacks, so it can run on a filled list without doubling entries. The id decides and not the name,
// so a renamed type counts as present.
void TProfile::AddDefaultFileTypes(bool ACheckExists)
{
    struct Type {
        const char* name;
        const char* id;
        int color;
        int backColor;
        bool mixFade;
    };
    // The last column says whether a type gets mix and fade values. Just the time announcement
    // does, with the same 0.5, 0.3, 0.3 as Station ID. The texts must stay within Latin-1, as they
    // are converted with QLatin1String.
    static constexpr Type kTypes[] = {
        {"Time Announcement", "saytime", 0x408000, clNone, true},
        {"Network Stream", "://", clNone, clNone, false},
        {"Command", ".command", 0xFF00FF, clNone, false},
        {"Text to Speech", "tts=", clNone, clNone, false},
        {"Teaser", "teaser=", clNone, clNone, false},
        {"Comment", ".comment", clBlack, 0xDDEEFF, false},
        {"Hour Marker", ".hourmarker", clBlack, 0xD1D1FF, false},
    };
    for (const Type& type : kTypes) {
        // An entry with the id "TTS=" keeps Text to Speech from being added, since the comparison
        // ignores case.
        if (ACheckExists && HasFileTypeId(QLatin1String(type.id)))
            continue;
        TPlFileType& t = AddFileType(FileTypes, QLatin1String(type.name), QLatin1String(type.id), type.color);
        t.BackColor = type.backColor;
        if (type.mixFade)
            SetMixFade(t, 0.5f, 0.3f, 0.3f);
    }
}

// Compares the ids from index 2 on and stops at the first match. Entries 0 and 1, which are
// Reserve and General in a new profile, take no part whatever id they carry. With two entries or
// fewer the loop does not run and the answer is false.
bool TProfile::HasFileTypeId(const QString& Id) const
{
    for (int i = 2; i < FileTypes.Count(); ++i) {
        if (FileTypes[i].Id.compare(Id, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Extends the list from its own length and leaves the existing entries alone: with 40 keys present
// and 45 defaults, the defaults 40 to 44 are appended. A list that is as long as the defaults or
// longer is not changed.
void TProfile::FillDefaultHotKeys()
{
    while (HotKeys.Count() < int(DefaultHotKeys.size())) {
        // Taken before Add, which raises the count. Read afterwards it would name the next default
        // and, on the last round, one past the end.
        const int index = HotKeys.Count();
        HotKeys.Add().Value = DefaultHotKeys[std::size_t(index)];
    }
}

// Can be called repeatedly: the fonts go from SavedDPI to the display's density and SavedDPI
// follows, so a second call on the same display has nothing to scale. Every font in KeyTable above
// must be in this list, since the one SavedDPI speaks for them all; a font left out would keep its
// old size and be taken for one at the new density.
void TProfile::RescaleFonts()
{
    ScaleSettingsFonts({&NotesFont, &MainFont, &CountersFont, &WindowFont, &AuxFont, &PlayingFont, &PlayedFont,
                        &CartWallFont, &CurTrackFont, &PrevTrackFont, &NextTrackFont},
                       SavedDPI, Display);
    SavedDPI = Display.CurrentPPI();
}

// Gives the chosen folder, or a default below SharedDataFolder when none is set. Although const,
// it can change the disk, because the default folder is created on the way; the key table's getter
// comes through here too.
QString TProfile::GetCartWallSaveDir() const
{
    if (!FCartWallSaveDir.isEmpty())
        return FCartWallSaveDir;
    const QString folder = SharedDataFolder + QStringLiteral("Presets/Cart");
    // mkpath also makes the parent folders and succeeds when the folder is already there. Its
    // result is not used, so the path is returned even if it could not be created.
    // FCartWallSaveDir stays empty, so the default keeps following SharedDataFolder.
    QDir().mkpath(folder);
    return folder;
}

void TProfile::Read(const QString& FN)
{
    // With Defaults the steps below are skipped. They are meant for values from a file; the
    // constructor has already scaled the fonts and filled the hot keys and file types.
    if (ReadSharedSettingsFile(*this, FN, false) == SharedReadResult::Defaults)
        return;
    // SavedDPI is loaded along with the fonts, so this must come after the load. A profile written
    // at 144 and read on a 96 display has its fonts scaled by two thirds.
    RescaleFonts();
    FillDefaultHotKeys();
    // Keeps positions 0 and 1 taken, as HasFileTypeId counts on the other types starting at 2. An
    // empty list gets two new entries without names. Default types that the file lacks are not
    // added here; AddDefaultFileTypes with true does that.
    while (FileTypes.Count() < 2)
        FileTypes.Add();
}

// Changes the profile as well as the file, as the fonts, SavedDPI and FLastSaveError are updated.
// A failure shows a message box in every case; there is no silent mode for callers that save
// unattended.
void TProfile::Save(const QString& FN, bool ACreateBackup)
{
    // If Display has changed since the last scaling, the fonts and SavedDPI still belong to the
    // earlier density. This brings both along before they are written.
    RescaleFonts();
    const QString error = SaveSharedSettingsFile(*this, FN, ACreateBackup);
    FLastSaveError = error.isEmpty() ? QString() : QStringLiteral("Error saving profile: %1.").arg(error);
    if (!FLastSaveError.isEmpty())
        SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
}

// Nothing in the profile changes until the style has been read; then selected values are copied
// over. It neither saves the profile nor sets CurrentStyleName, which the constructor does itself
// after the call.
void ApplyStyleToProfile(TProfile& Profile, const QString& Name)
{
    // A style that is not there is no error: the profile stays as it is and nothing is logged.
    if (!QFile::exists(TPMStyle::GetFN(SharedDataFolder, Name)))
        return;
    // It gets the profile's Display, so Read scales the style's fonts to the same density that
    // RescaleFonts uses for the profile.
    TPMStyle style(SharedDataFolder, Profile.Display);
    if (!style.Read(Name))
        return;
    // The profile's own fonts come to the current density first, as the
    // style's fonts have, so those not taken from the style keep their size
    // when SavedDPI takes the style's value.
    Profile.RescaleFonts();
    // The copy is a selection. The cart and track fonts, the track and selection colours, the
    // colours whose names start with NP and TabSize stay the profile's own, though a style file
    // has them too.
    Profile.MainFont = style.MainFont;
    Profile.AuxFont = style.AuxFont;
    Profile.CountersFont = style.CountersFont;
    Profile.PlayingFont = style.PlayingFont;
    Profile.PlayedFont = style.PlayedFont;
    Profile.WindowFont = style.WindowFont;
    Profile.PlayingBg = style.PlayingBackground;
    Profile.PlayedBg = style.PlayedBackground;
    Profile.PlaylistBg = style.PlaylistBg;
    Profile.WindowColor = style.WindowColor;
    Profile.SplitterColor = style.SplitterColor;
    Profile.TabsColor = style.TabsColor;
    Profile.ListsColor = style.ListsColor;
    Profile.FrameColor = style.FrameColor;
    Profile.PlaybackButtonStyle = style.PlaybackButtonStyle;
    // A fixed value; the WindowStyle read from the style file is not used.
    Profile.WindowStyle = QStringLiteral("Windows");
    Profile.IconSetIdx = style.IconSetIdx;
    Profile.PlaylistIconSet = style.PlaylistIconSet;
    // Both sides stand at the display's density by now, so this one number holds for the copied
    // and the kept fonts alike: on a 144 display a style saved at 96 and a profile saved at 120
    // have both been brought to 144.
    Profile.SavedDPI = style.SavedDPI;
}

} // namespace kelvoro
