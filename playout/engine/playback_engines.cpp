/*
 * Builds the decode stream and the length in milliseconds for each kind of playlist entry, and
 * keeps internet streams alive while they play. Each CreateStream leaves its handle in FStream and
 * its length in FLength. For an internet entry FStream is a mixer that the network stream is
 * created into, so a reconnect replaces the network stream while the handle stays the same. The
 * health check starts with StartChecker, stops when the item ends, mixes or reconnects, and has to
 * be started again after each reconnect.
 */
#include "playout/engine/playback_engines.h"

#include "core/base/entry_tests.h"
#include "core/net/network_stream.h"
#include "core/settings/shared/settings_base.h"
#include "platform/audio/audio.h"
#include "playout/engine/dtmf_generator.h"
#include "playout/engine/engine_player.h"

#include <algorithm>

namespace kelvoro {

uint32_t FileStreamExtraFlags = 0;

// ---- custom seek ----------------------------------------------------------------------------

int TPlaybackEngineBassCustomSeek::GetPlaybackPos()
{
    return static_cast<int>(TPlaybackEngineBass::GetPlaybackPos() + FPosAdjust);
}

void TPlaybackEngineBassCustomSeek::SetPlaybackPos(int Value)
{
    FPosAdjust = 0;
    // GetPlaybackPos adds FPosAdjust, so the old offset must be zero before this subtraction. With
    // the stream at 4000 and Value 10000 the offset becomes 6000, and at stream position 4500 the
    // engine reports 10500. With the old offset still in place, a second identical call would
    // compute 0.
    FPosAdjust = Value - GetPlaybackPos();
    SetSyncs();
}

// ---- file, pause, DTMF ----------------------------------------------------------------------

void TPlaybackEngineFile::CreateStream()
{
    FStream = audio::StreamCreateFile(FFN.toStdString(), 0, 0,
                                      FileStreamExtraFlags | audio::AUDIO_UNICODE | audio::STREAM_DECODE |
                                          audio::SAMPLE_FLOAT);
    // FLength is in milliseconds and keeps its earlier value when the file could not be opened.
    if (FStream != 0)
        FLength = static_cast<int>(audio::ChannelBytes2Seconds(FStream, audio::ChannelGetLength(FStream)) * 1000);
}

void TPlaybackEnginePause::CreateStream()
{
    FStream = audio::StreamCreate(44100, 2, audio::STREAM_DECODE, &TPlaybackEngineBass::SilenceStreamProc, nullptr);
    // The silence carries no length of its own; the entry text decides how long the pause lasts.
    if (FStream != 0)
        FLength = GetPauseDurationMs(FFN);
}

void TPlaybackEngineDTMF::CreateStream()
{
    FStream = CreateDTMFStream(FFN, audio::STREAM_DECODE);
    const int digits = std::min<int>(static_cast<int>(GetDtmfDigits(FFN).size()), kDtmfMaxDigits);
    // Digits beyond kDtmfMaxDigits do not count towards the length. Five digits give 5 * 160 + 200
    // = 1000 ms.
    FLength = digits * 160 + 200;
}

// ---- internet stream ------------------------------------------------------------------------

TPlaybackEngineURL::TPlaybackEngineURL(const QString& AFN, audio::Handle AMixer)
    : TPlaybackEngineBassCustomSeek(AFN, AMixer),
      FCheckTimer(std::make_unique<QTimer>()),
      FNotifyContext(std::make_unique<QObject>())
{
    FCheckTimer->setInterval(300);
    QObject::connect(FCheckTimer.get(), &QTimer::timeout, [this] { CheckTimerTick(); });
}

TPlaybackEngineURL::~TPlaybackEngineURL()
{
    // The order matters: no tick may run during the teardown, and the network stream must go while
    // its notify context still exists. Left to the members' own destruction, which runs in reverse
    // order of declaration, the context would go first.
    FCheckTimer.reset();
    FNetworkStream.reset();
    FNotifyContext.reset();
}

void TPlaybackEngineURL::CreateStream()
{
    FStream = audio::MixerStreamCreate(96000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    if (FStream == 0)
        return;
    // Silence feeds the mixer until StartChecker frees it. The flag is read only here, so it must
    // be set before the stream is created.
    if (SilenceWhileLoading) {
        FSilenceChan =
            audio::StreamCreate(44100, 2, audio::STREAM_DECODE, &TPlaybackEngineBass::SilenceStreamProc, nullptr);
        audio::MixerStreamAddChannel(FStream, FSilenceChan, audio::STREAM_AUTOFREE);
    }
    ConnectNetworkStream();
    FLength = GetPauseDurationMs(FFN);
}

void TPlaybackEngineURL::ConnectNetworkStream()
{
    // A reconnect comes through here too, so the old connection is released before a new one is
    // attached to the same mixer.
    FNetworkStream.reset();
    const TPlayerSettings& s = Settings();
    // The address without the length word a pause-style suffix may add.
    QString url = FFN.trimmed();
    // Only the last word is cut. Without a space lastIndexOf gives -1, and left(-1) keeps the
    // whole text.
    if (GetPauseDurationMs(FFN) > 0)
        url = url.left(url.lastIndexOf(QLatin1Char(' '))).trimmed();
    // FItemId is handed over here, so it must be set on the engine before CreateStream runs.
    FNetworkStream = std::make_unique<TNetworkStream>(
        url, FItemId, FNotifyContext.get(),
        [this](const TNetStreamStatus& status) {
            if (OnStreamStatus)
                OnStreamStatus(this, status);
        },
        s.NetBuffer, s.NetReadTimeout);
    // The error ends the item through the engine window, never inside the
    // stream's own callback (the end frees the stream).
    FNetworkStream->OnError = [this](TNetworkStream*) { QueueEngineMessage(Window(), WM_ENGINE_END); };
    FNetworkStream->SetDisableTitleSync(s.DisableTitleSync);
    FNetworkStream->StreamCreate(audio::STREAM_DECODE | audio::SAMPLE_FLOAT, s.StreamRestartAttempts,
                                 s.StreamRestartTimeoutMS, FStream);
    FNetworkStream->SetStallTimeout(s.StreamStallTimeout);
}

void TPlaybackEngineURL::StartChecker()
{
    FCheckTimer->start();
    if (FNetworkStream)
        FNetworkStream->SetBufferStateCheckEnabled(true);
    audio::StreamFree(FSilenceChan);
    // Zeroed so that the next StartChecker, after a reconnect, does not pass on a handle that is
    // already freed.
    FSilenceChan = 0;
}

bool TPlaybackEngineURL::CheckStream()
{
    return FNetworkStream && FNetworkStream->CheckStream();
}

void TPlaybackEngineURL::CheckTimerTick()
{
    if (CheckStream())
        return;
    // An entry without a positive length ends when its connection is lost; one with a length
    // reconnects and goes on.
    if (GetPlaybackLen() <= 0) {
        ProcessEndSync();
        return;
    }
    if (FPlayback)
        FPlayback->DoReportEvent(QStringLiteral("Stream connection lost/unstable: reconnecting"), 0);
    // Stopped while connecting, since a tick before the stream is ready could fail the check and
    // start yet another connection. StartChecker turns it on again.
    FCheckTimer->stop();
    ConnectNetworkStream();
}

void TPlaybackEngineURL::SetPlaybackPos(int Value)
{
    // A seek that comes before the stream is ready is dropped, not kept for later.
    if (FCheckTimer->isActive())
        TPlaybackEngineBassCustomSeek::SetPlaybackPos(Value);
}

void TPlaybackEngineURL::ProcessEndSync()
{
    // Stopped first, so that no later tick finds the stream gone and ends the item again or
    // reconnects.
    FCheckTimer->stop();
    TPlaybackEngineBassCustomSeek::ProcessEndSync();
}

void TPlaybackEngineURL::ProcessMixSync()
{
    FCheckTimer->stop();
    TPlaybackEngineBassCustomSeek::ProcessMixSync();
}

void TPlaybackEngineURL::DoStop()
{
    FNetworkStream.reset();
    TPlaybackEngineBassCustomSeek::DoStop();
}

// Like the getters below, gives an empty value (0 for the error code) while no network stream
// exists, as before the first connect and after DoStop.
QString TPlaybackEngineURL::NSStatus() const
{
    return FNetworkStream ? FNetworkStream->Status() : QString();
}

QString TPlaybackEngineURL::NSSongTitle() const
{
    return FNetworkStream ? FNetworkStream->SongTitle() : QString();
}

QString TPlaybackEngineURL::NSStreamName() const
{
    return FNetworkStream ? FNetworkStream->StreamName() : QString();
}

int TPlaybackEngineURL::NSErrCode() const
{
    return FNetworkStream ? FNetworkStream->ErrCode() : 0;
}

QByteArray TPlaybackEngineURL::NSArtwork() const
{
    return FNetworkStream ? FNetworkStream->Artwork() : QByteArray();
}

} // namespace kelvoro
