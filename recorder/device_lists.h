#pragma once
// Device lists for the source dialog and the lookups that find a configured
// device again by its stored identifier and name.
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

// Matching rule of the finders: in index order, a device whose key equals
// Id (ignoring case) is remembered, and one whose name also equals Name
// (ignoring case) ends the search. Result: the first matching both, else the
// last matching the key, else -1.
int FindRecordDevice(const QString& Id, const QString& Name);  // ":default" gives 0
int FindWasapiDevice(const QString& Id, const QString& Name, bool Input);
int FindAsioDevice(const QString& Driver, const QString& Name);

// The WASAPI-style index of the loopback of the default output (the device
// listed right after it), -1 when there is no default output. Any thread.
int FindDefaultLoopback();

// Lets the settings (DevIdx), the source caption and the recorder's openings
// ask these lists. The lookup of the WASAPI-style inputs takes the stored
// pseudo device ":defloopback" for the loopback of the default output as the
// lists show it now, so that an opening follows the default output.
void InstallDeviceLookups();

} // namespace kelvoro
