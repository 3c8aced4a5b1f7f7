#pragma once
// DeviceTable<State>: the initialised devices of one device family (the
// recording, WASAPI-style and ASIO-style devices each have one) by device
// number, and the calling thread's current device and user in that family,
// as the family's SetDevice calls select them.
//
// The table's lock guards the table and whatever a State marks "guarded by
// the table's lock"; the calls marked "with the lock held" expect the caller
// to hold it (std::lock_guard g(table.Mutex())). A State is shared: a call
// that found it keeps it alive after the lock is gone, while its device is
// freed by another thread.
#include <map>
#include <memory>
#include <mutex>

namespace kelvoro::audio::detail {

template <class State>
class DeviceTable {
public:
    // Any thread.
    std::mutex& Mutex() { return mutex_; }

    // With the lock held. The state of an initialised device, null when the device is not.
    std::shared_ptr<State> Find(int device) const
    {
        auto it = devices_.find(device);
        return it == devices_.end() ? nullptr : it->second;
    }
    // With the lock held.
    bool Contains(int device) const { return devices_.count(device) != 0; }
    // With the lock held. Enters a newly initialised device.
    void Insert(int device, std::shared_ptr<State> state) { devices_[device] = std::move(state); }
    // With the lock held. The device was freed.
    void Erase(int device) { devices_.erase(device); }
    // With the lock held. Calls fn(device, State&) for every initialised device.
    template <class Fn>
    void ForEach(Fn fn) const
    {
        for (const auto& [device, state] : devices_)
            fn(device, *state);
    }

    // Any thread: takes the lock. Whether the device is initialised.
    bool IsInitialised(int device)
    {
        std::lock_guard<std::mutex> g(mutex_);
        return Contains(device);
    }
    // Any thread: takes the lock. The calling thread's current device, null
    // when it has none or the device has been freed.
    std::shared_ptr<State> Current()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return Find(current_);
    }

    // The calling thread's selection in this family: its current device (-1:
    // none) and the user it acts for.
    static int CurrentDevice() { return current_; }
    static void* CurrentUser() { return user_; }
    static void Select(int device, void* user = nullptr)
    {
        current_ = device;
        user_ = user;
    }
    static void SelectUser(void* user) { user_ = user; }

private:
    std::mutex mutex_;
    std::map<int, std::shared_ptr<State>> devices_;
    static inline thread_local int current_ = -1;
    static inline thread_local void* user_ = nullptr;
};

} // namespace kelvoro::audio::detail
