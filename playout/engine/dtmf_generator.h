#pragma once
// The DTMF tone generator: a 44100 Hz mono 16-bit stream that plays the
// telephone tones of a digit text. Each digit takes 160 ms: 20 ms ramp-up,
// 80 ms tone, 20 ms ramp-down, 40 ms gap; after the last digit one silent
// slot follows and the stream ends. Characters outside 0-9, A-D, * and #
// play as silent digits.
#include "platform/audio/handles.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

// At most this many characters of the digit text are played; the rest is
// cut.
inline constexpr int kDtmfMaxDigits = 128;

// The row and column tones of a character, Hz (both 0 for a silent digit).
void DtmfTones(char c, int& ALow, int& AHigh);

// A stream for the entry text ("dtmf=" and the digits): its handle, 0 with
// the audio layer's last error on failure. The generator's state is freed
// with the stream.
audio::Handle CreateDTMFStream(const QString& AText, uint32_t AFlags);

} // namespace kelvoro
