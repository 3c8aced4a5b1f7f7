#include "recorder/recording/rec_state.h"

#include "core/base/general_routines.h"
#include "core/log/program_log.h"
#include "platform/audio/asio.h"
#include "platform/audio/audio_errors.h"
#include "platform/audio/channel.h"
#include "platform/audio/encoder.h"
#include "recorder/recording/audio_checks.h"

#include <cmath>
#include <mutex>

namespace kelvoro {

TRecState RecState;
std::shared_mutex LevelLock;
std::atomic<audio::Handle> RecMixer {0};
std::atomic<audio::Handle> SourceChan {0};
int SourceDevType = -1;
int SourceDevIndex = -1;
std::atomic<int64_t> LastDataTick {0};
std::atomic<bool> ProgramClosing {false};

namespace {
std::atomic<bool> g_feedSuspended {false};
std::atomic<TClock*> g_clock {nullptr};
constexpr int64_t kLevelMaxAgeMs = 15000;
} // namespace

uint32_t TRecState::GetLevel()
{
    uint32_t level;
    int64_t last;
    {
        std::shared_lock lock(LevelLock);
        level = Level;
        last = LastUpd;
    }
    if (last > 0 && int64_t(RecorderClock().TickMs()) - last > kLevelMaxAgeMs) {
        std::unique_lock lock(LevelLock);
        if (LastUpd == last)
            Level = 0;
    }
    return level;
}

int64_t TRecState::GetRecordedSeconds()
{
    const double seconds = audio::ChannelBytes2Seconds(RecMixer.load(), RecordedBytes.load());
    return seconds > 0 ? int64_t(std::trunc(seconds)) : 0;
}

bool TRecState::IsRecording()
{
    const audio::Handle enc = Encoder.load();
    return enc != 0 && audio::EncodeIsActive(enc) != audio::ACTIVE_STOPPED;
}

void SetFeedSuspended(bool Value)
{
    g_feedSuspended.store(Value);
}

bool IsFeedSuspended()
{
    return g_feedSuspended.load();
}

TClock& RecorderClock()
{
    TClock* c = g_clock.load();
    return c ? *c : SystemClock();
}

void SetRecorderClock(TClock* clock)
{
    g_clock.store(clock);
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
