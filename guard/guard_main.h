#pragma once
// GuardMain: the guard's main block. Reads the command line and runs one
// mode: watch (the main program's pid and executable) or a restart mode (a
// first argument beginning with "--restart").
#include "guard/guard_context.h"

#include <string>
#include <vector>

namespace kelvoro::guard {

// args as ProgramArguments gives them. Returns the exit code.
int GuardMain(const std::vector<std::string>& args, const GuardContext& ctx);

} // namespace kelvoro::guard
