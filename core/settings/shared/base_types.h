#pragma once
// What the shared units (settings files, playout engine, track tags) and the
// recorder have in common: the enumerations stored in the settings files, a
// few small records, the callback types and the abstract classes through
// which the playout engine reaches parts it does not own.
#include "core/settings/shared/email_service_type.h"
#include "core/settings/shared/playlist_entry.h"
#include "core/threads/clock.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QObject;

namespace kelvoro {

// ---- Colours ---------------------------------------------------------------

// Colours are the framework's 32-bit TColor values: 0x00BBGGRR, or a system
// colour (0xFF000000 + index), or one of the two special values.
inline constexpr int clBlack = 0x000000;
inline constexpr int clWhite = 0xFFFFFF;
inline constexpr int clNone = 0x1FFFFFFF;
inline constexpr int clDefault = 0x20000000;
inline constexpr int clWindow = int(0xFF000005u);
inline constexpr int clWindowText = int(0xFF000008u);

// ---- Enumerations (identifiers as stored in the settings files) ------------

enum TCrossfadeCurveShape { csLine, csParabolaDown, csParabolaUp };
enum TNPVisMode { visNone, visWave, visSpectrum };
enum TNPVisSource { vsAudioMix, vsInput1, vsInput2, vsInput3 };
enum TAddInfoStorageType { aiNotSet, aiAPE, aiSQLite, aiMySQL, aiFile, aiFileSubdir };
enum TErrorNotificationEventType { ntError, ntInfo };

// ---- Records ---------------------------------------------------------------

using TIntArr = std::vector<int>;

struct TScheduleCmdRes {
    int Code = 0;
    QString StrRes;
    QString ErrMsg;
};

struct TLibraryListItem {
    int Id = 0;
    QString Name;
};

struct TLibraryTrack {
    std::int64_t TrackId = 0;
    QString FN;
};

// One listener count of a broadcast output and when it was taken.
struct TBOListeners {
    int L = 0;
    QDateTime TS;
};

// Voice-over parameters.
struct TVIParams {
    QString Path;
    int Position = 0;
    int Probability = 100;
    double Level = 0;
    bool Expiration = false;
    QDateTime Expires;

    // Path empty, Position 0, Probability 100, Level 0, no expiration, and
    // Expires the clock's current local time.
    void Init(const TClock& clock = SystemClock());
};

// Automatic-intro parameters.
struct TAJParams {
    bool Enabled = false;
    QString FN;
    std::int64_t Pos = 0;
    bool StartAt = false;
    TPlaylistEntry T;

    // FN empty, Pos 0, StartAt false; Enabled and T are left as they are.
    void Init();
    void SetPos(int AValue) { Pos = AValue; }
};

// ---- Callback types --------------------------------------------------------

// An error or notice of a shared unit: the sender, the text and its kind.
using TErrorNotificationEvent = void (*)(void* Sender, const QString& AError, TErrorNotificationEventType AType);
// The current date and time.
using TGetCurrentTime = std::function<QDateTime()>;
// A playout owner's command handler: the command text and an index.
using TExecCmdHandler = std::function<TScheduleCmdRes(const QString& Cmd, int Idx)>;

// ---- Abstract classes ------------------------------------------------------

class TInputManager {
public:
    virtual ~TInputManager() = default;
    virtual QObject* GetLineInput(int AInputIdx) = 0;
    virtual QObject* GetMicInput(int AInputIdx) = 0;
};

class TSilenceDetectorBase {
public:
    virtual ~TSilenceDetectorBase() = default;
    virtual void Reset() = 0;
};

class TMicrophoneBase {
public:
    virtual ~TMicrophoneBase() = default;
    virtual void UpdateBedState(bool AMusicPlaying) = 0;
};

class TTrackListBase {
public:
    virtual ~TTrackListBase() = default;
    virtual QString GetNextTrack(const QString& FN, bool Del, bool NoMsg) = 0;
    virtual QString PeekNextTrack(const QString& FN) = 0;
    virtual bool TrackSelected(const QString& FN) = 0;
    virtual void InvalidateTL(const QString& FN) = 0;
    virtual QString GetAnyTrack(const QString& FN) = 0;
    // Chooses the next track on a worker and reports it to receiver.
    virtual void GetNextTrackThrd(QObject* receiver, const QString& AFN, bool ARemoveFromList, bool ANoErrMsg) = 0;
    virtual int GetSerialNumber() = 0;
    virtual int GetTLSerialNumber(const QString& FN) = 0;
};

} // namespace kelvoro
