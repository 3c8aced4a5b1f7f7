#pragma once
// FindDeviceIndex, FindDeviceName and the finders under them: finding a
// configured input device again by its stored identifier and name in the
// device lists of the audio layer.
//
// Every call reads the audio layer's list afresh, so a device that came back
// (a sound server that restarted, a card plugged in again) is found at the
// next opening and one that went is no longer found. Any thread.
#include <QString>

#include <optional>

namespace kelvoro {

enum class DeviceKind { Record = 0, Wasapi = 1, Asio = 2 };

// The kind of a stored device type (0 recording device, 1 WASAPI-style,
// 2 ASIO-style); none for any other type.
std::optional<DeviceKind> StoredDeviceKind(int devType);

// Matching rule of the finders: in index order, a device whose key equals
// Id (ignoring case) is remembered, and one whose name also equals Name
// (ignoring case) ends the search. Result: the first matching both, else the
// last matching the key, else -1. The key is the ALSA PCM name of a
// recording device, the endpoint id of a WASAPI-style device, the driver
// text of an ASIO-style device.
int FindRecordDevice(const QString& Id, const QString& Name);  // ":default" gives 0
// Among the enabled inputs (loopbacks included) when Input is true, among
// the enabled outputs otherwise.
int FindWasapiDevice(const QString& Id, const QString& Name, bool Input);
int FindAsioDevice(const QString& Driver, const QString& Name);

// The WASAPI-style index of the loopback of the default output (the device
// listed right after it), -1 when there is no default output.
int FindDefaultLoopback();

// The index of the settings' device of a kind (WASAPI-style: among the
// inputs, where the stored pseudo device ":defloopback" is the loopback of
// the default output as the lists show it now, so that an opening follows
// the default output), or -1.
int FindDeviceIndex(DeviceKind kind, const QString& id, const QString& name);
// The same for a stored device type; -1 for a type of no kind.
int FindStoredDeviceIndex(int devType, const QString& id, const QString& name);
// Name of the device at an index, empty when there is none; isLoopback
// (when asked) tells whether a WASAPI-style device is a loopback.
QString FindDeviceName(DeviceKind kind, int index, bool* isLoopback = nullptr);

} // namespace kelvoro
