#pragma once
// A test program that dies of a fatal signal (a bad access, a bus error in a
// mapping, an illegal instruction, a floating-point trap) says so on its
// standard error before it ends: the signal, the faulting address, the
// thread and a backtrace, instead of ending with no word of where. The
// signal then takes its default course (a core file where they are kept).
namespace kelvoro::test {

void InstallFatalSignalReport();

} // namespace kelvoro::test
