// Stand-in for the internet-stream source until it is built: it accepts the
// calls and runs no reader, so a stream source stays silent.
#include "recorder/stream/stream_source.h"

namespace kelvoro {

namespace {
TNetReaderParamsCallback g_params = nullptr;
} // namespace

void SetNetReaderParamsCallback(TNetReaderParamsCallback Callback)
{
    g_params = Callback;
}

void StartNetReader(audio::Handle, TNetStreamTitleNotifyEvent) { }

void StopNetReader() { }

bool IsNetStreamActive()
{
    return false;
}

QString GetNetStreamCaption(const QString& ADefault)
{
    return ADefault;
}

} // namespace kelvoro
