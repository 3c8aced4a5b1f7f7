// Opening the configured source into the recording mixer, over the
// scriptable back end.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

class RecSourcesTest : public RecorderFixture {
protected:
    // The channel names matter for JACK servers only; other callers leave them empty.
    static void AddDevice(tb::Family family, const std::string& id, const std::string& name, int channels = 2,
        std::vector<std::string> asioChannels = {})
    {
        tb::TestDevice d;
        d.family = family;
        d.id = id;
        d.name = name;
        d.channels = channels;
        d.asioChannels = std::move(asioChannels);
        // The input flag is added to whatever flags the test device starts with, so those stay
        // set.
        if (family == tb::Family::Wasapi)
            d.flags |= audio::backend::DEVFLAG_INPUT;
        tb::AddDevice(d);
    }
    // Gives 0 when there is no source to ask, so a failed opening shows up as a wrong count.
    int SourceChannels()
    {
        audio::ChannelInfo info;
        return audio::ChannelGetInfo(Rec().Source(), &info) ? info.chans : 0;
    }
    int MixerChannels()
    {
        audio::ChannelInfo info;
        return audio::ChannelGetInfo(Rec().Mixer(), &info) ? info.chans : 0;
    }
};

} // namespace

TEST_F(RecSourcesTest, FailingDeviceIsLoggedAndTheMixerStays)
{
    AddWasapiInput("busy");
    UseWasapiInput("busy");
    // The error has to be set before the mixer is built, because that is when the device gets
    // opened.
    tb::SetOpenError(tb::Family::Wasapi, "busy", audio::AUDIO_ERROR_BUSY);
    EXPECT_FALSE(InitMixer());
    EXPECT_TRUE(LogHas("Source channel init error: [7] the device is busy (code=46)."))
        << LogLines().join('\n').toStdString();
    // The mixer does not depend on the source: after a failed opening its handle is still valid
    // while the source's is 0.
    EXPECT_NE(Rec().Mixer(), 0u);
    EXPECT_EQ(Rec().Source(), 0u);
}

TEST_F(RecSourcesTest, MissingDeviceSaysPlainlyWhatIsRecordedInstead)
{
    AddDevice(tb::Family::Record, "default", "Default device");
    AddDevice(tb::Family::Asio, "jack:a", "JACK (a)", 2, {"in_1", "in_2"});
    Settings->SourceType = 0;
    // No device has this key, so each of the three device types below has to deal with a missing
    // one. The stored name serves to tell the user which device was meant.
    Settings->DevID = "gone";
    Settings->DevName = "Old card";

    Settings->DevType = 0;
    EXPECT_TRUE(InitMixer());
    EXPECT_TRUE(LogHas(
        "Recording device \"Old card\" not found; recording the default device \"Default device\" (0) instead."));
    EXPECT_TRUE(WaitUntil([&] { return tb::IsCapturing(tb::Family::Record, "default"); }));
    // The device opened in its place is closed again, so it opens a second time.
    EXPECT_TRUE(InitMixer());
    EXPECT_EQ(tb::OpenCount(tb::Family::Record, "default"), 2);

    Settings->DevType = 2;
    Settings->AsioChan0 = 0;
    Settings->AsioChan1 = 1;
    EXPECT_TRUE(InitMixer());
    EXPECT_TRUE(
        LogHas("JACK server \"Old card\" not found; recording the first JACK server \"JACK (a)\" (0) instead."));
    // Switching to JACK must also have let go of the recording device that the earlier calls
    // opened.
    EXPECT_FALSE(tb::IsCapturing(tb::Family::Record, "default"));

    // No PulseAudio device was added in this test. Where the other two types fell back to another
    // device and succeeded, this one fails and logs two lines.
    Settings->DevType = 1;
    EXPECT_FALSE(InitMixer());
    EXPECT_TRUE(LogHas("PulseAudio device \"Old card\" not found; nothing is recorded."));
    EXPECT_TRUE(LogHas("Source channel init error: [6] wrong device selected, please check settings (code=23)."));
}

// Only flac's --channels=1 and ffmpeg's -ac 1 make the mixer mono. This is not the channel count
// that the command parser reports, which is 1 for a mono lame or opusenc command too.
TEST_F(RecSourcesTest, MixerChannelsFollowTheEncoderCommand)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    const struct {
        const char* command;
        int channels;
    } cases[] = {
        {"flac --force-raw-format --channels=1 --bps=16 -o ::s -", 1},
        {"ffmpeg -f s16le -ac 1 -i - ::s", 1},
        {"flac --force-raw-format --channels=2 -o ::s -", 2},
        {"lame -r -s %SR -b 64 -a -m m - ::s", 2}, // a mono MP3 still gets a stereo mixer
        {"opusenc --raw --raw-chan 1 - ::s", 2},
    };
    for (const auto& c : cases) {
        // The command is read while the mixer is built, so it must be set before each call.
        Settings->curencprs = c.command;
        ASSERT_TRUE(InitMixer()) << c.command;
        EXPECT_EQ(MixerChannels(), c.channels) << c.command;
    }
}

TEST_F(RecSourcesTest, SuspendedFeedCollectsAudioThatTheNextPullTakes)
{
    AddWasapiInput("in", 48000, 2, 5);
    UseWasapiInput("in");
    ASSERT_TRUE(InitMixer());
    // Suspending comes before any audio is queued, so that no pull can take part of it.
    Rec().SetFeedSuspended(true);
    tb::QueueAudio(tb::Family::Wasapi, "in", Ramp(0, 4800, 2)); // ten blocks
    // A frame is two channels of four bytes, so 4800 frames make 38400 bytes.
    const int64_t bytes = 4800 * 8;
    // Putting no data adds nothing and returns how many bytes are waiting in the source.
    ASSERT_TRUE(WaitUntil([&] { return audio::StreamPutData(Rec().Source(), nullptr, 0) == bytes; }));
    {
        // The level state is shared with the audio side, so it is read under its lock. The block
        // ends the lock before the feed is resumed.
        std::shared_lock lock(State().LevelLock);
        EXPECT_EQ(State().LastUpd, 0) << "the mixer ran while suspended";
    }
    Rec().SetFeedSuspended(false);
    // Another 480 frames bring on the next pull. It must take the 4800 collected ones as well,
    // which is why nothing may be left waiting at the end.
    tb::QueueAudio(tb::Family::Wasapi, "in", Ramp(4800, 480, 2));
    EXPECT_TRUE(WaitUntil([&] {
        std::shared_lock lock(State().LevelLock);
        return State().LastUpd > 0;
    }));
    EXPECT_EQ(audio::StreamPutData(Rec().Source(), nullptr, 0), 0);
}

TEST_F(RecSourcesTest, AsioSourceHasOneChannelUnlessTwoDifferentOnesAreJoined)
{
    AddDevice(tb::Family::Asio, "jack:a", "JACK (a)", 2, {"in_1", "in_2", "in_3"});
    Settings->SourceType = 0;
    Settings->DevType = 2;
    Settings->DevID = "jack:a";
    Settings->DevName = "JACK (a)";
    Settings->AsioChan0 = 1;
    // The first channel stays at 1. With -1 there is no second one, and naming channel 1 twice
    // does not double it, so both give mono; only 2 joins a different channel and gives stereo.
    const struct {
        int chan1;
        int channels;
    } cases[] = {{-1, 1}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        Settings->AsioChan1 = c.chan1;
        ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
        EXPECT_EQ(SourceChannels(), c.channels) << c.chan1;
    }
}
