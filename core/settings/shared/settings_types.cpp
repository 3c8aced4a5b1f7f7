/*
 * Binds the stored item types to their keys in the settings text and supplies the hand-written
 * copies between items. Each PropertyTable builds one static table on its first call and returns
 * that same table afterwards; it holds member pointers or getter and setter pairs rather than an
 * object's values, so it serves every item of its type. Saving reads an item through these
 * bindings and loading writes through them, while the AssignTo methods bypass the tables and list
 * their members by hand. A new stored member therefore needs an entry in the table and a separate
 * decision about AssignTo. A default declared in a table has to equal the value a new item starts
 * with.
 */
#include "core/settings/shared/settings_types.h"

#include "core/base/general_routines.h"
#include "core/settings/shared/key_table.h"

#include <algorithm>

namespace kelvoro {

// Sorts first, so that spellings differing only in letter case become neighbours, then drops
// repeats in one pass. For example {"news", "Ads", "NEWS"} sorts to {"Ads", "news", "NEWS"} and
// returns {"Ads", "news"}. An empty list gives an empty list. The comparison goes by character
// codes and not by the user's language, so the order does not change with the locale.
QStringList SortedCaselessUnique(const QStringList& lines)
{
    // Sorting works on a copy, because lines is the caller's list and must keep its order.
    QStringList sorted = lines;
    // The sort has to be stable: entries that compare equal stay in their input order, which makes
    // the spelling that came first the one that survives below. With an unstable sort, either
    // "news" or "NEWS" could be kept.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList result;
    for (const QString& s : sorted) {
        // Comparing with the last kept entry is enough, since equal entries are adjacent after the
        // sort. The isEmpty test must come first, because last() may not be called on an empty
        // list.
        if (result.isEmpty() || result.last().compare(s, Qt::CaseInsensitive) != 0)
            result << s;
    }
    return result;
}

// ---- File types ------------------------------------------------------------

TPlFileType::TPlFileType() : MixPointThreshold(DBToGain(-14)) {}

// The fade and mix values are floats and use Single, while MixPointThreshold is a double and uses
// Float; the binding has to fit the member's type. No key here declares a default. ICMix and
// ICFadeOut are left out on purpose, as they are not part of the stored form.
const TPropertyTable& TPlFileType::PropertyTable() const
{
    using T = TPlFileType;
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference. The language guarantees that the initialisation runs a single time.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .String(QStringLiteral("Name"), &T::Name)
            .String(QStringLiteral("Id"), &T::Id)
            .Color(QStringLiteral("Color"), &T::Color)
            .Color(QStringLiteral("BackColor"), &T::BackColor)
            .Integer(QStringLiteral("Amp"), &T::Amp)
            .Single(QStringLiteral("Mix"), &T::Mix)
            .Single(QStringLiteral("FadeOut"), &T::FadeOut)
            .Single(QStringLiteral("FadeIn"), &T::FadeIn)
            .Boolean(QStringLiteral("IsMix"), &T::IsMix)
            .Boolean(QStringLiteral("IsFadeOut"), &T::IsFadeOut)
            .Boolean(QStringLiteral("IsFadeIn"), &T::IsFadeIn)
            .Boolean(QStringLiteral("DoNotSendTitle"), &T::DoNotSendTitle)
            .Boolean(QStringLiteral("IncludeInReport"), &T::IncludeInReport)
            .Boolean(QStringLiteral("MixPointDetect"), &T::MixPointDetect)
            .Float(QStringLiteral("MixPointThreshold"), &T::MixPointThreshold)
            .Boolean(QStringLiteral("StartFadeoutOnMix"), &T::StartFadeoutOnMix)
            .Boolean(QStringLiteral("DoNotMix"), &T::DoNotMix)
            .Single(QStringLiteral("OverrideMix"), &T::OverrideMix)
            .Boolean(QStringLiteral("CustomTitleFormat"), &T::CustomTitleFormat)
            .String(QStringLiteral("CustomTitleFormatStr"), &T::CustomTitleFormatStr)
            .Boolean(QStringLiteral("VoiceTrack"), &T::VoiceTrack)
            .Boolean(QStringLiteral("MusicTrack"), &T::MusicTrack)
            .Boolean(QStringLiteral("UseBed"), &T::UseBed)
            .String(QStringLiteral("BedFilename"), &T::BedFilename)
            .Integer(QStringLiteral("BedLevel"), &T::BedLevel)
            .Boolean(QStringLiteral("SkipAfterScheduled"), &T::SkipAfterScheduled)
            .Boolean(QStringLiteral("SkipAfterFileTypes"), &T::SkipAfterFileTypes)
            .StringList(QStringLiteral("SkipFTList"), &T::SkipFTList)
            .Boolean(QStringLiteral("SkipBeforeFileTypes"), &T::SkipBeforeFileTypes)
            .StringList(QStringLiteral("SkipBeforeFTList"), &T::SkipBeforeFTList)
            .Boolean(QStringLiteral("DoNotUpdatePlaycount"), &T::DoNotUpdatePlaycount)
            .Integer(QStringLiteral("IdentSearch"), &T::IdentSearch)
            .String(QStringLiteral("FileTypeFolders"), &T::FileTypeFolders)
            .Boolean(QStringLiteral("NoDSP"), &T::NoDSP)
            .Boolean(QStringLiteral("SetArtwork"), &T::SetArtwork)
            .String(QStringLiteral("SetArtworkFN"), &T::SetArtworkFN)
            .Build(QStringLiteral("TPlFileType"));
    return table;
}

// A partial copy, not a clone: what is not listed keeps the value d already had, so a copy into a
// new item leaves it without a Name or Id. IdentSearch and FileTypeFolders are carried over as
// well. A member added to the class is not copied until it gets a line here.
void TPlFileType::AssignTo(TPlFileType& d) const
{
    d.Amp = Amp;
    d.Mix = Mix;
    d.FadeOut = FadeOut;
    d.FadeIn = FadeIn;
    d.IsMix = IsMix;
    d.IsFadeOut = IsFadeOut;
    d.IsFadeIn = IsFadeIn;
    d.DoNotSendTitle = DoNotSendTitle;
    d.IncludeInReport = IncludeInReport;
    d.MixPointDetect = MixPointDetect;
    d.StartFadeoutOnMix = StartFadeoutOnMix;
    d.DoNotMix = DoNotMix;
    d.OverrideMix = OverrideMix;
    d.CustomTitleFormat = CustomTitleFormat;
    d.CustomTitleFormatStr = CustomTitleFormatStr;
    d.VoiceTrack = VoiceTrack;
    d.MusicTrack = MusicTrack;
    d.UseBed = UseBed;
    d.BedFilename = BedFilename;
    d.BedLevel = BedLevel;
    d.SkipAfterScheduled = SkipAfterScheduled;
    d.SkipAfterFileTypes = SkipAfterFileTypes;
    d.SkipFTList = SkipFTList;
    d.IdentSearch = IdentSearch;
    d.FileTypeFolders = FileTypeFolders;
}

// ---- HTTP requests ---------------------------------------------------------

const TPropertyTable& THTTPRequest::PropertyTable() const
{
    using T = THTTPRequest;
    // Enabled is the one key with a declared default, and it must stay equal to the member's
    // initial value. An enabled request is saved without the key, and loading then relies on a new
    // item already holding true; if the member started as false, such a request would come back
    // disabled. NotifyPlayback also starts as true but declares no default.
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .String(QStringLiteral("Name"), &T::Name)
                                            .Boolean(QStringLiteral("Enabled"), &T::Enabled, true)
                                            .String(QStringLiteral("URL"), &T::URL)
                                            .String(QStringLiteral("RequestType"), &T::RequestType)
                                            .Boolean(QStringLiteral("NotifyPlayback"), &T::NotifyPlayback)
                                            .Boolean(QStringLiteral("NotifyServer"), &T::NotifyServer)
                                            .Boolean(QStringLiteral("NotifySilence"), &T::NotifySilence)
                                            .Boolean(QStringLiteral("NotifyErrors"), &T::NotifyErrors)
                                            .Build(QStringLiteral("THTTPRequest"));
    return table;
}

// ---- Integer lists and columns ---------------------------------------------

const TPropertyTable& TIntegerItem::PropertyTable() const
{
    using T = TIntegerItem;
    // Wraps a plain int as a persistent item, so that a list of integers can be stored through the
    // same collection type as the larger items.
    static const TPropertyTable table =
        KeyTableBuilder<T>().Integer(QStringLiteral("Value"), &T::Value).Build(QStringLiteral("TIntegerItem"));
    return table;
}

// Pos starts at -1 and Visible at false, and neither declares a default, so a file that lacks
// these keys leaves a column at those starting values.
const TPropertyTable& TMyColumn::PropertyTable() const
{
    using T = TMyColumn;
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .Integer(QStringLiteral("Width"), &T::Width)
                                            .Integer(QStringLiteral("Pos"), &T::Pos)
                                            .Boolean(QStringLiteral("Visible"), &T::Visible)
                                            .Build(QStringLiteral("TMyColumn"));
    return table;
}

// Replaces whatever the caller's vector held. An empty collection leaves the vector empty.
void TMyColumns::GetWidthArray(std::vector<int>& a) const
{
    // Sizing the vector up front is what makes the indexed writes below valid, since they do not
    // grow it.
    a.assign(std::size_t(Count()), 0);
    for (int i = 0; i < Count(); ++i)
        a[std::size_t(i)] = Item(i).Width;
}

// Hands out the Pos values as they are, without checking that they form a valid ordering: columns
// with Pos 2, 0 and -1 give {2, 0, -1}. A caller has to expect -1 for a column whose position was
// never set, as well as repeated values.
void TMyColumns::GetOrderArray(std::vector<int>& a) const
{
    // Index i means the same column here as in GetWidthArray, provided the collection does not
    // change between the two calls.
    a.assign(std::size_t(Count()), 0);
    for (int i = 0; i < Count(); ++i)
        a[std::size_t(i)] = Item(i).Pos;
}

// ---- Playlist tabs ---------------------------------------------------------

const TPropertyTable& TPlaylistTab::PropertyTable() const
{
    using T = TPlaylistTab;
    // Each declared default repeats the member's initial value and the two must change together:
    // AuxVolume 1000 is left out of the file and 800 is written, so a new initial value in the
    // class alone would alter tabs already saved. ScheduleMinGroups is loaded through
    // SortedCaselessUnique, so a file listing b, A, B yields A, b. Code that assigns the member
    // directly skips that step and must keep the list sorted and free of duplicates itself.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .String(QStringLiteral("Caption"), &T::Caption)
            .Integer(QStringLiteral("TabType"), &T::TabType)
            .String(QStringLiteral("FileName"), &T::FileName)
            .Boolean(QStringLiteral("ShowQuickAccessFolders"), &T::ShowQuickAccessFolders)
            .StringList(QStringLiteral("QuickAccessFolders"), &T::QuickAccessFolders)
            .Integer(QStringLiteral("SearchIdx"), &T::SearchIdx, 0)
            .Integer(QStringLiteral("SearchSortDir"), &T::SearchSortDir, 1)
            .Integer(QStringLiteral("LibraryId"), &T::LibraryId)
            .Collection(QStringLiteral("Cols"), &T::Cols)
            .Boolean(QStringLiteral("NonPlayable"), &T::NonPlayable, false)
            .String(QStringLiteral("PlaylistContents"), &T::PlaylistContents)
            .String(QStringLiteral("NotepadContents"), &T::NotepadContents)
            .Integer(QStringLiteral("AuxOutput"), &T::AuxOutput, 1)
            .Boolean(QStringLiteral("AuxRepeat"), &T::AuxRepeat, false)
            .Boolean(QStringLiteral("AuxBreak"), &T::AuxBreak, true)
            .Integer(QStringLiteral("AuxVolume"), &T::AuxVolume, 1000)
            .Boolean(QStringLiteral("AuxAttMainPlaylist"), &T::AuxAttMainPlaylist, false)
            .Integer(QStringLiteral("AuxAttMainPlaylistLevel"), &T::AuxAttMainPlaylistLevel, 0)
            .String(QStringLiteral("Folder"), &T::Folder)
            .Boolean(QStringLiteral("QueueMode"), &T::QueueMode, false)
            .Boolean(QStringLiteral("HourMarkers"), &T::HourMarkers, false)
            .Integer(QStringLiteral("StatPeriodIndex"), &T::StatPeriodIndex, 0)
            .Integer(QStringLiteral("ScheduleSortColumn"), &T::ScheduleSortColumn, -1)
            .Integer(QStringLiteral("ScheduleSortDirection"), &T::ScheduleSortDirection, 0)
            .Boolean(QStringLiteral("ScheduleShowGroups"), &T::ScheduleShowGroups, true)
            .Boolean(QStringLiteral("ScheduleShowFilters"), &T::ScheduleShowFilters, false)
            .Boolean(QStringLiteral("ScheduleFilterEnabledEvents"), &T::ScheduleFilterEnabledEvents, false)
            .String(QStringLiteral("ScheduleFilterDays"), &T::ScheduleFilterDays)
            .StringList(QStringLiteral("ScheduleMinGroups"), &T::ScheduleMinGroups,
                        [](T& t, const QStringList& v) { t.ScheduleMinGroups = SortedCaselessUnique(v); })
            .Color(QStringLiteral("Color"), &T::Color, clNone)
            .Color(QStringLiteral("FontColor"), &T::FontColor, clNone)
            .Integer(QStringLiteral("LogFilter"), &T::LogFilter, 0)
            .Integer(QStringLiteral("LogFileType"), &T::LogFileType, -1)
            .Boolean(QStringLiteral("NoUAC"), &T::NoUAC, false)
            .Build(QStringLiteral("TPlaylistTab"));
    return table;
}

// The destination keeps its own columns, contents, colours, schedule view and auxiliary output
// settings, so this does not turn dest into a full duplicate of the tab.
void TPlaylistTab::AssignTo(TPlaylistTab& dest) const
{
    dest.Caption = Caption;
    dest.FileName = FileName;
    dest.TabType = TabType;
}

// ---- Remote users ----------------------------------------------------------

const TPropertyTable& TRemoteUser::PropertyTable() const
{
    using T = TRemoteUser;
    // The permission names stand in the order of TRemoteUserPermission, because a name's position
    // gives its bit: upRemoteAds is third, hence bit 2 with value 4, and a user with upAdmin and
    // upRemoteAds holds 1 + 4 = 5. Reordering the names would change what existing numbers mean in
    // memory. Password is bound with Secret instead of String so that the file gets the protected
    // form.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .String(QStringLiteral("Username"), &T::Username)
            .Secret(QStringLiteral("Password"), &T::Password)
            .Set(QStringLiteral("Permissions"), &T::Permissions,
                 {QStringLiteral("upAdmin"), QStringLiteral("upPlaylist"), QStringLiteral("upRemoteAds"),
                  QStringLiteral("upPlaybackInfo")})
            .Build(QStringLiteral("TRemoteUser"));
    return table;
}

// Copies all three stored members. The password is passed on in its in-memory form, with no
// conversion on the way.
void TRemoteUser::AssignTo(TRemoteUser& dest) const
{
    dest.Username = Username;
    dest.Password = Password;
    dest.Permissions = Permissions;
}

// ---- Automatic jingles -----------------------------------------------------

namespace {

// Names for TAJConditionField, in the enum's order, so that a name's index is the enum's value:
// cfYear is at index 4 in both. Both conditions of a jingle use this list.
const QStringList& ConditionFieldNames()
{
    // A new field goes into the enum and into this list at the same place. An entry inserted in
    // only one of them shifts the meaning of those after it.
    static const QStringList names{
        QStringLiteral("cfArtist"),   QStringLiteral("cfGenre"),     QStringLiteral("cfComment"),
        QStringLiteral("cfPath"),     QStringLiteral("cfYear"),      QStringLiteral("cfBpm"),
        QStringLiteral("cfRating"),   QStringLiteral("cfDuration"),  QStringLiteral("cfDateAdded"),
        QStringLiteral("cfIntro"),    QStringLiteral("cfFullPath")};
    return names;
}

// Names for TAJConditionRule under the same rule of matching order; crRange, for instance, is
// index 6 in the enum and here.
const QStringList& ConditionRuleNames()
{
    static const QStringList names{
        QStringLiteral("crStarts"),   QStringLiteral("crEnds"),      QStringLiteral("crContains"),
        QStringLiteral("crNotContains"), QStringLiteral("crEquals"), QStringLiteral("crNotEquals"),
        QStringLiteral("crRange"),    QStringLiteral("crLessThan"),  QStringLiteral("crMoreThan")};
    return names;
}

} // namespace

// The two conditions have parallel sets of keys, the second with the suffix 2, and share the name
// lists above, so a field or rule added there becomes available to both.
const TPropertyTable& TAutoJingle::PropertyTable() const
{
    using T = TAutoJingle;
    // The inline names of PosType and PosSpecial also follow their enums' order. A new jingle
    // starts with ptEndAt and psFadeIn, which are not the first names of their lists, so a file
    // without these keys leaves those values and not ptStartAt and psNone.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Boolean(QStringLiteral("Enabled"), &T::Enabled)
            .String(QStringLiteral("Name"), &T::Name)
            .String(QStringLiteral("Path"), &T::Path)
            .Integer(QStringLiteral("Probability"), &T::Probability)
            .Integer(QStringLiteral("Cooldown"), &T::Cooldown)
            .Boolean(QStringLiteral("Condition"), &T::Condition)
            .Enumeration(QStringLiteral("CondField"), &T::CondField, ConditionFieldNames())
            .Enumeration(QStringLiteral("CondRule"), &T::CondRule, ConditionRuleNames())
            .String(QStringLiteral("CondText"), &T::CondText)
            .Boolean(QStringLiteral("Condition2"), &T::Condition2)
            .Enumeration(QStringLiteral("CondField2"), &T::CondField2, ConditionFieldNames())
            .Enumeration(QStringLiteral("CondRule2"), &T::CondRule2, ConditionRuleNames())
            .String(QStringLiteral("CondText2"), &T::CondText2)
            .Boolean(QStringLiteral("IntroFilterMinDuration"), &T::IntroFilterMinDuration)
            .Integer(QStringLiteral("IntroFilterMinDurationValue"), &T::IntroFilterMinDurationValue)
            .Boolean(QStringLiteral("IntroFilterMaxDuration"), &T::IntroFilterMaxDuration)
            .Integer(QStringLiteral("IntroFilterMaxDurationValue"), &T::IntroFilterMaxDurationValue)
            .Boolean(QStringLiteral("IntroFilterFitMusic"), &T::IntroFilterFitMusic)
            .Boolean(QStringLiteral("TagsFilter"), &T::TagsFilter)
            .String(QStringLiteral("TagsList"), &T::TagsList)
            .Integer(QStringLiteral("TagsType"), &T::TagsType)
            .Boolean(QStringLiteral("NotTagsFilter"), &T::NotTagsFilter)
            .String(QStringLiteral("NotTagsList"), &T::NotTagsList)
            .Integer(QStringLiteral("NotTagsType"), &T::NotTagsType)
            .Boolean(QStringLiteral("SkipFileTypes"), &T::SkipFileTypes)
            .Enumeration(QStringLiteral("PosType"), &T::PosType, {QStringLiteral("ptStartAt"), QStringLiteral("ptEndAt")})
            .Integer(QStringLiteral("PosValue"), &T::PosValue)
            .Enumeration(QStringLiteral("PosSpecial"), &T::PosSpecial,
                         {QStringLiteral("psNone"), QStringLiteral("psIntro"), QStringLiteral("psFadeIn")})
            .Boolean(QStringLiteral("SkipAfterFileTypes"), &T::SkipAfterFileTypes)
            .StringList(QStringLiteral("SkipFTList"), &T::SkipFTList)
            .Build(QStringLiteral("TAutoJingle"));
    return table;
}

// Copies into this object from ASrc, the opposite direction to AssignTo. The duration limits are
// copied even when their switches are off, so a disabled limit keeps its number for when it is
// turned on again.
void TAutoJingle::CopyFilterValues(const TAutoJingle& ASrc)
{
    IntroFilterMinDuration = ASrc.IntroFilterMinDuration;
    IntroFilterMinDurationValue = ASrc.IntroFilterMinDurationValue;
    IntroFilterMaxDuration = ASrc.IntroFilterMaxDuration;
    IntroFilterMaxDurationValue = ASrc.IntroFilterMaxDurationValue;
    IntroFilterFitMusic = ASrc.IntroFilterFitMusic;
}

// Meant for making a second rule from an existing one. Cooldown is not touched, so a newly made
// destination stays at 0.
void TAutoJingle::AssignTo(TAutoJingle& d) const
{
    // The intro-filter group goes through the shared helper, so a new filter key needs adding only
    // there to be part of both kinds of copy.
    d.CopyFilterValues(*this);
    d.Enabled = Enabled;
    // The suffix is added on every call: "Morning" becomes "Morning (copy)", and copying that
    // gives "Morning (copy) (copy)". Assigning an item to itself would therefore rename it.
    d.Name = Name + QStringLiteral(" (copy)");
    d.Path = Path;
    d.Probability = Probability;
    d.Condition = Condition;
    d.CondField = CondField;
    d.CondRule = CondRule;
    d.CondText = CondText;
    d.Condition2 = Condition2;
    d.CondField2 = CondField2;
    d.CondRule2 = CondRule2;
    d.CondText2 = CondText2;
    d.TagsFilter = TagsFilter;
    d.TagsList = TagsList;
    d.TagsType = TagsType;
    d.NotTagsFilter = NotTagsFilter;
    d.NotTagsList = NotTagsList;
    d.NotTagsType = NotTagsType;
    d.SkipFileTypes = SkipFileTypes;
    d.PosType = PosType;
    d.PosValue = PosValue;
    d.PosSpecial = PosSpecial;
    d.SkipAfterFileTypes = SkipAfterFileTypes;
    d.SkipFTList = SkipFTList;
}

// ---- Cart wall -------------------------------------------------------------

namespace {
// Used both by the constructor and as the declared default of the Color key. Sharing the constant
// keeps the two equal, which the omission of an untouched colour depends on.
constexpr int kCartDefaultColor = 0xC0DCC0;
}

// While this constructor runs, a derived button's overrides are not yet in effect, so they are not
// told of these first colours. A derived class that mirrors the colours has to read them in its
// own constructor.
TCartItem::TCartItem()
{
    // Virtual calls in a constructor reach this class's setters, as intended.
    TCartItem::SetColor(kCartDefaultColor);
    // Matches the default declared for the FontColor key, so a new button and a file without that
    // key agree.
    TCartItem::SetFontColor(clBlack);
}

// The first seven keys go through getters and setters, so loading a file runs a derived button's
// overrides just as a change made in code does. Binding the fields directly would leave such a
// button showing old values. Color is also read through the virtual GetColor, so the value saved
// is the one the derived class reports.
const TPropertyTable& TCartItem::PropertyTable() const
{
    using T = TCartItem;
    // Each Names call applies to the Integer key just before it and attaches the colour
    // identifiers to it. The defaults declared for Len, Loop and Volume (0, false, 100) repeat the
    // initial values of the private fields. OverridePlaylistVol and PlaylistVol are bound as plain
    // members, so loading them calls no setter.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Integer(
                QStringLiteral("Color"), [](const T& c) { return c.GetColor(); }, [](T& c, int v) { c.SetColor(v); },
                kCartDefaultColor)
            .Names(ColorIdentMap())
            .Integer(
                QStringLiteral("FontColor"), [](const T& c) { return c.FontColor(); },
                [](T& c, int v) { c.SetFontColor(v); }, clBlack)
            .Names(ColorIdentMap())
            .String(
                QStringLiteral("FN"), [](const T& c) { return c.FN(); }, [](T& c, const QString& v) { c.SetFN(v); })
            .String(
                QStringLiteral("Title"), [](const T& c) { return c.Title(); },
                [](T& c, const QString& v) { c.SetTitle(v); })
            .Integer(
                QStringLiteral("Len"), [](const T& c) { return c.Len(); }, [](T& c, int v) { c.SetLen(v); }, 0)
            .Boolean(
                QStringLiteral("Loop"), [](const T& c) { return c.Loop(); }, [](T& c, bool v) { c.SetLoop(v); },
                false)
            .Integer(
                QStringLiteral("Volume"), [](const T& c) { return c.Volume(); }, [](T& c, int v) { c.SetVolume(v); },
                100)
            .Boolean(QStringLiteral("OverridePlaylistVol"), &T::OverridePlaylistVol)
            .Integer(QStringLiteral("PlaylistVol"), &T::PlaylistVol)
            .Build(QStringLiteral("TCartItem"));
    return table;
}

// The setters run one after another, so an override in dest sees a partly copied item: during
// SetColor, the file name, title and length are still the old ones. An override should not draw
// conclusions from members that are set later.
void TCartItem::AssignTo(TCartItem& dest) const
{
    // The colour is read through the virtual getter, unlike the fields below, so a derived source
    // can supply a colour other than its stored FColor.
    dest.SetColor(GetColor());
    dest.SetFontColor(FFontColor);
    dest.SetFN(FFN);
    dest.SetTitle(FTitle);
    dest.SetLen(FLen);
    dest.SetLoop(FLoop);
    dest.SetVolume(FVolume);
    // These two have no setters, so dest gets no call when they change. They also come last, which
    // means a SetVolume override still sees their previous values.
    dest.OverridePlaylistVol = OverridePlaylistVol;
    dest.PlaylistVol = PlaylistVol;
}

const TPropertyTable& TCartPanelSetItem::PropertyTable() const
{
    using T = TCartPanelSetItem;
    // The page's buttons are stored as a nested collection, each through TCartItem's own table.
    // Nothing here ties the number of CartItems to Cols times Rows, so code that lays out a page
    // must cope with more or fewer buttons than cells.
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .Collection(QStringLiteral("CartItems"), &T::CartItems)
                                            .String(QStringLiteral("Caption"), &T::Caption)
                                            .Integer(QStringLiteral("Cols"), &T::Cols, 0)
                                            .Integer(QStringLiteral("Rows"), &T::Rows, 0)
                                            .Integer(QStringLiteral("HotKeyBase"), &T::HotKeyBase, 0)
                                            .Boolean(QStringLiteral("OneAtATime"), &T::OneAtATime, false)
                                            .Build(QStringLiteral("TCartPanelSetItem"));
    return table;
}

// ---- Automatic gain --------------------------------------------------------

void TFXParams::Reset()
{
    // A new TFXParams has all four preset levels at 0 and no constructor fills them in, so Reset
    // must be called, or the values set in another way, before the preset is used. Calling it
    // later discards the values held until then.
    AutoAmpPreset.target_lev = 1.0f;
    // Taken as an amplitude ratio, this is 20 * -1.45 = -29 dB, well below the target level of
    // 1.0, which is 0 dB.
    AutoAmpPreset.quiet_lev = 0.035481339f;  // 10^-1.45
    AutoAmpPreset.rate = 0.1f;
    AutoAmpPreset.delay = 1.0f;
}

} // namespace kelvoro
