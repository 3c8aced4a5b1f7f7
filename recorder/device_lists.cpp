/*
 * The four device lists are filled by asking the audio layer for index 0, 1, 2 and so on until it
 * reports no further device. A name with its index and the matching key are appended in the same
 * step, which keeps both lists in one order. Where Names isn't cleared, entries already in it stay
 * in front, so key k belongs to the name k places after them. The channel list instead opens one
 * device and reads its inputs.
 */
#include "recorder/device_lists.h"

#include "platform/audio/asio.h"
#include "platform/audio/record.h"
#include "platform/audio/wasapi.h"

namespace kelvoro {

namespace {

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
            // The index stored is the one in the full device list, not the position here: if only
            // devices 1 and 4 pass the test, they are entries 0 and 1.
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
    // A device that can't be selected or queried leaves the list empty, and Copy as well.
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

} // namespace kelvoro
