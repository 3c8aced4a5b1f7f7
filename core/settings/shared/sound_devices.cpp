/*
 * Finds the audio layer's current number for a stored sound device and declares which of its
 * fields are saved. DeviceIdx picks a search by Method and DevType; the searches run a device list
 * through Search, which scores entries by stored identifier and name, so a device is found again
 * after its number has changed. No result is kept: a lookup walks the list anew unless the
 * identifier is one of the two fixed texts. The output and input key tables extend the one of the
 * base class.
 */
#include "core/settings/shared/sound_devices.h"

#include "core/settings/shared/key_table.h"
#include "platform/audio/asio.h"
#include "platform/audio/output.h"
#include "platform/audio/record.h"
#include "platform/audio/wasapi.h"

namespace kelvoro {

namespace {

// These texts are stored in system.ini, and TSystemIni's constructor writes the same ones, so they
// have to stay in step. They are compared with letter case.
const QString kDefaultId = QStringLiteral(":default");
const QString kDecodeId = QStringLiteral(":decode");

// Two empty texts count as equal, so an empty stored identifier matches an entry without a driver
// text.
bool SameText(const QString& a, const std::string& b)
{
    return a.compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Walks the devices 0, 1, 2 ... while info(i, name, driver) succeeds and
// keeps the best match: driver equal scores 1, name equal 2 (letter case
// ignored). 3 ends the search; a 2 is taken (a later 2 wins); a 1 only while
// nothing was found.
template <class Info>
int Search(const TSoundDevice& d, int notFound, Info info)
{
    // notFound must be negative, because a negative result is how the loop knows that nothing has
    // matched so far.
    int result = notFound;
    std::string name;
    std::string driver;
    // The bound ends the walk even if info never reports the end of the list.
    for (int i = 0; i < 100000; ++i) {
        bool skip = false;
        if (!info(i, name, driver, skip))
            break;
        // A skipped entry still uses up its index, so the value returned is the device's number in
        // the full list.
        if (skip)
            continue;
        const int score = (SameText(d.DeviceID, driver) ? 1 : 0) + (SameText(d.DeviceName2, name) ? 2 : 0);
        if (score == 3)
            return i;
        // Take a stored "hw1" and "Mic". Entry 0 (hw1, Line) scores 1 and is kept; entry 1 (hw2,
        // mic) scores 2 and replaces it, so the result is 1. A further entry scoring 1 would
        // change nothing.
        if (score == 2 || (score == 1 && result < 0))
            result = i;
    }
    return result;
}

// Search over a list whose entries carry a name and a driver text.
template <class Info, bool (*GetInfo)(int, Info*)>
int SearchList(const TSoundDevice& d, int notFound)
{
    return Search(d, notFound, [](int i, std::string& name, std::string& driver, bool&) {
        Info info;
        if (!GetInfo(i, &info))
            return false;
        name = info.name;
        driver = info.driver;
        return true;
    });
}

int PlainSearch(const TSoundDevice& d)
{
    const bool input = d.IsInput();
    // Output number 0 is the ":decode" device, as the next test shows, so the default output is 1.
    // For inputs the default is 0.
    if (d.DeviceID == kDefaultId)
        return input ? 0 : 1;
    if (!input && d.DeviceID == kDecodeId)
        return 0;
    if (input)
        return SearchList<audio::RecordDeviceInfo, &audio::RecordGetDeviceInfo>(d, -2);
    return SearchList<audio::DeviceInfo, &audio::GetDeviceInfo>(d, -1);
}

int WasapiSearch(const TSoundDevice& d)
{
    const bool input = d.IsInput();
    return Search(d, input ? -3 : -1, [input](int i, std::string& name, std::string& driver, bool& skip) {
        audio::WasapiDeviceInfo info;
        if (!audio::WasapiGetDeviceInfo(i, &info))
            return false;
        const bool isInput = (info.flags & audio::WASAPI_DEVICE_INPUT) != 0;
        // Unsuitable entries are skipped, not answered with false, since false would end the
        // search. The list holds inputs and outputs together, so the direction has to match too.
        skip = !(info.flags & audio::WASAPI_DEVICE_ENABLED) || (info.flags & audio::WASAPI_DEVICE_LOOPBACK) ||
               isInput != input;
        name = info.name;
        // In this list the stored DeviceID is compared with the device's id, not with a driver
        // text.
        driver = info.id;
        return true;
    });
}

int AsioSearch(const TSoundDevice& d) { return SearchList<audio::AsioDeviceInfo, &audio::AsioGetDeviceInfo>(d, -1); }

// The names stand in the order of TOutputDevType's values; a new value needs its name at the same
// position.
const QStringList& DevTypeNames()
{
    static const QStringList names{QStringLiteral("odMixer"), QStringLiteral("odRegular"), QStringLiteral("odNotUsed")};
    return names;
}

} // namespace

const TPropertyTable& TSoundDevice::KeyTable()
{
    using T = TSoundDevice;
    // Built on the first call and then shared by all objects. A third argument is the value at
    // which a key is left out of the file.
    static const TPropertyTable table =
        KeyTableBuilder<T>()
            .Enumeration(QStringLiteral("DevType"), &T::DevType, DevTypeNames())
            .Integer(QStringLiteral("Method"), &T::Method)
            .String(QStringLiteral("DeviceID"), &T::DeviceID)
            .String(QStringLiteral("DeviceName2"), &T::DeviceName2)
            .Integer(QStringLiteral("Chan1"), &T::Chan1, 0)
            .Integer(QStringLiteral("Chan2"), &T::Chan2, 0)
            .String(QStringLiteral("Chan1Name"), &T::Chan1Name)
            .String(QStringLiteral("Chan2Name"), &T::Chan2Name)
            .Boolean(QStringLiteral("EventDriven"), &T::EventDriven, false)
            .Build(QStringLiteral("TSoundDevice"));
    return table;
}

const TPropertyTable& TSoundDevice::PropertyTable() const { return KeyTable(); }

// The base keys come first, then those of the output. The Prv fields and DisplayName have no key,
// so they are lost between runs.
const TPropertyTable& TOutputDevice::PropertyTable() const
{
    using T = TOutputDevice;
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .Inherit(TSoundDevice::KeyTable())
                                            .Integer(QStringLiteral("SampleFreq"), &T::SampleFreq)
                                            .Cardinal(QStringLiteral("Speakers"), &T::Speakers, 0)
                                            .Integer(QStringLiteral("BufSize"), &T::BufSize)
                                            .Boolean(QStringLiteral("Exclusive"), &T::Exclusive, false)
                                            .Build(QStringLiteral("TOutputDevice"));
    return table;
}

const TPropertyTable& TInputDevice::PropertyTable() const
{
    using T = TInputDevice;
    static const TPropertyTable table = KeyTableBuilder<T>()
                                            .Inherit(TSoundDevice::KeyTable())
                                            .Integer(QStringLiteral("MixerSrc"), &T::MixerSrc)
                                            .Boolean(QStringLiteral("Stereo"), &T::Stereo)
                                            .Boolean(QStringLiteral("KeepAlive"), &T::KeepAlive)
                                            .Build(QStringLiteral("TInputDevice"));
    return table;
}

bool TSoundDevice::IsDefault() const { return DeviceID == kDefaultId; }

void TSoundDevice::SetIsDefault(bool value)
{
    if (value)
        DeviceID = kDefaultId;
}

// Method -2, which TSystemIni gives its first input, does not count as no sound here.
bool TSoundDevice::IsNoSound() const { return Method == -1 || (Method == 0 && DeviceID == kDecodeId); }

int TSoundDevice::DeviceIdx() const
{
    switch (Method) {
    case 2:
        return AsioSearch(*this);
    case 0:
    case 1:
        // The WASAPI list is searched only for Method 1 with DevType odMixer and a particular
        // device. Method 1 with ":default" on an output goes to PlainSearch and gives 1.
        if (DevType == odRegular || DevType == odNotUsed || Method == 0 || IsDefault())
            return PlainSearch(*this);
        return WasapiSearch(*this);
    // The negative methods end here, without any search.
    default:
        return -1;
    }
}

} // namespace kelvoro
