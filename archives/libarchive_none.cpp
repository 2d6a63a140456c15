// A build without libarchive: no archive it would read opens
// (ArchiveError::not_built), and its callers name the archive in their
// error, with what this build reads instead.

#include "archives/libarchive_reader.h"

const bool libarchive_built = false;

LibarchiveReader* open_libarchive(const ArchiveSource& source, ArchiveError& error, bool& tar)
{
    if (source.stream != nullptr && !source.borrowed) std::fclose(source.stream);
    tar = false;
    error = ArchiveError::not_built;
    return nullptr;
}

void close_libarchive(LibarchiveReader*) {}

bool next_libarchive_member(LibarchiveReader&, ArchiveMemberInfo&, ArchiveError& error)
{
    error = ArchiveError::not_built;
    return false;
}

ArchiveError read_libarchive_member(LibarchiveReader&, ArchiveSink, void*) { return ArchiveError::not_built; }
