// Running pelfry's command line inside another program: the tests that look
// at the process afterwards (its open files) and the fuzz targets, which run
// any number of inputs in one process.  (The library itself never exits:
// run_extraction returns; only pelfry_main ends through pelfry_exit.)
//
// Every way out of pelfry_main goes through its exit handler; here that
// handler throws the status back to run_in_process, which returns it.
//
//     int status = run_in_process([&] { pelfry_main(argc, argv); });
#pragma once

#include "pelfry/pelfry.h"

struct PelfryExit {
    int status;
};

[[noreturn]] inline void throw_pelfry_exit(int status) { throw PelfryExit{status}; }

// Calls body with pelfry's exit handler throwing, and returns the status
// pelfry exited with, or -1 when body returned without exiting.  Files left
// open by a body that returns are the caller's to look at and close.
template <typename Body>
int run_in_process(Body&& body)
{
    set_exit_handler(throw_pelfry_exit);
    int status = -1;
    try {
        body();
    } catch (const PelfryExit& e) {
        status = e.status;
    }
    set_exit_handler(nullptr);
    return status;
}
