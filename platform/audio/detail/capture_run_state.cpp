/*
 * Records whether a capture device is delivering and why it stopped, and passes failures and
 * losses on to the process's handlers. The flag and byte count are atomics; the error code and
 * message share a lock so that they stay a pair.
 */
#include "platform/audio/detail/capture_run_state.h"

#include "platform/audio/detail/loss_report.h"

namespace kelvoro::audio {

namespace detail {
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
    // Reported after the lock is released, so a handler can ask for the status without deadlocking
    // on lock_.
    ReportDeviceFailure(family, device, code, message);
}

void CaptureRunState::OnLoss(DeviceFamily family, int device, uint64_t frames, const char* reason)
{
    LossReport report;
    // Converted by number, so both enums have to number the families alike.
    report.source = static_cast<LossSource>(static_cast<int>(family));
    report.device = device;
    report.frames = frames;
    report.reason = reason;
    ReportLoss(report);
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
