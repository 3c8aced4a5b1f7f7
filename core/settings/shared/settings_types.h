#pragma once
// The collection item types stored inside the shared settings files: the
// playout file types, HTTP requests, integer lists, list columns, playlist
// tabs, remote users, automatic jingle rules, cart items and cart pages, and
// the automatic-gain record. The sound devices are in sound_devices.h, the
// DSP chain entries in dsp_items.h.
//
// A key "omitted when N" has the declared default N: it is left out of the
// file while it holds N, and a file without it keeps the item's default.
// Main thread.
#include "core/persist/object_text.h"
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/item_collection.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kelvoro {

// The lines sorted without regard to letter case, duplicates (in any letter
// case) dropped: the form of a sorted list that ignores duplicates.
QStringList SortedCaselessUnique(const QStringList& lines);

// ---- File types ------------------------------------------------------------

// A file type of the playout: mix and fade settings per kind of track.
class TPlFileType : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    // Copies the mix, fade, title, voice-track, bed and skip-after settings;
    // dest keeps its Name, Id, colours, MixPointThreshold, skip-before
    // settings, DoNotUpdatePlaycount, NoDSP, artwork settings and public flags.
    void AssignTo(TPlFileType& dest) const;

    QString Name;
    QString Id;
    int Color = clNone;
    int BackColor = clNone;
    int Amp = 0;
    float Mix = 0;
    float FadeOut = 0;
    float FadeIn = 0;
    bool IsMix = false;
    bool IsFadeOut = false;
    bool IsFadeIn = false;
    bool DoNotSendTitle = false;
    bool IncludeInReport = true;
    bool MixPointDetect = false;
    double MixPointThreshold;  // the gain of -14 dB
    bool StartFadeoutOnMix = false;
    bool DoNotMix = false;
    float OverrideMix = 0;
    bool CustomTitleFormat = false;
    QString CustomTitleFormatStr;
    bool VoiceTrack = false;
    bool MusicTrack = false;
    bool UseBed = false;
    QString BedFilename;
    int BedLevel = 0;
    bool SkipAfterScheduled = false;
    bool SkipAfterFileTypes = false;
    QStringList SkipFTList;
    bool SkipBeforeFileTypes = false;
    QStringList SkipBeforeFTList;
    bool DoNotUpdatePlaycount = false;
    int IdentSearch = 0;
    QString FileTypeFolders;
    bool NoDSP = false;
    bool SetArtwork = false;
    QString SetArtworkFN;
    // Not stored.
    bool ICMix = false;
    bool ICFadeOut = false;

    TPlFileType();
};
using TFileTypesArray = TItemCollection<TPlFileType>;

// ---- HTTP requests ---------------------------------------------------------

class THTTPRequest : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;

    QString Name;
    bool Enabled = true;  // omitted when true
    QString URL;
    QString RequestType = QStringLiteral("GET");
    bool NotifyPlayback = true;
    bool NotifyServer = false;
    bool NotifySilence = false;
    bool NotifyErrors = false;
};
using THTTPRequests = TItemCollection<THTTPRequest>;

// ---- Integer lists and columns ---------------------------------------------

class TIntegerItem : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    int Value = 0;
};
using TIntegerArr = TItemCollection<TIntegerItem>;

// A list-view column.
class TMyColumn : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    int Width = 0;
    int Pos = -1;
    bool Visible = false;
};

class TMyColumns : public TItemCollection<TMyColumn> {
public:
    // One entry per column, in collection order: its Width, or its Pos.
    void GetWidthArray(std::vector<int>& a) const;
    void GetOrderArray(std::vector<int>& a) const;
};

// ---- Playlist tabs ---------------------------------------------------------

class TPlaylistTab : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    // Copies Caption, FileName and TabType only.
    void AssignTo(TPlaylistTab& dest) const;

    QString Caption;
    int TabType = 0;
    QString FileName;
    bool ShowQuickAccessFolders = false;
    QStringList QuickAccessFolders;
    int SearchIdx = 0;       // omitted when 0
    int SearchSortDir = 1;   // omitted when 1
    int LibraryId = 0;
    TMyColumns Cols;
    bool NonPlayable = false;  // omitted when false
    QString PlaylistContents;
    QString NotepadContents;
    int AuxOutput = 1;                 // omitted when 1
    bool AuxRepeat = false;            // omitted when false
    bool AuxBreak = true;              // omitted when true
    int AuxVolume = 1000;              // omitted when 1000
    bool AuxAttMainPlaylist = false;   // omitted when false
    int AuxAttMainPlaylistLevel = 0;   // omitted when 0
    QString Folder;
    bool QueueMode = false;            // omitted when false
    bool HourMarkers = false;          // omitted when false
    int StatPeriodIndex = 0;           // omitted when 0
    int ScheduleSortColumn = -1;       // omitted when -1
    int ScheduleSortDirection = 0;     // omitted when 0
    bool ScheduleShowGroups = true;    // omitted when true
    bool ScheduleShowFilters = false;  // omitted when false
    bool ScheduleFilterEnabledEvents = false;  // omitted when false
    QString ScheduleFilterDays;
    QStringList ScheduleMinGroups;     // sorted, no duplicates, letter case ignored
    int Color = clNone;                // omitted when clNone
    int FontColor = clNone;            // omitted when clNone
    int LogFilter = 0;                 // omitted when 0
    int LogFileType = -1;              // omitted when -1
    bool NoUAC = false;                // omitted when false
};
using TPlaylistTabs = TItemCollection<TPlaylistTab>;

// ---- Remote users ----------------------------------------------------------

enum TRemoteUserPermission { upAdmin, upPlaylist, upRemoteAds, upPlaybackInfo };

class TRemoteUser : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    void AssignTo(TRemoteUser& dest) const;

    QString Username;
    QString Password;               // plain in memory, protected in the file
    std::uint32_t Permissions = 0;  // bit i = TRemoteUserPermission i
};
using TRemoteUsers = TItemCollection<TRemoteUser>;

// ---- Automatic jingles -----------------------------------------------------

enum TAJConditionField {
    cfArtist, cfGenre, cfComment, cfPath, cfYear, cfBpm, cfRating, cfDuration, cfDateAdded, cfIntro, cfFullPath
};
enum TAJConditionRule {
    crStarts, crEnds, crContains, crNotContains, crEquals, crNotEquals, crRange, crLessThan, crMoreThan
};
enum TAJPosType { ptStartAt, ptEndAt };
enum TAJPosSpecial { psNone, psIntro, psFadeIn };

class TAutoJingle : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    // Copies the five intro-filter keys of ASrc.
    void CopyFilterValues(const TAutoJingle& ASrc);
    // dest takes every key but Cooldown, with " (copy)" after the name.
    void AssignTo(TAutoJingle& dest) const;

    bool Enabled = true;
    QString Name;
    QString Path;
    int Probability = 100;
    int Cooldown = 0;
    bool Condition = false;
    TAJConditionField CondField = cfArtist;
    TAJConditionRule CondRule = crStarts;
    QString CondText;
    bool Condition2 = false;
    TAJConditionField CondField2 = cfArtist;
    TAJConditionRule CondRule2 = crStarts;
    QString CondText2;
    bool IntroFilterMinDuration = false;
    int IntroFilterMinDurationValue = 0;
    bool IntroFilterMaxDuration = false;
    int IntroFilterMaxDurationValue = 0;
    bool IntroFilterFitMusic = false;
    bool TagsFilter = false;
    QString TagsList;
    int TagsType = 0;
    bool NotTagsFilter = false;
    QString NotTagsList;
    int NotTagsType = 0;
    bool SkipFileTypes = false;
    TAJPosType PosType = ptEndAt;
    int PosValue = 0;
    TAJPosSpecial PosSpecial = psFadeIn;
    bool SkipAfterFileTypes = false;
    QStringList SkipFTList;
};
using TAutoJingles = TItemCollection<TAutoJingle>;

// ---- Cart wall -------------------------------------------------------------

// A button of the cart wall. The keys Color, FontColor, FN, Title, Len, Loop
// and Volume are set through the virtual setters, so a derived button can
// follow its values.
class TCartItem : public TPersistentObject {
public:
    TCartItem();
    const TPropertyTable& PropertyTable() const override;
    // Passes Color, FontColor, FN, Title, Len, Loop and Volume through
    // dest's setters, in this order, then copies OverridePlaylistVol and
    // PlaylistVol.
    void AssignTo(TCartItem& dest) const;

    virtual void SetFN(const QString& v) { FFN = v; }
    virtual void SetTitle(const QString& v) { FTitle = v; }
    virtual void SetLen(int v) { FLen = v; }
    virtual void SetColor(int v) { FColor = v; }
    virtual int GetColor() const { return FColor; }
    virtual void SetVolume(int v) { FVolume = v; }
    virtual void SetFontColor(int v) { FFontColor = v; }
    virtual void SetLoop(bool v) { FLoop = v; }

    const QString& FN() const { return FFN; }
    const QString& Title() const { return FTitle; }
    int Len() const { return FLen; }
    int FontColor() const { return FFontColor; }
    int Volume() const { return FVolume; }
    bool Loop() const { return FLoop; }

    bool OverridePlaylistVol = false;
    int PlaylistVol = 100;

private:
    int FColor = 0;
    int FFontColor = 0;
    QString FFN;
    QString FTitle;
    int FLen = 0;
    bool FLoop = false;
    int FVolume = 100;
};
using TCartItemsColl = TItemCollection<TCartItem>;

// A page of cart buttons.
class TCartPanelSetItem : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;

    TCartItemsColl CartItems;
    QString Caption;
    int Cols = 0;             // omitted when 0
    int Rows = 0;             // omitted when 0
    int HotKeyBase = 0;       // omitted when 0
    bool OneAtATime = false;  // omitted when false
};
using TCartPanelSet = TItemCollection<TCartPanelSetItem>;

// ---- Automatic gain --------------------------------------------------------

struct FX_AUTOAMPPRESET {
    float target_lev = 0;
    float quiet_lev = 0;
    float rate = 0;
    float delay = 0;
};

struct TFXParams {
    bool AutoAmpOn = false;
    FX_AUTOAMPPRESET AutoAmpPreset;
    QString AutoAmpPrs;  // at most 50 characters

    // AutoAmpPreset := target 1.0, quiet 10^-1.45, rate 0.1, delay 1.0; the
    // other two fields stay.
    void Reset();
};

} // namespace kelvoro
