/*
 * Defines the lcOs category with debug messages off by default.
 */
#include "platform/os/os_log.h"

namespace kelvoro::os {

Q_LOGGING_CATEGORY(lcOs, "kelvoro.os", QtInfoMsg)

} // namespace kelvoro::os
