#include "platform/audio/device_list.h"

#include "platform/audio/detail/capture_run_state.h"

#include <mutex>

namespace kelvoro::audio {

namespace {
std::mutex g_lock;
DeviceFailureHandler g_handler;
} // namespace

void SetDeviceFailureHandler(DeviceFailureHandler handler)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_handler = std::move(handler);
}

namespace detail {
void ReportDeviceFailure(DeviceFamily family, int device, int code, const std::string& message)
{
    DeviceFailureHandler h;
    {
        std::lock_guard<std::mutex> g(g_lock);
        h = g_handler;
    }
    if (h)
        h(family, device, code, message);
}
} // namespace detail

} // namespace kelvoro::audio
