/*
 * Defines both logging categories, with debug lines off by default.
 */
#include "core/log/log_categories.h"

namespace kelvoro {

Q_LOGGING_CATEGORY(lcSettings, "kelvoro.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLog, "kelvoro.log", QtInfoMsg)

} // namespace kelvoro
