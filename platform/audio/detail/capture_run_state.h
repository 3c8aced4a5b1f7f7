#pragma once
// CaptureRunState: the run state every opened capture device keeps, whatever
// its family (recording, WASAPI-style, ASIO-style): whether it delivers, how
// much it delivered, why it stopped, and where its failures and losses are
// told.
#include "platform/audio/device_list.h"
#include "platform/audio/loss.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kelvoro::audio::detail {

// Tells the process's failure handler (device_list.h).
void ReportDeviceFailure(DeviceFamily family, int device, int code, const std::string& message);

class CaptureRunState {
public:
    std::atomic<bool> started{false};
    std::atomic<uint64_t> bytes{0};

    // Any thread. Forgets an earlier failure (a new start).
    void ClearFailure();
    // Any thread. The failure that stopped the device, 0 for none.
    int FailureCode() const;
    // The device's delivery thread. The device failed or vanished: it no
    // longer delivers, the failure is kept for the status, and the process's
    // failure handler is told.
    void OnFailure(DeviceFamily family, int device, int code, const std::string& message);
    // The device's delivery thread. Frames were lost: the loss handler is told.
    void OnLoss(DeviceFamily family, int device, uint64_t frames, const char* reason);
    // Any thread.
    void FillStatus(DeviceStatus* status) const;

private:
    mutable std::mutex lock_;
    int error_ = 0;        // guarded by lock_
    std::string message_;  // guarded by lock_
};

} // namespace kelvoro::audio::detail
