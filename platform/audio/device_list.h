#pragma once
// What the recording, WASAPI-style and ASIO-style device APIs share: the
// status of an opened device and the notice of a device that failed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kelvoro::audio {

enum class DeviceFamily { Record = 0, Wasapi = 1, Asio = 2 };

struct DeviceStatus {
    bool initialized = false;  // the device is initialised (by Init)
    bool started = false;      // capture is running and delivering
    int error = 0;             // the failure that stopped it (0 = none)
    std::string message;       // what happened, for the log
    uint64_t bytes = 0;        // bytes handed to the callback since the start
};

// Called on the layer thread that saw a device fail or vanish while
// capturing (after the device's callback has stopped for good). One handler
// for the process; an empty function removes it. The handler must not free
// the device itself (that waits for this very thread): queue the work.
using DeviceFailureHandler =
    std::function<void(DeviceFamily family, int device, int code, const std::string& message)>;
void SetDeviceFailureHandler(DeviceFailureHandler handler);

namespace detail {
void ReportDeviceFailure(DeviceFamily family, int device, int code, const std::string& message);

// The run state every opened capture device keeps, whatever its family:
// whether it delivers, how much it delivered, and why it stopped.
class CaptureRunState {
public:
    std::atomic<bool> started{false};
    std::atomic<uint64_t> bytes{0};

    // Forgets an earlier failure (a new start).
    void ClearFailure();
    // The failure that stopped the device, 0 for none.
    int FailureCode() const;
    // The device failed or vanished: it no longer delivers, the failure is
    // kept for the status, and the process's failure handler is told.
    void OnFailure(DeviceFamily family, int device, int code, const std::string& message);
    void FillStatus(DeviceStatus* status) const;

private:
    mutable std::mutex lock_;
    int error_ = 0;
    std::string message_;
};
} // namespace detail

} // namespace kelvoro::audio
