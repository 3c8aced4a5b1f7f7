#pragma once
// The base classes of the shared settings files and the broadcast output
// collections they carry: TBroadcastSettings and TPlayerSettings (player.ini),
// TProfileSettings (profiles), TSystemIniBase (system.ini), with the custom
// encoders, the stream outputs, the equaliser bands and the repeat
// protection. Every key is listed in file order with its default; the
// derived file classes add theirs after these.
//
// Main thread, except where a method says otherwise. A default
// TPlayerSettings is also the recorder's source of stream network settings
// (NetBuffer, NetReadTimeout, StreamStallTimeout, DisableTitleSync, and the
// user agent the system settings hand to the audio layer); such an object is
// never changed after construction, so stream threads may read it.
#include "core/base/ring_queue.h"
#include "core/persist/object_text.h"
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/item_collection.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace kelvoro {

// ---- Custom encoders -------------------------------------------------------

class TCustomEncoder : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    // Copies the three keys.
    void AssignTo(TCustomEncoder& dest) const;

    QString Name;
    QString CommandLine;
    QString ContentType;
};
using TCustomEncoders = TItemCollection<TCustomEncoder>;

// ---- Broadcast outputs -----------------------------------------------------

// One stream output of the sibling product.
class TBroadcastOutput : public TPersistentObject {
public:
    TBroadcastOutput();
    ~TBroadcastOutput() override;
    const TPropertyTable& PropertyTable() const override;

    // Tests on sServer.
    bool IsWMA() const;        // its first three characters are exactly "WMA"
    bool IsHLS() const;        // "[hls]" in any letter case
    bool IsRTMP() const;       // "[rtmp]" in any letter case
    bool IsStatsOnly() const;  // empty after trimming blanks and control characters
    bool StatsOnly() const { return IsStatsOnly(); }

    // The keys.
    bool bEnabled = false;
    bool bPublic = false;
    QString sServer;
    bool bTLS = false;
    QString sPassword;       // plain in memory, protected in the file
    QString sAdminPassword;  // plain in memory, protected in the file
    int iFormat = 0;
    int iBitrate = 128;
    int iEncoding = 0;
    int iSampleRate = 44100;
    int iChannels = 2;
    int ReconnectMS = 5000;
    bool OverrideInfo = false;
    QString sStreamTitle;
    QString sStreamUrl;
    QString sStreamGenre;
    QString sStreamDescription;
    QString sBroadcastICQ;
    QString sBroadcastAIM;
    QString sBroadcastIRC;
    QString sDisplayName;
    bool bDoNotSendMetadata = false;
    bool bUseCustomTitleFormat = false;
    QString sCustomTitleFormat;
    QString sRelayAddress;
    int iRelayType = 0;
    bool bUseRelay = false;
    QString sRelayMount;
    bool bRelaySSL = false;
    QString EncoderID;  // four capital letters, unique in its collection

    // Run-time state, not stored.
    int Listeners = 0;
    int PeakListeners = 0;
    std::uint32_t SplitChan = 0;
    std::uint32_t MixChan = 0;
    std::uint32_t hEncoder = 0;
    std::unique_ptr<QObject> EncNotifyObj;  // the encoder's notification target, owned
    QString StatsError;
    QString ConnectError;
    QString LastCastTitle;
    QString NewTitle;
    QString Status;
    TVXQueue<TBOListeners> Q;  // the last 60 listener counts
    int LastQMinute = -1;
    QThread* ReaderThrd = nullptr;  // the statistics reader while one runs (not owned)
    bool StationLogoSent = false;
    std::int64_t FConnectedTS = 0;
};

// The outputs; each new one draws an EncoderID of four random capital
// letters that no other output of the collection has.
class TBroadcastOutputs : public TItemCollection<TBroadcastOutput> {
protected:
    void ItemAdded(TBroadcastOutput& item) override;
};

// The source of the letters of EncoderID: 0..25 per call. For tests; an
// empty function restores the random one.
void SetEncoderIdLetterSourceForTesting(std::function<int()> source);

// ---- TBroadcastSettings ----------------------------------------------------

class TBroadcastSettings : public TPersistentObject {
public:
    TBroadcastSettings() = default;
    ~TBroadcastSettings() override = default;
    TBroadcastSettings(const TBroadcastSettings&) = delete;
    TBroadcastSettings& operator=(const TBroadcastSettings&) = delete;

    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // The lock of the outputs' status, one for all objects (re-entrant).
    // Any thread.
    static void EnterCS();
    // Any thread.
    static void LeaveCS();
    // Status of every output, under the lock: "off" when the output or
    // broadcasting is off, "active" when it has a reader or only collects
    // statistics, else "idle".
    // Any thread.
    void UpdateEncoderStatus();

    bool bEnableBroadcast = false;
    TBroadcastOutputs BOutputs;
    QString sStreamTitle = QStringLiteral("Pelomar Stream");
    QString sStreamUrl = QStringLiteral("http://www.example.com/");
    QString sStreamGenre = QStringLiteral("Other");
    QString sStreamDescription;
    QString sBroadcastICQ;
    QString sBroadcastAIM;
    QString sBroadcastIRC;
    QString StationLogo;
    bool SendTrackArtwork = false;
    bool PlayIntro = false;
    QString IntroFile;
    bool ReconnectImmediatelyFirstTime = true;
    int InternalServerBufferSizeMs = 2000;
    int StatsCheckInterval = 10000;
    QString EncLame = QStringLiteral("--cbr --flush -h");
    QString EncAacp = QStringLiteral("--he");
    TCustomEncoders CustomEncoders;
};

// ---- TPlayerSettings -------------------------------------------------------

class TPlayerSettings : public TBroadcastSettings {
public:
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // Network settings of internet streams.
    int NetBuffer = 5000;               // network buffer, ms
    int NetReadTimeout = 10000;         // read time-out of a connection, ms
    int StreamRestartAttempts = 2;      // restarts after a stream failure
    int StreamRestartTimeoutMS = 2500;  // wait before a restart, ms
    int StreamStallTimeout = 10000;     // stall time-out, ms
    bool DisableTitleSync = false;      // announce titles at once instead of after the buffered audio
    // Playout settings.
    bool Preload = true;
    int PreloadTime = 5000;
    bool PreloadNetworkOnly = false;
    bool LimitMixToNextTrackIntro = false;
    int MusicAttForVT = -4;
    int MusicAttForVTFade = 600;
    int MusicAttForVTFadeIn = 600;
    int DefaultIntro = 0;
    int DefaultOutro = 0;
    int MusicAttForAutoIntro = -6;
    int MusicAttForAutoIntoFade = 600;
    int AutoIntroFadeIn = 150;
    int AutoIntroFadeOut = 200;
    int VTMargin = 0;
    QString VTBed;
    int VTBedLevel = -10;
    bool VTIgnoreOutro = false;
    int VTBedFadeIn = 1000;
    int VTBedFadeOut = 1000;
    double Threshold = 0.0177827941;        // amplitude ratio, -35 dB
    double ThresholdEnd = 0.0070794578438;  // amplitude ratio, -43 dB
    int ReplayGainType = 1;
    int ReplayGainPreampRG = 6;
    int ReplayGainPreampNoRG = 0;
    bool VOExFileTypes = true;
    int VOMinTrackRating = 0;
    bool PrescanMP3 = false;
    int CountStartTimeFor = 450;
    bool ArtworkExport = true;
    bool ArtworkExportRecent = false;
    int ArtworkSize = 350;  // written only when not 350
    bool SmoothSeek = true;
    TCrossfadeCurveShape CrossfadeCurve = csParabolaDown;
    bool VolumeSliderMainOnly = false;
    bool RestartJingleOnButtonPress = false;
    QString StrStreamHideURL = QStringLiteral("Network Stream");  // shown instead of a hidden stream address
    QString StrHourMarker = QStringLiteral("Hour Marker");
};

// ---- TProfileSettings ------------------------------------------------------

class TProfileSettings : public TPersistentObject {
public:
    TProfileSettings() = default;
    TProfileSettings(const TProfileSettings&) = delete;
    TProfileSettings& operator=(const TProfileSettings&) = delete;
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    bool DoNotCrossfadeShortTracks = false;
    int ShortTrackDuration = 45;
    bool CutSilence = true;
    bool HideStreamURL = true;
    bool IncludeStreamNameInTitle = false;
    bool AutoRemoveStop = false;
    bool Break1 = false;
};

// ---- TSystemIniBase --------------------------------------------------------

class TEQBandsBand : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    int CenterFreq = 0;  // Hz
};
using TEQBands = TItemCollection<TEQBandsBand>;

class TSystemIniBase : public TPersistentObject {
public:
    // The defaults, with twelve equaliser bands (31 Hz to 20 kHz).
    TSystemIniBase();
    TSystemIniBase(const TSystemIniBase&) = delete;
    TSystemIniBase& operator=(const TSystemIniBase&) = delete;
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    bool AllowWinampPlugins = false;
    bool AllowVstPlugins = false;
    QStringList VSTFolder;
    QString VSTSkipSettings;
    int BandsNum = 10;
    TEQBands EQBands;
    float Bandwidth = 2.5f;
    int EQRange = 10;
    QString InetStreamProxy;
    QString BroadcastProxy;
};

// ---- TRepeatProtection -----------------------------------------------------

class TRepeatProtection : public TPersistentObject {
public:
    // Everything off or 0; the default artist separators.
    TRepeatProtection();
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // Appends "ft", "ft.", "feat", "feat.", "vs", "vs.", "&", "and", "with", ",".
    static void AddDefaultArtistSeparator(QStringList& list);
    // Sets every key; a null separator list keeps the separators, any other
    // replaces them by a copy.
    void Init(bool ADoNotRepeatArtist, int ADoNotRepeatArtistTime, bool ADoNotRepeatTrack, int ADoNotRepeatTrackTime,
              bool ADoNotRepeatAlbum, int ADoNotRepeatAlbumTime, bool ADoNotRepeatTrackTitle,
              int ADoNotRepeatTrackTitleTime, bool ASeparateArtists, const QStringList* AArtistSeparator,
              bool ACheckLastPlayed);

    bool DoNotRepeatArtist = false;
    int DoNotRepeatArtistTime = 0;
    bool DoNotRepeatTrack = false;
    int DoNotRepeatTrackTime = 0;
    bool DoNotRepeatAlbum = false;
    int DoNotRepeatAlbumTime = 0;
    bool DoNotRepeatTrackTitle = false;
    int DoNotRepeatTrackTitleTime = 0;
    bool SeparateArtists = false;
    QStringList ArtistSeparator;
    bool CheckLastPlayed = false;
};

} // namespace kelvoro
