#pragma once
// Finding a configured input device again by its stored identifier and name.
//
// The settings ask through these functions; the device lists of the audio
// layer answer once the recorder has installed its lookups at start-up
// (InstallDeviceLookups). Until then every lookup answers "not found".
#include <QString>

#include <functional>

namespace kelvoro {

enum class DeviceKind { Record = 0, Wasapi = 1, Asio = 2 };

struct DeviceLookups {
    // Index of the recording device (":default" gives 0), or -1.
    std::function<int(const QString& id, const QString& name)> findRecordDevice;
    // Index of a WASAPI-style device among the inputs (loopbacks included)
    // when input is true, among the outputs otherwise; or -1.
    std::function<int(const QString& id, const QString& name, bool input)> findWasapiDevice;
    // Index of the ASIO-style device by driver text and name, or -1.
    std::function<int(const QString& driver, const QString& name)> findAsioDevice;
    // Name of the device at an index, empty when there is none; the second
    // result (when asked) tells whether a WASAPI-style device is a loopback.
    std::function<QString(DeviceKind kind, int index, bool* isLoopback)> deviceName;
};

void SetDeviceLookups(DeviceLookups lookups);
const DeviceLookups& GetDeviceLookups();

// Convenience wrappers: -1 / empty when no lookup is installed.
int FindDeviceIndex(DeviceKind kind, const QString& id, const QString& name);
QString FindDeviceName(DeviceKind kind, int index, bool* isLoopback = nullptr);

} // namespace kelvoro
