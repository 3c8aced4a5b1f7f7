/*
 * Pulls audio through a channel as float frames and answers the handle-based calls made on it.
 * Those calls look the handle up, check their arguments and pass the work to the Channel. A pull
 * enters through GetData or directly through PullFloat, which reads frames, runs the DSP chain
 * over them and moves the position on. pullMutex_ guards reading, seeking and the DSP list, while
 * syncMutex_ guards the sync list. Syncs that fire during a pull are queued per thread and run
 * once the outermost PullScope ends.
 */
#include "platform/audio/channel.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"
#include "platform/audio/detail/mixer.h"
#include "platform/audio/detail/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace kelvoro::audio {

namespace {

std::atomic<uint32_t> g_subHandle{0};

// A sync that fired inside a pull, waiting for the outermost pull to end.
struct DeferredSync {
    // A shared reference, so the channel object outlives its queued sync even if its handle is
    // freed first.
    std::shared_ptr<Channel> channel;
    Handle sync;
    SyncProc proc;
    void* user;
    uint32_t data;
    bool oneTime;
};

// Pulls in progress on this thread (a mixer pulls its sources inside its
// own pull) and the syncs that fired meanwhile.
thread_local int t_pullDepth = 0;
thread_local std::vector<DeferredSync> t_deferred;

// Swaps the queue out before walking it, so a callback that pulls again fills a fresh queue and
// cannot disturb the loop over due.
void RunDeferredSyncs()
{
    while (!t_deferred.empty()) {
        std::vector<DeferredSync> due;
        due.swap(t_deferred);
        for (const DeferredSync& d : due)
            d.channel->CallSync(d.sync, d.proc, d.user, d.data, d.oneTime);
    }
}

// Counts a pull on this thread; the outermost one, once it has let go of
// its locks, runs the syncs that fired inside it.
class PullScope {
public:
    PullScope() { ++t_pullDepth; }
    ~PullScope()
    {
        // The depth is already 0 when the syncs run, so further syncs fired by a callback are
        // called at once instead of being queued again.
        if (--t_pullDepth == 0 && !t_deferred.empty())
            RunDeferredSyncs();
    }
    PullScope(const PullScope&) = delete;
    PullScope& operator=(const PullScope&) = delete;
};

} // namespace

// Saturates instead of overflowing: the division tests the product before it is formed. Zero or
// negative input gives 0.
int64_t FramesToBytes(int64_t frames, int bytesPerFrame)
{
    if (frames <= 0 || bytesPerFrame <= 0)
        return 0;
    if (frames > std::numeric_limits<int64_t>::max() / bytesPerFrame)
        return std::numeric_limits<int64_t>::max();
    return frames * bytesPerFrame;
}

// DSP and sync handles share this counter. 0 means failure to callers of ChannelSetDSP and
// ChannelSetSync, so when the count wraps to 0 the loop takes the next number, 1.
Handle NextSubHandle()
{
    Handle h;
    do {
        h = g_subHandle.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (h == 0);
    return h;
}

Channel::Channel(int freq, int chans, uint32_t flags, uint32_t ctype)
    : freq_(freq), chans_(chans), flags_(flags), ctype_(ctype)
{
}

Channel::~Channel() = default;

bool Channel::SeekFrame(int64_t)
{
    return Fail(AUDIO_ERROR_NOTAVAIL, false);
}

// Null once the mixer is gone, as the channel does not keep it alive; a returned pointer holds it
// while in use.
std::shared_ptr<Mixer> Channel::mixer()
{
    std::lock_guard lock(mixerMutex_);
    return mixer_.lock();
}

void Channel::setMixer(const std::shared_ptr<Mixer>& mixer)
{
    std::lock_guard lock(mixerMutex_);
    mixer_ = mixer;
}

void Channel::InsertDsp(const DspEntry& entry)
{
    // Higher priority first; equal priorities keep the order they were set in.
    auto pos = std::find_if(dsps_.begin(), dsps_.end(),
                            [&](const DspEntry& e) { return e.priority < entry.priority; });
    // In a list with priorities 5, 3, 1, a new 3 goes in just before the 1.
    dsps_.insert(pos, entry);
}

void Channel::RunDsps(float* buffer, int64_t frames)
{
    const uint32_t bytes = static_cast<uint32_t>(frames * chans_ * 4);
    // A DSP may add or remove DSPs meanwhile: with pullDepth_ above 0 those calls leave the list's
    // size alone, so e stays valid. An entry marked removed earlier in the chain is skipped.
    for (size_t i = 0; i < dsps_.size(); ++i) {
        const DspEntry& e = dsps_[i];
        if (!e.removed)
            e.proc(e.handle, handle(), buffer, bytes, e.user);
    }
}

// Returns the frames read, 0 when there is nothing now, or -1 when closed, stopped or ended.
// pullMutex_ has to be recursive, since GetData calls this while holding it and a DSP may call
// back into the channel.
int64_t Channel::PullFloat(float* dst, int64_t frames)
{
    // Declared before the lock and so destroyed after it, which lets the queued syncs run once
    // this call has released pullMutex_.
    PullScope scope;
    bool justEnded = false;
    int64_t n;
    {
        std::lock_guard lock(pullMutex_);
        if (closed.load(std::memory_order_relaxed))
            return -1;
        // Counts pulls of this channel, while t_pullDepth counts those on this thread; above 0,
        // changes to dsps_ are put off.
        ++pullDepth_;
        // A pull stops at the next position sync, so it is called there.
        const bool positionSyncs = posSyncs_.load(std::memory_order_relaxed) > 0;
        if (positionSyncs && frames > 0) {
            duePos_.clear();
            // May lower frames so that the read ends at the next sync; the second collection,
            // after the read, picks up syncs at the place reached.
            CollectPositionSyncs(&frames, duePos_);
        }
        if (stopped.load(std::memory_order_relaxed))
            n = -1;
        else
            n = frames > 0 ? Read(dst, frames) : (ended.load() ? -1 : 0);
        if (n > 0) {
            RunDsps(dst, n);
            AdvancePosition(n);
            produced_ += n;
            if (positionSyncs)
                CollectPositionSyncs(&frames, duePos_);
        } else if (n < 0 && frames > 0) {
            // Only the pull that first meets the end raises SYNC_END. A seek clears the flag, so
            // the end can be reported again.
            justEnded = !ended.exchange(true);
        }
        if (positionSyncs && !duePos_.empty()) {
            RunSyncs(duePos_, 0); // deferred: we are inside this pull
            duePos_.clear();
        }
        --pullDepth_;
        if (pullDepth_ == 0) {
            // Nobody is walking the list any more, so the changes put off are made now: marked
            // entries go, then pending ones are inserted by priority.
            if (dspsRemoved_) {
                dsps_.erase(std::remove_if(dsps_.begin(), dsps_.end(),
                                           [](const DspEntry& e) { return e.removed; }),
                            dsps_.end());
                dspsRemoved_ = false;
            }
            if (!pendingDsps_.empty()) {
                for (const DspEntry& e : pendingDsps_)
                    InsertDsp(e);
                pendingDsps_.clear();
            }
        }
    }
    // Still within the scope, so SYNC_END is queued behind the position syncs of this pull.
    if (justEnded)
        FireSyncs(SYNC_END, 0);
    return n;
}

// Works in whole frames: 4099 bytes at 8 a frame ask for 512 frames, so at most 4096 bytes are
// returned. A channel that is not float is pulled into scratch_ and converted to 16 bits.
int64_t Channel::GetData(void* buffer, uint32_t bytes)
{
    const int bpf = bytesPerFrame();
    const int64_t frames = bytes / bpf;
    int64_t n = 0;
    // In parts that end at position syncs: each part's syncs are called
    // when it is over, with the position where they are set.
    for (;;) {
        // Only a part that may have stopped at a position sync is followed by another.
        const bool maybeCut = posSyncs_.load(std::memory_order_relaxed) > 0;
        int64_t got;
        {
            PullScope scope; // syncs that fire inside run at its end, before the result is set
            if (isFloat()) {
                got = PullFloat(static_cast<float*>(buffer) + n * chans_, frames - n);
            } else {
                // Held over both the pull and the conversion, so another thread's pull cannot
                // overwrite scratch_ in between.
                std::lock_guard lock(pullMutex_);
                const size_t need = static_cast<size_t>(frames - n) * chans_;
                if (scratch_.size() < need)
                    scratch_.resize(need);
                got = PullFloat(scratch_.data(), frames - n);
                if (got > 0)
                    FloatToS16(scratch_.data(), static_cast<int16_t*>(buffer) + n * chans_,
                               static_cast<size_t>(got) * chans_);
            }
        }
        if (got < 0) {
            // Data from earlier parts is still returned as a success; the end is then left for a
            // later call to report.
            if (n == 0)
                n = -1;
            break;
        }
        n += got;
        // A short read is followed by another only if a position sync may have cut it; otherwise
        // the caller gets what there is.
        if (got == 0 || n >= frames || !maybeCut)
            break;
        FireDuePositionSyncs();
    }
    if (n < 0) {
        return Fail(AUDIO_ERROR_ENDED, -1);
    }
    SetLastError(AUDIO_OK);
    return n * bpf;
}

// The handle is valid at once, but a DSP added during a pull waits in pendingDsps_ until this
// channel's outermost pull is over.
Handle Channel::AddDsp(DspProc proc, void* user, int priority)
{
    DspEntry entry{NextSubHandle(), priority, proc, user, false};
    std::lock_guard lock(pullMutex_);
    if (pullDepth_ > 0)
        pendingDsps_.push_back(entry);
    else
        InsertDsp(entry);
    return entry.handle;
}

bool Channel::RemoveDsp(Handle dsp)
{
    // Taking the pull lock waits for a pull in progress on another thread, so
    // on return the DSP cannot be running any more.
    std::lock_guard lock(pullMutex_);
    for (auto it = pendingDsps_.begin(); it != pendingDsps_.end(); ++it) {
        if (it->handle == dsp) {
            pendingDsps_.erase(it);
            return true;
        }
    }
    for (auto it = dsps_.begin(); it != dsps_.end(); ++it) {
        if (it->handle == dsp && !it->removed) {
            if (pullDepth_ > 0) {
                // Removed from inside a DSP or a sync of this very pull.
                it->removed = true;
                dspsRemoved_ = true;
            } else {
                dsps_.erase(it);
            }
            return true;
        }
    }
    return false;
}

Handle Channel::AddSync(uint32_t type, uint64_t param, SyncProc proc, void* user)
{
    std::lock_guard lock(syncMutex_);
    SyncEntry e{NextSubHandle(), type, param, proc, user};
    syncs_.push_back(e);
    if ((type & 0xFFFF) == SYNC_POS)
        posSyncs_.fetch_add(1, std::memory_order_relaxed);
    return e.handle;
}

// False for an unknown sync or a one-time sync already taken out, but a call of it under way on
// another thread is waited for in either case.
bool Channel::RemoveSync(Handle sync)
{
    bool found = false;
    {
        std::lock_guard lock(syncMutex_);
        for (auto it = syncs_.begin(); it != syncs_.end(); ++it) {
            if (it->handle == sync) {
                if ((it->type & 0xFFFF) == SYNC_POS)
                    posSyncs_.fetch_sub(1, std::memory_order_relaxed);
                syncs_.erase(it);
                found = true;
                break;
            }
        }
    }
    // A call of it under way on another thread ends first (from inside it,
    // a sync may remove itself).
    while (runningSync_.load() == sync && syncThread_.load() != std::this_thread::get_id())
        std::this_thread::yield();
    return found;
}

// Copies the matching syncs under the lock and runs them after releasing it, so callbacks may set
// or remove syncs. One-time syncs are erased here, so a second firing cannot find them.
void Channel::FireSyncs(uint32_t type, uint32_t data)
{
    std::vector<SyncEntry> due;
    {
        std::lock_guard lock(syncMutex_);
        for (auto it = syncs_.begin(); it != syncs_.end();) {
            if ((it->type & 0xFFFF) == type) {
                due.push_back(*it);
                if (it->type & SYNC_ONETIME) {
                    it = syncs_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    RunSyncs(due, data);
}

void Channel::RunSyncs(const std::vector<SyncEntry>& due, uint32_t data)
{
    if (due.empty())
        return;
    if (t_pullDepth > 0) {
        // Inside a pull (of this channel's mixer, say): run them once the
        // outermost pull is over, so they may free or change its channels.
        std::shared_ptr<Channel> self = shared_from_this();
        for (const SyncEntry& e : due)
            t_deferred.push_back({self, e.handle, e.proc, e.user, data, (e.type & SYNC_ONETIME) != 0});
        return;
    }
    // Called without any lock held, so a sync may free or reconfigure the channel.
    for (const SyncEntry& e : due)
        CallSync(e.handle, e.proc, e.user, data, (e.type & SYNC_ONETIME) != 0);
}


// Holds the pull lock, so no other thread pulls during the seek. A refused seek leaves the
// position, the ended flag and the syncs as they were. Lock order is pullMutex_, then syncMutex_.
bool Channel::SetPositionFrame(int64_t frame)
{
    std::lock_guard lock(pullMutex_);
    if (!SeekFrame(frame))
        return false;
    positionFrames.store(frame);
    ended.store(false);
    seeks.fetch_add(1);
    // Position syncs at the new place are called again.
    std::lock_guard syncLock(syncMutex_);
    for (SyncEntry& e : syncs_)
        e.firedAt = -1;
    return true;
}

// The session is moved out under the lock but stopped outside it, so a slow Stop does not hold up
// HeardFrames or PlaybackState, which need playMutex.
void Channel::StopPlayback()
{
    std::shared_ptr<PlaybackSession> session;
    {
        std::lock_guard lock(playMutex);
        session = std::move(playback);
    }
    if (session)
        session->Stop();
}

// Frames pulled run ahead of frames heard, so a playing channel asks its session to convert;
// without one the pulled position is the answer.
int64_t Channel::HeardFrames()
{
    const int64_t produced = positionFrames.load();
    std::lock_guard lock(playMutex);
    return playback ? playback->Heard(produced) : produced;
}

void Channel::FlushPlayback()
{
    std::lock_guard lock(playMutex);
    if (playback)
        playback->Flush();
}

int Channel::PlaybackState()
{
    std::lock_guard lock(playMutex);
    if (!playback)
        return ACTIVE_STOPPED;
    switch (playback->state()) {
    case PlaybackSession::Paused:
        return ACTIVE_PAUSED;
    case PlaybackSession::Playing:
        return IsStalled() ? ACTIVE_STALLED : ACTIVE_PLAYING;
    default:
        return ACTIVE_STOPPED;
    }
}

// Takes effect once, whichever thread comes first. Order matters: playback and mixer let go, then
// the DSPs are shut off, and only then do the FREE syncs run, followed by OnClose and the attached
// objects.
void Channel::Close()
{
    if (closed.exchange(true))
        return;
    StopPlayback();
    if (std::shared_ptr<Mixer> m = mixer()) {
        m->RemoveSource(this);
        setMixer(nullptr);
    }
    // No DSP runs from here on (a pull under way ends first), so a FREE
    // sync may free what the channel's DSPs use.
    {
        std::lock_guard lock(pullMutex_);
        // Marked rather than erased, since Close may be reached from a DSP while RunDsps is
        // walking the list.
        for (DspEntry& e : dsps_)
            e.removed = true;
        dspsRemoved_ = true;
        pendingDsps_.clear();
    }
    FireSyncs(SYNC_FREE, 0);
    OnClose();
    // Its effects go with it: their handles go stale.
    std::vector<std::shared_ptr<AudioObject>> attached;
    {
        std::lock_guard lock(attachMutex_);
        attached = attached_;
    }
    for (const auto& o : attached)
        HandleTable::Instance().Remove(o->handle());
}

// ---- public calls ------------------------------------------------------------

namespace {
template <class T = Channel>
std::shared_ptr<T> Find(Handle h)
{
    return HandleTable::Instance().Lookup<T>(h);
}
} // namespace

// Only the thread whose Remove succeeds goes on to Close; ch keeps the object alive although its
// handle is already gone.
bool StreamFree(Handle handle)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (!HandleTable::Instance().Remove(handle)) {
        FailHandle(); // freed by another thread meanwhile
        return false;
    }
    ch->Close();
    SetLastError(AUDIO_OK);
    return true;
}

int64_t ChannelGetData(Handle handle, void* buffer, uint32_t length)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return -1;
    if (!ch->isDecode()) {
        return Fail(AUDIO_ERROR_NOTAVAIL, -1);
    }
    if (!buffer && length > 0) {
        return Fail(AUDIO_ERROR_ILLPARAM, -1);
    }
    if (ch->wrapped.load() || (ch->mixer() && !ch->mixerPaused.load())) {
        // A mixer source is pulled by its mixer (unless paused there), a
        // tempo stream's source by the tempo stream; pulling it directly as
        // well would take audio away from them.
        return Fail(AUDIO_ERROR_NOTAVAIL, -1);
    }
    ch->PrepareGetData(buffer, length);
    // Syncs due at the current position are called before the pull moves it on.
    ch->FireDuePositionSyncs();
    return ch->GetData(buffer, length);
}

bool ChannelGetInfo(Handle handle, ChannelInfo* info)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (info) {
        *info = ChannelInfo{};
        info->freq = ch->freq();
        info->chans = ch->chans();
        info->flags = ch->flags();
        info->ctype = ch->ctype();
        info->origres = ch->isFloat() ? 32 : 16;
        ch->FillInfo(*info);
    }
    SetLastError(AUDIO_OK);
    return true;
}

int64_t ChannelGetLength(Handle handle, PosMode mode)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return -1;
    if (mode != POS_BYTE) {
        return Fail(AUDIO_ERROR_NOTAVAIL, -1);
    }
    const int64_t frames = ch->LengthFrames();
    if (frames < 0) {
        return Fail(AUDIO_ERROR_NOTAVAIL, -1);
    }
    SetLastError(AUDIO_OK);
    return FramesToBytes(frames, ch->bytesPerFrame());
}

int64_t ChannelGetPosition(Handle handle, PosMode mode)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return -1;
    if (mode != POS_BYTE) {
        return Fail(AUDIO_ERROR_NOTAVAIL, -1);
    }
    const int64_t frames = ch->HeardFrames();
    SetLastError(AUDIO_OK);
    return FramesToBytes(frames, ch->bytesPerFrame());
}

// Rounds down to a whole frame: byte 1003 at 4 a frame is frame 250. The end itself is accepted,
// but nothing past a known length; without a known length, SeekFrame decides.
bool ChannelSetPosition(Handle handle, uint64_t pos, PosMode mode)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (mode != POS_BYTE) {
        return Fail(AUDIO_ERROR_NOTAVAIL, false);
    }
    const uint64_t wanted = pos / static_cast<uint64_t>(ch->bytesPerFrame());
    // Capped before the cast, so a huge value cannot turn negative and slip past the length test.
    const int64_t frame = static_cast<int64_t>(std::min<uint64_t>(wanted, std::numeric_limits<int64_t>::max()));
    const int64_t length = ch->LengthFrames();
    if ((length >= 0 && frame > length) || wanted > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail(AUDIO_ERROR_POSITION, false);
    }
    if (!ch->SetPositionFrame(frame))
        return false;
    // Comes after the seek, so a refused seek leaves the queued audio alone.
    ch->FlushPlayback();
    SetLastError(AUDIO_OK);
    return true;
}

double ChannelBytes2Seconds(Handle handle, int64_t bytes)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return -1.0;
    if (bytes < 0) {
        return Fail(AUDIO_ERROR_ILLPARAM, -1.0);
    }
    SetLastError(AUDIO_OK);
    return static_cast<double>(bytes) / ch->bytesPerFrame() / ch->freq();
}

int64_t ChannelSeconds2Bytes(Handle handle, double seconds)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return -1;
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        return Fail(AUDIO_ERROR_ILLPARAM, -1);
    }
    SetLastError(AUDIO_OK);
    // Whole frames, rounded down; beyond what 64 bits hold, the most they hold.
    const double frames = seconds * ch->freq() + 1e-9;
    // The tiny amount added saves a frame when the product falls just short: 0.29 s at 100 Hz
    // gives 28.999999999999996 and should count as 29. The limit is below 2^63, about 9.22e18, so
    // the later cast fits.
    if (frames >= 9.0e18)
        return std::numeric_limits<int64_t>::max();
    return FramesToBytes(static_cast<int64_t>(frames), ch->bytesPerFrame());
}

// A decode channel has no playback session to ask, so its ended flag and stall state decide; the
// others report their session's state.
int ChannelIsActive(Handle handle)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return ACTIVE_STOPPED;
    SetLastError(AUDIO_OK);
    if (!ch->isDecode())
        return ch->PlaybackState();
    if (ch->ended.load())
        return ACTIVE_STOPPED;
    return ch->IsStalled() ? ACTIVE_STALLED : ACTIVE_PLAYING;
}

// The value is checked first, so a refused one leaves a running slide alone. The slide is
// cancelled before the store so that it does not go on to overwrite the new value. The negated
// range tests also refuse NaN.
bool ChannelSetAttribute(Handle handle, Attrib attrib, float value)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (attrib == ATTRIB_PAN) {
        if (!(value >= -1.0f && value <= 1.0f)) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        ch->slides.Cancel(attrib);
        ch->pan.store(value);
        SetLastError(AUDIO_OK);
        return true;
    }
    if (attrib != ATTRIB_VOL) {
        if (!ch->CheckExtraAttribute(attrib, value))
            return false;
        ch->slides.Cancel(attrib);
        if (!ch->SetExtraAttribute(attrib, value))
            return false;
        SetLastError(AUDIO_OK);
        return true;
    }
    if (!(value >= 0.0f) || !std::isfinite(value)) {
        return Fail(AUDIO_ERROR_ILLPARAM, false);
    }
    ch->slides.Cancel(attrib);
    ch->volume.store(value);
    SetLastError(AUDIO_OK);
    return true;
}

bool ChannelGetAttribute(Handle handle, Attrib attrib, float* value)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (attrib != ATTRIB_VOL && attrib != ATTRIB_PAN) {
        float extra = 0.0f;
        if (!ch->GetExtraAttribute(attrib, &extra))
            return false;
        if (value)
            *value = extra;
        SetLastError(AUDIO_OK);
        return true;
    }
    if (value)
        *value = attrib == ATTRIB_PAN ? ch->pan.load() : ch->volume.load();
    SetLastError(AUDIO_OK);
    return true;
}

Handle ChannelSetDSP(Handle handle, DspProc proc, void* user, int priority)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return 0;
    if (!proc) {
        return Fail(AUDIO_ERROR_ILLPARAM, 0);
    }
    const Handle dsp = ch->AddDsp(proc, user, priority);
    SetLastError(AUDIO_OK);
    return dsp;
}

bool ChannelRemoveDSP(Handle handle, Handle dsp)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (!ch->RemoveDsp(dsp)) {
        FailHandle();
        return false;
    }
    SetLastError(AUDIO_OK);
    return true;
}

// The low 16 bits of type name the event and the rest carry flags such as SYNC_ONETIME.
// AcceptsSync sees only the event, while the full type is stored.
Handle ChannelSetSync(Handle handle, uint32_t type, uint64_t param, SyncProc proc, void* user)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return 0;
    const uint32_t base = type & 0xFFFF;
    if (!proc || !ch->AcceptsSync(base)) {
        return Fail(proc ? AUDIO_ERROR_ILLTYPE : AUDIO_ERROR_ILLPARAM, 0);
    }
    // Rounds down as ChannelSetPosition does, so seeking to the same byte value lands exactly on
    // the sync.
    if (base == SYNC_POS)
        param /= static_cast<uint64_t>(ch->bytesPerFrame()); // kept in frames
    const Handle sync = ch->AddSync(type, param, proc, user);
    SetLastError(AUDIO_OK);
    return sync;
}

bool ChannelRemoveSync(Handle handle, Handle sync)
{
    std::shared_ptr<Channel> ch = Find(handle);
    if (!ch)
        return false;
    if (!ch->RemoveSync(sync)) {
        FailHandle();
        return false;
    }
    SetLastError(AUDIO_OK);
    return true;
}

// Accepts 1 to 384000 Hz and 1 to 32 channels. Success leaves the last error untouched, for the
// caller to set.
bool CheckStreamFormat(int freq, int chans)
{
    if (freq <= 0 || freq > 384000) {
        return Fail(AUDIO_ERROR_FREQ, false);
    }
    if (chans <= 0 || chans > 32) {
        return Fail(AUDIO_ERROR_ILLPARAM, false);
    }
    return true;
}

} // namespace kelvoro::audio
