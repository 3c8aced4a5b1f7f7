// Finding the settings' device again in the audio layer's device lists,
// over the scriptable test back end.
#include "core/settings/device_lookup.h"

#include "platform/audio/testing/test_backend.h"
#include "platform/audio/wasapi.h"

#include <gtest/gtest.h>

using namespace kelvoro;
namespace tb = kelvoro::audio::testbackend;

namespace {

// The devices' flags as the audio layer lists them.
constexpr uint32_t kEnabled = audio::WASAPI_DEVICE_ENABLED, kDefault = audio::WASAPI_DEVICE_DEFAULT,
                   kLoopback = audio::WASAPI_DEVICE_LOOPBACK, kInput = audio::WASAPI_DEVICE_INPUT;

class DeviceLookupTest : public ::testing::Test {
protected:
    tb::Scope scope;
};

} // namespace

TEST_F(DeviceLookupTest, FindersFollowTheMatchingRule)
{
    tb::AddDevice(tb::Family::Wasapi, "out", "Speakers", kEnabled);                              // 0
    tb::AddDevice(tb::Family::Wasapi, "out.monitor", "Speakers", kEnabled | kLoopback | kInput);  // 1
    tb::AddDevice(tb::Family::Wasapi, "off", "Off", kInput);                                     // disabled
    tb::AddDevice(tb::Family::Record, "default", "Default", kEnabled | kDefault);
    tb::AddDevice(tb::Family::Record, "pulse", "PulseAudio Sound Server");
    tb::AddDevice(tb::Family::Asio, "jack:default", "JACK (default)");
    tb::AddDevice(tb::Family::Asio, "jack:studio", "JACK (studio)");

    struct Case {
        const char* what;
        int (*find)(const QString&, const QString&);
        QString id, name;
        int expected;
    };
    auto wasIn = [](const QString& i, const QString& n) { return FindWasapiDevice(i, n, true); };
    auto wasOut = [](const QString& i, const QString& n) { return FindWasapiDevice(i, n, false); };
    const std::vector<Case> cases = {
        {"loopback found among inputs", wasIn, "out.monitor", "Speakers", 1},
        {"loopback never among outputs", wasOut, "out.monitor", "Speakers", -1},
        {"output among outputs", wasOut, "OUT", "speakers", 0},
        {"output never among inputs", wasIn, "out", "Speakers", -1},
        {"disabled device never found", wasIn, "off", "Off", -1},
        {"unknown id", wasIn, "nothing", "Speakers", -1},
        {"record key and name ignore case", &FindRecordDevice, "PULSE", "pulseaudio sound server", 1},
        {"record key alone", &FindRecordDevice, "pulse", "renamed", 1},
        {":default is device 0", &FindRecordDevice, ":default", "", 0},
        {":default is exact", &FindRecordDevice, ":DEFAULT", "", -1},
        {"asio by driver", &FindAsioDevice, "jack:studio", "JACK (studio)", 1},
        {"asio unknown driver", &FindAsioDevice, "jack:none", "", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.find(c.id, c.name), c.expected) << c.what;
}

TEST_F(DeviceLookupTest, DuplicateKeysPreferTheNameMatchElseTheLast)
{
    tb::AddDevice(tb::Family::Wasapi, "in", "Alpha", kEnabled | kInput);
    tb::AddDevice(tb::Family::Wasapi, "in", "Beta", kEnabled | kInput);
    tb::AddDevice(tb::Family::Wasapi, "IN", "Beta", kEnabled | kInput);
    tb::AddDevice(tb::Family::Wasapi, "In", "Gamma", kEnabled | kInput);
    EXPECT_EQ(FindWasapiDevice("in", "beta", true), 1); // the first matching both
    EXPECT_EQ(FindWasapiDevice("in", "Alpha", true), 0);
    EXPECT_EQ(FindWasapiDevice("in", "Delta", true), 3); // no name match: the last key match
    EXPECT_EQ(FindWasapiDevice("in", "Beta", false), -1);
}

TEST_F(DeviceLookupTest, DefaultRecordDeviceNeedsNoDeviceList)
{
    EXPECT_EQ(FindRecordDevice(":default", "whatever"), 0);
    EXPECT_EQ(FindRecordDevice("default", "Default"), -1);
}

TEST_F(DeviceLookupTest, TheSettingsFindTheirDeviceAndItsNameInTheListsAsTheyAreNow)
{
    tb::AddDevice(tb::Family::Wasapi, "out", "Speakers", kEnabled | kDefault);
    tb::AddDevice(tb::Family::Wasapi, "out.monitor", "Speakers", kEnabled | kLoopback | kInput);
    tb::AddDevice(tb::Family::Wasapi, "mic", "Microphone", kEnabled | kInput);
    tb::AddDevice(tb::Family::Record, "default", "Default", kEnabled | kDefault);
    tb::AddDevice(tb::Family::Asio, "jack:default", "JACK (default)");

    EXPECT_EQ(FindDeviceIndex(DeviceKind::Wasapi, "out.monitor", "Speakers"), 1);
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Wasapi, "out", "Speakers"), -1); // outputs are not sources
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Wasapi, ":defloopback", ""), 1); // the default output's loopback
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Record, ":default", ""), 0);
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Asio, "jack:default", "JACK (default)"), 0);
    // The same through the stored device type; a type of no kind finds nothing.
    EXPECT_EQ(FindStoredDeviceIndex(1, "mic", "Microphone"), 2);
    EXPECT_EQ(FindStoredDeviceIndex(0, ":default", ""), 0);
    EXPECT_EQ(FindStoredDeviceIndex(2, "jack:default", "JACK (default)"), 0);
    for (const int type : {-1, 3})
        EXPECT_EQ(FindStoredDeviceIndex(type, "mic", "Microphone"), -1) << type;

    bool loopback = false;
    EXPECT_EQ(FindDeviceName(DeviceKind::Wasapi, 1, &loopback), "Speakers");
    EXPECT_TRUE(loopback);
    EXPECT_EQ(FindDeviceName(DeviceKind::Wasapi, 2, &loopback), "Microphone");
    EXPECT_FALSE(loopback);
    EXPECT_EQ(FindDeviceName(DeviceKind::Wasapi, 3, &loopback), "");
    EXPECT_EQ(FindDeviceName(DeviceKind::Record, 0), "Default");
    EXPECT_EQ(FindDeviceName(DeviceKind::Asio, 0), "JACK (default)");
    EXPECT_EQ(FindDeviceName(DeviceKind::Asio, -1), "");

    // A device unplugged later is no longer found, and found again once it is back.
    tb::RemoveDevice(tb::Family::Wasapi, "mic");
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Wasapi, "mic", "Microphone"), -1);
    tb::AddDevice(tb::Family::Wasapi, "mic", "Microphone", kEnabled | kInput);
    EXPECT_EQ(FindDeviceIndex(DeviceKind::Wasapi, "mic", "Microphone"), 2);
}
