// Runs a real program and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when the program did not exit normally
    bool timed_out = false;  // killed (with all it started) for outliving its time
};

// Runs program with args (not including the program itself) in folder cwd
// ("" for the current one), with standard input closed to /dev/null.  A run
// still going after timeout_seconds is killed, so that a program that hangs
// fails its test instead of holding the suite.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = "", int timeout_seconds = 300);

inline RunResult run_pelfry(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(PELFRY_BIN, args, cwd);
}
inline RunResult run_tallique(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(TALLIQUE_BIN, args, cwd);
}
inline RunResult run_fluxmill(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(FLUXMILL_BIN, args, cwd);
}
