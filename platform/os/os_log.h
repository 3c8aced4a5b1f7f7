#pragma once
// lcOs: the logging category of the operating-system layer ("kelvoro.os").
// The program routes its warnings to the program log (core/log/log_route.h).
#include <QLoggingCategory>

namespace kelvoro::os {

Q_DECLARE_LOGGING_CATEGORY(lcOs)

} // namespace kelvoro::os
