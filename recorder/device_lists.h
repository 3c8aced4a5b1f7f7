#pragma once
// Device lists for the source dialog. Finding a configured device again by
// its stored identifier and name is the settings' lookup
// (core/settings/device_lookup.h).
//
// A list is a pair: the names (each with its device index) and, in the same
// order, the keys the settings keep as DevID (the ALSA PCM name of a
// recording device, the endpoint id of a WASAPI-style device, the driver
// text of an ASIO-style device). Main thread.
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvoro {

struct TDeviceEntry {
    QString Name;
    int Index = -1;  // the device index in its family's list
    bool operator==(const TDeviceEntry&) const = default;
};
using TDeviceNames = QList<TDeviceEntry>;

// Recording devices from 0 upwards; Names is appended to, Drivers cleared first.
void GetRecordDeviceList(TDeviceNames& Names, QStringList& Drivers);
// Enabled loopback devices; both lists cleared first.
void GetWasapiLoopbackDeviceList(TDeviceNames& Names, QStringList& Ids);
// Enabled inputs that are not loopbacks; Names appended to, Ids cleared first.
void GetWasapiInputDeviceList(TDeviceNames& Names, QStringList& Ids);
// ASIO-style devices; Names appended to, Drivers cleared first.
void GetAsioDeviceList(TDeviceNames& Names, QStringList& Drivers);
// Input channels "[i]: name" of an ASIO-style device, which it initialises
// (and leaves initialised); Names is cleared first; Copy (when given) gets
// the same lines.
void GetAsioChannelList(int DevIndex, QStringList& Names, QStringList* Copy);

} // namespace kelvoro
