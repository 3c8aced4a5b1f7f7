#pragma once
// What the recording, WASAPI-style and ASIO-style device APIs share: the
// status of an opened device and the notice of a device that failed.
#include <cstdint>
#include <functional>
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
// Any thread.
void SetDeviceFailureHandler(DeviceFailureHandler handler);

} // namespace kelvoro::audio
