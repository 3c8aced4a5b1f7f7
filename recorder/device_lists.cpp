#include "recorder/device_lists.h"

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

void GetRecordDeviceList(TDeviceNames& Names, QStringList& Drivers)
{
    Drivers.clear();
    audio::RecordDeviceInfo info;
    for (int i = 0; audio::RecordGetDeviceInfo(i, &info); ++i) {
        Names.append({Text(info.name), i});
        Drivers.append(Text(info.driver));
    }
}

void GetWasapiLoopbackDeviceList(TDeviceNames& Names, QStringList& Ids)
{
    Names.clear();
    Ids.clear();
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i) {
        if ((info.flags & audio::WASAPI_DEVICE_LOOPBACK) && (info.flags & audio::WASAPI_DEVICE_ENABLED)) {
            Names.append({Text(info.name), i});
            Ids.append(Text(info.id));
        }
    }
}

void GetWasapiInputDeviceList(TDeviceNames& Names, QStringList& Ids)
{
    Ids.clear();
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i) {
        if ((info.flags & audio::WASAPI_DEVICE_INPUT) && (info.flags & audio::WASAPI_DEVICE_ENABLED) &&
            !(info.flags & audio::WASAPI_DEVICE_LOOPBACK)) {
            Names.append({Text(info.name), i});
            Ids.append(Text(info.id));
        }
    }
}

void GetAsioDeviceList(TDeviceNames& Names, QStringList& Drivers)
{
    Drivers.clear();
    audio::AsioDeviceInfo info;
    for (int i = 0; audio::AsioGetDeviceInfo(i, &info); ++i) {
        Names.append({Text(info.name), i});
        Drivers.append(Text(info.driver));
    }
}

void GetAsioChannelList(int DevIndex, QStringList& Names, QStringList* Copy)
{
    audio::AsioInit(DevIndex, 0);  // "already initialised" is fine: the device stays open
    Names.clear();
    audio::AsioInfo info;
    if (audio::AsioSetDevice(DevIndex) && audio::AsioGetInfo(&info)) {
        for (int i = 0; i < info.inputs; ++i) {
            audio::AsioChannelInfo ch;
            if (audio::AsioChannelGetInfo(true, uint32_t(i), &ch))
                Names.append(QStringLiteral("[%1]: %2").arg(i).arg(Text(ch.name)));
        }
    }
    if (Copy)
        *Copy = Names;
}

int FindRecordDevice(const QString& Id, const QString& Name)
{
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
        return audio::WasapiGetDeviceInfo(i + 1, nullptr) ? i + 1 : -1;
    }
    return -1;
}

void InstallDeviceLookups()
{
    DeviceLookups l;
    l.findRecordDevice = [](const QString& id, const QString& name) { return FindRecordDevice(id, name); };
    l.findWasapiDevice = [](const QString& id, const QString& name, bool input) {
        if (input && id == QLatin1String(":defloopback"))
            return FindDefaultLoopback();
        return FindWasapiDevice(id, name, input);
    };
    l.findAsioDevice = [](const QString& driver, const QString& name) { return FindAsioDevice(driver, name); };
    l.deviceName = [](DeviceKind kind, int index, bool* isLoopback) -> QString {
        if (isLoopback)
            *isLoopback = false;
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
    };
    SetDeviceLookups(std::move(l));
}

} // namespace kelvoro
