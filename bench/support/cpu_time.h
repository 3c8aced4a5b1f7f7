#pragma once
// CPU time of this process and of a program it runs, for the benchmarks
// that set our processing beside ffmpeg's on the same input.
#include "platform/os/process.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvoro::bench {

inline double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline double SelfCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

inline double ChildrenCpu()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return CpuSeconds(r);
}

// Runs a program (looked up in PATH) with an argument list and waits for its
// end; its CPU seconds (with those of the programs it waited for), or -1 when
// it failed. The CPU time is what reaping it added to this process's children
// total, so nothing else may reap a child meanwhile.
inline double RunCpu(const std::vector<std::string>& args)
{
    const double before = ChildrenCpu();
    os::ChildProcess child;
    if (os::Spawn(args, os::SpawnOptions {}, child) != 0)
        return -1;
    int status = 0;
    if (child.Wait(-1, &status) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ChildrenCpu() - before;
}

// Prints ours and ffmpeg's CPU seconds per minute of `unit` and their ratio.
inline void ReportAgainstFfmpeg(const char* what, double oursCpu, double ffmpegCpu, double minutes, const char* unit)
{
    std::printf("%s\n", what);
    std::printf("  ours:   %.3f s CPU per minute of %s\n", oursCpu / minutes, unit);
    if (ffmpegCpu >= 0) {
        std::printf("  ffmpeg: %.3f s CPU per minute of %s\n", ffmpegCpu / minutes, unit);
        std::printf("  ratio (ours / ffmpeg): %.2f\n", oursCpu / ffmpegCpu);
    } else {
        std::printf("  ffmpeg: failed to run\n");
    }
}

} // namespace kelvoro::bench
