// The source dialog's device lists over the scriptable test back end.
#include "recorder/device_lists.h"

#include "platform/audio/asio.h"
#include "platform/audio/testing/test_backend.h"
#include "platform/audio/wasapi.h"

#include <gtest/gtest.h>

using namespace kelvoro;
namespace tb = kelvoro::audio::testbackend;

namespace {

// The devices' flags as the audio layer lists them.
constexpr uint32_t kEnabled = audio::WASAPI_DEVICE_ENABLED, kDefault = audio::WASAPI_DEVICE_DEFAULT,
                   kLoopback = audio::WASAPI_DEVICE_LOOPBACK, kInput = audio::WASAPI_DEVICE_INPUT;

// The expected indices start at 0 in both tests, so they count on no device being left over from
// another test; each test object builds its own scope before its body runs.
class DeviceListsTest : public ::testing::Test {
protected:
    tb::Scope scope;
};

} // namespace

TEST_F(DeviceListsTest, RecordAndAsioListsAppendNamesAndReplaceKeys)
{
    tb::AddDevice(tb::Family::Record, "default", "Default", kEnabled | kDefault);
    tb::AddDevice(tb::Family::Record, "hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog");
    TDeviceNames names{{"earlier entry", 7}};
    QStringList drivers{"stale"};
    // The number beside a name is the device's index in the back end. Names are added behind what
    // is there while keys start afresh, so positions can differ: the second device ends up as
    // names[2] but drivers[1], and its number, 1, is what fits the key.
    GetRecordDeviceList(names, drivers);
    EXPECT_EQ(names, (TDeviceNames{{"earlier entry", 7}, {"Default", 0}, {"HDA Intel PCH, ALC892 Analog", 1}}));
    EXPECT_EQ(drivers, (QStringList{"default", "hw:CARD=PCH,DEV=0"}));

    tb::AddDevice(tb::Family::Asio, "jack:default", "JACK (default)", kEnabled, {"system:capture_1", "player:out"});
    TDeviceNames asio;
    QStringList asioDrivers{"stale"};
    GetAsioDeviceList(asio, asioDrivers);
    EXPECT_EQ(asio, (TDeviceNames{{"JACK (default)", 0}}));
    EXPECT_EQ(asioDrivers, (QStringList{"jack:default"}));

    QStringList channels{"old"}, copy;
    // Each label carries the channel's index in brackets, counted from 0. The optional third list
    // receives the same labels.
    GetAsioChannelList(0, channels, &copy);
    EXPECT_EQ(channels, (QStringList{"[0]: system:capture_1", "[1]: player:out"}));
    EXPECT_EQ(copy, channels);
    EXPECT_TRUE(audio::AsioSetDevice(0));  // left initialised
    GetAsioChannelList(0, channels, nullptr);  // a second call finds it open and still lists
    EXPECT_EQ(channels.size(), 2);
    // Listing the channels leaves the server open, so the test has to free it itself.
    EXPECT_TRUE(audio::AsioFree());
}

TEST_F(DeviceListsTest, WasapiListsSplitLoopbacksFromInputs)
{
    tb::AddDevice(tb::Family::Wasapi, "sink_a", "Speakers", kEnabled | kDefault);
    // A monitor is flagged as an input too. The input list must therefore rule out loopbacks: this
    // one is enabled and an input, yet only the microphone is expected there.
    tb::AddDevice(tb::Family::Wasapi, "sink_a.monitor", "Speakers", kEnabled | kDefault | kLoopback | kInput);
    tb::AddDevice(tb::Family::Wasapi, "sink_b", "HDMI", 0);
    tb::AddDevice(tb::Family::Wasapi, "sink_b.monitor", "HDMI", kLoopback | kInput);  // disabled
    tb::AddDevice(tb::Family::Wasapi, "mic", "Microphone", kEnabled | kInput);
    tb::AddDevice(tb::Family::Wasapi, "line", "Line in", kInput);  // disabled

    TDeviceNames loops{{"cleared", 9}};
    QStringList loopIds{"cleared"};
    GetWasapiLoopbackDeviceList(loops, loopIds);
    // Skipped devices still count in the index. The monitor was added second, so it is 1, and the
    // microphone was added fifth, so it is 4. Unlike the recording list, this call also drops the
    // earlier names.
    EXPECT_EQ(loops, (TDeviceNames{{"Speakers", 1}}));
    EXPECT_EQ(loopIds, (QStringList{"sink_a.monitor"}));

    TDeviceNames inputs;
    QStringList inputIds{"stale"};
    GetWasapiInputDeviceList(inputs, inputIds);
    EXPECT_EQ(inputs, (TDeviceNames{{"Microphone", 4}}));
    EXPECT_EQ(inputIds, (QStringList{"mic"}));
}
