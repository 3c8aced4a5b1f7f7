/*
 * Works out a track's playing length and intro from its cue points, in 64 bits so the subtraction
 * cannot overflow: CueIn 5000 and CueOut 65000 give 60000.
 */
#include "core/settings/shared/playlist_entry.h"

namespace kelvoro {

const TPlaylistEntry EmptyPlaylistEntry{};

void TPlaylistEntry::Reset() { *this = EmptyPlaylistEntry; }

int TPlaylistEntry::RealDuration() const
{
    std::int64_t result = CueOut >= 0 ? CueOut : Duration;
    if (CueIn > 0)
        result -= CueIn;
    return result < 0 ? 0 : int(result);
}

int TPlaylistEntry::RealIntro() const
{
    if (Intro == -1)
        return -1;
    std::int64_t result = Intro;
    if (CueIn > 0)
        result -= CueIn;
    return result < 0 ? -1 : int(result);
}

} // namespace kelvoro
