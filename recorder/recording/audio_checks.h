#pragma once
// The checks that turn a failed call of the audio layer into the
// EAudioException of a set-up step, with the text the log shows.
#include "core/settings/shared/audio_exception.h"

namespace kelvoro {

// Raises EAudioException "[step] <error text> (code=n)." when the calling
// thread's last audio call failed; codes 0 and 14 (already done) pass. Step -1
// leaves out the "[step] " prefix.
void CheckBassError(int Step);
// The same for the ASIO-style calls: "<error text> (n) (code=n).".
void CheckAsioError();

} // namespace kelvoro
