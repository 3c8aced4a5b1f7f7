#pragma once
// StreamCore: the state one URL stream's threads share: the download buffer,
// the reply and its tags, the start-up hand-over from the download thread to
// the thread that creates the stream, and the way back to the channel for
// its syncs. Everyone holds it by shared pointer, so whichever thread ends
// last frees it.
#include "platform/audio/detail/net/stream_buffer.h"
#include "platform/audio/url_stream.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvoro::audio {
class Channel;
}

namespace kelvoro::audio::net {

struct StreamCore {
    explicit StreamCore(size_t nominalBytes) : bytes(nominalBytes) {}

    StreamBuffer bytes;
    std::atomic<bool> stop{false};
    // Set once the stream's format is known and decoding runs. Until then the
    // download reads the bytes as they come, without resting between reads:
    // the format search must not wait out a rest longer than its time-out.
    std::atomic<bool> decoding{false};

    // Wakes the download thread (set by it while it runs).
    std::mutex wakeMutex;
    std::function<void()> wakeDownload; // guarded by wakeMutex
    void WakeDownload();

    // ---- start-up: the download thread says whether audio is coming ------------
    enum class Start { Connecting, Audio, Failed };
    std::mutex startMutex;
    std::condition_variable startCv;
    Start start = Start::Connecting; // guarded by startMutex
    int startError = 0;              // guarded by startMutex
    void SetStart(Start state, int error);
    // Waits until the download thread decided; returns the state.
    Start WaitStart(int* error);

    // ---- the reply and the tags -----------------------------------------------------
    // Set by the download thread before it reports Start::Audio, read-only after.
    std::string contentType;
    std::string url; // the address that answered, without user name and password
    int bitrateHint = 0; // bits per second from "icy-br", 0 when unknown

    mutable std::mutex tagMutex;
    std::vector<std::string> replyHeaders; // guarded by tagMutex
    bool icyReply = false;                 // guarded by tagMutex
    std::string meta;                      // guarded by tagMutex
    std::vector<std::string> comments;     // guarded by tagMutex
    bool hasComments = false;              // guarded by tagMutex

    // The channel, once it exists, for its syncs.
    std::mutex channelMutex;
    std::weak_ptr<Channel> channel; // guarded by channelMutex
    void FireSync(uint32_t type);

    // Stores new ICY metadata; fires SYNC_META when the text changed.
    void SetMeta(const std::string& text);
    // Stores the stream's comments; fires SYNC_OGG_CHANGE when they changed.
    void SetComments(std::vector<std::string> lines);
};

} // namespace kelvoro::audio::net
