// The system's words for a failure, for the lines that name a file and why.
#pragma once

#include <string>

// The system's reason for errno value error ("No such file or directory"),
// safe in any number of threads at once; fallback when error is 0.
std::string system_reason(int error, const char* fallback);
