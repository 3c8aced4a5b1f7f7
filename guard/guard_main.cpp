#include "guard/guard_main.h"

#include "guard/restart_modes.h"
#include "guard/watched_program.h"

#include "platform/os/watchdog_socket.h"

namespace kelvoro::guard {

int GuardMain(const std::vector<std::string>& args, const GuardContext& ctx)
{
    const std::string first = os::ArgumentAt(args, 1);
    if (first.rfind(os::kRestartPrefix, 0) == 0)
        return RunRestartMode(args, ctx);

    // A pid that is not a number reads as 1, which is never watched or
    // signalled: the first poll finds nothing and starts the program.
    const int32_t pid = os::ParseDecimal(first, 1);
    const std::string exe = os::ArgumentAt(args, 2);
    if (pid == 0 || exe.empty())
        return 0;
    WatchedProgram program(ctx, exe, pid);
    WatchLoop(program, ctx);
    return 0;
}

} // namespace kelvoro::guard
