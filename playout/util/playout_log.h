#pragma once
// The logging category of the playout engine ("kelvoro.playout").
#include <QLoggingCategory>

namespace kelvoro {

Q_DECLARE_LOGGING_CATEGORY(lcPlayout)

} // namespace kelvoro
