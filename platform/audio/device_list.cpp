#include "platform/audio/device_list.h"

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

void CaptureRunState::ClearFailure()
{
    std::lock_guard<std::mutex> g(lock_);
    error_ = 0;
    message_.clear();
}

int CaptureRunState::FailureCode() const
{
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}

void CaptureRunState::OnFailure(DeviceFamily family, int device, int code, const std::string& message)
{
    started.store(false);
    {
        std::lock_guard<std::mutex> g(lock_);
        error_ = code;
        message_ = message;
    }
    ReportDeviceFailure(family, device, code, message);
}

void CaptureRunState::FillStatus(DeviceStatus* status) const
{
    if (!status)
        return;
    status->initialized = true;
    status->started = started.load();
    status->bytes = bytes.load();
    std::lock_guard<std::mutex> g(lock_);
    status->error = error_;
    status->message = message_;
}
} // namespace detail

} // namespace kelvoro::audio
