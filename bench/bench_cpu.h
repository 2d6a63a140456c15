// Processor time for the benchmarks: this process's, and a whole run of
// pelfry's (user + system), its output thrown away.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `pelfry image output` in dir; reports a failed run on standard error.
inline double pelfry_cpu(const std::string& dir, const std::string& image, const char* output)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        if (null == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        unlink(output);
        execl(PELFRY_BIN, PELFRY_BIN, image.c_str(), output, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "pelfry %s failed\n", image.c_str());
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}
