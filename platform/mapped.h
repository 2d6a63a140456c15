// A file's bytes mapped read-only into memory, for the listers of a whole
// drive: a lister walks a file system as bytes in memory, and a drive of
// gigabytes is never read whole, so only the pages a lister touches (its
// directories, its FAT, the stories it copies) are ever read, and released
// once the drive's listing is done.
//
// A mapped file that another program shrinks while it is read would end
// the process: on POSIX systems a page past the new end raises SIGBUS.  The
// mapping is guarded: while a file is mapped, a handler of SIGBUS that
// finds the fault inside a mapping of this process puts zero pages in
// place of the rest of the mapping (the faulting read then goes on, and
// reads zeros) and marks the mapping; the caller asks mapped_file_shrank
// after the listing and reports the file as unreadable instead of trusting
// what it listed.  A fault anywhere else goes to the handler that was there
// before, or takes the default action.  On Windows the file is mapped
// through a section, and a file with a mapped view cannot be shrunk at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MappedFile {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int guard = -1;  // the mapping's place among the guarded ones
    void* handle = nullptr;  // Windows: the section
};

// Maps the whole file; data null when it cannot be (no such file, empty,
// not a regular file, or every guard in use).
MappedFile map_file(const char* path);
// The same for an open stream (a temporary file the caller wrote), which
// stays open and the caller's.
MappedFile map_stream(std::FILE* stream);
void unmap_file(MappedFile& file);
// The mapping will be read front to back once: the system may read ahead
// further and drop the pages behind sooner.
void advise_sequential(const MappedFile& file);
// The pages of the stretch are no longer needed: they leave the process's
// resident set (they stay in the system's cache).
void release_mapped(const MappedFile& file, std::size_t offset, std::size_t length);
// Whether a read of the mapping met the file's end since it was mapped (it
// was shrunk by another program): the bytes read from then on are zeros.
bool mapped_file_shrank(const MappedFile& file);
