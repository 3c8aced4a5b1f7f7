#pragma once
// TSystemIni: the shared system settings, kept in system.ini in the shared
// data folder as object text ("object TSystemIni") with a system.ini.bak
// copy. Its keys follow those of TSystemIniBase. This program reads the file
// at start-up and uses LangDir, StreamUserAgent, ScreenReaderMode, FirstRun
// and the input settings; it never writes the file. Main thread.
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/sound_devices.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

class TSystemIni : public TSystemIniBase {
public:
    // Every default, with five output devices and four inputs.
    TSystemIni();
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // SharedDataFolder + "system.ini".
    static QString FileName();
    // Fills the keys from system.ini (restored from its backup when missing
    // or empty; a damaged file is logged and its backup or the defaults
    // used), pads OutputDevice to 7 and Inputs to 4 items, and sets the
    // screen-reader bit of ApplicationTag when ScreenReaderMode is on.
    void Read();
    // Writes system.ini and its backup; a failure shows
    // "Error saving file (system.ini): %s." and sets FLastSaveError.
    void Save();

    // The stored value when it is 2 or less, else 2.
    int GetPriority() const { return FPriority > 2 ? 2 : FPriority; }
    void SetPriority(int value) { FPriority = value; }
    // The shared language folder's name. "/" (none chosen yet) becomes the
    // Language of setup.ini's [Setup] when Lang/<it> exists in the program
    // folder, else "En", and is stored; a stored name that is not a plain
    // folder name counts as "/". Any other value is returned as it is.
    QString GetLangDir() const;
    void SetLangDir(const QString& value) { FLangDir = value; }

    // Priority: behind its accessors (FPriority).
    bool Lg = false;
    // LangDir: behind its accessors (FLangDir).
    TOutputDevicesList OutputDevice;  // five default devices; padded to 7 on reading
    int MixerFreq = 48000;
    bool ProduceSilence = false;
    bool DisableMFCodecs = true;
    bool DeviceStallCheck = false;
    int InputWasapiBufSize = 20;
    int InputAsioBufSize = 0;
    TInputDevicesList Inputs;  // four default inputs; padded to 4 on reading
    bool SeparateMicAndMusicDSP = true;
    int MicMusicVol = -15;
    int MicMusicFade = 400;
    int MicMusicFadeOut = 400;
    int MicPreamp = 0;
    bool MicLocalMute = false;
    bool MicSidechain = false;
    double MicSidechainThreshold = -10.0;
    int MicSidechainAttack = 50;
    int MicSidechainRelease = 300;
    int MicSidechainFadeIn = 50;
    int MicSidechainFadeOut = 75;
    bool MicUseBed = false;
    QString MicBedFN;
    bool MicBedWhenNoMusicOnly = true;
    int MicBedLevel = 0;
    int MicBedFadeIn = 400;
    int MicBedFadeOut = 200;
    bool RequireLogin = false;
    bool DisableVisThread = false;
    bool FirstRun = true;
    QString Settings;
    bool ScreenReaderMode = false;
    bool ScreenReaderVSTTextUI = false;
    bool DisableScreensaver = true;
    QString StreamUserAgent = QStringLiteral("Pelomar");  // the audio layer's user agent of network streams
    TAddInfoStorageType AdditionalInfoStorage = aiSQLite;
    QString MySqlHost;
    QString MySqlUser;
    QString MySqlPass;  // plain in memory, protected in the file
    QString MySqlDatabase = QStringLiteral("pelomar");
    bool SQLitePathDedicated = false;
    bool IsWatchdog = false;
    QString MultipleArtistSeparator = QStringLiteral(", ");
    bool SQLiteIgnoreAccents = false;
    bool EnableVideo = true;
    bool DisableTags = false;
    int ValidationMinSilenceAmt = 5;
    bool TagEditKeepModifiedTime = false;
    bool SkipCacheValidation = false;
    bool TagReadHelper = false;
    std::uint32_t AnsiCodePage = 0;
    bool UseAPEv2TagForFlac = false;
    bool ReadCoverArtFromFolder = false;
    int NormalizeType = 0;
    bool NormalizePreventClipping = false;
    bool PlaylistGeneratorPriorityLog = false;
    int PrelistenFadeIn = 250;
    int PrelistenFadeOut = 250;

    QString FLastSaveError;

private:
    int FPriority = 2;
    mutable QString FLangDir = QStringLiteral("/");  // resolved on first read
};

} // namespace kelvoro
