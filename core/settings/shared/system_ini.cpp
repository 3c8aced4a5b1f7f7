/*
 * Holds the defaults, the key table, and the reading and saving of the shared system settings. The
 * constructor makes a full set of defaults, Read puts the values of system.ini over them and pads
 * the device lists, and Save writes the object back through the same key table. Both find the file
 * through SharedDataFolder, which must be set before. The language folder is settled on the first
 * call of GetLangDir, which looks into SharedProgramFolder and keeps its answer in the object.
 */
#include "core/settings/shared/system_ini.h"

#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/persist/ini_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/application_tag.h"
#include "core/settings/shared/key_table.h"
#include "core/settings/shared/settings_file.h"
#include "core/settings/shared/shared_settings.h"

#include <QDir>

namespace kelvoro {

namespace {

// Fields not passed in keep the defaults of TOutputDevice, such as a SampleFreq of 48000.
TOutputDevice& AddOutput(TOutputDevicesList& list, int method, const QString& id, int bufSize, TOutputDevType type)
{
    TOutputDevice& d = list.Add();
    d.Method = method;
    d.DeviceID = id;
    d.BufSize = bufSize;
    d.DevType = type;
    return d;
}

} // namespace

TSystemIni::TSystemIni()
{
    // No program-files folder holds plug-ins here, so VSTFolder gets no
    // entry of its own.
    TOutputDevice& first = AddOutput(OutputDevice, 1, QStringLiteral(":default"), 75, odMixer);
    // The member defaults of the class are set before this body runs, so MixerFreq already holds
    // 48000 here. It is copied once; a later change of MixerFreq does not reach the device.
    first.SampleFreq = MixerFreq;
    // Method -1 means no device: IsNoSound is true and DeviceIdx gives -1. BufSize stays at the
    // class default of 500, not the 75 of its neighbours.
    OutputDevice.Add().Method = -1;
    // Because of odRegular, DeviceIdx looks this one up in the plain list despite Method 1, and
    // ":default" gives number 1.
    AddOutput(OutputDevice, 1, QStringLiteral(":default"), 75, odRegular);
    // With ":decode" and odNotUsed the lookup gives output number 0, so these two items have a
    // valid number without naming a real device.
    AddOutput(OutputDevice, 1, QStringLiteral(":decode"), 75, odNotUsed);
    AddOutput(OutputDevice, 1, QStringLiteral(":decode"), 75, odNotUsed);

    TInputDevice& line = Inputs.Add();
    // This replaces the -1 set by TInputDevice's constructor. DeviceIdx has no search for either
    // value and returns -1 for both.
    line.Method = -2;
    line.KeepAlive = true;
    // Together with the line input above this makes four. These three keep Method -1, so they name
    // no device until one is chosen.
    for (int i = 0; i < 3; ++i)
        Inputs.Add().Stereo = true;
}

// The key names are the file format: after a rename, values stored under the old name are no
// longer found. A new field is neither read nor saved until it has an entry here.
const TPropertyTable& TSystemIni::KeyTable()
{
    using T = TSystemIni;
    // Priority and LangDir are read through their getters but set directly. An FPriority of 5 is
    // therefore saved as 2, and saving while LangDir is still "/" first settles the language and
    // writes the name found. MySqlPass goes in as a secret so that the file does not hold it as
    // plain text.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Inherit(TSystemIniBase::KeyTable())
            .Integer(
                QStringLiteral("Priority"), [](const T& s) { return s.GetPriority(); },
                [](T& s, int v) { s.FPriority = v; })
            .Boolean(QStringLiteral("Lg"), &T::Lg)
            .String(
                QStringLiteral("LangDir"), [](const T& s) { return s.GetLangDir(); },
                [](T& s, const QString& v) { s.FLangDir = v; })
            .Collection(QStringLiteral("OutputDevice"), &T::OutputDevice)
            .Integer(QStringLiteral("MixerFreq"), &T::MixerFreq)
            .Boolean(QStringLiteral("ProduceSilence"), &T::ProduceSilence)
            .Boolean(QStringLiteral("DisableMFCodecs"), &T::DisableMFCodecs)
            .Boolean(QStringLiteral("DeviceStallCheck"), &T::DeviceStallCheck)
            .Integer(QStringLiteral("InputWasapiBufSize"), &T::InputWasapiBufSize)
            .Integer(QStringLiteral("InputAsioBufSize"), &T::InputAsioBufSize)
            .Collection(QStringLiteral("Inputs"), &T::Inputs)
            .Boolean(QStringLiteral("SeparateMicAndMusicDSP"), &T::SeparateMicAndMusicDSP)
            .Integer(QStringLiteral("MicMusicVol"), &T::MicMusicVol)
            .Integer(QStringLiteral("MicMusicFade"), &T::MicMusicFade)
            .Integer(QStringLiteral("MicMusicFadeOut"), &T::MicMusicFadeOut)
            .Integer(QStringLiteral("MicPreamp"), &T::MicPreamp)
            .Boolean(QStringLiteral("MicLocalMute"), &T::MicLocalMute)
            .Boolean(QStringLiteral("MicSidechain"), &T::MicSidechain)
            .Float(QStringLiteral("MicSidechainThreshold"), &T::MicSidechainThreshold)
            .Integer(QStringLiteral("MicSidechainAttack"), &T::MicSidechainAttack)
            .Integer(QStringLiteral("MicSidechainRelease"), &T::MicSidechainRelease)
            .Integer(QStringLiteral("MicSidechainFadeIn"), &T::MicSidechainFadeIn)
            .Integer(QStringLiteral("MicSidechainFadeOut"), &T::MicSidechainFadeOut)
            .Boolean(QStringLiteral("MicUseBed"), &T::MicUseBed)
            .String(QStringLiteral("MicBedFN"), &T::MicBedFN)
            .Boolean(QStringLiteral("MicBedWhenNoMusicOnly"), &T::MicBedWhenNoMusicOnly)
            .Integer(QStringLiteral("MicBedLevel"), &T::MicBedLevel)
            .Integer(QStringLiteral("MicBedFadeIn"), &T::MicBedFadeIn)
            .Integer(QStringLiteral("MicBedFadeOut"), &T::MicBedFadeOut)
            .Boolean(QStringLiteral("RequireLogin"), &T::RequireLogin)
            .Boolean(QStringLiteral("DisableVisThread"), &T::DisableVisThread)
            .Boolean(QStringLiteral("FirstRun"), &T::FirstRun)
            .String(QStringLiteral("Settings"), &T::Settings)
            .Boolean(QStringLiteral("ScreenReaderMode"), &T::ScreenReaderMode)
            .Boolean(QStringLiteral("ScreenReaderVSTTextUI"), &T::ScreenReaderVSTTextUI)
            .Boolean(QStringLiteral("DisableScreensaver"), &T::DisableScreensaver)
            .String(QStringLiteral("StreamUserAgent"), &T::StreamUserAgent)
            .Enumeration(QStringLiteral("AdditionalInfoStorage"), &T::AdditionalInfoStorage,
                         {QStringLiteral("aiNotSet"), QStringLiteral("aiAPE"), QStringLiteral("aiSQLite"),
                          QStringLiteral("aiMySQL"), QStringLiteral("aiFile"), QStringLiteral("aiFileSubdir")})
            .String(QStringLiteral("MySqlHost"), &T::MySqlHost)
            .String(QStringLiteral("MySqlUser"), &T::MySqlUser)
            .Secret(QStringLiteral("MySqlPass"), &T::MySqlPass)
            .String(QStringLiteral("MySqlDatabase"), &T::MySqlDatabase)
            .Boolean(QStringLiteral("SQLitePathDedicated"), &T::SQLitePathDedicated)
            .Boolean(QStringLiteral("IsWatchdog"), &T::IsWatchdog)
            .String(QStringLiteral("MultipleArtistSeparator"), &T::MultipleArtistSeparator)
            .Boolean(QStringLiteral("SQLiteIgnoreAccents"), &T::SQLiteIgnoreAccents)
            .Boolean(QStringLiteral("EnableVideo"), &T::EnableVideo)
            .Boolean(QStringLiteral("DisableTags"), &T::DisableTags)
            .Integer(QStringLiteral("ValidationMinSilenceAmt"), &T::ValidationMinSilenceAmt)
            .Boolean(QStringLiteral("TagEditKeepModifiedTime"), &T::TagEditKeepModifiedTime)
            .Boolean(QStringLiteral("SkipCacheValidation"), &T::SkipCacheValidation)
            .Boolean(QStringLiteral("TagReadHelper"), &T::TagReadHelper)
            .Cardinal(QStringLiteral("AnsiCodePage"), &T::AnsiCodePage)
            .Boolean(QStringLiteral("UseAPEv2TagForFlac"), &T::UseAPEv2TagForFlac)
            .Boolean(QStringLiteral("ReadCoverArtFromFolder"), &T::ReadCoverArtFromFolder)
            .Integer(QStringLiteral("NormalizeType"), &T::NormalizeType)
            .Boolean(QStringLiteral("NormalizePreventClipping"), &T::NormalizePreventClipping)
            .Boolean(QStringLiteral("PlaylistGeneratorPriorityLog"), &T::PlaylistGeneratorPriorityLog)
            .Integer(QStringLiteral("PrelistenFadeIn"), &T::PrelistenFadeIn)
            .Integer(QStringLiteral("PrelistenFadeOut"), &T::PrelistenFadeOut)
            .Build(QStringLiteral("TSystemIni"));
    return table;
}

const TPropertyTable& TSystemIni::PropertyTable() const { return KeyTable(); }

// Put together at each call, so it follows SharedDataFolder when that changes.
QString TSystemIni::FileName() { return SharedDataFolder + QStringLiteral("system.ini"); }

// A const getter that can still write: FLangDir is mutable, and the first call may replace it and
// read setup.ini. Later calls return the stored name at once.
QString TSystemIni::GetLangDir() const
{
    // "/" is tested first because it is the mark for "none chosen yet", not a bad name, and must
    // not be logged. Other names have to be plain because they become a folder below Lang/.
    if (FLangDir != QLatin1String("/") && !IsPlainFolderName(FLangDir)) {
        SettingsLog(QStringLiteral("system.ini: LangDir is not a plain folder name; the language is chosen again."));
        // Back to the mark, so that the code below chooses anew and the message is not logged
        // again at the next call.
        FLangDir = QStringLiteral("/");
    }
    if (FLangDir != QLatin1String("/"))
        return FLangDir;
    // Stored before the lookup, so a missing setup.ini or an unusable Language still leaves a
    // result. It also removes the mark, which keeps later calls from reading setup.ini again.
    FLangDir = QStringLiteral("En");
    const TMemIniFile setup(JoinPath(SharedProgramFolder, QStringLiteral("setup.ini")));
    const QString lang = setup.ReadString(QStringLiteral("Setup"), QStringLiteral("Language"), QStringLiteral("En"));
    // Language "De" is taken only if the folder Lang/De exists; otherwise "En" stays. The name is
    // checked before it is used in a path. The "En" folder itself is not tested.
    if (IsPlainFolderName(lang) && QDir(JoinPath(SharedProgramFolder, QStringLiteral("Lang"), lang)).exists())
        FLangDir = lang;
    return FLangDir;
}

void TSystemIni::Read()
{
    ReadSharedSettingsFile(*this, FileName(), false);
    // The file may hold fewer items, and the constructor makes only five, so with plain defaults
    // two are added here. Longer lists are left as they are. For an added item DeviceIdx gives 0,
    // the ":decode" output.
    while (OutputDevice.Count() < 7)
        AddOutput(OutputDevice, 1, QStringLiteral(":decode"), 75, odRegular);
    // Inputs added here are mono, with Method -1, unlike the three stereo ones of the constructor.
    while (Inputs.Count() < 4)
        Inputs.Add();
    // Or-ing sets this one bit and leaves the others alone. With the mode off nothing is cleared,
    // so a bit set earlier stays.
    if (ScreenReaderMode)
        ApplicationTag.fetch_or(kScreenReaderTagBit);
}

void TSystemIni::Save()
{
    const QString error = SaveSharedSettingsFile(*this, FileName(), true);
    // An empty error means success and also clears the text of an earlier failure. Save returns
    // nothing, so a caller learns the outcome from FLastSaveError.
    FLastSaveError = error.isEmpty() ? QString() : QStringLiteral("Error saving file (system.ini): %1.").arg(error);
    // The text is stored before the box opens, so it is already in place while the message is
    // shown.
    if (!FLastSaveError.isEmpty())
        SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
}

} // namespace kelvoro
