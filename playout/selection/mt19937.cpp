/*
 * Produces MT19937 outputs from a caller-owned state: Regenerate renews all 624 words at once and
 * MTNext hands them out one by one, tempered. MTInit or MTSeed must have filled the state first.
 */
#include "playout/selection/mt19937.h"

#include <random>

namespace kelvoro {

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7FFFFFFFu;
constexpr int kIndex = 624;
constexpr int kLast = 625;

void Regenerate(TMTState& s)
{
    for (int k = 0; k < kN; ++k) {
        const std::uint32_t y = (s[k] & kUpper) | (s[(k + 1) % kN] & kLower);
        // Works in place, so the ascending order matters: from k = 227 on, (k + 397) % 624 wraps
        // round to words already renewed.
        s[k] = s[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    s[kIndex] = 0;
}

} // namespace

void MTInit(TMTState& state, std::uint32_t seed)
{
    state[0] = seed;
    for (int i = 1; i < kN; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + std::uint32_t(i);
    state[kIndex] = kN;
    state[kLast] = 0;
}

void MTSeed(TMTState& state)
{
    std::random_device source;
    MTInit(state, source());
}

std::uint32_t MTNext(TMTState& state)
{
    if (state[kIndex] >= std::uint32_t(kN))
        Regenerate(state);
    std::uint32_t y = state[state[kIndex]++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    state[kLast] = y;
    return y;
}

double MTRandom(TMTState& state)
{
    const std::uint32_t a = MTNext(state) >> 5;
    const std::uint32_t b = MTNext(state) >> 6;
    // a has 27 bits and b has 26, so a * 2^26 + b stays below 2^53 and the result below 1.
    return (double(a) * 67108864.0 + double(b)) / 9007199254740992.0;
}

} // namespace kelvoro
