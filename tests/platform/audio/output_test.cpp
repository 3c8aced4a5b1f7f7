// Output devices and playback without a sound server: the device numbering,
// the per-thread current device, freeing a device with its streams, and
// playback on the no-sound device (which plays in real time, unheard).
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;
using namespace std::chrono_literals;

namespace {

// Every test begins with the no-sound device initialised and current for the test's thread. SetUp
// restores both each time, because tests here free device 0 or leave the thread on a device that
// is gone, and that state is shared by the whole process.
class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        kt::EnsureNoSoundDevice();
        SetDevice(0);
    }
};

TEST_F(Output, DeviceNumberingAndInfo)
{
    DeviceInfo info;
    ASSERT_TRUE(GetDeviceInfo(0, &info));
    EXPECT_EQ(info.name, "No sound");
    EXPECT_TRUE(info.flags & DEVICE_ENABLED);
    EXPECT_TRUE(info.flags & DEVICE_INIT);
    ASSERT_TRUE(GetDeviceInfo(1, &info));
    EXPECT_EQ(info.name, "Default");
    EXPECT_TRUE(info.flags & DEVICE_DEFAULT);
    // Numbers outside the range on either side give the same device error.
    EXPECT_FALSE(GetDeviceInfo(-2, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);
    EXPECT_FALSE(GetDeviceInfo(1000, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);
    // Device 0 was set up by the fixture, so a second Init is refused even with a valid rate.
    EXPECT_FALSE(Init(0, 44100));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    EXPECT_FALSE(Init(1000, 44100));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);
    EXPECT_FALSE(SetDevice(1)); // not initialised
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
}

TEST_F(Output, FreeingADeviceFreesItsStreamsButNotTheDecodeChannels)
{
    // The pre-listen device as two windows share it: both streams belong to
    // it, and either window's release ends the other's stream too.
    ASSERT_TRUE(Init(1, 44100));
    EXPECT_EQ(GetDevice(), 1);
    const Handle archivePlayer = StreamCreatePush(44100, 2, SAMPLE_FLOAT);
    const Handle monitor = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    // Created while device 1 is current, just like the two above. Only STREAM_DECODE sets it
    // apart, and that ties it to device 0.
    const Handle decode = StreamCreatePush(48000, 2, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(archivePlayer, 0u);
    ASSERT_NE(monitor, 0u);
    ASSERT_NE(decode, 0u);

    // Starts at a value that is no device number, so a thread that failed to store its result
    // would show.
    int otherThreadDevice = -5;
    std::thread([&] { otherThreadDevice = GetDevice(); }).join(); // never chose: the last initialised
    EXPECT_EQ(otherThreadDevice, 1);

    ASSERT_TRUE(Free());
    // Putting zero bytes serves as a probe: it gives -1 for a dead handle and the number of queued
    // bytes, here 0, for a live one.
    EXPECT_EQ(StreamPutData(archivePlayer, nullptr, 0), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    EXPECT_EQ(StreamPutData(monitor, nullptr, 0), -1);
    EXPECT_EQ(StreamPutData(decode, nullptr, 0), 0); // device 0's, untouched
    EXPECT_FALSE(SetDevice(1));
    // Free() released the device but did not move this thread to another one, so a second call
    // finds nothing to free.
    EXPECT_FALSE(Free()); // this thread's device is gone already
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
    StreamFree(decode);
}

TEST_F(Output, StreamsNeedTheirDeviceInitialised)
{
    ASSERT_TRUE(SetDevice(0));
    const Handle before = StreamCreatePush(48000, 2, STREAM_DECODE);
    ASSERT_TRUE(Free()); // the no-sound device, with its decode channels
    EXPECT_EQ(StreamPutData(before, nullptr, 0), -1);
    // Without device 0 even a decode channel cannot be made. Both creators return 0, which is no
    // valid handle, and leave the reason in LastError().
    EXPECT_EQ(StreamCreatePush(48000, 2, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
    EXPECT_EQ(MixerStreamCreate(48000, 2, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
    // A new Init makes creation work again, so the refusal above came from the missing device and
    // not from the stream's arguments.
    ASSERT_TRUE(Init(0, 48000));
    const Handle after = StreamCreatePush(48000, 2, STREAM_DECODE);
    EXPECT_NE(after, 0u);
    StreamFree(after);
}

TEST_F(Output, PlayPauseResumeStallAndStopOnTheNoSoundDevice)
{
    const Handle h = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    // A channel that has not been played cannot be paused.
    EXPECT_FALSE(ChannelPause(h));
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOPLAY);
    const std::vector<float> half = kt::Sine(48000, 2, 24000, 440, 0.3f); // 0.5 s
    // The length is in bytes: 24000 frames of two 4-byte floats are 192000.
    StreamPutData(h, half.data(), static_cast<uint32_t>(half.size() * 4));
    ASSERT_TRUE(ChannelPlay(h, false));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelGetPosition(h) > 0; }, 2s));
    ASSERT_TRUE(ChannelPause(h));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PAUSED);
    // Lets a block in progress finish before the paused position is read, so the second reading
    // can be compared exactly.
    std::this_thread::sleep_for(30ms);
    const int64_t pausedAt = ChannelGetPosition(h);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ChannelGetPosition(h), pausedAt);
    // Less than the full 192000 bytes must have been played, or there would be nothing left for
    // the resume to prove.
    EXPECT_LT(pausedAt, 24000 * 8);
    ASSERT_TRUE(ChannelPlay(h, false)); // resumes
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    // Played in real time: the half second runs out, then it waits for data.
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelIsActive(h) == ACTIVE_STALLED; }, 2s));
    // All the pushed bytes were played across the pause, with none lost or counted twice.
    EXPECT_EQ(ChannelGetPosition(h), 24000 * 8);
    EXPECT_TRUE(ChannelStop(h));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    EXPECT_FALSE(ChannelPlay(StreamCreatePush(48000, 2, STREAM_DECODE), false));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DECODE);
    StreamFree(h);
}

// Counts the calls through the user pointer. The counter is atomic because the test's thread reads
// it while the device is playing.
void CountEnd(Handle, Handle, uint32_t, void* user) { ++*static_cast<std::atomic<int>*>(user); }

TEST_F(Output, AFilePlaysToItsEndSeeksAndAutoFrees)
{
    QTemporaryDir dir;
    const std::string wav = dir.filePath("short.wav").toStdString();
    ASSERT_TRUE(kt::WriteWav16(wav, 48000, 2, kt::ToS16(kt::Sine(48000, 2, 14400, 440, 0.5f)))); // 0.3 s
    const Handle h = StreamCreateFile(wav, 0, 0, SAMPLE_FLOAT | AUDIO_UNICODE);
    ASSERT_NE(h, 0u);
    std::atomic<int> ends{0};
    ChannelSetSync(h, SYNC_END, 0, CountEnd, &ends);
    const int64_t length = ChannelGetLength(h);
    EXPECT_EQ(length, 14400 * 8);
    // The file is 115200 bytes long, so this seeks to byte 57600, which is frame 7200, and leaves
    // 0.15 s to play.
    ASSERT_TRUE(ChannelSetPosition(h, static_cast<uint64_t>(length / 2)));
    ASSERT_TRUE(ChannelPlay(h, false));
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, 2s));
    // Read right after the channel shows as stopped, so the end sync has to be delivered before
    // that state becomes visible.
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(ChannelGetPosition(h), length);
    // The sync was set without SYNC_ONETIME, so the second run to the end counts again and brings
    // the total to 2.
    ASSERT_TRUE(ChannelPlay(h, true)); // from the start again
    ASSERT_TRUE(kt::WaitUntil([&] { return ends.load() == 2; }, 2s));
    StreamFree(h);

    // The test never frees this stream itself. An auto-free channel disappears at its end, and the
    // failing info call below is how that is noticed.
    const Handle once = StreamCreateFile(wav, 0, 0, SAMPLE_FLOAT | STREAM_AUTOFREE);
    ASSERT_TRUE(ChannelPlay(once, false));
    ChannelInfo info;
    EXPECT_TRUE(ChannelGetInfo(once, &info));
    ASSERT_TRUE(kt::WaitUntil([&] { return !ChannelGetInfo(once, &info); }, 2s));
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST_F(Output, FreeingAPlayingStreamStopsItAtOnce)
{
    const Handle h = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    const std::vector<float> sec = kt::Sine(48000, 2, 48000, 440, 0.3f);
    // One second of data against a limit of 200 ms: a free that waited for the queue to play out
    // would fail the check.
    StreamPutData(h, sec.data(), static_cast<uint32_t>(sec.size() * 4));
    ASSERT_TRUE(ChannelPlay(h, false));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(StreamFree(h));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
    // Asking about a freed handle gives the stopped state.
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

} // namespace
