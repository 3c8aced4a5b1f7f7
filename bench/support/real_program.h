#pragma once
// Helpers of the benchmarks that run the real Kelvoro: a program folder of its
// own recording the test services' null sink, child programs, the log.
#include <QString>

#include <string>
#include <vector>

namespace kelvoro::bench {

// The sample rate the program folder records at.
inline constexpr int kRecordRate = 48000;

// Runs a program to its end (at most a minute); its exit status, or -1.
int Run(const std::vector<std::string>& argv);

// Makes prog a program folder of its own (Kelvoro linked in, and
// Kelvoro_guard when withGuard, Lang/ and Style/ beside them) whose settings
// record the null sink's monitor around the clock through lame; returns the
// path of its Kelvoro.
QString MakeProgramFolder(const QString& prog, bool withGuard);

// Whether the program log in prog holds text.
bool LogHas(const QString& prog, const QString& text);

// The median, 0 for none.
double Median(std::vector<double> v);

} // namespace kelvoro::bench
