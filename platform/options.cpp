#include "platform/options.h"

#include <cstdio>
#include <cstring>

#ifndef SUITE_VERSION
#error "SUITE_VERSION comes from the project's version in CMakeLists.txt"
#endif

LeadingOption take_leading_option(int& argc, char**& argv)
{
    if (argc < 2 || argv[1] == nullptr) return LeadingOption::operands;
    if (std::strcmp(argv[1], "--help") == 0) return LeadingOption::help;
    if (std::strcmp(argv[1], "--version") == 0) return LeadingOption::version;
    if (std::strcmp(argv[1], "--") == 0) {
        // Shift by one, keeping the program's name in front.
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    return LeadingOption::operands;
}

void print_version(const char* program_name)
{
    std::printf("%s %s\n", program_name, SUITE_VERSION);
}
