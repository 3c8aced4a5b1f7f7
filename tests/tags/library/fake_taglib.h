#pragma once
// A stand-in tag library for the loader's and the tagger's tests: it answers
// what the test scripts and records what it was given. Built twice: whole,
// and without the "WriteArtwork" export.
#include "platform/taglib/tagger_data.h"

#include <string>

struct FakeTagLibState {
    // What ReadTag answers.
    int32_t readResult = 0;
    std::u16string artist, album, title;
    uint64_t year = 0;
    uint64_t track = 0;
    std::string picture;      // handed out even when not asked for
    // What the library was given.
    int readCalls = 0;
    int writeCalls = 0;
    int artworkCalls = 0;
    std::u16string lastFile, lastArtist;
    uint64_t lastYear = 0;
    uint64_t lastTrack = 0;
    std::string lastPicture;
};

// The library's state (an extra export of the stand-in only).
using FakeTagLibControlFn = FakeTagLibState* (*)();
inline constexpr const char* kFakeTagLibControl = "FakeTagLibControl";
