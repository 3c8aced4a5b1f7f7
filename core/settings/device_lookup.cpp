#include "core/settings/device_lookup.h"

namespace kelvoro {

namespace {
DeviceLookups& Lookups()
{
    static DeviceLookups lookups;
    return lookups;
}
} // namespace

void SetDeviceLookups(DeviceLookups lookups) { Lookups() = std::move(lookups); }

const DeviceLookups& GetDeviceLookups() { return Lookups(); }

int FindDeviceIndex(DeviceKind kind, const QString& id, const QString& name)
{
    const DeviceLookups& l = Lookups();
    switch (kind) {
    case DeviceKind::Record:
        return l.findRecordDevice ? l.findRecordDevice(id, name) : -1;
    case DeviceKind::Wasapi:
        return l.findWasapiDevice ? l.findWasapiDevice(id, name, true) : -1;
    case DeviceKind::Asio:
        return l.findAsioDevice ? l.findAsioDevice(id, name) : -1;
    }
    return -1;
}

QString FindDeviceName(DeviceKind kind, int index, bool* isLoopback)
{
    if (isLoopback)
        *isLoopback = false;
    const DeviceLookups& l = Lookups();
    if (index < 0 || !l.deviceName)
        return {};
    return l.deviceName(kind, index, isLoopback);
}

} // namespace kelvoro
