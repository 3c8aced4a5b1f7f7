#pragma once
// BuildPaths: where the test programs and benchmarks find the source tree,
// the build tree and the programs built beside them. The values come from
// one generated file (build_paths.cpp in the build folder), so no compile
// line carries an absolute path and a fresh clone in another folder reuses
// what the compiler cache holds for every other file.
#include <QString>

namespace kelvoro::test {

// The repository's top folder ("/…/kelvoro"), without a trailing slash.
QString SourceDir();
// tests/data in the source tree.
QString TestDataDir();
// The top of the build tree this program belongs to.
QString BuildDir();
// The runnable program folder (<build>/bin): Kelvoro, Kelvoro_guard, Lang/, Style/.
QString ProgramDir();
// The file of a program target built in this tree ("Kelvoro", "Kelvoro_guard",
// "ui_crash_child", "kelvoro_update_peer", "kelvoro_watchdog_peer"); empty for
// another name or a target this tree does not build.
QString BuiltProgram(const char* target);

} // namespace kelvoro::test
