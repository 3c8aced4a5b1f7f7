#pragma once
// The logging categories of the foundation's areas. Code below the program
// log writes through them (qCWarning(lcSettings) << ...); the program's message
// handler (core/log/log_route.h) hands warnings and worse to the program log.
// Debug and info lines are off unless QT_LOGGING_RULES turns them on.
#include <QLoggingCategory>

namespace kelvoro {

// Settings files, the data folder and the language choice.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
// The program log's own trouble (its file cannot be written): never routed
// into the program log itself, always to standard error.
Q_DECLARE_LOGGING_CATEGORY(lcLog)

} // namespace kelvoro
