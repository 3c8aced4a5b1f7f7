/*
 * Keeps the process-wide options: numbers in a fixed table of atomics, the agent text in a string
 * under its own mutex. Setters and getters look an option up by id and record success or failure
 * as the last error; CaptureRelaxed leaves that error alone. Values are stored without a range
 * check.
 */
#include "platform/audio/config.h"

#include "platform/audio/audio_errors.h"

#include <atomic>
#include <mutex>

namespace kelvoro::audio {

namespace {

struct NumericOption {
    uint32_t id;
    std::atomic<int64_t> value;
};

// An id without a row here is unknown to SetConfig and GetConfig; the text option has none.
NumericOption g_options[] = {
    {CONFIG_FLOATDSP, 1},
    {CONFIG_NET_TIMEOUT, 5000},
    {CONFIG_NET_BUFFER, 5000},
    {CONFIG_NET_PREBUF, 75},
    {CONFIG_NET_PLAYLIST, 0},
    {CONFIG_DEV_DEFAULT, 1},
    {CONFIG_NET_READTIMEOUT, 0},
    {CONFIG_REC_WASAPI, 1},
    {CONFIG_REC_RELAXED, 0},
};

std::mutex g_textMutex;
const char* const kDefaultAgent = "Kelvoro";
std::string g_agent = kDefaultAgent;

NumericOption* FindOption(uint32_t id)
{
    for (NumericOption& o : g_options)
        if (o.id == id)
            return &o;
    return nullptr;
}

} // namespace

bool SetConfig(uint32_t option, uint32_t value)
{
    NumericOption* o = FindOption(option);
    if (!o) {
        return Fail(AUDIO_ERROR_ILLTYPE, false);
    }
    // Widened from 32 bits unsigned, so 0xFFFFFFFF reads back as 4294967295 and never collides
    // with the -1 of an unknown option.
    o->value.store(value);
    SetLastError(AUDIO_OK);
    return true;
}

int64_t GetConfig(uint32_t option)
{
    NumericOption* o = FindOption(option);
    if (!o) {
        return Fail(AUDIO_ERROR_ILLTYPE, -1);
    }
    SetLastError(AUDIO_OK);
    return o->value.load();
}

bool CaptureRelaxed()
{
    // Looked up once, as rows never move. The unchecked use below relies on CONFIG_REC_RELAXED
    // keeping its row.
    static const NumericOption* const relaxed = FindOption(CONFIG_REC_RELAXED);
    return relaxed->value.load(std::memory_order_relaxed) != 0;
}

bool SetConfigPtr(uint32_t option, const char* value)
{
    if (option != CONFIG_NET_AGENT) {
        return Fail(AUDIO_ERROR_ILLTYPE, false);
    }
    std::lock_guard lock(g_textMutex);
    g_agent = value ? value : kDefaultAgent;
    SetLastError(AUDIO_OK);
    return true;
}

std::string GetConfigText(uint32_t option)
{
    if (option != CONFIG_NET_AGENT) {
        return Fail(AUDIO_ERROR_ILLTYPE, std::string());
    }
    std::lock_guard lock(g_textMutex);
    SetLastError(AUDIO_OK);
    // The copy is made before the lock is released, so a concurrent SetConfigPtr cannot change it
    // midway.
    return g_agent;
}

uint32_t PluginLoad(const std::string&, uint32_t)
{
    return Fail(AUDIO_ERROR_NOTAVAIL, 0);
}

uint32_t FxGetVersion()
{
    SetLastError(AUDIO_OK);
    return 0x02040000;
}

uint32_t GetVersion()
{
    SetLastError(AUDIO_OK);
    return 0x02040000;
}

} // namespace kelvoro::audio
