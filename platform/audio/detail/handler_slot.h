#pragma once
// HandlerSlot: one process-wide callback (the failure handler, the loss
// handler) that any thread may set and any thread may call; the call runs
// without the slot's lock held, so a handler may replace itself.
#include <functional>
#include <mutex>
#include <utility>

namespace kelvoro::audio::detail {

template <class... Args>
class HandlerSlot {
public:
    using Handler = std::function<void(Args...)>;

    // Any thread. An empty function removes the handler.
    void Set(Handler handler)
    {
        std::lock_guard<std::mutex> g(lock_);
        handler_ = std::move(handler);
    }
    // Any thread.
    void Call(Args... args)
    {
        Handler h;
        {
            std::lock_guard<std::mutex> g(lock_);
            h = handler_;
        }
        if (h)
            h(args...);
    }

private:
    std::mutex lock_;
    Handler handler_; // guarded by lock_
};

} // namespace kelvoro::audio::detail
