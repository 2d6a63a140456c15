// A build without libarchive: the archives it would read are named in the
// error, with what this build reads instead.

#include "extract/core/archives.h"

const bool archives_readable = false;

void unwrap_archive(Extraction&, const char* path, const ImageKind& kind, PendingImages&)
{
    fatal_about((std::string("Cannot read ") + kind.name).c_str(), path,
                std::string("a ") + kind.name + " (this build reads zip and gzip)");
}

void unwrap_nested_zip(std::FILE* f, const std::string&, const std::string&, std::int64_t&,
                       ArchiveMembers&)
{
    if (f != nullptr) std::fclose(f);
}
