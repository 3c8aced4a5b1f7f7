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

// The clock of the program's own recorder, which tests may point elsewhere
// while no data module runs.
class ForwardingClock : public TClock {
public:
    uint64_t TickMs() const override { return Target().TickMs(); }
    QDateTime Now() const override { return Target().Now(); }
    void Set(TClock* clock) { target_.store(clock); }

private:
    TClock& Target() const
    {
        TClock* c = target_.load();
        return c ? *c : SystemClock();
    }
    std::atomic<TClock*> target_ {nullptr};
};

ForwardingClock& FallbackClock()
{
    static ForwardingClock clock;
    return clock;
}

std::mutex g_registryLock;
std::vector<Recorder*>& Registered()
{
    static std::vector<Recorder*> list;
    return list;
}

Recorder& FallbackRecorder()
{
    // Never destroyed: encoders it retired may still finish while the
    // program exits.
    static Recorder* recorder = new Recorder(FallbackClock());
    return *recorder;
}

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
    if (settings_.sourceType == 1 && source_.load()) {
        try {
            StopNetReader();
        } catch (const std::exception&) {
            // No reader was set up.
        }
    }
    FreeSource(false);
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

// ---- registry -------------------------------------------------------------------

Recorder& CurrentRecorder()
{
    {
        std::lock_guard lock(g_registryLock);
        if (!Registered().empty())
            return *Registered().back();
    }
    return FallbackRecorder();
}

void RegisterRecorder(Recorder* recorder)
{
    std::lock_guard lock(g_registryLock);
    Registered().push_back(recorder);
}

void UnregisterRecorder(Recorder* recorder)
{
    std::lock_guard lock(g_registryLock);
    std::erase(Registered(), recorder);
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

// ---- forwarders -------------------------------------------------------------------

TRecState& RecState()
{
    return CurrentRecorder().State();
}

audio::Handle RecMixer()
{
    return CurrentRecorder().Mixer();
}

audio::Handle SourceChan()
{
    return CurrentRecorder().Source();
}

void SetFeedSuspended(bool Value)
{
    CurrentRecorder().SetFeedSuspended(Value);
}

bool IsFeedSuspended()
{
    return CurrentRecorder().IsFeedSuspended();
}

TClock& RecorderClock()
{
    return CurrentRecorder().Clock();
}

void SetRecorderClock(TClock* clock)
{
    FallbackClock().Set(clock);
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
