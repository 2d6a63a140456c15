// The options every Unix tool answers, shared by the three programs:
// "--help", "--version", and "--" to end the options.
#pragma once

enum class LeadingOption {
    operands,  // go on with the command line as it stands (after any "--")
    help,      // print the usage text on standard output, exit status 0
    version,   // print_version(), exit status 0
};

// Looks at the first argument only, so that every command line that worked
// before keeps its meaning.  "--help" and "--version" there answer at once,
// whatever follows.  A first argument "--" is taken out of argv (argv[0]
// stays the program's name, argc drops by one), so that the next argument
// is an operand even when it reads "--help" or begins with "-".
LeadingOption take_leading_option(int& argc, char**& argv);

// "NAME VERSION\n" on standard output, with the suite's version.
void print_version(const char* program_name);
