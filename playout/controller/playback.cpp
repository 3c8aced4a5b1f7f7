#include "playout/controller/playback.h"

#include "core/threads/clock.h"
#include "platform/audio/audio.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist_item.h"
#include "playout/util/playback_report.h"
#include "playout/util/playout_log.h"

namespace kelvoro {

TPlayback::TPlayback(audio::Handle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc)
    : TPlayback(AMixer, 0, ATrackList, std::move(AGetTimeFunc))
{
}

TPlayback::TPlayback(audio::Handle AMixer, audio::Handle AMixerNoDSP, TTrackListBase* ATrackList,
                     TGetCurrentTime AGetTimeFunc)
    : FMixer(AMixer),
      FMixerNoDSP(AMixerNoDSP != 0 ? AMixerNoDSP : AMixer),
      FTrackList(ATrackList),
      FGetTime(std::move(AGetTimeFunc)),
      FWnd(std::make_unique<QObject>()),
      FStreamManager(std::make_unique<TStreamManager>(AMixer, AMixerNoDSP)),
      FNextTrackTimer(std::make_unique<QTimer>()),
      FEvalTimer(std::make_unique<QTimer>()),
      FPlaybackQueue(std::make_unique<TPlaybackQueue>()),
      FOptions(std::make_unique<TPlaybackOptions>()),
      FRelayInfo(std::make_unique<TPlaylistItem>())
{
    FStreamManager->SetPlayback(this);
    FNextTrackTimer->setInterval(50);
    FEvalTimer->setInterval(100);
    auto clock = [this] { return SliderClock(); };
    FVolSliderStream = std::make_unique<TVolumeSlider>(clock);
    FVolSliderMic = std::make_unique<TVolumeSlider>(clock);
    FVolSliderVT = std::make_unique<TVolumeSlider>(clock);
    FVolSliderCustom = std::make_unique<TVolumeSlider>(clock);
    if (FMixer != 0) {
        FSliderDSPChan = FMixerNoDSP;
        FSliderDSP = audio::ChannelSetDSP(FSliderDSPChan, &TPlayback::SliderDSP, this, 0);
    }
}

TPlayback::~TPlayback()
{
    // No signal may reach a slider that is being freed.
    if (FSliderDSP != 0)
        audio::ChannelRemoveDSP(FSliderDSPChan, FSliderDSP);
    FSliderDSP = 0;
    FVolSliderStream.reset();
    FVolSliderMic.reset();
    FVolSliderVT.reset();
    FVolSliderCustom.reset();
    FNextTrackTimer.reset();
    FEvalTimer.reset();
    FStreamManager.reset();
    FPlaybackQueue.reset();
    FOptions.reset();
    FRelayInfo.reset();
    FWnd.reset();
}

void TPlayback::SliderDSP(audio::Handle, audio::Handle, float*, uint32_t, void* user)
{
    auto* self = static_cast<TPlayback*>(user);
    self->FVolSliderStream->Signal();
    self->FVolSliderMic->Signal();
    self->FVolSliderVT->Signal();
    self->FVolSliderCustom->Signal();
}

double TPlayback::SliderClock() const
{
    if (FSliderDSPChan == 0)
        return 0;
    const double s = audio::ChannelBytes2Seconds(FSliderDSPChan, audio::ChannelGetPosition(FSliderDSPChan));
    return s < 0 ? 0 : s;
}

QDateTime TPlayback::GetCurrentTime() const
{
    return FGetTime ? FGetTime() : SystemClock().Now();
}

void TPlayback::DoReportEvent(const QString& AText, int AType)
{
    ReportPlayback(AText, AType);
}

void TPlayback::DebugLog(const QString& AText)
{
    if (OnDebugLog)
        OnDebugLog(AText);
    else
        qCDebug(lcPlayout) << AText;
}

void TPlayback::PlaybackStateChange(TPlaybackEngine* AEngine)
{
    if (OnPlaybackStateChange)
        OnPlaybackStateChange(AEngine);
}

void TPlayback::UpdateMicBed(bool)
{
    // The microphone bed belongs to the controller's live inputs.
}

} // namespace kelvoro
