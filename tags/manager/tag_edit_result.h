#pragma once
// TTagEditResult: what a read or save of track information achieved, a set
// of the bits below.
#include <cstdint>

namespace kelvoro {

enum TTagEditResultBit : std::uint8_t {
    trTag = 1,    // the file's tags were read or written
    trAdd = 2,    // the additional track information was read or stored (or removed)
    trLength = 4, // the tag cache supplied a current length (Entry.Duration)
};
using TTagEditResult = std::uint8_t;

} // namespace kelvoro
