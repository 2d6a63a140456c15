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

// True when both streams are the same terminal (a progress line on the one
// must then give way to the rows of the other).
bool platform_same_terminal(std::FILE* a, std::FILE* b);

// A write to a closed pipe or socket fails with an error (EPIPE) instead
// of ending the process without a word: the run then says so, removes its
// temporary files and ends with its own status.  Nothing on Windows.
void platform_ignore_broken_pipe();

// Inputs read through a mapping (platform/files.h MappedBytes,
// platform/mapped.h) raise SIGBUS when another process shortens the file
// under the reader.  From this call on, that signal ends the process with
// these words on standard error (the whole error line and its reasons) and
// this exit status, after the temporary files of a collection's run are
// removed, instead of a crash.  Called again, the words and status are
// replaced (the collection forms end with another status).  The words must
// outlive the process.  Nothing where files are not mapped (Windows).
void platform_guard_mapped_reads(const char* words, int status);

// Gives the system back the memory the allocator holds free (after a large
// structure is let go, so that what is made next does not add to it); where
// the allocator keeps no such memory, nothing.
void platform_return_free_memory();

// The process's own id, and whether a process of that id is running (true
// also when it cannot be told: a file of a live run is never taken for a
// stale one).
long platform_process_id();
bool platform_process_running(long id);

// Temporary files in progress, all in one folder, removed by every signal
// that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF; SIGINT, SIGTERM and SIGBREAK on
// Windows) before it ends the process as it would have.  A signal the
// process was started with ignored (nohup's SIGHUP) stays ignored.  SIGKILL
// cannot be caught: its temporaries are taken for stale by the next run.  A signal
// handler can only reach state that outlives every call, so the names live
// in a fixed table of their own, each a name in the folder (short, so that
// the table can hold one for every file that threads write ahead); the
// handler calls nothing but unlink on them.
//
// A slot is claimed with the name before the file is made, and marked made
// once it is there: a signal never removes a file of that name that
// something else made, and never misses one of ours.  The handler waits for
// a slot that is being made by another thread; the thread that takes the
// signals holds them while it makes one of its own (see below).  Once a
// signal has come, no slot is claimed any more.
constexpr int cleanup_slots = 1024;
constexpr int cleanup_name_length = 64;
// The folder of the temporaries: a descriptor open on it (-1 where there are
// none) and its path (kept and used where there are none, so it must then
// be shorter than cleanup_path_length).  False when the path is too long.
constexpr int cleanup_path_length = 8192;
bool platform_install_cleanup_handlers(int folder_fd, const char* folder_path);
// Claims the first free slot from first on for the name: -1 when none is
// free, the name is too long or a signal has come (the file is then not to
// be made, or not removed by a signal).
int platform_claim_temporary(int first, const char* name);
// The claimed slot's file is made (true) or was not (false: the slot is
// free again).
void platform_temporary_made(int slot, bool made);
// The slot's file is gone or has its final name: the slot is free.
void platform_forget_temporary(int slot);
// Hold those signals back from the calling thread, and let them
// through again as they were: held while the thread that takes the signals
// makes a temporary file, so that the handler never waits for that thread
// itself, and while threads are started, so that only that thread ever
// takes them.  Threads started while they are held keep them held.
// Nothing where there are no such signals.
struct HeldSignals {
    bool were_held = false;  // already held when asked: let through again by no one here
};
HeldSignals platform_hold_cleanup_signals();
void platform_release_cleanup_signals(HeldSignals held);
