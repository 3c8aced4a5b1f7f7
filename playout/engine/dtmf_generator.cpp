/*
 * Synthesises a digit text sample by sample from two sine oscillators, shaped by a small segment
 * machine that runs 0, 2, 1, 3 for a digit. CreateDTMFStream fills the state and ties its life to
 * the stream, and from then on the stream callback advances it, so blocks of different lengths
 * continue where the last one stopped.
 */
#include "playout/engine/dtmf_generator.h"

#include "core/base/entry_tests.h"
#include "platform/audio/audio.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace kelvoro {

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

struct TDTMFState {
    int LowFreq = 0;
    int HighFreq = 0;
    double LowPhase = 0;
    double HighPhase = 0;
    int DigitIndex = 0;
    int64_t SegmentBytes = 0;
    int Segment = 0;  // 0 ramp-up, 2 tone, 1 ramp-down, 3 gap
    char Digits[kDtmfMaxDigits + 1] = {};
    int DigitCount = 0;
    uint32_t UnitBytes = 0;  // 80 ms
};

double WrapPhase(double x)
{
    // Takes whole turns off the phase, so it stays small and keeps its precision however long the
    // tone runs.
    return x - std::trunc(x / kTwoPi) * kTwoPi;
}

uint32_t DTMFStreamProc(audio::Handle, void* buffer, uint32_t length, void* user)
{
    auto* st = static_cast<TDTMFState*>(user);
    auto* out = static_cast<int16_t*>(buffer);
    // Segment lengths are counted in bytes of 16-bit mono: 80 ms is 7056 bytes, so q is 1764 and h
    // is 3528.
    const int64_t q = st->UnitBytes / 4;  // 20 ms
    const int64_t h = st->UnitBytes / 2;  // 40 ms
    const uint32_t n = length / 2;
    for (uint32_t i = 0; i < n; ++i) {
        st->LowPhase = WrapPhase(st->LowPhase + st->LowFreq * kTwoPi / kRate);
        st->HighPhase = WrapPhase(st->HighPhase + st->HighFreq * kTwoPi / kRate);
        // An oscillator without a tone contributes nothing: a silent digit
        // keeps the phases of the digit before, and their sines would
        // otherwise be held as a constant offset.
        double sample = 0;
        // Two tones of at most 12000 add up to 24000, which stays inside the 16-bit range.
        if (st->LowFreq != 0)
            sample += std::trunc(std::sin(st->LowPhase) * 12000);
        if (st->HighFreq != 0)
            sample += std::trunc(std::sin(st->HighPhase) * 12000);
        st->SegmentBytes += 2;
        double gain = 0;
        switch (st->Segment) {
        case 0:
            // The test lets one index past the last digit through: with three digits, index 3
            // reads a zero character and plays as the silent slot, and index 4 ends the stream.
            if (st->DigitIndex > st->DigitCount)
                return audio::STREAMPROC_END;
            DtmfTones(st->Digits[st->DigitIndex], st->LowFreq, st->HighFreq);
            gain = static_cast<double>(st->SegmentBytes) / static_cast<double>(q);
            if (st->SegmentBytes > q) {
                st->SegmentBytes = 0;
                st->Segment = 2;
            }
            break;
        case 2:
            gain = 1;
            if (st->SegmentBytes > st->UnitBytes) {
                st->SegmentBytes = 0;
                st->Segment = 1;
            }
            break;
        case 1:
            gain = 1 - static_cast<double>(st->SegmentBytes) / static_cast<double>(q);
            if (st->SegmentBytes > q) {
                st->SegmentBytes = 0;
                st->Segment = 3;
                ++st->DigitIndex;
                st->LowPhase = 0;
                st->HighPhase = 0;
            }
            break;
        default:
            gain = 0;
            if (st->SegmentBytes > h) {
                st->SegmentBytes = 0;
                st->Segment = 0;
            }
            break;
        }
        out[i] = static_cast<int16_t>(std::trunc(sample * gain));
    }
    return length;
}

void FreeDTMFState(audio::Handle, audio::Handle, uint32_t, void* user)
{
    delete static_cast<TDTMFState*>(user);
}

} // namespace

void DtmfTones(char c, int& ALow, int& AHigh)
{
    static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
    static const int kRows[4] = {697, 770, 852, 941};
    static const int kCols[4] = {1209, 1336, 1477, 1633};
    for (int r = 0; r < 4; ++r) {
        for (int col = 0; col < 4; ++col) {
            // For example '5' is found at row 1, column 1 and gives 770 and 1336 Hz.
            if (c != 0 && kKeys[r][col] == c) {
                ALow = kRows[r];
                AHigh = kCols[col];
                return;
            }
        }
    }
    ALow = 0;
    AHigh = 0;
}

audio::Handle CreateDTMFStream(const QString& AText, uint32_t AFlags)
{
    auto* st = new TDTMFState();
    const QByteArray digits = GetDtmfDigits(AText).left(kDtmfMaxDigits).toLatin1();
    // The array has one byte more than the longest text, so even 128 digits are followed by the
    // zero character that the silent slot reads.
    std::memcpy(st->Digits, digits.constData(), static_cast<size_t>(digits.size()));
    st->DigitCount = static_cast<int>(digits.size());
    const audio::Handle stream = audio::StreamCreate(kRate, 1, AFlags, &DTMFStreamProc, st);
    if (stream == 0) {
        // Without a stream there is no free sync to delete the state, so it is deleted here.
        delete st;
        return 0;
    }
    // The callback derives its segment lengths from this, so it is set before the handle is given
    // to the caller.
    st->UnitBytes = static_cast<uint32_t>(audio::ChannelSeconds2Bytes(stream, 0.08));
    // From here the stream owns the state, and FreeDTMFState deletes it when the stream is freed.
    audio::ChannelSetSync(stream, audio::SYNC_FREE, 0, &FreeDTMFState, st);
    return stream;
}

} // namespace kelvoro
