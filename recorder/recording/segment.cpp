/*
 * Derives a file's length from its byte count.
 */
#include "recorder/recording/segment.h"

#include <cmath>

namespace kelvoro {

int TSegment::LengthSeconds() const
{
    const double bytesPerSecond = 4.0 * Chans * Rate;
    if (bytesPerSecond <= 0)
        return 0;
    // 2.5 s gives 2, 3.5 s gives 4.
    return int(std::nearbyint(double(Bytes.load()) / bytesPerSecond)); // half to even
}

} // namespace kelvoro
