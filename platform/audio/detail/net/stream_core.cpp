/*
 * Moves start results, tags and syncs between the stream's threads; waiters and channel syncs are
 * notified only after the mutex guarding the change is released.
 */
#include "platform/audio/detail/net/stream_core.h"

#include "platform/audio/detail/channel.h"

namespace kelvoro::audio::net {

void StreamCore::WakeDownload()
{
    // Held through the call, so the callback cannot be replaced midway and must not take wakeMutex
    // itself.
    std::lock_guard lock(wakeMutex);
    if (wakeDownload)
        wakeDownload();
}

void StreamCore::SetStart(Start state, int error)
{
    {
        std::lock_guard lock(startMutex);
        // The first decision stands: a failure reported after Audio is ignored.
        if (start != Start::Connecting)
            return;
        start = state;
        startError = error;
    }
    startCv.notify_all();
}

StreamCore::Start StreamCore::WaitStart(int* error)
{
    std::unique_lock lock(startMutex);
    startCv.wait(lock, [&] { return start != Start::Connecting; });
    if (error)
        *error = startError;
    return start;
}

void StreamCore::FireSync(uint32_t type)
{
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard lock(channelMutex);
        ch = channel.lock();
    }
    // The strong reference keeps the channel alive during the call; without a channel the sync is
    // dropped.
    if (ch && !ch->closed.load())
        ch->FireSyncs(type, 0);
}

void StreamCore::SetMeta(const std::string& text)
{
    {
        std::lock_guard lock(tagMutex);
        if (text == meta)
            return;
        meta = text;
    }
    FireSync(SYNC_META);
}

void StreamCore::SetComments(std::vector<std::string> lines)
{
    {
        std::lock_guard lock(tagMutex);
        // Without the flag, a first empty list would match the default and fire nothing.
        if (hasComments && lines == comments)
            return;
        comments = std::move(lines);
        hasComments = true;
    }
    FireSync(SYNC_OGG_CHANGE);
}

} // namespace kelvoro::audio::net
