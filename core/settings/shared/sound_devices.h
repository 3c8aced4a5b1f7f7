#pragma once
// TSoundDevice, TOutputDevice, TInputDevice: the sound-device choices the
// shared system settings keep (system.ini's OutputDevice and Inputs lists),
// and the lookup that finds the audio layer's device number again from the
// stored identifier and name. Main thread.
#include "core/persist/object_text.h"
#include "core/settings/shared/item_collection.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

enum TOutputDevType { odMixer, odRegular, odNotUsed };

class TSoundDevice : public TPersistentObject {
public:
    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // The device number the item names, or a negative value when no device
    // matches (-1; -2 for a plain input, -3 for a WASAPI-style input). See
    // the .cpp for the search.
    int DeviceIdx() const;
    // True when DeviceID is ":default"; setting true makes it so (setting
    // false leaves DeviceID as it is).
    bool IsDefault() const;
    void SetIsDefault(bool value);
    // Method -1, or Method 0 with DeviceID ":decode".
    bool IsNoSound() const;
    virtual bool IsInput() const { return false; }

    TOutputDevType DevType = odMixer;
    int Method = 0;  // 0 plain, 1 WASAPI-style, 2 ASIO-style, -1 no device
    QString DeviceID;  // driver or identifier text, or ":default" / ":decode"
    QString DeviceName2;
    int Chan1 = 0;  // omitted when 0
    int Chan2 = 0;  // omitted when 0
    QString Chan1Name;
    QString Chan2Name;
    bool EventDriven = false;  // omitted when false
    // Not stored.
    QString DisplayName;
};

class TOutputDevice : public TSoundDevice {
public:
    const TPropertyTable& PropertyTable() const override;

    int SampleFreq = 48000;
    std::uint32_t Speakers = 0;  // omitted when 0
    int BufSize = 500;
    bool Exclusive = false;      // omitted when false
    // The previous choice, not stored.
    int PrvMethod = -1;
    int PrvDeviceIdx = -1;
    TOutputDevType PrvDevType = odMixer;
    QString PrvDeviceID;
    int PrvChan1 = -1;
    int PrvChan2 = -1;
};

class TInputDevice : public TSoundDevice {
public:
    TInputDevice() { Method = -1; }
    const TPropertyTable& PropertyTable() const override;
    bool IsInput() const override { return true; }

    int MixerSrc = 0;
    bool Stereo = false;
    bool KeepAlive = false;
};

using TOutputDevicesList = TItemCollection<TOutputDevice>;
using TInputDevicesList = TItemCollection<TInputDevice>;

} // namespace kelvoro
