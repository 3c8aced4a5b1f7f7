#pragma once
// Channel: the common base of push streams, file streams and mixers, and
// the engine's own helpers around it.
//
// A channel produces interleaved frames at its own rate and channel count.
// Subclasses implement Read (producing 32-bit float); the base runs the DSP
// chain on every pull, keeps the position, fires the syncs and converts to
// the channel's sample format (float or 16-bit) for ChannelGetData.
//
// Threads: a channel is pulled by one thread at a time (its pull lock); the
// DSP chain runs on the pulling thread, higher priority first. Removing a DSP
// takes the pull lock, so it returns only when the DSP can no longer run.
// Syncs that fire inside a pull (a mixer's source that ends or is freed)
// run on the pulling thread once the outermost pull has finished and let go
// of every lock, so a sync may free or change the channels it belongs to.
//
// Position syncs: a pull stops at the position of the next one, so a channel
// pulled directly calls a position sync with its position exactly there; one
// pulled by a mixer calls it once that mixer's pull is over.
#include "platform/audio/audio_types.h"
#include "platform/audio/detail/attribute_slides.h"
#include "platform/audio/detail/handle_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvoro::audio {

class Mixer;

// What plays a channel on an output device (output.cpp makes one per
// ChannelPlay). The channel reaches it only through this, so the channel
// knows nothing of devices. Every method: any thread.
class PlaybackSession {
public:
    enum State { Playing, Paused, Finished };
    virtual ~PlaybackSession() = default;
    // Ends the playback; returns at once, even when the device is paused.
    virtual void Stop() = 0;
    // Holds the output; heardFrames is the position kept while paused.
    virtual void Pause(int64_t heardFrames) = 0;
    virtual void Resume() = 0;
    // Frames heard so far, given the frames the channel has produced.
    virtual int64_t Heard(int64_t produced) = 0;
    // Drops what the device holds but has not played.
    virtual void Flush() = 0;
    virtual int state() const = 0;
    // Its thread still runs and has not finished.
    virtual bool running() const = 0;
};

class Channel : public AudioObject, public std::enable_shared_from_this<Channel> {
public:
    // Any thread.
    Channel(int freq, int chans, uint32_t flags, uint32_t ctype);
    // Any thread (the last owner).
    ~Channel() override;

    // Any thread: fixed at creation.
    int freq() const { return freq_; }
    // Any thread.
    int chans() const { return chans_; }
    // Any thread.
    uint32_t flags() const { return flags_; }
    // Any thread.
    uint32_t ctype() const { return ctype_; }
    // Any thread.
    bool isFloat() const { return (flags_ & SAMPLE_FLOAT) != 0; }
    // Any thread.
    bool isDecode() const { return (flags_ & STREAM_DECODE) != 0; }
    // Any thread.
    int bytesPerFrame() const { return chans_ * (isFloat() ? 4 : 2); }

    // --- what subclasses provide ------------------------------------------
    // Pull thread, with the pull lock held. Produces up to `frames` float
    // frames into dst. Returns the frames produced (0: nothing available
    // now, the channel is stalled) or -1 when the channel has ended.
    virtual int64_t Read(float* dst, int64_t frames) = 0;
    // Any thread. Length in frames, -1 when the channel has none (push
    // streams, mixers).
    virtual int64_t LengthFrames() { return -1; }
    // Pull thread or any thread holding the pull lock. Moves the read
    // position; false with the last error set when it cannot.
    virtual bool SeekFrame(int64_t frame);
    // Any thread. True while the channel has nothing to give now but has not
    // ended.
    virtual bool IsStalled() { return false; }
    // Any thread. The sync types (without modifiers) ChannelSetSync accepts.
    virtual bool AcceptsSync(uint32_t type) { return type == SYNC_END || type == SYNC_FREE || type == SYNC_POS; }
    // Any thread (the one freeing the handle), pull lock not held. Subclass
    // clean-up.
    virtual void OnClose() {}
    // Any thread.
    virtual void FillInfo(ChannelInfo&) {}
    // With the pull lock held. Frames still to produce until the position
    // reaches `frame` (0: it is there now), -1 when it will not without a
    // seek. The default counts positions straight on from positionFrames.
    virtual int64_t FramesUntilPosition(int64_t frame);
    // With the pull lock held, right after Read produced `frames` frames:
    // moves positionFrames on (a loop or a tempo change moves it otherwise).
    virtual void AdvancePosition(int64_t frames);
    // Any thread: ChannelStop on a channel that is no stream of its own (a
    // recording) stops what it stands for.
    virtual void OnStop() {}
    // Any thread, before a direct pull with the caller's buffer (a dummy
    // stream runs the caller's own data through its DSPs).
    virtual void PrepareGetData(const void*, uint32_t) {}
    // Any thread. Attributes beyond volume and pan (tempo); false with the
    // last error set when the channel has no such attribute or the value
    // is not allowed.
    virtual bool SetExtraAttribute(uint32_t attrib, float value);
    virtual bool GetExtraAttribute(uint32_t attrib, float* value);
    // Any thread. Whether value is allowed for the attribute (last error set
    // when not).
    virtual bool CheckExtraAttribute(uint32_t attrib, float value);

    // --- pulling ------------------------------------------------------------
    // Pull thread. Read + DSP chain + position + end sync. Same result
    // convention as Read.
    int64_t PullFloat(float* dst, int64_t frames);
    // Pull thread. Pulls `bytes` worth of whole frames in the channel's
    // sample format. Returns the bytes written, 0 when stalled, -1
    // (AUDIO_ERROR_ENDED) when the channel has ended.
    int64_t GetData(void* buffer, uint32_t bytes);

    // --- DSP and syncs --------------------------------------------------------
    // Any thread (also from inside a pull of this channel).
    Handle AddDsp(DspProc proc, void* user, int priority);
    // Any thread. Returns once the DSP can no longer run.
    bool RemoveDsp(Handle dsp);
    // Any thread.
    Handle AddSync(uint32_t type, uint64_t param, SyncProc proc, void* user);
    // Any thread.
    bool RemoveSync(Handle sync);
    // Any thread. Calls the syncs of a type, at once or, inside a pull, when
    // the outermost pull has finished.
    void FireSyncs(uint32_t type, uint32_t data);
    // Pull thread, no lock held: calls one sync unless it was removed since
    // it fell due (lasting syncs), marked as running meanwhile.
    void CallSync(Handle sync, SyncProc proc, void* user, uint32_t data, bool oneTime);

    // --- state ------------------------------------------------------------
    std::atomic<float> volume{1.0f};
    std::atomic<int64_t> positionFrames{0}; // frames produced since the start or the last seek
    std::atomic<bool> ended{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> stopped{false};     // stopped by the end of a fade to -1: ends at the next pull
    std::atomic<bool> wrapped{false};     // pulled by a tempo stream: no one else may pull it
    std::atomic<bool> mixerPaused{false}; // paused in its mixer: the owner may pull it meanwhile
    std::atomic<uint32_t> seeks{0};       // counts seeks, so a mixer drops what it holds of the old place
    std::atomic<float> pan{0.0f};
    AttributeSlides slides;
    int device = 0; // output device the channel belongs to (0: none); set once at registration

    // Any thread. Seeks under the pull lock and resets the position; the end
    // flag is cleared so the channel plays on from there.
    bool SetPositionFrame(int64_t frame);

    // Any thread. The pull lock, for owners that must exclude pulls (mixers,
    // playback).
    std::recursive_mutex& pullMutex() { return pullMutex_; }
    // The thread holding the pull lock.
    bool InsidePull() const { return pullDepth_ > 0; }

    // Any thread. Mixer membership (a channel is the source of at most one
    // mixer).
    std::shared_ptr<Mixer> mixer();
    // Any thread.
    void setMixer(const std::shared_ptr<Mixer>& mixer);

    // Playback session when the channel plays on an output device.
    std::mutex playMutex;
    std::shared_ptr<PlaybackSession> playback; // guarded by playMutex

    // Any thread. Ends the channel's playback on its device; returns at once
    // even when the device is paused.
    void StopPlayback();
    // Any thread. Frames of the channel heard so far.
    int64_t HeardFrames();
    // Any thread. Drops what the device holds of the channel but has not played.
    void FlushPlayback();
    // Any thread. ActiveState of a channel that plays on a device.
    int PlaybackState();

    // Any thread, once (by StreamFree or a mixer's auto-free). Frees the
    // channel: detaches it from its mixer, ends playback, runs the FREE
    // syncs and lets the subclass close.
    void Close();

    // Any thread. Objects that live as long as the channel and whose handles
    // go stale when it is freed (its effects).
    void Attach(std::shared_ptr<AudioObject> object);
    // Any thread. Forgets an attached object (its handle is left alone).
    void Detach(const AudioObject* object);

    // Pull thread, outside any pull: calls the position syncs that are due
    // at the current position before a direct pull produces anything there.
    void FireDuePositionSyncs();

private:
    struct DspEntry {
        Handle handle;
        int priority;
        DspProc proc;
        void* user;
        bool removed;
    };
    struct SyncEntry {
        Handle handle;
        uint32_t type;
        uint64_t param;
        SyncProc proc;
        void* user;
        int64_t firedAt = -1; // position syncs: produced_ when it was last called
    };
    void RunDsps(float* buffer, int64_t frames);
    void InsertDsp(const DspEntry& entry);
    void RunSyncs(const std::vector<SyncEntry>& due, uint32_t data);
    // With the pull lock held: moves the position syncs due now into due and
    // lowers *limit to the frames left until the next one.
    void CollectPositionSyncs(int64_t* limit, std::vector<SyncEntry>& due);

    const int freq_;
    const int chans_;
    const uint32_t flags_;
    const uint32_t ctype_;

    std::recursive_mutex pullMutex_;
    int pullDepth_ = 0;                  // guarded by pullMutex_
    std::vector<DspEntry> dsps_;         // guarded by pullMutex_
    std::vector<DspEntry> pendingDsps_;  // guarded by pullMutex_ (added from inside a pull)
    bool dspsRemoved_ = false;           // guarded by pullMutex_
    std::vector<float> scratch_;         // guarded by pullMutex_ (conversion buffer for 16-bit channels)
    int64_t produced_ = 0;               // guarded by pullMutex_: frames produced since creation
    std::vector<SyncEntry> duePos_;      // guarded by pullMutex_: position syncs due in this pull
    std::atomic<int> posSyncs_{0};       // position syncs set: none, no lock on the pull path

    std::mutex syncMutex_;
    std::vector<SyncEntry> syncs_;       // guarded by syncMutex_
    std::atomic<Handle> runningSync_{0}; // the sync being called, 0 for none
    std::atomic<std::thread::id> syncThread_{}; // and the thread calling it

    std::mutex mixerMutex_;
    std::weak_ptr<Mixer> mixer_;         // guarded by mixerMutex_

    std::mutex attachMutex_;
    std::vector<std::shared_ptr<AudioObject>> attached_; // guarded by attachMutex_
};

// Any thread. Next handle for a DSP or a sync (unique in the process, never 0).
Handle NextSubHandle();

// Any thread. True for a sample format a stream can have (1..384000 Hz,
// 1..32 channels); otherwise false with the last error set
// (AUDIO_ERROR_FREQ for the rate, AUDIO_ERROR_ILLPARAM for the channels).
bool CheckStreamFormat(int freq, int chans);

// Any thread. Registers a new channel in the handle table and with the
// current output device (playable channels) or the no-sound device (decode
// channels). Returns its handle, 0 with the last error set on failure.
Handle RegisterChannel(std::shared_ptr<Channel> channel);

// Byte counts of frame counts and back, saturating instead of overflowing
// (lengths and positions can come from a file's own headers).
int64_t FramesToBytes(int64_t frames, int bytesPerFrame);

} // namespace kelvoro::audio
