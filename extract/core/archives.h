// The archives and streams read through libarchive: 7z, LHA and tar
// archives, bzip2 and xz streams (a tar inside one of them, or inside a
// gzip stream, is read as the tar), and a zip inside an archive.  A build
// without libarchive names them in its error instead (archives_none.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "extract/core/members.h"

// Whether this build reads the archives above.
extern const bool archives_readable;

// Unpacks the input at path, recognised by kind (Wrapper::archive or
// Wrapper::stream, or the tar row for a gzipped tar), into out.
void unwrap_archive(Extraction& x, const char* path, const ImageKind& kind, PendingImages& out);

// A zip found as a member of another archive (stream f, taken over): its
// members are filed into members, named to the user as members of `from`
// (outer:inner) and ordered behind prefix ("inner.zip/").  budget is what
// the outer archive may still inflate to; only: the keys wanted (null: all).
void unwrap_nested_zip(std::FILE* f, const std::string& from, const std::string& prefix,
                       std::int64_t& budget, ArchiveMembers& members, const std::vector<std::string>* only);
