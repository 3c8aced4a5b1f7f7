/*
 * Stores objects in a growing vector of slots and checks each handle against its slot's current
 * generation. Add takes a new or a freed slot, Get copies the shared pointer out under a shared
 * lock, and Remove empties the slot and queues it for reuse. Slots are never erased, so an index
 * once handed out stays within the vector.
 */
#include "platform/audio/detail/handle_table.h"

#include "platform/audio/audio_errors.h"
#include "platform/os/invariant.h"

#include <mutex>

namespace kelvoro::audio {

namespace {
constexpr uint32_t kMaxSlots = 0xFFFF;

uint16_t SlotOf(Handle h) { return static_cast<uint16_t>(h & 0xFFFF); }
uint16_t GenerationOf(Handle h) { return static_cast<uint16_t>(h >> 16); }
} // namespace

HandleTable& HandleTable::Instance()
{
    static HandleTable table;
    return table;
}

void FailHandle() { SetLastError(AUDIO_ERROR_HANDLE); }

Handle HandleTable::Add(std::shared_ptr<AudioObject> object)
{
    std::unique_lock lock(mutex_);
    if (slots_.empty())
        slots_.resize(1);
    uint16_t index;
    // Freed slots wait until more than 64 are queued: with 64 free the table still grows, with 65
    // the oldest is reused. Once the table has its full 65536 entries, any free slot will do.
    if (!freeSlots_.empty() && (freeSlots_.size() > 64 || slots_.size() > kMaxSlots)) {
        index = freeSlots_.front();
        freeSlots_.pop_front();
    } else if (slots_.size() <= kMaxSlots) {
        index = static_cast<uint16_t>(slots_.size());
        slots_.emplace_back();
    } else {
        return Fail(AUDIO_ERROR_MEM, 0);
    }
    Slot& slot = slots_[index];
    // A slot handed out is empty, and its generation is never 0 (Remove skips it).
    KELVORO_VERIFY_OR_RECOVER(!slot.object && slot.generation != 0)
    {
        return Fail(AUDIO_ERROR_MEM, 0);
    }
    // Slot 5 in generation 1 gives 0x00010005; after a Remove its next handle is 0x00020005.
    const Handle handle = (static_cast<Handle>(slot.generation) << 16) | index;
    object->handle_ = handle;
    slot.object = std::move(object);
    return handle;
}

std::shared_ptr<AudioObject> HandleTable::Get(Handle handle) const
{
    const uint16_t index = SlotOf(handle);
    if (index == 0)
        return nullptr;
    std::shared_lock lock(mutex_);
    if (index >= slots_.size())
        return nullptr;
    const Slot& slot = slots_[index];
    // The object check matters too: a freed slot already carries its next generation, which a
    // made-up handle could match.
    if (slot.generation != GenerationOf(handle) || !slot.object)
        return nullptr;
    return slot.object;
}

std::shared_ptr<AudioObject> HandleTable::Remove(Handle handle)
{
    const uint16_t index = SlotOf(handle);
    if (index == 0)
        return nullptr;
    std::unique_lock lock(mutex_);
    if (index >= slots_.size())
        return nullptr;
    Slot& slot = slots_[index];
    if (slot.generation != GenerationOf(handle) || !slot.object)
        return nullptr;
    // Moved out and returned, so the object's destructor cannot run while the table is locked
    // here.
    std::shared_ptr<AudioObject> object = std::move(slot.object);
    slot.object.reset();
    slot.generation = static_cast<uint16_t>(slot.generation + 1);
    // After 65535 the 16-bit generation wraps to 0, which Add refuses.
    if (slot.generation == 0)
        slot.generation = 1;
    freeSlots_.push_back(index);
    return object;
}

size_t HandleTable::LiveCount() const
{
    std::shared_lock lock(mutex_);
    size_t n = 0;
    for (const Slot& s : slots_)
        n += s.object ? 1 : 0;
    return n;
}

} // namespace kelvoro::audio
