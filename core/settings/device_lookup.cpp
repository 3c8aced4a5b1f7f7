/*
 * Turns a stored device identifier and name into a current index of the audio layer, and an index
 * back into a name. FindStoredDeviceIndex checks the stored type, FindDeviceIndex picks the finder
 * for the kind, and the finders that go by identifier and name collect candidates and leave the
 * choice to MatchDevice. No list is kept between calls.
 */
#include "core/settings/device_lookup.h"

#include "platform/audio/asio.h"
#include "platform/audio/record.h"
#include "platform/audio/wasapi.h"

#include <vector>

namespace kelvoro {

namespace {

struct Candidate {
    int index;
    QString key;
    QString name;
};

// The name only settles ties between equal keys. With the same key at indexes 2 and 5, a matching
// name at 2 ends the search there; if neither name matches, the result is 5. A matching name under
// another key counts for nothing.
int MatchDevice(const std::vector<Candidate>& devices, const QString& id, const QString& name)
{
    int found = -1;
    for (const Candidate& d : devices) {
        if (d.key.compare(id, Qt::CaseInsensitive) != 0)
            continue;
        found = d.index;
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            break;
    }
    return found;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

} // namespace

int FindRecordDevice(const QString& Id, const QString& Name)
{
    // Answered without reading the list, so 0 comes back even when no recording device exists.
    if (Id == QLatin1String(":default"))
        return 0;
    std::vector<Candidate> devices;
    audio::RecordDeviceInfo info;
    for (int i = 0; audio::RecordGetDeviceInfo(i, &info); ++i)
        devices.push_back({i, Text(info.driver), Text(info.name)});
    return MatchDevice(devices, Id, Name);
}

int FindWasapiDevice(const QString& Id, const QString& Name, bool Input)
{
    std::vector<Candidate> devices;
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i) {
        // Skipped entries still advance i, and a candidate keeps that i, not its place in the
        // vector: if only entries 1 and 4 pass, the second candidate gives 4.
        if (!(info.flags & audio::WASAPI_DEVICE_ENABLED))
            continue;
        if (bool(info.flags & audio::WASAPI_DEVICE_INPUT) != Input)
            continue;
        devices.push_back({i, Text(info.id), Text(info.name)});
    }
    return MatchDevice(devices, Id, Name);
}

int FindAsioDevice(const QString& Driver, const QString& Name)
{
    std::vector<Candidate> devices;
    audio::AsioDeviceInfo info;
    for (int i = 0; audio::AsioGetDeviceInfo(i, &info); ++i)
        devices.push_back({i, Text(info.driver), Text(info.name)});
    return MatchDevice(devices, Driver, Name);
}

int FindDefaultLoopback()
{
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i) {
        if ((info.flags & audio::WASAPI_DEVICE_INPUT) || !(info.flags & audio::WASAPI_DEVICE_ENABLED)
            || !(info.flags & audio::WASAPI_DEVICE_DEFAULT))
            continue;
        // The null pointer asks only whether the next entry exists: a default output at 3 gives 4,
        // or -1 if the list ends at 3.
        return audio::WasapiGetDeviceInfo(i + 1, nullptr) ? i + 1 : -1;
    }
    return -1;
}

std::optional<DeviceKind> StoredDeviceKind(int devType)
{
    // This relies on Record being the lowest and Asio the highest value; a kind added beyond them
    // is refused until the bounds move.
    if (devType < int(DeviceKind::Record) || devType > int(DeviceKind::Asio))
        return std::nullopt;
    return DeviceKind(devType);
}

int FindStoredDeviceIndex(int devType, const QString& id, const QString& name)
{
    const std::optional<DeviceKind> kind = StoredDeviceKind(devType);
    return kind ? FindDeviceIndex(*kind, id, name) : -1;
}

int FindDeviceIndex(DeviceKind kind, const QString& id, const QString& name)
{
    switch (kind) {
    case DeviceKind::Record:
        return FindRecordDevice(id, name);
    case DeviceKind::Wasapi:
        if (id == QLatin1String(":defloopback"))
            return FindDefaultLoopback();
        return FindWasapiDevice(id, name, true);
    case DeviceKind::Asio:
        return FindAsioDevice(id, name);
    }
    return -1;
}

QString FindDeviceName(DeviceKind kind, int index, bool* isLoopback)
{
    // Set before the early returns, so the caller's flag is defined for a bad index or another
    // kind too.
    if (isLoopback)
        *isLoopback = false;
    if (index < 0)
        return {};
    switch (kind) {
    case DeviceKind::Record: {
        audio::RecordDeviceInfo info;
        return audio::RecordGetDeviceInfo(index, &info) ? Text(info.name) : QString();
    }
    case DeviceKind::Wasapi: {
        audio::WasapiDeviceInfo info;
        if (!audio::WasapiGetDeviceInfo(index, &info))
            return {};
        if (isLoopback)
            *isLoopback = info.flags & audio::WASAPI_DEVICE_LOOPBACK;
        return Text(info.name);
    }
    case DeviceKind::Asio: {
        audio::AsioDeviceInfo info;
        return audio::AsioGetDeviceInfo(index, &info) ? Text(info.name) : QString();
    }
    }
    return {};
}

} // namespace kelvoro
