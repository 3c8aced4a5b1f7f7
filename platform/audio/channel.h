#pragma once
// Channels: the common base of push streams, file streams and mixers.
//
// A channel produces interleaved frames at its own rate and channel count.
// Subclasses implement Read (producing 32-bit float); the base runs the DSP
// chain on every pull, keeps the position, fires the syncs and converts to
// the channel's sample format (float or 16-bit) for ChannelGetData.
//
// Threads: a channel is pulled by one thread at a time (its pull lock); the
// DSP chain runs on the pulling thread, higher priority first. Removing a DSP
// takes the pull lock, so it returns only when the DSP can no longer run.
#include "platform/audio/audio_types.h"
#include "platform/audio/handles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvoro::audio {

class Mixer;
class PlaybackSession;

class Channel : public AudioObject, public std::enable_shared_from_this<Channel> {
public:
    Channel(int freq, int chans, uint32_t flags, uint32_t ctype);
    ~Channel() override;

    int freq() const { return freq_; }
    int chans() const { return chans_; }
    uint32_t flags() const { return flags_; }
    uint32_t ctype() const { return ctype_; }
    bool isFloat() const { return (flags_ & SAMPLE_FLOAT) != 0; }
    bool isDecode() const { return (flags_ & STREAM_DECODE) != 0; }
    int bytesPerFrame() const { return chans_ * (isFloat() ? 4 : 2); }

    // --- what subclasses provide ------------------------------------------
    // Produces up to `frames` float frames into dst. Returns the frames
    // produced (0: nothing available now, the channel is stalled) or -1 when
    // the channel has ended. Called with the pull lock held.
    virtual int64_t Read(float* dst, int64_t frames) = 0;
    // Length in frames, -1 when the channel has none (push streams, mixers).
    virtual int64_t LengthFrames() { return -1; }
    // Moves the read position; false with the last error set when it cannot.
    virtual bool SeekFrame(int64_t frame);
    // True while the channel has nothing to give now but has not ended.
    virtual bool IsStalled() { return false; }
    // Subclass clean-up when the handle is freed (pull lock not held).
    virtual void OnClose() {}
    virtual void FillInfo(ChannelInfo&) {}

    // --- pulling ------------------------------------------------------------
    // Read + DSP chain + position + end sync. Same result convention as Read.
    int64_t PullFloat(float* dst, int64_t frames);
    // Pulls `bytes` worth of whole frames in the channel's sample format.
    // Returns the bytes written, 0 when stalled, -1 (AUDIO_ERROR_ENDED) when
    // the channel has ended.
    int64_t GetData(void* buffer, uint32_t bytes);

    // --- DSP and syncs --------------------------------------------------------
    Handle AddDsp(DspProc proc, void* user, int priority);
    bool RemoveDsp(Handle dsp);
    Handle AddSync(uint32_t type, uint64_t param, SyncProc proc, void* user);
    bool RemoveSync(Handle sync);
    void FireSyncs(uint32_t type, uint32_t data);

    // --- state ------------------------------------------------------------
    std::atomic<float> volume{1.0f};
    std::atomic<int64_t> positionFrames{0}; // frames produced since the start or the last seek
    std::atomic<bool> ended{false};
    std::atomic<bool> closed{false};
    int device = 0; // output device the channel belongs to (0: none)

    // Seeks under the pull lock and resets the position; the end flag is
    // cleared so the channel plays on from there.
    bool SetPositionFrame(int64_t frame);

    // The pull lock, for owners that must exclude pulls (mixers, playback).
    std::recursive_mutex& pullMutex() { return pullMutex_; }
    bool InsidePull() const { return pullDepth_ > 0; }

    // Mixer membership (a channel is the source of at most one mixer).
    std::shared_ptr<Mixer> mixer();
    void setMixer(const std::shared_ptr<Mixer>& mixer);

    // Playback session when the channel plays on an output device.
    std::mutex playMutex;
    std::shared_ptr<PlaybackSession> playback;

    // Frees the channel: detaches it from its mixer, ends playback, runs the
    // FREE syncs and lets the subclass close. Called once, by StreamFree.
    void Close();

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
    };
    void RunDsps(float* buffer, int64_t frames);
    void InsertDsp(const DspEntry& entry);

    const int freq_;
    const int chans_;
    const uint32_t flags_;
    const uint32_t ctype_;

    std::recursive_mutex pullMutex_;
    int pullDepth_ = 0;                  // guarded by pullMutex_
    std::vector<DspEntry> dsps_;         // guarded by pullMutex_
    std::vector<DspEntry> pendingDsps_;  // added from inside a pull
    bool dspsRemoved_ = false;
    std::vector<float> scratch_;         // conversion buffer for 16-bit channels

    std::mutex syncMutex_;
    std::vector<SyncEntry> syncs_;

    std::mutex mixerMutex_;
    std::weak_ptr<Mixer> mixer_;
};

// Next handle for a DSP or a sync (unique in the process, never 0).
Handle NextSubHandle();

// True for a sample format a stream can have (1..384000 Hz, 1..32
// channels); otherwise false with the last error set (AUDIO_ERROR_FREQ for the
// rate, AUDIO_ERROR_ILLPARAM for the channels).
bool CheckStreamFormat(int freq, int chans);

// Registers a new channel in the handle table and with the current output
// device (playable channels) or the no-sound device (decode channels).
// Returns its handle, 0 with the last error set on failure.
Handle RegisterChannel(std::shared_ptr<Channel> channel);

// Converts float samples to 16-bit with clipping, and back.
void FloatToS16(const float* src, int16_t* dst, size_t samples);
void S16ToFloat(const int16_t* src, float* dst, size_t samples);

// ---- public channel calls --------------------------------------------------
// Every call sets the calling thread's last error: 0 on success.

bool StreamFree(Handle handle);
int64_t ChannelGetData(Handle handle, void* buffer, uint32_t length);
bool ChannelGetInfo(Handle handle, ChannelInfo* info);
int64_t ChannelGetLength(Handle handle, PosMode mode = POS_BYTE);
int64_t ChannelGetPosition(Handle handle, PosMode mode = POS_BYTE);
bool ChannelSetPosition(Handle handle, uint64_t pos, PosMode mode = POS_BYTE);
double ChannelBytes2Seconds(Handle handle, int64_t bytes); // < 0 on error
int64_t ChannelSeconds2Bytes(Handle handle, double seconds); // -1 on error
int ChannelIsActive(Handle handle); // ActiveState; ACTIVE_STOPPED for a bad handle
bool ChannelSetAttribute(Handle handle, Attrib attrib, float value);
bool ChannelGetAttribute(Handle handle, Attrib attrib, float* value);
Handle ChannelSetDSP(Handle handle, DspProc proc, void* user, int priority);
bool ChannelRemoveDSP(Handle handle, Handle dsp);
Handle ChannelSetSync(Handle handle, uint32_t type, uint64_t param, SyncProc proc, void* user);
bool ChannelRemoveSync(Handle handle, Handle sync);

} // namespace kelvoro::audio
