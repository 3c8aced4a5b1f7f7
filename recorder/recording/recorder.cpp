/*
 * Copies the settings into a value, takes the recorder down in order and turns audio error codes
 * into exceptions. The tap and the watched flag are set under the pull lock and together decide
 * the capture pace, which is worked out again after each change. The error checks read the audio
 * layer's last code, so they belong straight after the call they test.
 */
#include "recorder/recording/recorder.h"

#include "core/base/general_routines.h"
#include "core/log/program_log.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/asio.h"
#include "platform/audio/audio_errors.h"
#include "platform/audio/config.h"
#include "platform/audio/encoder.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/stream/stream_source.h"

#include <cmath>
#include <mutex>

namespace kelvoro {

std::atomic<bool> ProgramClosing {false};

// ---- RecorderSettings -----------------------------------------------------------

RecorderSettings RecorderSettings::From(const TLoggerIni& ini)
{
    // playerSettings is not filled in here and stays null; a caller wanting other network settings
    // sets it on the result.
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
    s.naming = {ini.SaveFolder, ini.SaveFilename, ini.curencext, ini.SerNumValue, ini.SerNumAutoIncrement};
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
    // The next recorder starts at the quick pace, as this one did.
    audio::SetConfig(audio::CONFIG_REC_RELAXED, 0);
}

void Recorder::ApplySettings(const RecorderSettings& settings)
{
    // This also replaces the serial number advanced since the last call, so the new value must
    // already contain that advance.
    settings_ = settings;
}

void Recorder::SetTap(RecorderTap* tap)
{
    std::lock_guard lock(pullLock_);
    tap_ = tap;
    UpdateDeliveryPace();
}

void Recorder::SetLevelWatched(bool watched)
{
    std::lock_guard lock(pullLock_);
    levelWatched_ = watched;
    UpdateDeliveryPace();
}

// The callers hold pullLock_, which is not recursive: locking it here would deadlock.
void Recorder::UpdateDeliveryPace()
{
    audio::SetConfig(audio::CONFIG_REC_RELAXED, !levelWatched_ && !tap_ ? 1 : 0);
}

void Recorder::UseChannelsForTesting(audio::Handle mixer, audio::Handle source, int chans, int rate)
{
    mixerChans_.store(chans);
    // Four bytes per float sample: 2 channels at 44100 Hz give 352800. Stored before the mixer, so
    // a thread that sees the new handle also sees its format.
    state_.BytesPerSecond.store(mixer ? int64_t(4) * chans * rate : 0);
    mixer_.store(mixer);
    SetSource(source);
}

void ReportError(const QString& text)
{
    LogFromAnyThread(text);
}

void CheckBassError(int Step)
{
    const int code = audio::LastError();
    if (code == 0 || code == audio::AUDIO_ERROR_ALREADY)
        return;
    // Step 3 puts "[3] " before the text; -1 leaves the prefix out.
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
