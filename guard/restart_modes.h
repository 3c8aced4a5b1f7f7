#pragma once
// The guard's restart modes, started with a first argument beginning with
// "--restart" followed by the main program's pid and executable:
// - "--restart": the program gets a moment to end by itself, then is ended;
// - "--restart_reinstall" (also given the data folder): waits for the program
//   to end, then runs the downloaded setup with administrator rights;
// - any other "--restart…": only waits for the program to end.
// Each then starts the program again (after it has really ended) and ends;
// a restart mode never goes on to watching.
#include "guard/guard_context.h"

#include <QString>

#include <string>
#include <vector>

namespace kelvoro::guard {

// args as ProgramArguments gives them. Returns the guard's exit code.
int RunRestartMode(const std::vector<std::string>& args, const GuardContext& ctx);

// Runs the setup under dataFolder for the program folder of exePath: a
// sealed copy is checked against the program folder's update key and started
// with administrator rights ("/SILENT", "/DIR=<program folder>"); then waits
// (bounded) for it to finish. False when it was not started, with the reason
// in why.
bool RunSetup(const std::string& dataFolder, const std::string& exePath, const GuardContext& ctx, QString* why);

} // namespace kelvoro::guard
