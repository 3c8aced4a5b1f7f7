#pragma once
// HandleTable and AudioObject: the generation-checked handles of the audio
// layer (handles.h) and the objects they name.
//
// Every stream, mixer and encoder is reached through a 32-bit handle: the low
// 16 bits are a slot number (1..65535), the high 16 bits the slot's
// generation. Freeing an object bumps the generation, so a stale handle never
// reaches a new object that took over the slot; looking up a stale or zero
// handle fails with AUDIO_ERROR_HANDLE instead of crashing. Lookups hand out
// shared ownership, so an object stays alive while a thread still works with
// it even when another thread frees its handle meanwhile.
//
// Every method: any thread (a shared_mutex inside).
#include "platform/audio/handles.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace kelvoro::audio {

// Base of everything a handle can name.
class AudioObject {
public:
    virtual ~AudioObject() = default;
    Handle handle() const { return handle_; }

private:
    friend class HandleTable;
    Handle handle_ = 0;
};

class HandleTable {
public:
    // The one table of the process.
    static HandleTable& Instance();

    // Enters an object; returns its new handle, or 0 (AUDIO_ERROR_MEM) when
    // every slot is taken.
    Handle Add(std::shared_ptr<AudioObject> object);

    // The object of a handle, or null when the handle is zero or stale.
    std::shared_ptr<AudioObject> Get(Handle handle) const;

    // Takes the object out of the table; the handle is stale from then on.
    // Null when the handle was not valid.
    std::shared_ptr<AudioObject> Remove(Handle handle);

    // Typed look-up that sets the calling thread's last error to
    // AUDIO_ERROR_HANDLE when the handle is not valid or names another kind
    // of object. The last error is left alone on success.
    template <class T>
    std::shared_ptr<T> Lookup(Handle handle) const;

    size_t LiveCount() const;

private:
    struct Slot {
        uint16_t generation = 1;
        std::shared_ptr<AudioObject> object;
    };
    mutable std::shared_mutex mutex_;
    std::vector<Slot> slots_;        // index 0 is never used
    std::deque<uint16_t> freeSlots_; // oldest freed first, to delay reuse
};

void FailHandle(); // sets AUDIO_ERROR_HANDLE

template <class T>
std::shared_ptr<T> HandleTable::Lookup(Handle handle) const
{
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(Get(handle));
    if (!typed)
        FailHandle();
    return typed;
}

} // namespace kelvoro::audio
