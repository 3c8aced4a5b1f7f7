#include "platform/audio/tempo.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/playback.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kelvoro::audio {

namespace {

constexpr int64_t kSourceBlock = 2048; // source frames fed to SoundTouch at a time

// Position of what a tempo stream gives, in source frames: `base` where the
// tempo was last set (or the stream sought), plus the frames given since
// then at `ratio` source frames each.
struct SourceClock {
    double base = 0.0;
    int64_t given = 0;
    double ratio = 1.0;
    double Now() const { return base + double(given) * ratio; }
    void Rebase(double ratioNow)
    {
        base = Now();
        given = 0;
        ratio = ratioNow;
    }
};

class TempoStream final : public Channel {
public:
    TempoStream(std::shared_ptr<Channel> source, uint32_t flags)
        : Channel(source->freq(), source->chans(), flags, source->ctype()),
          source_(std::move(source)),
          freeSource_((flags & FX_FREESOURCE) != 0)
    {
        st_.setSampleRate(static_cast<unsigned>(freq()));
        st_.setChannels(static_cast<unsigned>(chans()));
        clock_.base = double(source_->positionFrames.load());
        positionFrames.store(source_->positionFrames.load());
    }

    // Pull thread.
    int64_t Read(float* dst, int64_t frames) override
    {
        const double ratio = Ratio();
        if (ratio != clock_.ratio)
            clock_.Rebase(ratio);
        int64_t n = 0;
        if (ratio == 1.0 && st_.numSamples() == 0 && st_.numUnprocessedSamples() == 0) {
            // As recorded: the source's own audio, untouched.
            n = source_->PullFloat(dst, frames);
            if (n < 0)
                return -1;
        } else {
            n = Stretch(dst, frames);
            if (n < 0)
                return -1;
        }
        clock_.given += n;
        AdvanceTempoSlide(n);
        return n;
    }

    // With the pull lock held.
    void AdvancePosition(int64_t) override
    {
        positionFrames.store(static_cast<int64_t>(std::floor(ClampedNow())), std::memory_order_relaxed);
    }

    // With the pull lock held.
    int64_t FramesUntilPosition(int64_t frame) override
    {
        const double now = clock_.Now();
        if (double(frame) < std::floor(now))
            return -1;
        const double until = (double(frame) - now) / clock_.ratio;
        return until <= 0.0 ? 0 : static_cast<int64_t>(std::ceil(until - 1e-9));
    }

    // Any thread.
    int64_t LengthFrames() override { return source_->LengthFrames(); }

    // With the pull lock held: the source moves, SoundTouch starts afresh.
    bool SeekFrame(int64_t frame) override
    {
        if (!source_->SetPositionFrame(frame))
            return false;
        st_.clear();
        sourceEnded_ = false;
        flushed_ = false;
        clock_ = SourceClock{double(frame), 0, Ratio()};
        return true;
    }

    // Any thread.
    bool IsStalled() override { return source_->IsStalled(); }

    bool CheckExtraAttribute(uint32_t attrib, float value) override
    {
        if (attrib != ATTRIB_TEMPO)
            return Channel::CheckExtraAttribute(attrib, value);
        if (!(value >= kTempoMinPercent && value <= kTempoMaxPercent)) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        return true;
    }
    bool SetExtraAttribute(uint32_t attrib, float value) override
    {
        if (!CheckExtraAttribute(attrib, value))
            return false;
        percent_.store(value);
        return true;
    }
    bool GetExtraAttribute(uint32_t attrib, float* value) override
    {
        if (attrib != ATTRIB_TEMPO)
            return Channel::GetExtraAttribute(attrib, value);
        *value = percent_.load();
        return true;
    }

    // Any thread (the one freeing the handle).
    void OnClose() override
    {
        source_->wrapped.store(false);
        if (freeSource_ && HandleTable::Instance().Remove(source_->handle()))
            source_->Close();
    }

private:
    double Ratio() const { return 1.0 + double(percent_.load(std::memory_order_relaxed)) / 100.0; }

    double ClampedNow() const
    {
        double now = clock_.Now();
        if (sourceEnded_)
            now = std::min(now, sourceEnd_);
        const int64_t length = source_->LengthFrames();
        if (length >= 0)
            now = std::min(now, double(length));
        return std::max(now, 0.0);
    }

    void AdvanceTempoSlide(int64_t frames)
    {
        float value = 0.0f;
        bool finished = false, stop = false;
        if (slides.Advance(ATTRIB_TEMPO, frames, &value, &finished, &stop))
            percent_.store(std::clamp(value, kTempoMinPercent, kTempoMaxPercent));
    }

    // SoundTouch's output; -1 once the source and SoundTouch are both spent.
    int64_t Stretch(float* dst, int64_t frames)
    {
        st_.setTempo(clock_.ratio);
        for (;;) {
            int64_t want = frames;
            if (sourceEnded_) {
                // No more than the source's audio at this tempo.
                const double left = (sourceEnd_ - clock_.Now()) / clock_.ratio;
                want = std::min<int64_t>(want, static_cast<int64_t>(std::ceil(std::max(left, 0.0) - 1e-9)));
                if (want <= 0)
                    return -1;
            }
            if (st_.numSamples() > 0) {
                const unsigned got = st_.receiveSamples(dst, static_cast<unsigned>(want));
                return static_cast<int64_t>(got);
            }
            if (sourceEnded_) {
                if (flushed_)
                    return -1;
                st_.flush();
                flushed_ = true;
                continue;
            }
            const int64_t block = std::max<int64_t>(kSourceBlock, frames);
            if (in_.size() < static_cast<size_t>(block) * chans())
                in_.resize(static_cast<size_t>(block) * chans());
            const int64_t got = source_->PullFloat(in_.data(), block);
            if (got < 0) {
                sourceEnded_ = true;
                sourceEnd_ = double(source_->positionFrames.load());
                continue;
            }
            if (got == 0)
                return 0; // the source stalls
            st_.putSamples(in_.data(), static_cast<unsigned>(got));
        }
    }

    std::shared_ptr<Channel> source_;
    const bool freeSource_;
    std::atomic<float> percent_{0.0f};
    soundtouch::SoundTouch st_;   // guarded by the pull lock
    std::vector<float> in_;       // guarded by the pull lock
    SourceClock clock_;           // guarded by the pull lock
    bool sourceEnded_ = false;    // guarded by the pull lock
    bool flushed_ = false;        // guarded by the pull lock
    double sourceEnd_ = 0.0;      // guarded by the pull lock: where the source ended
};

} // namespace

Handle TempoCreate(Handle sourceHandle, uint32_t flags)
{
    std::shared_ptr<Channel> source = HandleTable::Instance().Lookup<Channel>(sourceHandle);
    if (!source)
        return 0;
    if (!source->isDecode()) {
        return Fail(AUDIO_ERROR_DECODE, 0);
    }
    if (source->mixer() || source->wrapped.exchange(true)) {
        return Fail(AUDIO_ERROR_ALREADY, 0);
    }
    // The tempo stream gives the source's sample format, so byte positions are the same for both.
    constexpr uint32_t kKept = STREAM_AUTOFREE | FX_FREESOURCE;
    const uint32_t own = (flags & kKept) | STREAM_DECODE | (source->flags() & SAMPLE_FLOAT);
    const Handle h = RegisterChannel(std::make_shared<TempoStream>(source, own));
    if (h == 0)
        source->wrapped.store(false);
    return h;
}

} // namespace kelvoro::audio
