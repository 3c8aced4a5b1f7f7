#pragma once
// Mixers: a channel that mixes its source channels at its own rate and
// channel count.
//
// A decode mixer advances only when pulled, on the pulling thread. Sources are
// resampled (libswresample) and, with MIXER_CHAN_DOWNMIX, down- or up-mixed to
// the mixer's channel count. What the mixer gives per pull:
//  - with a MIXER_CHAN_LIMIT source: no more than that source holds;
//  - otherwise as much as the fullest source holds (the others are padded
//    with silence up to that), nothing when every source is stalled, ended or
//    absent;
//  - with MIXER_NONSTOP: always what was asked, silence where sources lack.
#include "platform/audio/channel.h"

#include <memory>
#include <vector>

struct SwrContext;

namespace kelvoro::audio {

class Mixer : public Channel {
public:
    Mixer(int freq, int chans, uint32_t flags);
    ~Mixer() override;

    bool AddSource(const std::shared_ptr<Channel>& source, uint32_t flags);
    // Detaches a source (from any thread, also from inside this mixer's pull).
    void RemoveSource(Channel* source);
    std::vector<Handle> SourceHandles();

    int64_t Read(float* dst, int64_t frames) override;
    bool IsStalled() override;
    void OnClose() override;

private:
    struct Source;
    bool Fill(Source& s, int64_t frames);
    void Compact();

    std::vector<std::unique_ptr<Source>> sources_; // guarded by the pull lock
    bool removedPending_ = false;
    bool stalled_ = false;
};

// Creates a mixer (flags: STREAM_DECODE, SAMPLE_FLOAT, MIXER_NONSTOP,
// MIXER_END). 0 with the last error set on failure.
Handle MixerStreamCreate(int freq, int chans, uint32_t flags);

// Adds a decode channel to a mixer (flags: MIXER_CHAN_DOWNMIX,
// MIXER_CHAN_LIMIT, STREAM_AUTOFREE). A channel can be in one mixer only
// (AUDIO_ERROR_ALREADY); it must be a decode channel (AUDIO_ERROR_DECODE).
bool MixerStreamAddChannel(Handle mixer, Handle channel, uint32_t flags);

// Takes a channel out of its mixer.
bool MixerChannelRemove(Handle channel);

// The mixer a channel is in, 0 when none.
Handle MixerChannelGetMixer(Handle channel);

} // namespace kelvoro::audio
