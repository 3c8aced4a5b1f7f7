#include "recorder/media_duration.h"

#include "core/base/entry_tests.h"
#include "platform/audio/audio.h"

#include <QFileInfo>

#include <cmath>

namespace kelvoro {

namespace {

// Opens the file as a decode stream on the no-sound device, which the
// recorder normally holds already; a thread that comes first opens it.
audio::Handle OpenDecodeStream(const std::string& path)
{
    const uint32_t flags = audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::AUDIO_UNICODE;
    audio::SetDevice(0);
    audio::Handle h = audio::StreamCreateFile(path, 0, 0, flags);
    if (!h && audio::LastError() == audio::AUDIO_ERROR_INIT) {
        audio::Init(0, 48000); // "already initialised" from a racing thread is fine too
        h = audio::StreamCreateFile(path, 0, 0, flags);
    }
    return h;
}

} // namespace

int GetMediaDurationMs(const QString& FileName, void*)
{
    if (IsVideoFile(FileName) && QFileInfo::exists(FileName)) {
        const int64_t ms = audio::ProbeContainerDurationMs(FileName.toStdString());
        return ms > 0 && ms <= INT32_MAX ? static_cast<int>(ms) : 0;
    }
    const audio::Handle h = OpenDecodeStream(FileName.toStdString());
    if (h) {
        int64_t bytes = audio::ChannelGetLength(h, audio::POS_BYTE);
        if (bytes < 0)
            bytes = 0;
        const float seconds = static_cast<float>(audio::ChannelBytes2Seconds(h, bytes));
        audio::StreamFree(h);
        const double ms = std::trunc(static_cast<double>(seconds * 1000.0f));
        if (!(ms > 0))
            return 0;
        return ms >= INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    }
    if (IsURL(FileName) || IsLineIn(FileName) || IsPauseEntry(FileName))
        return GetPauseDurationMs(FileName);
    return 0;
}

} // namespace kelvoro
