// The rules callbacks live by (channel.h): a sync or a DSP that removes
// itself or sets another one, a sync that frees its own channel, and
// removal from another thread while a pull runs, which must wait for a
// callback under way and never let it run afterwards. The threaded cases
// check these rules themselves, so they hold in every build; they are also
// the cases to run under ThreadSanitizer.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelvoro::audio;

namespace {

uint32_t Silence(Handle, void* buffer, uint32_t length, void*)
{
    std::fill_n(static_cast<float*>(buffer), length / 4, 0.0f);
    return length;
}

Handle Endless(int freq = 48000)
{
    return StreamCreate(freq, 1, STREAM_DECODE | SAMPLE_FLOAT, Silence, nullptr);
}

int64_t PullFrames(Handle h, int64_t frames)
{
    std::vector<float> buf(static_cast<size_t>(frames));
    return ChannelGetData(h, buf.data(), static_cast<uint32_t>(buf.size() * 4));
}

// ---- from inside a callback ------------------------------------------------------

struct Chain {
    Handle self = 0;          // the sync that is running
    std::vector<int64_t> at;  // positions (frames) at each call
    int hops = 0;
};

void HopOn(Handle sync, Handle ch, uint32_t, void* user)
{
    auto* c = static_cast<Chain*>(user);
    const int64_t frame = ChannelGetPosition(ch) / 4;
    c->at.push_back(frame);
    // Removes itself (a lasting sync) and sets the next one 1000 frames on.
    EXPECT_TRUE(ChannelRemoveSync(ch, sync));
    if (++c->hops < 3) {
        EXPECT_NE(ChannelSetSync(ch, SYNC_POS, uint64_t(frame + 1000) * 4, HopOn, c), 0u);
    }
}

TEST(CallbackRules, SyncRemovesItselfAndSetsTheNextOne)
{
    kelvoro::test::EnsureNoSoundDevice();
    const Handle h = Endless();
    Chain chain;
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 500 * 4, HopOn, &chain), 0u);
    EXPECT_EQ(PullFrames(h, 10000), 10000 * 4);
    EXPECT_EQ(chain.at, (std::vector<int64_t>{500, 1500, 2500}));
    StreamFree(h);
}

struct SelfDsp {
    Handle dsp = 0;
    int calls = 0;
    int laterCalls = 0;
};

void LaterDsp(Handle, Handle, float*, uint32_t, void* user) { ++static_cast<SelfDsp*>(user)->laterCalls; }

void OnceDsp(Handle, Handle ch, float*, uint32_t, void* user)
{
    auto* s = static_cast<SelfDsp*>(user);
    ++s->calls;
    EXPECT_TRUE(ChannelRemoveDSP(ch, s->dsp));
    EXPECT_NE(ChannelSetDSP(ch, LaterDsp, s, 0), 0u);
}

TEST(CallbackRules, DspRemovesItselfAndAddsAnotherFromTheNextPull)
{
    kelvoro::test::EnsureNoSoundDevice();
    const Handle h = Endless();
    SelfDsp s;
    s.dsp = ChannelSetDSP(h, OnceDsp, &s, 0);
    PullFrames(h, 100);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.laterCalls, 0) << "added inside the pull: runs from the next one";
    PullFrames(h, 100);
    PullFrames(h, 100);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.laterCalls, 2);
    StreamFree(h);
}

void FreeMyChannel(Handle, Handle ch, uint32_t, void* user)
{
    EXPECT_TRUE(StreamFree(ch));
    ++*static_cast<int*>(user);
}

TEST(CallbackRules, PositionSyncOfASourceMayFreeItsChannel)
{
    kelvoro::test::EnsureNoSoundDevice();
    const Handle src = Endless();
    const Handle mixer = MixerStreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, 0));
    int calls = 0;
    ChannelSetSync(src, SYNC_POS, 300 * 4, FreeMyChannel, &calls);
    EXPECT_EQ(PullFrames(mixer, 1000), 1000 * 4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(MixerStreamGetChannels(mixer, nullptr, 0), 0);
    EXPECT_EQ(PullFrames(mixer, 1000), 1000 * 4);
    StreamFree(mixer);
}

// ---- from another thread while pulls run ------------------------------------------

struct Watch {
    std::atomic<bool> inside{false};
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0}; // calls that began after the removal returned
    std::atomic<int> calls{0};
};

void WatchedSync(Handle, Handle, uint32_t, void* user)
{
    auto* w = static_cast<Watch*>(user);
    if (w->removed.load())
        ++w->afterRemoval;
    w->inside = true;
    ++w->calls;
    std::this_thread::yield();
    w->inside = false;
}

void WatchedDsp(Handle, Handle, float*, uint32_t, void* user) { WatchedSync(0, 0, 0, user); }

TEST(CallbackRules, RemovalFromAnotherThreadWaitsForACallUnderWayAndEndsTheCalls)
{
    kelvoro::test::EnsureNoSoundDevice();
    const Handle mixer = MixerStreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    std::vector<Handle> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(Endless(i == 0 ? 44100 : 48000));
        ASSERT_TRUE(MixerStreamAddChannel(mixer, sources.back(), 0));
    }
    std::atomic<bool> stop{false};
    std::thread puller([&] {
        std::vector<float> buf(64);
        while (!stop)
            ChannelGetData(mixer, buf.data(), uint32_t(buf.size() * 4));
    });
    for (int round = 0; round < 200; ++round) {
        const Handle src = sources[size_t(round) % sources.size()];
        Watch syncWatch, dspWatch;
        // A lasting position sync just ahead, so it is due in every few pulls.
        const int64_t pos = ChannelGetPosition(src);
        const Handle sync = ChannelSetSync(src, SYNC_POS, uint64_t(pos + 64 * 4), WatchedSync, &syncWatch);
        const Handle dsp = ChannelSetDSP(src, WatchedDsp, &dspWatch, round % 5);
        ASSERT_NE(sync, 0u);
        ASSERT_NE(dsp, 0u);
        while (dspWatch.calls.load() == 0)
            std::this_thread::yield();
        ChannelRemoveSync(src, sync); // may have fired already (then it is gone for good)
        syncWatch.removed = true;
        EXPECT_FALSE(syncWatch.inside.load()) << "removal returned while the sync ran";
        ASSERT_TRUE(ChannelRemoveDSP(src, dsp));
        dspWatch.removed = true;
        EXPECT_FALSE(dspWatch.inside.load()) << "removal returned while the DSP ran";
        // Adding, sliding and setting the position meanwhile is allowed too.
        ChannelSlideAttribute(src, ATTRIB_VOL, round % 2 ? 1.0f : 0.5f, 5);
        // The watches go out of scope next: any later call would use freed memory.
        for (int spin = 0; spin < 50; ++spin)
            std::this_thread::yield();
        EXPECT_EQ(syncWatch.afterRemoval.load(), 0);
        EXPECT_EQ(dspWatch.afterRemoval.load(), 0);
    }
    stop = true;
    puller.join();
    for (Handle h : sources)
        StreamFree(h);
    StreamFree(mixer);
}

} // namespace
