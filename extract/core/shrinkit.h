// ShrinkIt (NuFX) archives and their Binary II wrapper as wrappers of disk
// images and files (extract/sources/nufx.h decodes them).
#pragma once

#include <cstdint>
#include <cstdio>

#include "extract/core/members.h"

// Unpacks the archive (stream in, of size bytes, named path; kind its row)
// into out: a disk image record gives its disk (named as the record, with
// ".po" when its name says no image kind, ".dsk" for a Macintosh disk's
// blocks), a file record its data fork, and the members are taken as a
// zip's are.
void unwrap_shrinkit(Extraction& x, std::FILE* in, const char* path, std::int64_t size, const ImageKind& kind,
                     PendingImages& out);
