#pragma once
// Mixer: a channel that mixes its source channels at its own rate and
// channel count.
//
// A decode mixer advances only when pulled, on the pulling thread. Sources are
// resampled (libswresample) and, with MIXER_CHAN_DOWNMIX, down- or up-mixed to
// the mixer's channel count (the rules of ChannelMap). What the mixer gives
// per pull:
//  - with a MIXER_CHAN_LIMIT source: no more than that source holds;
//  - otherwise as much as the fullest source holds (the others are padded
//    with silence up to that), nothing when every source is stalled, ended or
//    absent;
//  - with MIXER_NONSTOP: always what was asked, silence where sources lack.
// Sources may come and go from any thread, also from inside the mixer's own
// pull (a DSP or a sync of a source); the list changes only between pulls.
#include "platform/audio/detail/channel.h"

#include <memory>
#include <vector>

namespace kelvoro::audio {

class Mixer : public Channel {
public:
    // Any thread.
    Mixer(int freq, int chans, uint32_t flags);
    ~Mixer() override;

    // Any thread, also from inside this mixer's pull. delayFrames of silence
    // come first, then at most lengthFrames of the source (-1: no limit).
    bool AddSource(const std::shared_ptr<Channel>& source, uint32_t flags, int64_t delayFrames = 0,
                   int64_t lengthFrames = -1);
    // Any thread, also from inside this mixer's pull. Detaches a source.
    void RemoveSource(Channel* source);
    // Any thread.
    std::vector<Handle> SourceHandles();
    // Any thread. Changes a source's flags (mask bits to flags); the new
    // flags, -1 when the channel is not a source here.
    int64_t SetSourceFlags(Channel* source, uint32_t flags, uint32_t mask);
    // Any thread. A source's volume envelope (frames, gain); empty: none.
    bool SetSourceEnvelope(Channel* source, std::vector<std::pair<int64_t, float>> nodes);

    // Pull thread.
    int64_t Read(float* dst, int64_t frames) override;
    // Any thread.
    bool IsStalled() override;
    // Any thread, also from inside this mixer's pull.
    void OnClose() override;

private:
    struct Source;
    bool Fill(Source& s, int64_t frames);
    void Compact();
    // Pull thread: before a source is filled, drop what it held from before
    // a seek and give its start delay.
    void PrepareSource(Source& s, int64_t frames);
    // Pull thread: after a source was filled, hold it to its length limit.
    void LimitSource(Source& s);
    // Pull thread: the envelope over the next `frames` frames of the FIFO.
    void ApplyEnvelope(Source& s, int64_t frames);

    std::vector<std::unique_ptr<Source>> sources_; // guarded by the pull lock
    std::vector<std::unique_ptr<Source>> added_;   // guarded by the pull lock: added inside a pull
    bool removedPending_ = false;                  // guarded by the pull lock
    bool stalled_ = false;                         // guarded by the pull lock
};

} // namespace kelvoro::audio
