// The archive readers, one way through every kind a collection comes in:
// open an archive, go through its members in their order, and stream the
// bytes of those wanted through a callback.
//
// zip is read by the suite's own reader (zip.h), a gzip stream by zlib; 7z,
// LHA and tar archives (plain or compressed), bzip2 and xz streams, and a zip
// inside another archive through libarchive, loaded when the first one is
// met (platform/library.h).  A compressed stream is an archive of one
// member, its content, named as its caller says; a tar inside a gzip, bzip2
// or xz stream is read as the tar.
//
// The readers know nothing of what the members are for: no image, slot or
// story.  They never print and never throw; each call says how it ended
// (ArchiveError), and the caller words it.  Nothing of a member is kept
// beyond the window its bytes pass through, so memory does not grow with an
// archive or a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archives/zip.h"

enum class ArchiveFormat : std::uint8_t {
    zip,         // the suite's zip reader, from the end record and directory
    gzip,        // one gzip member (RFC 1952) through zlib; a tar inside it is the tar
    sevenzip,    // libarchive
    lha,         // libarchive
    tar,         // libarchive: a tar, plain or in gzip, bzip2 or xz
    compressed,  // libarchive: a bzip2 or xz stream; a tar inside it is the tar
    inner_zip,   // libarchive: a zip inside another archive, read front to back
    iso9660,     // libarchive: a CD's ISO 9660 file system, from its sectors in memory
};

// How a call ended.
enum class ArchiveError : std::uint8_t {
    none,
    not_built,    // this build reads no such archive (it has no libarchive)
    not_loaded,   // libarchive, which reads it, cannot be loaded
    no_memory,    // the reader (or the inflater) could not be set up
    unreadable,   // not an archive of its kind, or a member's header cannot be read
    input_failed, // the file cannot be read (a gzip stream's own reading)
    damaged,      // the member's data is damaged (a stream's: the stream)
    unsupported,  // the member is packed by a method the reader does not know
    refused,      // the callback asked to stop
};

// Whether this build reads the libarchive formats at all (whether it can
// load the library is known when the first one is opened).
extern const bool libarchive_built;

// One member as its header gives it.
struct ArchiveMemberInfo {
    std::string name;                  // its path in the archive, as stored
    bool regular = true;               // a file (not a folder, a link, a device)
    std::int64_t size = -1;            // uncompressed, as the header says; -1: not given
    std::int64_t compressed_size = -1; // -1: not given
    // Its data or its metadata needs a password: a zip's flag bit 0
    // (traditional PKWARE, strong or AES encryption alike), libarchive's
    // word (7z, zip; not known before libarchive 3.2).
    bool encrypted = false;
};

// What to open.  A stream given is taken over (closed with the archive)
// unless borrowed; without one the path is opened.
struct ArchiveSource {
    ArchiveFormat format = ArchiveFormat::zip;
    const char* path = nullptr;         // the file, and the archive's name for the zip log
    std::FILE* stream = nullptr;
    bool borrowed = false;              // gzip: the stream stays the caller's
    std::string stream_member;          // gzip, compressed: the name of the content
    // zip: the CRC-32 compared (zip.h: stream_member), and where its
    // problems are logged (null: nowhere).
    bool check_crc = true;
    // iso9660: the CD's 2048-byte sectors, in memory (mapped), read in place
    // and never copied whole; they outlive the reader.
    const std::uint8_t* bytes = nullptr;
    std::size_t bytes_size = 0;
    // iso9660, where the sectors lie in no one piece (a raw CD's user data
    // between its sync bytes and error codes): bytes null, and read_at
    // fills out with the n bytes from offset of the read_size bytes of
    // sectors (false when it cannot).  They are read a few sectors at a
    // time into a buffer of the reader's own, as libarchive asks for them.
    bool (*read_at)(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n) = nullptr;
    const void* read_context = nullptr;
    std::int64_t read_size = 0;
    ZipContextLogger log = nullptr;
    void* log_context = nullptr;
};

struct ArchiveReader;
struct ArchiveCloser {
    void operator()(ArchiveReader* reader) const;
};
using ArchiveReaderPtr = std::unique_ptr<ArchiveReader, ArchiveCloser>;

// An archive opened, or why it could not be.
struct ArchiveOpened {
    ArchiveReaderPtr reader;
    ArchiveError error = ArchiveError::none;
    // gzip, compressed: the stream holds a tar, read as the tar (also when
    // the error says it could not be).
    bool tar = false;
};

ArchiveOpened open_archive(const ArchiveSource& source);

// The next member, false at the end (error none) or where a member's header
// cannot be read (error says why).  The member's bytes are read with
// read_archive_member before the next call, or passed over.
bool next_archive_member(ArchiveReader& reader, ArchiveMemberInfo& member, ArchiveError& error);

// Receives a member's bytes piece by piece, in order (at most 64 KiB each);
// false stops the reading (ArchiveError::refused).
using ArchiveSink = bool (*)(void* context, const std::uint8_t* bytes, std::size_t count);

// Streams the member last given by next_archive_member to sink, whole and
// checked as its format checks it (a zip member's size and CRC-32, a gzip
// stream's CRC-32 and length).  The sink may have been handed bytes when
// the result is not none.
ArchiveError read_archive_member(ArchiveReader& reader, ArchiveSink sink, void* context);

// A zip's length in bytes (what its members' inflated sizes are bounded
// by); -1 for the other formats.
std::int64_t archive_file_length(const ArchiveReader& reader);
