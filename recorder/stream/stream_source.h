#pragma once
// The internet-stream source: a reader thread that keeps a stream connected
// to a decode mixer and pulls the recording mixer, so the stream's audio
// reaches the peak meter and the encoder. One reader at a time. Main thread,
// except the title procedure, which the source calls on the main thread too.
#include "platform/audio/handles.h"

#include <QString>

namespace kelvoro {

class TPlayerSettings;

// What the recorder supplies through the parameters callback.
struct TNetReaderConfig {
    audio::Handle Mixer = 0;                  // the channel the reader pulls (the recording mixer)
    QString SourceURL;                        // the stream address
    TPlayerSettings* PlayerSettings = nullptr;  // referenced: the network settings
    bool LimitToRealTime = false;             // pull no faster than real time
};

using TNetReaderParamsCallback = void (*)(TNetReaderConfig& Config);
using TNetStreamTitleNotifyEvent = void (*)(const QString& Title);

// Stores the procedure that fills a TNetReaderConfig.
void SetNetReaderParamsCallback(TNetReaderParamsCallback Callback);
// Starts the source on AMixer (the recorder's source mixer), stopping a
// running one first; titles go to ATitleNotify.
void StartNetReader(audio::Handle AMixer, TNetStreamTitleNotifyEvent ATitleNotify);
// Stops and frees the running source, if any.
void StopNetReader();
// A reader exists and its stream is active.
bool IsNetStreamActive();
// The running reader's status text, or ADefault when there is none.
QString GetNetStreamCaption(const QString& ADefault);

} // namespace kelvoro
