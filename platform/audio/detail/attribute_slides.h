#pragma once
// AttributeSlides: the attribute slides running on one channel (volume, pan,
// tempo), timed by the channel's own audio rather than by a clock.
//
// A slide moves an attribute in a straight line from its value at the start
// to the target over a number of the channel's frames; the code that plays
// the channel's audio (a mixer, an output, a tempo stream) advances it by
// the frames it handles. A volume slide to -1 fades to silence and then
// stops the channel.
//
// Threads: Start, Cancel and IsSliding on any thread; the advance on the
// pulling thread. With no slide running the pulling thread reads one atomic
// flag and takes no lock.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelvoro::audio {

class Channel;

class AttributeSlides {
public:
    // Any thread. Starts (or replaces) the slide of attrib from `from` to
    // `to` over `frames` frames; stopAtEnd stops the channel at the end.
    void Start(uint32_t attrib, float from, float to, int64_t frames, bool stopAtEnd);
    // Any thread. Ends the slide of attrib where it stands (0: every slide).
    void Cancel(uint32_t attrib);
    // Any thread. True while attrib slides (0: any attribute).
    bool IsSliding(uint32_t attrib) const;
    // Any thread.
    bool Any() const { return active_.load(std::memory_order_acquire) != 0; }

    // Pull thread. Moves the slide of attrib on by `frames` frames and
    // returns its value after them in *value; false when attrib does not
    // slide. *finished tells that the slide reached its end now, *stop that
    // the channel is to stop.
    bool Advance(uint32_t attrib, int64_t frames, float* value, bool* finished, bool* stop);

    // Pull thread. Scales `frames` frames of `chans` channels by the
    // channel's volume (and, for two channels, its pan), following their
    // slides frame by frame; a volume slide that ends in a stop silences the
    // rest of the block and stops the channel.
    static void ApplyLevels(Channel& channel, float* buffer, int64_t frames, int chans);

private:
    struct Slide {
        bool running = false;
        double value = 0.0;
        double step = 0.0; // per frame
        float target = 0.0f;
        int64_t left = 0;  // frames to go
        bool stopAtEnd = false;
    };
    Slide* Find(uint32_t attrib);
    const Slide* Find(uint32_t attrib) const;

    mutable std::mutex lock_;
    Slide vol_, pan_, tempo_;     // guarded by lock_
    std::atomic<int> active_{0};  // running slides
};

} // namespace kelvoro::audio
