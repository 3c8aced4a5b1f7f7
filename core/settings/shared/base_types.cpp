/*
 * Puts parameter records back to their starting values, taking the expiry time from the given
 * clock.
 */
#include "core/settings/shared/base_types.h"

namespace kelvoro {

void TVIParams::Init(const TClock& clock)
{
    Path.clear();
    Position = 0;
    Probability = 100;
    Level = 0;
    Expiration = false;
    Expires = clock.Now();
}

void TAJParams::Init()
{
    FN.clear();
    Pos = 0;
    StartAt = false;
}

} // namespace kelvoro
