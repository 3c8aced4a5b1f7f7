#pragma once
// Helpers of the benchmarks that run the real Kelvoro: a program folder of its
// own recording the test services' null sink, child programs, the log.
#include <QString>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvoro {
class TLoggerIni;
}

namespace kelvoro::bench {

// The sample rate the program folder records at.
inline constexpr int kRecordRate = 48000;

// Runs a program to its end (at most a minute); its exit status, or -1.
int Run(const std::vector<std::string>& argv);

// Makes prog a program folder of its own (Kelvoro linked in, and
// Kelvoro_guard when withGuard, Lang/ and Style/ beside them) whose settings
// record the null sink's monitor around the clock through lame, changed by
// adjust when given; returns the path of its Kelvoro.
QString MakeProgramFolder(const QString& prog, bool withGuard,
                          const std::function<void(TLoggerIni&)>& adjust = {});

// Checks done() every 2 ms until it holds (true) or timeoutMs passed (false).
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Whether the program log in prog holds text.
bool LogHas(const QString& prog, const QString& text);

// The CPU seconds spent so far by the processes in roots and all their
// descendants: each live process's user and system time plus what its
// children that ended and were reaped spent. So a program that ended
// between two readings still counts, and counts once.
double TreeCpuSeconds(const std::vector<pid_t>& roots);

// Whether any file below folder (hidden ones too: files being recorded)
// holds a byte.
bool HasRecorded(const QString& folder);

// The machine's load: the first three fields of /proc/loadavg.
QString LoadAverage();

// The median, 0 for none.
double Median(std::vector<double> v);

} // namespace kelvoro::bench
