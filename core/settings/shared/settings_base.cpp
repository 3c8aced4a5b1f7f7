/*
 * Ties the members of the shared settings classes to the key texts they are stored under, and
 * looks after the broadcast outputs' IDs and status. Each class describes its keys in a table
 * built on first use and then shared by its objects; a static KeyTable lets a derived class take
 * over its base's keys, as TPlayerSettings does with those of TBroadcastSettings. Adding an output
 * gives it a four-letter ID that no other output in the list has. EnterCS, LeaveCS and
 * UpdateEncoderStatus share one lock for the whole program, while a separate lock guards the
 * letter generator.
 */
#include "core/settings/shared/settings_base.h"

#include "core/base/general_routines.h"
#include "core/settings/shared/key_table.h"

#include <QObject>
#include <QThread>

#include <random>

namespace kelvoro {

namespace {

// One lock for the outputs of every TBroadcastSettings object, not one per object. It is recursive
// so that a thread which already holds it through EnterCS can still call UpdateEncoderStatus; with
// a plain mutex that second lock would hang or be undefined.
std::recursive_mutex& OutputsLock()
{
    // Built on the first call, which the language makes thread-safe, so no start-up order between
    // source files matters.
    static std::recursive_mutex lock;
    return lock;
}

// What RandomCapital draws from. The lock covers both the replaceable function and the generator,
// because drawing a number changes the generator's state.
struct LetterSource {
    std::mutex lock;
    // Empty in normal use; when set, its numbers are taken instead of those of the generator.
    std::function<int()> forTesting;
    // Seeded once, when Letters is first called, and then carried on from letter to letter.
    std::mt19937 random{std::random_device{}()};
};

LetterSource& Letters()
{
    static LetterSource s;
    return s;
}

// Draws one letter from A to Z, from the test function if there is one and otherwise evenly from
// the generator. Four calls make up one encoder ID in ItemAdded.
QChar RandomCapital()
{
    LetterSource& s = Letters();
    // Held while the test function runs as well. That function must therefore not draw a letter or
    // call SetEncoderIdLetterSourceForTesting, since this mutex is not recursive.
    std::lock_guard lock(s.lock);
    int n = s.forTesting ? s.forTesting() : std::uniform_int_distribution<int>(0, 25)(s.random);
    // Folds any number a test function returns into 0 to 25. The remainder of a negative number is
    // negative in C++, hence the added 26: -1 gives -1, then 25, the letter Z; 27 gives 1, the
    // letter B.
    n = ((n % 26) + 26) % 26;
    return QChar(char16_t(u'A' + n));
}

// The value names handed to the CrossfadeCurve key of TPlayerSettings. The list is static, so the
// reference stays valid after the call.
const QStringList& CrossfadeCurveNames()
{
    static const QStringList names{QStringLiteral("csLine"), QStringLiteral("csParabolaDown"),
                                   QStringLiteral("csParabolaUp")};
    return names;
}

} // namespace

// ---- Custom encoders -------------------------------------------------------

const TPropertyTable& TCustomEncoder::PropertyTable() const
{
    using T = TCustomEncoder;
    // Built once for all encoders: it holds pointers to members, not to an object, so one table
    // fits every instance. The quoted text is the key; renaming a member is harmless as long as
    // that text stays, while changing the text cuts the link to values already stored under it.
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .String(QStringLiteral("Name"), &T::Name)
                                            .String(QStringLiteral("CommandLine"), &T::CommandLine)
                                            .String(QStringLiteral("ContentType"), &T::ContentType)
                                            .Build(QStringLiteral("TCustomEncoder"));
    return table;
}

// Copies exactly the three members listed in the key table. A member added there needs a line here
// too, or copies made this way will lack it.
void TCustomEncoder::AssignTo(TCustomEncoder& dest) const
{
    dest.Name = Name;
    dest.CommandLine = CommandLine;
    dest.ContentType = ContentType;
}

// ---- Broadcast outputs -----------------------------------------------------

TBroadcastOutput::TBroadcastOutput() : EncNotifyObj(std::make_unique<QObject>()) { Q.SetSize(60); }

// Defined here rather than in the class because EncNotifyObj is a unique_ptr to QObject, and
// deleting it needs the full QObject type, which this file includes.
TBroadcastOutput::~TBroadcastOutput() = default;

const TPropertyTable& TBroadcastOutput::PropertyTable() const
{
    using T = TBroadcastOutput;
    // Both passwords go through Secret instead of String, and a new password key should do the
    // same. Running state such as Status and ReaderThrd has no key, whereas EncoderID has one
    // although ItemAdded draws it.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Boolean(QStringLiteral("bEnabled"), &T::bEnabled)
            .Boolean(QStringLiteral("bPublic"), &T::bPublic)
            .String(QStringLiteral("sServer"), &T::sServer)
            .Boolean(QStringLiteral("bTLS"), &T::bTLS)
            .Secret(QStringLiteral("sPassword"), &T::sPassword)
            .Secret(QStringLiteral("sAdminPassword"), &T::sAdminPassword)
            .Integer(QStringLiteral("iFormat"), &T::iFormat)
            .Integer(QStringLiteral("iBitrate"), &T::iBitrate)
            .Integer(QStringLiteral("iEncoding"), &T::iEncoding)
            .Integer(QStringLiteral("iSampleRate"), &T::iSampleRate)
            .Integer(QStringLiteral("iChannels"), &T::iChannels)
            .Integer(QStringLiteral("ReconnectMS"), &T::ReconnectMS)
            .Boolean(QStringLiteral("OverrideInfo"), &T::OverrideInfo)
            .String(QStringLiteral("sStreamTitle"), &T::sStreamTitle)
            .String(QStringLiteral("sStreamUrl"), &T::sStreamUrl)
            .String(QStringLiteral("sStreamGenre"), &T::sStreamGenre)
            .String(QStringLiteral("sStreamDescription"), &T::sStreamDescription)
            .String(QStringLiteral("sBroadcastICQ"), &T::sBroadcastICQ)
            .String(QStringLiteral("sBroadcastAIM"), &T::sBroadcastAIM)
            .String(QStringLiteral("sBroadcastIRC"), &T::sBroadcastIRC)
            .String(QStringLiteral("sDisplayName"), &T::sDisplayName)
            .Boolean(QStringLiteral("bDoNotSendMetadata"), &T::bDoNotSendMetadata)
            .Boolean(QStringLiteral("bUseCustomTitleFormat"), &T::bUseCustomTitleFormat)
            .String(QStringLiteral("sCustomTitleFormat"), &T::sCustomTitleFormat)
            .String(QStringLiteral("sRelayAddress"), &T::sRelayAddress)
            .Integer(QStringLiteral("iRelayType"), &T::iRelayType)
            .Boolean(QStringLiteral("bUseRelay"), &T::bUseRelay)
            .String(QStringLiteral("sRelayMount"), &T::sRelayMount)
            .Boolean(QStringLiteral("bRelaySSL"), &T::bRelaySSL)
            .String(QStringLiteral("EncoderID"), &T::EncoderID)
            .Build(QStringLiteral("TBroadcastOutput"));
    return table;
}

// Only the start of the text counts, and in capitals: "WMA" followed by anything matches, "wma"
// does not.
bool TBroadcastOutput::IsWMA() const { return sServer.startsWith(QLatin1String("WMA")); }

// The whole text must match, in any letter case: "[HLS]" does, "[hls]" with something after it
// does not. IsRTMP follows the same rule.
bool TBroadcastOutput::IsHLS() const { return sServer.compare(QLatin1String("[hls]"), Qt::CaseInsensitive) == 0; }

bool TBroadcastOutput::IsRTMP() const { return sServer.compare(QLatin1String("[rtmp]"), Qt::CaseInsensitive) == 0; }

// Tested after TrimControls, so a server text made up only of characters that it strips counts as
// empty.
bool TBroadcastOutput::IsStatsOnly() const { return TrimControls(sServer).isEmpty(); }

// Draws IDs until one is free among the other outputs and replaces whatever ID the item had. Four
// letters give 26 * 26 * 26 * 26 = 456,976 IDs, so a second round is rare. There is no limit on
// rounds, so a test function has to vary its numbers: one that returns 0 forever gives the first
// output AAAA and never finds an ID for the second.
void TBroadcastOutputs::ItemAdded(TBroadcastOutput& item)
{
    for (;;) {
        QString id;
        for (int i = 0; i < 4; ++i)
            id += RandomCapital();
        bool taken = false;
        // The item may already be in the list, so it is left out by address; comparing it with
        // itself could make its own ID look taken. The loop ends at the first match.
        for (int i = 0; i < Count() && !taken; ++i)
            taken = &Item(i) != &item && Item(i).EncoderID == id;
        if (!taken) {
            item.EncoderID = id;
            return;
        }
    }
}

// Replaces the random letters by the numbers of the given function, for repeatable IDs. An empty
// function brings the random generator back, because RandomCapital tests whether one is set.
void SetEncoderIdLetterSourceForTesting(std::function<int()> source)
{
    LetterSource& s = Letters();
    // The same lock as in RandomCapital, so the function is not exchanged while another thread is
    // calling it. A change between two letters of one ID is still possible.
    std::lock_guard lock(s.lock);
    s.forTesting = std::move(source);
}

// ---- TBroadcastSettings ----------------------------------------------------

const TPropertyTable& TBroadcastSettings::KeyTable()
{
    using T = TBroadcastSettings;
    // BOutputs and CustomEncoders are collections, whose items bring their own tables, those of
    // TBroadcastOutput and TCustomEncoder. The stream title, URL, genre and description have keys
    // here as well as in each output.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Boolean(QStringLiteral("bEnableBroadcast"), &T::bEnableBroadcast)
            .Collection(QStringLiteral("BOutputs"), &T::BOutputs)
            .String(QStringLiteral("sStreamTitle"), &T::sStreamTitle)
            .String(QStringLiteral("sStreamUrl"), &T::sStreamUrl)
            .String(QStringLiteral("sStreamGenre"), &T::sStreamGenre)
            .String(QStringLiteral("sStreamDescription"), &T::sStreamDescription)
            .String(QStringLiteral("sBroadcastICQ"), &T::sBroadcastICQ)
            .String(QStringLiteral("sBroadcastAIM"), &T::sBroadcastAIM)
            .String(QStringLiteral("sBroadcastIRC"), &T::sBroadcastIRC)
            .String(QStringLiteral("StationLogo"), &T::StationLogo)
            .Boolean(QStringLiteral("SendTrackArtwork"), &T::SendTrackArtwork)
            .Boolean(QStringLiteral("PlayIntro"), &T::PlayIntro)
            .String(QStringLiteral("IntroFile"), &T::IntroFile)
            .Boolean(QStringLiteral("ReconnectImmediatelyFirstTime"), &T::ReconnectImmediatelyFirstTime)
            .Integer(QStringLiteral("InternalServerBufferSizeMs"), &T::InternalServerBufferSizeMs)
            .Integer(QStringLiteral("StatsCheckInterval"), &T::StatsCheckInterval)
            .String(QStringLiteral("EncLame"), &T::EncLame)
            .String(QStringLiteral("EncAacp"), &T::EncAacp)
            .Collection(QStringLiteral("CustomEncoders"), &T::CustomEncoders)
            .Build(QStringLiteral("TBroadcastSettings"));
    return table;
}

// The virtual way to the table, for code that holds only a reference to a base. KeyTable is static
// so that it can also be reached without an object, as Inherit needs.
const TPropertyTable& TBroadcastSettings::PropertyTable() const { return KeyTable(); }

// Every call needs one LeaveCS on the same thread, on early returns and exceptions too, since
// nothing releases the lock by itself. Nested calls count: after two EnterCS calls the lock is
// free only after the second LeaveCS.
void TBroadcastSettings::EnterCS() { OutputsLock().lock(); }

// To be called only by the thread that holds the lock; unlocking a mutex one does not own is
// undefined.
void TBroadcastSettings::LeaveCS() { OutputsLock().unlock(); }

// Works out the Status text of each output afresh from its switches and its reader thread, without
// starting or stopping anything.
void TBroadcastSettings::UpdateEncoderStatus()
{
    // Held over the whole loop, so that threads which use EnterCS cannot add or remove outputs
    // between Count and the access by index.
    std::lock_guard lock(OutputsLock());
    for (int i = 0; i < BOutputs.Count(); ++i) {
        TBroadcastOutput& o = BOutputs[i];
        // The switches are tested first and so outweigh a running reader: with bEnableBroadcast
        // false every output reads "off", even one whose ReaderThrd is still set. An enabled
        // output with neither a reader nor StatsOnly ends as "idle".
        if (!o.bEnabled || !bEnableBroadcast)
            o.Status = QStringLiteral("off");
        else if (o.ReaderThrd || o.StatsOnly())
            o.Status = QStringLiteral("active");
        else
            o.Status = QStringLiteral("idle");
    }
}

// ---- TPlayerSettings -------------------------------------------------------

const TPropertyTable& TPlayerSettings::KeyTable()
{
    using T = TPlayerSettings;
    // Starts from all keys of TBroadcastSettings, so a key added there appears here without
    // further work, and a new key here must not reuse one of those texts.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Inherit(TBroadcastSettings::KeyTable())
            .Integer(QStringLiteral("NetBuffer"), &T::NetBuffer)
            .Integer(QStringLiteral("NetReadTimeout"), &T::NetReadTimeout)
            .Integer(QStringLiteral("StreamRestartAttempts"), &T::StreamRestartAttempts)
            .Integer(QStringLiteral("StreamRestartTimeoutMS"), &T::StreamRestartTimeoutMS)
            .Integer(QStringLiteral("StreamStallTimeout"), &T::StreamStallTimeout)
            .Boolean(QStringLiteral("DisableTitleSync"), &T::DisableTitleSync)
            .Boolean(QStringLiteral("Preload"), &T::Preload)
            .Integer(QStringLiteral("PreloadTime"), &T::PreloadTime)
            .Boolean(QStringLiteral("PreloadNetworkOnly"), &T::PreloadNetworkOnly)
            .Boolean(QStringLiteral("LimitMixToNextTrackIntro"), &T::LimitMixToNextTrackIntro)
            .Integer(QStringLiteral("MusicAttForVT"), &T::MusicAttForVT)
            .Integer(QStringLiteral("MusicAttForVTFade"), &T::MusicAttForVTFade)
            .Integer(QStringLiteral("MusicAttForVTFadeIn"), &T::MusicAttForVTFadeIn)
            .Integer(QStringLiteral("DefaultIntro"), &T::DefaultIntro)
            .Integer(QStringLiteral("DefaultOutro"), &T::DefaultOutro)
            .Integer(QStringLiteral("MusicAttForAutoIntro"), &T::MusicAttForAutoIntro)
            .Integer(QStringLiteral("MusicAttForAutoIntoFade"), &T::MusicAttForAutoIntoFade)
            .Integer(QStringLiteral("AutoIntroFadeIn"), &T::AutoIntroFadeIn)
            .Integer(QStringLiteral("AutoIntroFadeOut"), &T::AutoIntroFadeOut)
            .Integer(QStringLiteral("VTMargin"), &T::VTMargin)
            .String(QStringLiteral("VTBed"), &T::VTBed)
            .Integer(QStringLiteral("VTBedLevel"), &T::VTBedLevel)
            .Boolean(QStringLiteral("VTIgnoreOutro"), &T::VTIgnoreOutro)
            .Integer(QStringLiteral("VTBedFadeIn"), &T::VTBedFadeIn)
            .Integer(QStringLiteral("VTBedFadeOut"), &T::VTBedFadeOut)
            .Float(QStringLiteral("Threshold"), &T::Threshold)
            .Float(QStringLiteral("ThresholdEnd"), &T::ThresholdEnd)
            .Integer(QStringLiteral("ReplayGainType"), &T::ReplayGainType)
            .Integer(QStringLiteral("ReplayGainPreampRG"), &T::ReplayGainPreampRG)
            .Integer(QStringLiteral("ReplayGainPreampNoRG"), &T::ReplayGainPreampNoRG)
            .Boolean(QStringLiteral("VOExFileTypes"), &T::VOExFileTypes)
            .Integer(QStringLiteral("VOMinTrackRating"), &T::VOMinTrackRating)
            .Boolean(QStringLiteral("PrescanMP3"), &T::PrescanMP3)
            .Integer(QStringLiteral("CountStartTimeFor"), &T::CountStartTimeFor)
            .Boolean(QStringLiteral("ArtworkExport"), &T::ArtworkExport)
            .Boolean(QStringLiteral("ArtworkExportRecent"), &T::ArtworkExportRecent)
            .Integer(QStringLiteral("ArtworkSize"), &T::ArtworkSize, 350)
            .Boolean(QStringLiteral("SmoothSeek"), &T::SmoothSeek)
            .Enumeration(QStringLiteral("CrossfadeCurve"), &T::CrossfadeCurve, CrossfadeCurveNames())
            .Boolean(QStringLiteral("VolumeSliderMainOnly"), &T::VolumeSliderMainOnly)
            .Boolean(QStringLiteral("RestartJingleOnButtonPress"), &T::RestartJingleOnButtonPress)
            .String(QStringLiteral("StrStreamHideURL"), &T::StrStreamHideURL)
            .String(QStringLiteral("StrHourMarker"), &T::StrHourMarker)
            .Build(QStringLiteral("TPlayerSettings"));
    return table;
}

const TPropertyTable& TPlayerSettings::PropertyTable() const { return KeyTable(); }

// ---- TProfileSettings ------------------------------------------------------

const TPropertyTable& TProfileSettings::KeyTable()
{
    using T = TProfileSettings;
    // Has no Inherit call: these keys stand apart from the broadcast and player tables.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Boolean(QStringLiteral("DoNotCrossfadeShortTracks"), &T::DoNotCrossfadeShortTracks)
            .Integer(QStringLiteral("ShortTrackDuration"), &T::ShortTrackDuration)
            .Boolean(QStringLiteral("CutSilence"), &T::CutSilence)
            .Boolean(QStringLiteral("HideStreamURL"), &T::HideStreamURL)
            .Boolean(QStringLiteral("IncludeStreamNameInTitle"), &T::IncludeStreamNameInTitle)
            .Boolean(QStringLiteral("AutoRemoveStop"), &T::AutoRemoveStop)
            .Boolean(QStringLiteral("Break1"), &T::Break1)
            .Build(QStringLiteral("TProfileSettings"));
    return table;
}

const TPropertyTable& TProfileSettings::PropertyTable() const { return KeyTable(); }

// ---- TSystemIniBase --------------------------------------------------------

const TPropertyTable& TEQBandsBand::PropertyTable() const
{
    using T = TEQBandsBand;
    // The table for one item of the EQBands collection; the centre frequency is all that is stored
    // for a band.
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .Integer(QStringLiteral("CenterFreq"), &T::CenterFreq)
                                            .Build(QStringLiteral("TEQBandsBand"));
    return table;
}

// Gives a new object twelve bands in rising order. Up to 16000 each is about double the one
// before, then 18000 and 20000 follow. BandsNum is a key of its own and is not set here, so
// changing this list does not change it.
TSystemIniBase::TSystemIniBase()
{
    for (int freq : {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 18000, 20000})
        EQBands.Add().CenterFreq = freq;
}

const TPropertyTable& TSystemIniBase::KeyTable()
{
    using T = TSystemIniBase;
    // The builder call has to suit the member: VSTFolder is a list of strings and not one text,
    // and Bandwidth goes through Single where Threshold in TPlayerSettings goes through Float.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Boolean(QStringLiteral("AllowWinampPlugins"), &T::AllowWinampPlugins)
            .Boolean(QStringLiteral("AllowVstPlugins"), &T::AllowVstPlugins)
            .StringList(QStringLiteral("VSTFolder"), &T::VSTFolder)
            .String(QStringLiteral("VSTSkipSettings"), &T::VSTSkipSettings)
            .Integer(QStringLiteral("BandsNum"), &T::BandsNum)
            .Collection(QStringLiteral("EQBands"), &T::EQBands)
            .Single(QStringLiteral("Bandwidth"), &T::Bandwidth)
            .Integer(QStringLiteral("EQRange"), &T::EQRange)
            .String(QStringLiteral("InetStreamProxy"), &T::InetStreamProxy)
            .String(QStringLiteral("BroadcastProxy"), &T::BroadcastProxy)
            .Build(QStringLiteral("TSystemIniBase"));
    return table;
}

const TPropertyTable& TSystemIniBase::PropertyTable() const { return KeyTable(); }

// ---- TRepeatProtection -----------------------------------------------------

TRepeatProtection::TRepeatProtection() { AddDefaultArtistSeparator(ArtistSeparator); }

const TPropertyTable& TRepeatProtection::KeyTable()
{
    using T = TRepeatProtection;
    // Each of the four checks has a switch and a time under separate keys, so a time keeps its
    // value while its check is off.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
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
            .Boolean(QStringLiteral("CheckLastPlayed"), &T::CheckLastPlayed)
            .Build(QStringLiteral("TRepeatProtection"));
    return table;
}

const TPropertyTable& TRepeatProtection::PropertyTable() const { return KeyTable(); }

// Appends ten separators and neither clears the list nor looks for duplicates: a list that already
// holds the ten ends up with twenty. The constructor calls it on a new, empty list. The comma is
// itself an entry, so the list cannot be joined with commas and split again without loss.
void TRepeatProtection::AddDefaultArtistSeparator(QStringList& list)
{
    list << QStringLiteral("ft") << QStringLiteral("ft.") << QStringLiteral("feat") << QStringLiteral("feat.")
         << QStringLiteral("vs") << QStringLiteral("vs.") << QStringLiteral("&") << QStringLiteral("and")
         << QStringLiteral("with") << QStringLiteral(",");
}

// Sets all the stored values in one call, with no range check on the times. Switches and times
// alternate, and bool and int convert to each other silently, so two swapped arguments still
// compile; keep to the order of the key table.
void TRepeatProtection::Init(bool ADoNotRepeatArtist, int ADoNotRepeatArtistTime, bool ADoNotRepeatTrack,
                             int ADoNotRepeatTrackTime, bool ADoNotRepeatAlbum, int ADoNotRepeatAlbumTime,
                             bool ADoNotRepeatTrackTitle, int ADoNotRepeatTrackTitleTime, bool ASeparateArtists,
                             const QStringList* AArtistSeparator, bool ACheckLastPlayed)
{
    DoNotRepeatArtist = ADoNotRepeatArtist;
    DoNotRepeatArtistTime = ADoNotRepeatArtistTime;
    DoNotRepeatTrack = ADoNotRepeatTrack;
    DoNotRepeatTrackTime = ADoNotRepeatTrackTime;
    DoNotRepeatAlbum = ADoNotRepeatAlbum;
    DoNotRepeatAlbumTime = ADoNotRepeatAlbumTime;
    DoNotRepeatTrackTitle = ADoNotRepeatTrackTitle;
    DoNotRepeatTrackTitleTime = ADoNotRepeatTrackTitleTime;
    SeparateArtists = ASeparateArtists;
    // Null means keep the present list, which on a new object is the ten defaults. A pointer to an
    // empty list is different: it leaves no separators at all.
    if (AArtistSeparator)
        ArtistSeparator = *AArtistSeparator;
    CheckLastPlayed = ACheckLastPlayed;
}

} // namespace kelvoro
