// The archives and compressed streams unwrapped into an extraction's images:
// zip, gzip, and through libarchive 7z, LHA and tar archives, bzip2 and xz
// streams (a tar inside one of them, or inside a gzip stream, is read as the
// tar), and a zip inside an archive.  All are read by the archive readers
// (archives/archive.h); a build without libarchive names those it cannot
// read in its error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "extract/core/drives.h"
#include "extract/core/members.h"

// Whether this build reads the archives above.
extern const bool archives_readable;

// Unpacks the zip archive at path into out: every member that is a disk
// image, in natural name order; when none is, the member with the best
// story header, read in one piece.
void unwrap_zip(Extraction& x, const char* path, PendingImages& out);

// Unpacks the input at path (open as f, of size bytes), recognised by kind
// (Wrapper::gzip, Wrapper::archive or Wrapper::stream), into out.  A gzip
// stream is inflated with its CRC-32 and length checked; a tar inside a
// gzip, bzip2 or xz stream is read as the tar.
void unwrap_archive(Extraction& x, std::FILE* f, const char* path, const ImageKind& kind, std::int64_t size,
                    PendingImages& out);

// A zip found as a member of another archive (stream f, taken over): its
// members are filed into members, named to the user as members of `from`
// (outer:inner) and ordered behind prefix ("inner.zip/").  budget is what
// the outer archive may still inflate to; only: the keys wanted (null: all).
void unwrap_nested_zip(std::FILE* f, const std::string& from, const std::string& prefix,
                       std::int64_t& budget, ArchiveMembers& members, const std::vector<std::string>* only);

// The ISO 9660 file system of a CD image through libarchive (its Rock
// Ridge names before its Joliet ones before the plain 8.3 ones, as
// libarchive chooses): the image's 2048-byte sectors, in memory (mapped),
// read in place.  Each regular file drive_member_wanted takes is copied
// out and given to each, which returns false to stop.  The error is
// "Cannot read KIND" (kind: "ISO 9660 image", "raw CD image") when
// libarchive cannot read the file system, or cannot be loaded (then with
// the line naming path).
// keep: as list_drive_members' (drives.h).
Failed list_iso_files(const std::uint8_t* image, std::size_t size, const char* kind, const std::string& path,
                      const std::function<bool(DriveMember&)>& each, const DriveKeep* keep = nullptr);

// The same for sectors that lie in no one piece: read(context, offset, out,
// n) fills out with n bytes of the size bytes of sectors from offset, false
// when it cannot (ArchiveSource::read_at).
using IsoSectorRead = bool (*)(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n);
Failed list_iso_files_read(IsoSectorRead read, const void* context, std::int64_t size, const char* kind,
                           const std::string& path, const std::function<bool(DriveMember&)>& each,
                           const DriveKeep* keep = nullptr);
