// The channel's position syncs, its attributes beyond volume and pan, and
// the objects that live as long as it does (detail/channel.h).
#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kelvoro::audio {

// Counts straight on from the current position and gives -1 for a frame already passed: at
// position 480, frame 500 gives 20, 480 gives 0 and 479 gives -1.
int64_t Channel::FramesUntilPosition(int64_t frame)
{
    const int64_t pos = positionFrames.load(std::memory_order_relaxed);
    return frame >= pos ? frame - pos : -1;
}

void Channel::AdvancePosition(int64_t frames)
{
    positionFrames.fetch_add(frames, std::memory_order_relaxed);
}

bool Channel::SetExtraAttribute(uint32_t, float)
{
    return Fail(AUDIO_ERROR_ILLTYPE, false);
}

bool Channel::GetExtraAttribute(uint32_t, float*)
{
    return Fail(AUDIO_ERROR_ILLTYPE, false);
}

bool Channel::CheckExtraAttribute(uint32_t, float)
{
    return Fail(AUDIO_ERROR_ILLTYPE, false);
}

void Channel::Attach(std::shared_ptr<AudioObject> object)
{
    std::lock_guard lock(attachMutex_);
    attached_.push_back(std::move(object));
}

void Channel::Detach(const AudioObject* object)
{
    std::lock_guard lock(attachMutex_);
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [&](const std::shared_ptr<AudioObject>& o) { return o.get() == object; }),
                    attached_.end());
}

// A sync due now goes into due, while one still ahead only lowers *limit: at position 100 with
// *limit 512, syncs at 100 and 150 give one entry and a limit of 50.
void Channel::CollectPositionSyncs(int64_t* limit, std::vector<SyncEntry>& due)
{
    std::lock_guard lock(syncMutex_);
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((it->type & 0xFFFF) == SYNC_POS) {
            const int64_t until = FramesUntilPosition(static_cast<int64_t>(it->param));
            // produced_ stands still until audio is produced, so a lasting sync is not collected
            // twice at one spot. firedAt starts at -1, which lets a sync at frame 0 fire before
            // any audio exists.
            if (until == 0 && it->firedAt != produced_) {
                it->firedAt = produced_;
                // The copy has to be taken before the erase below, as it is all that is left of a
                // one-time sync.
                due.push_back(*it);
                if (it->type & SYNC_ONETIME) {
                    posSyncs_.fetch_sub(1, std::memory_order_relaxed);
                    it = syncs_.erase(it);
                    continue;
                }
            } else if (until > 0 && until < *limit) {
                *limit = until;
            }
        }
        ++it;
    }
}

void Channel::FireDuePositionSyncs()
{
    if (posSyncs_.load(std::memory_order_relaxed) == 0)
        return;
    std::vector<SyncEntry> due;
    {
        // Held only while collecting, because the callbacks in RunSyncs must run with no lock
        // held.
        std::lock_guard lock(pullMutex_);
        int64_t limit = INT64_MAX;
        CollectPositionSyncs(&limit, due);
    }
    RunSyncs(due, 0);
}

void Channel::CallSync(Handle sync, SyncProc proc, void* user, uint32_t data, bool oneTime)
{
    {
        // A lasting sync removed since it was found due is not called; one
        // that is called is marked running, so its removal waits for it.
        std::lock_guard lock(syncMutex_);
        // A one-time position sync has already left syncs_, so looking it up here would drop its
        // call.
        if (!oneTime && std::none_of(syncs_.begin(), syncs_.end(), [&](const SyncEntry& e) { return e.handle == sync; }))
            return;
        runningSync_.store(sync);
        syncThread_.store(std::this_thread::get_id());
    }
    proc(sync, handle(), data, user);
    runningSync_.store(0);
}

} // namespace kelvoro::audio
