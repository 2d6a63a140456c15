// pelfry's front end: the classic command line, its exit handler and the
// help text.
#pragma once

#include <string>

#include "extract/machines/machines.h"

struct ImageKind;

// The classic command line over run_extraction, callable in-process;
// main() is a one-line wrapper.  A failure prints "Error: MESSAGE" on
// standard error (standard output flushed first) and exits with 1.
int pelfry_main(int argc, char** argv);

// Every way out of pelfry_main goes through pelfry_exit, which flushes
// standard output and calls the exit handler (std::exit unless replaced).
// Tests and fuzz targets install a handler that returns control to them
// instead (for instance by throwing); the handler must not return.  The
// library itself never exits: its failures come back as values.
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler);
[[noreturn]] void pelfry_exit(int status);

// pelfry --help: what it does, its command lines and the kinds of this table
// (the rows of one name and machine together, the machines among those
// given), ending in a line break (pelfry/help.cpp).
std::string pelfry_help_text(const ImageKind* kinds, int count, const MachineDescriptor* const* machines = machine_list,
                             int machines_count = machine_count);
// The text for image_kinds on standard output.
void print_pelfry_help();
