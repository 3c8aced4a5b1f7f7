/*
 * Moves volume, pan and tempo in straight lines, counted in frames of the channel's audio.
 * ChannelSlideAttribute checks the target, turns the time into frames and calls Start; the audio
 * side then moves the slide on, through ApplyLevels for volume and pan and through Advance for an
 * attribute applied per block, such as tempo. The slides are guarded by lock_, and active_ counts
 * the running ones, so each change of running must adjust it. Any() is asked first so that a
 * channel without slides skips the lock.
 */
#include "platform/audio/slide.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"

#include <cmath>

namespace kelvoro::audio {

AttributeSlides::Slide* AttributeSlides::Find(uint32_t attrib)
{
    switch (attrib) {
    case ATTRIB_VOL:
        return &vol_;
    case ATTRIB_PAN:
        return &pan_;
    case ATTRIB_TEMPO:
        return &tempo_;
    default:
        return nullptr;
    }
}

const AttributeSlides::Slide* AttributeSlides::Find(uint32_t attrib) const
{
    // The shared lookup changes nothing, so dropping const here merely saves a second switch.
    return const_cast<AttributeSlides*>(this)->Find(attrib);
}

void AttributeSlides::Start(uint32_t attrib, float from, float to, int64_t frames, bool stopAtEnd)
{
    std::lock_guard lock(lock_);
    Slide* s = Find(attrib);
    if (!s)
        return;
    // A slide that replaces a running one is already counted.
    if (!s->running)
        active_.fetch_add(1, std::memory_order_release);
    s->running = true;
    s->value = from;
    s->target = to;
    // At least one frame, which keeps the division below valid.
    s->left = frames > 0 ? frames : 1;
    // From 1.0 to 0.0 over 4 frames the step is -0.25.
    s->step = (double(to) - double(from)) / double(s->left);
    s->stopAtEnd = stopAtEnd;
}

void AttributeSlides::Cancel(uint32_t attrib)
{
    std::lock_guard lock(lock_);
    // 0 cancels all three. The attribute itself is not written, so it keeps the value last stored.
    for (Slide* s : {&vol_, &pan_, &tempo_}) {
        if ((attrib == 0 || s == Find(attrib)) && s->running) {
            s->running = false;
            active_.fetch_sub(1, std::memory_order_release);
        }
    }
}

bool AttributeSlides::IsSliding(uint32_t attrib) const
{
    if (!Any())
        return false;
    std::lock_guard lock(lock_);
    if (attrib == 0)
        return vol_.running || pan_.running || tempo_.running;
    const Slide* s = Find(attrib);
    return s && s->running;
}

bool AttributeSlides::Advance(uint32_t attrib, int64_t frames, float* value, bool* finished, bool* stop)
{
    *finished = false;
    *stop = false;
    if (!Any())
        return false;
    std::lock_guard lock(lock_);
    Slide* s = Find(attrib);
    if (!s || !s->running)
        return false;
    // The last step assigns the target instead of adding, so rounding in the sum does not show in
    // the end value. With 100 frames left, a call for 40 adds 40 steps and leaves 60; one for 100
    // or more finishes.
    if (frames >= s->left) {
        s->running = false;
        active_.fetch_sub(1, std::memory_order_release);
        s->value = s->stopAtEnd ? 0.0 : double(s->target);
        *finished = true;
        *stop = s->stopAtEnd;
    } else {
        s->value += s->step * double(frames);
        s->left -= frames;
    }
    *value = float(s->value);
    return true;
}

void AttributeSlides::ApplyLevels(Channel& channel, float* buffer, int64_t frames, int chans)
{
    AttributeSlides& slides = channel.slides;
    if (!slides.Any()) {
        const float vol = channel.volume.load(std::memory_order_relaxed);
        // Pan applies to stereo alone; otherwise it counts as 0 and both factors equal the volume.
        const float pan = chans == 2 ? channel.pan.load(std::memory_order_relaxed) : 0.0f;
        // Pan lowers the opposite side and leaves the near one: at volume 1.0, pan 0.5 gives left
        // 0.5 and right 1.0.
        const float left = vol * (pan > 0.0f ? 1.0f - pan : 1.0f);
        const float right = vol * (pan < 0.0f ? 1.0f + pan : 1.0f);
        if (left == 1.0f && right == 1.0f)
            return;
        const size_t n = static_cast<size_t>(frames) * chans;
        if (chans == 2) {
            for (size_t i = 0; i < n; i += 2) {
                buffer[i] *= left;
                buffer[i + 1] *= right;
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                buffer[i] *= vol;
        }
        return;
    }
    // A slide runs: frame by frame, so the level moves smoothly through the block.
    std::lock_guard lock(slides.lock_);
    Slide& v = slides.vol_;
    Slide& p = slides.pan_;
    // Remembered from the start of the block, because running goes false when a slide ends inside
    // it and the final value must still be applied and stored.
    const bool volSlides = v.running;
    const bool panSlides = p.running;
    // If just the tempo slides, both levels come from the channel and stay constant through the
    // block.
    double vol = volSlides ? v.value : channel.volume.load(std::memory_order_relaxed);
    double pan = panSlides ? p.value : channel.pan.load(std::memory_order_relaxed);
    bool stop = false;
    for (int64_t f = 0; f < frames; ++f) {
        float* frame = buffer + f * chans;
        // After a fade to stop the rest of the block is silent, and a pan slide still running does
        // not move on.
        if (stop) {
            for (int c = 0; c < chans; ++c)
                frame[c] = 0.0f;
            continue;
        }
        if (chans == 2) {
            frame[0] *= float(vol * (pan > 0.0 ? 1.0 - pan : 1.0));
            frame[1] *= float(vol * (pan < 0.0 ? 1.0 + pan : 1.0));
        } else {
            for (int c = 0; c < chans; ++c)
                frame[c] *= float(vol);
        }
        // Stepped after the frame is scaled, so the first frame has the starting level: 1.0 to 0.0
        // over 4 frames plays 1.0, 0.75, 0.5 and 0.25, then rests at 0.
        for (Slide* s : {&v, &p}) {
            if (!s->running)
                continue;
            if (--s->left <= 0) {
                s->running = false;
                slides.active_.fetch_sub(1, std::memory_order_release);
                s->value = s->stopAtEnd ? 0.0 : double(s->target);
                stop = stop || s->stopAtEnd;
            } else {
                s->value += s->step;
            }
        }
        if (volSlides)
            vol = v.value;
        if (panSlides)
            pan = p.value;
    }
    // The attributes read what the slides reached.
    if (volSlides)
        channel.volume.store(float(v.value), std::memory_order_relaxed);
    if (panSlides)
        channel.pan.store(float(p.value), std::memory_order_relaxed);
    if (stop)
        channel.stopped.store(true);
}

// ---- public calls ------------------------------------------------------------

bool ChannelSlideAttribute(Handle handle, Attrib attrib, float value, uint32_t timeMs)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    float from = 0.0f;
    bool stopAtEnd = false;
    switch (attrib) {
    case ATTRIB_VOL:
        stopAtEnd = value == -1.0f;
        // Written as a negated comparison so that NaN fails too; isfinite also refuses infinity.
        if (!(value >= 0.0f || stopAtEnd) || !std::isfinite(value))
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        from = ch->volume.load();
        break;
    case ATTRIB_PAN:
        if (!(value >= -1.0f && value <= 1.0f))
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        from = ch->pan.load();
        break;
    default:
        // The channel must have the attribute and allow the target.
        if (!ch->GetExtraAttribute(attrib, &from))
            return false;
        if (!ch->CheckExtraAttribute(attrib, value))
            return false;
        break;
    }
    // 250 ms at 44100 Hz is 11025 frames. A time that rounds to 0 frames takes effect at once.
    const int64_t frames = static_cast<int64_t>(std::llround(double(timeMs) * ch->freq() / 1000.0));
    if (frames <= 0) {
        // At once.
        ch->slides.Cancel(attrib);
        if (attrib == ATTRIB_VOL) {
            ch->volume.store(stopAtEnd ? 0.0f : value);
            if (stopAtEnd)
                ch->stopped.store(true);
        } else if (attrib == ATTRIB_PAN) {
            ch->pan.store(value);
        } else if (!ch->SetExtraAttribute(attrib, value)) {
            return false;
        }
        SetLastError(AUDIO_OK);
        return true;
    }
    // The -1 that asks for fade and stop is not a level, so the slide aims at 0 and carries the
    // request in stopAtEnd.
    ch->slides.Start(attrib, from, stopAtEnd ? 0.0f : value, frames, stopAtEnd);
    SetLastError(AUDIO_OK);
    return true;
}

bool ChannelIsSliding(Handle handle, uint32_t attrib)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    // Cleared so that false for an idle channel differs from false for a bad handle.
    SetLastError(AUDIO_OK);
    return ch->slides.IsSliding(attrib);
}

} // namespace kelvoro::audio
