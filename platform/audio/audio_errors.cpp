/*
 * Keeps the last error code separately for each thread, starting at 0.
 */
#include "platform/audio/audio_errors.h"

namespace kelvoro::audio {

namespace {
thread_local int t_lastError = 0;
}

int LastError() { return t_lastError; }

int SetLastError(int code)
{
    t_lastError = code;
    return code;
}

} // namespace kelvoro::audio
