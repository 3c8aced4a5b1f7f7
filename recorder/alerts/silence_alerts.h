#pragma once
// SilenceDetector, DoCheckSilence and SendNotification: the silence alerts.
//
// Once a second the data module's silence timer calls DoCheckSilence, which
// reads the recording input's stereo peak level and moves a small state
// machine: a stretch in which both channels stay below SilenceThreshold for at
// least SilenceSec seconds gives exactly one silence alert, and the first
// second with sound after it exactly one audio alert; a shorter silence gives
// none. With NotificationsRecordingOnly the check skips the seconds in which
// no recording is expected, and a stretch begun before the skip goes on
// counting from its start. Each alert is sent by SendNotification on a thread
// of its own, through the web e-mail service or SMTP as the settings say
// (recorder/alerts/email.h); a failed alert is logged and not repeated.
#include "core/settings/logger_ini.h"
#include "core/threads/clock.h"

#include <cstdint>
#include <functional>

namespace kelvoro {

enum TNotificationType { ntSilence = 0, ntAudio = 1 };

// What the check reads of the recording state.
struct SilenceInput {
    // The packed stereo peak: left in the low 16 bits, right in the high 16
    // bits, 32768 each at full scale; 0 once the level is stale.
    std::function<uint32_t()> level;
    // True while a recording has been asked for.
    std::function<bool()> expectedRecording;
};

class SilenceDetector {
public:
    // Starts the sending of one alert; it must not wait for the mail.
    using AlertStarter = std::function<void(TNotificationType)>;

    // settings is read at every check and must outlive the detector; so must
    // clock. Without startAlert each alert runs SendNotification on an
    // anonymous thread of its own.
    SilenceDetector(TClock& clock, const TLoggerIni& settings, SilenceInput input, AlertStarter startAlert = {});

    // One check. Main thread.
    void Check();

    // The tick at which the current silent stretch began (0: not silent) and
    // the start tick of the stretch that was last alerted. Main thread.
    uint64_t SilenceStartTick() const { return silenceStartTick_; }
    uint64_t SilenceNotifiedTick() const { return silenceNotifiedTick_; }

private:
    bool IsSilentTick() const;

    TClock& clock_;
    const TLoggerIni& settings_;
    SilenceInput input_;
    AlertStarter startAlert_;
    uint64_t silenceStartTick_ = 0;
    uint64_t silenceNotifiedTick_ = 0;
};

// The program's silence check, made at start-up from the recording state,
// the settings and the clock. Main thread.
void InitSilenceCheck(TClock& clock, const TLoggerIni& settings, SilenceInput input);
void FreeSilenceCheck();

// One check of the program's silence check; nothing before InitSilenceCheck.
// The data module's silence timer calls it every second. Main thread.
void DoCheckSilence();

// Sends one alert and returns when the mail was handed over or failed. On the
// main thread, waiting for it, logs "Detected silence" or "Detected audio" and
// copies the mail settings; then sends "Silence detected at <date and time>"
// (or "Audio detected at …", the time from clock in the user's format) with
// the subject EmailSubj to EmailTo. Failures become the log line "Error
// sending notification: <message>". settings is touched on the main thread
// only. Worker thread.
void SendNotification(TNotificationType AType, const TLoggerIni& settings, TClock& clock);

} // namespace kelvoro
