#pragma once
// CPU time of this process and of a program it runs, for the benchmarks
// that set our processing beside ffmpeg's on the same input.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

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

// Runs a program with an argument list; its CPU seconds, or -1 when it failed.
inline double RunCpu(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage r{};
    if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return CpuSeconds(r);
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
