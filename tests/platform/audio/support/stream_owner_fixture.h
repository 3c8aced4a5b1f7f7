#pragma once
// StreamOwnerTest: the fixture of tests that make streams of the audio layer
// on the no-sound device. The device is initialised before each test, and
// every stream the test keeps through Own or Keep is freed when it ends,
// also when it fails half-way.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvoro::test {

class StreamOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureNoSoundDevice(); }
    void TearDown() override
    {
        for (audio::Handle h : owned_)
            audio::StreamFree(h);
    }
    // Keeps a stream the test needs: a zero handle fails the test and tells
    // the last error.
    audio::Handle Own(audio::Handle h)
    {
        EXPECT_NE(h, 0u) << "last error " << audio::LastError();
        owned_.push_back(h);
        return h;
    }
    // Keeps a stream that may rightly fail to open: a zero handle is not kept.
    audio::Handle Keep(audio::Handle h)
    {
        if (h)
            owned_.push_back(h);
        return h;
    }

    std::vector<audio::Handle> owned_;
};

} // namespace kelvoro::test
