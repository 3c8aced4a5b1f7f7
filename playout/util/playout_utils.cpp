/*
 * Brackets the shared state of the playout utilities: start-up builds the extension list,
 * shut-down releases it and clears the show name.
 */
#include "playout/util/playout_utils.h"

#include "playout/util/entry_types.h"
#include "playout/util/playout_log.h"
#include "playout/util/title_format.h"

namespace kelvoro {

Q_LOGGING_CATEGORY(lcPlayout, "kelvoro.playout", QtInfoMsg)

void InitPlayoutUtils() { BuildKnownExtensions(true); }

void FreePlayoutUtils()
{
    FreeKnownExtensions();
    SetShowName(QString());
}

} // namespace kelvoro
