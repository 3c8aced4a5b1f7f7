#pragma once
// Values written in tags and playlist entries: replay gain in dB, the
// voice-over parameters "path|position|probability[|level[|expires flag|expiry]]",
// seconds to milliseconds, and the name inside a container entry
// ("container=<…>Name%20X|…"). Any thread.
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/playlist_entry.h"

#include <QString>

namespace kelvoro {

// "+3.5 dB" → 3.5: every "db" (any case), blank and "+" removed, "." as the
// decimal separator; not a finite number gives 0; limited to -100 .. 100.
double ParseReplayGainDb(const QString& S);

// The gain of an entry in dB. Mode 1 prefers the track gain, mode 2 the
// album gain, each falling back to the other; other modes use none. With a
// gain: Gain := it + Preamp, true. Without: Gain := Default, false.
bool GetReplayGain(const TPlaylistEntry& Entry, int Mode, int Preamp, int Default, double& Gain);

// False for fewer than three "|"-separated parts (Params unchanged).
// Otherwise Params is reset (TVIParams::Init) and filled: Path; Position
// (0 when not a number); Probability (100 when not a number); with a fourth
// part Level ("." decimal, 0 when not a number); with six parts or more
// Expiration (the fifth part is "1") and Expires (the sixth part as days
// since 30 Dec 1899 with the time as fraction, local wall clock).
bool ParseVoiceInsParams(const QString& S, TVIParams& Params, const TClock& clock = SystemClock());

// Seconds × 1000 to the nearest integer, halves to even; limited to the int range.
int SecondsToMs(float Seconds);

// The span of the first "<" and the first ">" after it within the part of S
// up to and including its first "|" (all of S without one): Pos is the index
// of "<" and Len the length through ">"; false when there is no such pair.
bool FindAngleSpan(const QString& S, qsizetype& Pos, qsizetype& Len);
// Removes "container=" and the span of FindAngleSpan.
void StripContainerPrefix(QString& S);
// The contained name: the text after the prefix (and its <…> part) up to the
// first "|", URL-decoded: %XX bytes, "%%" a percent sign, "+" a blank, the
// bytes read as UTF-8. A malformed escape stays as it is written.
QString ContainerEntryName(const QString& Entry);

} // namespace kelvoro
