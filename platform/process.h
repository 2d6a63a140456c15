// What a run over a whole collection needs from the system beyond files:
// how many processors it may use, whether a stream is a terminal, making a
// folder, and removing the temporary files in progress when a signal ends
// the process.
#pragma once

#include <cstdio>

// The processors the system gives the process (its affinity mask where
// there is one), at least 1.
unsigned platform_processor_count();

// True when the stream is a terminal.
bool platform_is_terminal(std::FILE* stream);

// Makes the folder path; true when it was made or is a folder already.
// Its parent must exist.
bool platform_make_folder(const char* path);

// Temporary files in progress, removed by SIGINT or SIGTERM before the
// signal ends the process as it would have.  A signal handler can only
// reach state that outlives every call, so the few paths live in a fixed
// table of their own; the handler calls nothing but unlink() on them.
constexpr int cleanup_slots = 4;
constexpr int cleanup_path_length = 8192;
void platform_install_cleanup_handlers();
// Takes a slot for path (false when the path is too long or none is free:
// the file is then just not removed by a signal).
bool platform_remember_temporary(int slot, const char* path);
void platform_forget_temporary(int slot);
// Hold SIGINT and SIGTERM back from the calling thread, and let them
// through again: held while a temporary file is made and remembered, so
// that no signal falls between the two, and while threads are started, so
// that only the thread that makes the files ever takes the signal.  Threads
// started while they are held keep them held.  Nothing where there are no
// such signals.
void platform_hold_cleanup_signals();
void platform_release_cleanup_signals();
