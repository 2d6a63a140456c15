// A build without libarchive: the archives it would read are named in the
// error, with what this build reads instead.

#include "extract/core/archives.h"

const bool archives_readable = false;

namespace {

// "a 7z archive", "an LHA archive", "an xz stream": by the sound of the
// name's first letter.
std::string with_article(const char* name)
{
    const bool vowel = std::string("AEIOUaeiouLXx").find(name[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + std::string(name);
}

} // namespace

void unwrap_archive(Extraction&, const char* path, const ImageKind& kind, PendingImages&)
{
    fatal(Failed{Failure::cannot_read_archive, {kind.name},
                 {{path, with_article(kind.name) + " (this build reads zip and gzip)"}}});
}

void unwrap_nested_zip(std::FILE* f, const std::string&, const std::string&, std::int64_t&,
                       ArchiveMembers&, const std::vector<std::string>*)
{
    if (f != nullptr) std::fclose(f);
}

Failed list_iso_files(const std::uint8_t*, std::size_t, const char* kind, const std::string& path,
                      const std::function<bool(DriveMember&)>&, const DriveKeep*)
{
    return Failed{Failure::cannot_read_archive, {kind}, {{path, "this build reads no ISO 9660 file system"}}};
}
