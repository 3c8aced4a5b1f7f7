#include "recorder/recording/recorder.h"

#include "core/base/general_routines.h"
#include "core/log/program_log.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/asio.h"
#include "platform/audio/audio_errors.h"
#include "platform/audio/encoder.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/stream/stream_source.h"

#include <cmath>
#include <mutex>

namespace kelvoro {

std::atomic<bool> ProgramClosing {false};

namespace {

constexpr int64_t kLevelMaxAgeMs = 15000;

} // namespace

// ---- RecorderSettings -----------------------------------------------------------

RecorderSettings RecorderSettings::From(const TLoggerIni& ini)
{
    RecorderSettings s;
    s.sourceType = ini.SourceType;
    s.devType = ini.DevType;
    s.devId = ini.DevID;
    s.devName = ini.DevName;
    s.eventDriven = ini.EventDriven;
    s.asioChan0 = ini.AsioChan0;
    s.asioChan1 = ini.AsioChan1;
    s.sampleRate = ini.SampleRate;
    s.encoderCommand = ini.curencprs;
    s.saveFolder = ini.SaveFolder;
    s.sourceUrl = ini.SourceURL;
    s.limitStreamRate = ini.LimitStreamRate;
    return s;
}

// ---- Recorder ---------------------------------------------------------------------

Recorder::Recorder(TClock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , state_(clock)
    , pipeline_(state_, clock)
{ }

Recorder::~Recorder()
{
    Stop();
    // A stream reader pulls through this recorder: it ends first.
    StopNetReader();
    FreeSource(false);
    // The encoders of files already finished end before the recorder goes.
    pipeline_.JoinRetired();
}

void Recorder::SetTap(RecorderTap* tap)
{
    std::lock_guard lock(pullLock_);
    tap_ = tap;
}

void Recorder::UseChannelsForTesting(audio::Handle mixer, audio::Handle source, int chans, int rate)
{
    mixerChans_.store(chans);
    state_.BytesPerSecond.store(mixer ? int64_t(4) * chans * rate : 0);
    mixer_.store(mixer);
    SetSource(source);
}

// ---- TRecState --------------------------------------------------------------------

uint32_t TRecState::GetLevel()
{
    uint32_t level;
    int64_t last;
    {
        std::shared_lock lock(LevelLock);
        level = Level;
        last = LastUpd;
    }
    if (last > 0 && int64_t(FClock.TickMs()) - last > kLevelMaxAgeMs) {
        std::unique_lock lock(LevelLock);
        if (LastUpd == last)
            Level = 0;
    }
    return level;
}

void TRecState::SetLevel(uint32_t level)
{
    const int64_t now = level ? int64_t(FClock.TickMs()) : 0;
    std::unique_lock lock(LevelLock);
    Level = level;
    if (level)
        LastUpd = now;
}

int64_t TRecState::GetRecordedSeconds() const
{
    const int64_t perSecond = BytesPerSecond.load();
    if (perSecond <= 0)
        return 0;
    const double seconds = double(RecordedBytes.load()) / double(perSecond);
    return seconds > 0 ? int64_t(std::trunc(seconds)) : 0;
}

bool TRecState::IsRecording() const
{
    const audio::Handle enc = Encoder.load();
    return enc != 0 && audio::EncodeIsActive(enc) != audio::ACTIVE_STOPPED;
}

void ReportError(const QString& S)
{
    LogFromAnyThread(S);
}

void CheckBassError(int Step)
{
    const int code = audio::LastError();
    if (code == 0 || code == audio::AUDIO_ERROR_ALREADY)
        return;
    const QString prefix = Step == -1 ? QString() : QStringLiteral("[%1] ").arg(Step);
    throw EAudioException(QStringLiteral("%1%2 (code=%3).").arg(prefix, BassErrorText(code)).arg(code));
}

void CheckAsioError()
{
    const int code = audio::AsioErrorGetCode();
    if (code == 0 || code == audio::AUDIO_ERROR_ALREADY)
        return;
    throw EAudioException(QStringLiteral("%1 (code=%2).").arg(BassErrorText(code, true)).arg(code));
}

} // namespace kelvoro
