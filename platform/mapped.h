// A file's bytes mapped read-only into memory, for the listers of a whole
// drive: a lister walks a file system as bytes in memory, and a drive of
// gigabytes is never read whole, so only the pages a lister touches (its
// directories, its FAT, the stories it copies) are ever read, and released
// once the drive's listing is done.
#pragma once

#include <cstddef>
#include <cstdint>

struct MappedFile {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Maps the whole file; data null when it cannot be (no such file, empty,
// a system without mappings).
MappedFile map_file(const char* path);
void unmap_file(MappedFile& file);
// The pages of the stretch are no longer needed: they leave the process's
// resident set (they stay in the system's cache).
void release_mapped(const MappedFile& file, std::size_t offset, std::size_t length);
