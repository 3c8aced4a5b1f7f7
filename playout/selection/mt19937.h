#pragma once
// The Mersenne Twister MT19937 (32-bit outputs) with its state as 626 words:
// the 624 state words, the index of the next word to use (624 or more: the
// words are regenerated before the next output) and the last output.
#include <array>
#include <cstdint>

namespace kelvoro {

using TMTState = std::array<std::uint32_t, 626>;

// The generator's initialisation by a 32-bit seed; leaves the index at 624.
void MTInit(TMTState& state, std::uint32_t seed);
// MTInit with a seed from the system's random source.
void MTSeed(TMTState& state);
// The next tempered output; also stored in the state's last word.
std::uint32_t MTNext(TMTState& state);
// A number in [0, 1) with 53-bit resolution from two successive outputs.
double MTRandom(TMTState& state);

} // namespace kelvoro
