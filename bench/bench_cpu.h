// Processor time for the benchmarks: this process's, and a whole run of
// pelfry's (user + system), its output thrown away.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

inline double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs pelfry with these arguments in dir, after removing the files named
// in `outputs` there (so that every run writes them anew); reports a failed
// run on standard error.  The child's user + system time.
inline double pelfry_args_cpu(const std::string& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& outputs)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        if (null == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        for (const std::string& o : outputs) unlink(o.c_str());
        std::vector<char*> argv{const_cast<char*>(PELFRY_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELFRY_BIN, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line = "pelfry";
        for (const std::string& a : args) line += " " + a;
        std::fprintf(stderr, "%s failed\n", line.c_str());
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs `pelfry image output` in dir.
inline double pelfry_cpu(const std::string& dir, const std::string& image, const char* output)
{
    return pelfry_args_cpu(dir, {image, output}, {output});
}
