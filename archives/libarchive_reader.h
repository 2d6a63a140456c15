// The archives read through libarchive (archive.h), behind the one reader:
// libarchive.cpp where the build has it, libarchive_none.cpp where not.
#pragma once

#include "archives/archive.h"

struct LibarchiveReader;

// Opens source (format sevenzip, lha, tar, compressed or inner_zip) and
// reads its first header; null with error set when it cannot.  tar: a
// compressed stream held a tar and is read as one.
LibarchiveReader* open_libarchive(const ArchiveSource& source, ArchiveError& error, bool& tar);
void close_libarchive(LibarchiveReader* reader);
bool next_libarchive_member(LibarchiveReader& reader, ArchiveMemberInfo& member, ArchiveError& error);
ArchiveError read_libarchive_member(LibarchiveReader& reader, ArchiveSink sink, void* context);
