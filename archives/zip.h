// The zip archive reader: end record, central directory and member data.
//
// An archive is read as PKWARE's APPNOTE lays it out: the members, each a
// local file header followed by its data, then the central directory (one
// file header per member), then the end of central directory record with an
// optional archive comment.  Only single-disk archives are read and nothing
// is ever written to one.  All multi-byte fields are little-endian and are
// assembled byte by byte.
//
// The reader never prints.  Each problem is reported, where it is found, to
// the archive's logger: by default log_zip_error, which appends one line
// "Error in zipfile <archive>: <detail>" to "ziperr.txt" in the current
// folder.  The operation reports failure to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// One decoded central directory file header: the 46 fixed bytes in their
// order and width, then the member's name.  The fields marked "format" are
// decoded and used by nothing here; they are kept so that an entry is the
// whole fixed header as the format defines it, which the tests and a reader
// of a dump can rely on, and they cost a few bytes per open archive.
struct ZipEntry {
    std::uint32_t signature = 0;            // 0x02014B50; format (decoded, not tested)
    std::uint8_t version_made = 0;          // version made by: zip format version; format
    std::uint8_t host_made = 0;             // version made by: host system; format
    std::uint8_t version_needed = 0;        // needed to extract: zip format version (20 = 2.0)
    std::uint8_t host_needed = 0;           // needed to extract: host system (0 = MS-DOS)
    std::uint16_t flags = 0;                // format
    std::uint16_t method = 0;               // 0 stored, 8 deflated
    std::uint16_t mod_time = 0;             // format
    std::uint16_t mod_date = 0;             // format
    std::uint32_t crc32 = 0;                // compared by stream_member only on request
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;         // skipped over by the walk
    std::uint16_t comment_length = 0;       // skipped over by the walk
    std::uint16_t disk_start = 0;           // disk where the member starts
    std::uint16_t internal_attributes = 0;  // format
    std::uint32_t external_attributes = 0;  // format
    std::uint32_t local_header_offset = 0;  // from the start of the archive
    std::string name;                       // own copy of the file name
    bool has_name = false;                  // false until the first entry is decoded
};

// Where an archive's problems go: one call per problem, with a fixed detail
// text and the archive's name as it was asked for.
using ZipLogger = void (*)(const char* detail, const char* archive_name);
// The same for a caller that keeps what it logs with its own state rather
// than in globals: each call is handed the context the archive was opened
// with.
using ZipContextLogger = void (*)(void* context, const char* detail, const char* archive_name);

// One open archive.  It owns its stream and every block it holds; zip_close
// frees them all.
struct ZipArchive {
    std::string archive_name;               // set last, when the opening has succeeded
    std::FILE* stream = nullptr;            // binary reading, from zip_open to zip_close
    std::int64_t file_length = 0;           // the archive's length in bytes (below 4 GiB)
    // The end record: its 22 fixed bytes and as much of the comment as the
    // record can declare (65535 bytes), never more, however far the
    // signature lies from the end of the file.
    std::unique_ptr<std::uint8_t[]> end_record;
    std::uint32_t end_record_length = 0;    // from the signature to the file's end: 22 or more
    std::unique_ptr<std::uint8_t[]> directory;   // the whole central directory
    std::uint32_t directory_cursor = 0;     // offset of the next header to decode
    ZipEntry entry;                         // the entry decoded last
    std::uint32_t end_signature = 0;
    std::uint16_t this_disk = 0;
    std::uint16_t directory_start_disk = 0;
    std::uint16_t entries_this_disk = 0;
    std::uint16_t total_entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::uint16_t comment_length = 0;
    const std::uint8_t* comment = nullptr;  // into end_record, at its offset 22
    ZipLogger logger = nullptr;             // null: nothing is logged
    ZipContextLogger context_logger = nullptr;  // when set, takes the lines instead
    void* log_context = nullptr;            // what context_logger is handed

    ~ZipArchive();
};

// Result codes of the member operations.
constexpr int zip_ok = 0;
constexpr int zip_io_error = -1;      // the archive cannot be read where needed
constexpr int zip_unsupported = -2;   // the member uses something we do not support
constexpr int zip_damaged = -3;       // the member's data is damaged
constexpr int zip_sink_refused = -4;  // stream_member: the sink asked to stop

// What appending a line to the log gave.
enum class ZipLogWrite {
    written,
    refused,  // ziperr.txt is not a regular file (or cannot be created): nothing opened
    failed,   // opened, but the line could not be written whole (a full disk, say)
};

// Appends "Error in zipfile <archive_name>: <detail>\n" to "ziperr.txt" and
// says whether it could.  The log is opened for each line, for appending,
// only if it is a regular file or missing: a symbolic link planted under that
// name is not followed.  Every byte of the name that is not printable (0x20
// to 0x7E) is written as \xHH, so that one entry is always one line and no
// name can add lines of its own.
ZipLogWrite write_zip_log(const char* detail, const char* archive_name);
// The default logger: write_zip_log, where a log that cannot be opened costs
// only the line.
void log_zip_error(const char* detail, const char* archive_name);
// The bytes of a name as the log writes them: printable ones as they are,
// the others as \xHH (upper-case hexadecimal).
std::string zip_log_escape(const char* name);
// Reports one problem of an open archive through its logger, if it has one.
void zip_log(const ZipArchive* archive, const char* detail);

// Opens an archive and reads its whole central directory.  Null on failure
// (logged, except for failed allocations).  The archive keeps log and sends
// every later problem of this archive through it; a null log records nothing.
ZipArchive* zip_open(const char* archive_name, ZipLogger log = log_zip_error);
// The same for an archive already open for reading bytes as stream (null:
// it could not be opened), which the archive takes over whatever the result.
ZipArchive* zip_open_stream(std::FILE* stream, const char* archive_name,
                            ZipLogger log = log_zip_error);
// The same, with every problem of the archive sent to log along with context.
ZipArchive* zip_open_stream(std::FILE* stream, const char* archive_name, ZipContextLogger log,
                            void* context);
// The next directory entry (the archive's own entry field, valid until the
// next call or zip_close), or null at the end or at a damaged entry.
ZipEntry* zip_next_entry(ZipArchive* archive);
// Closes the stream and frees the archive with all it holds.
void zip_close(ZipArchive* archive);

// Positions the archive's stream at the entry's first data byte.  0 or -1.
int seek_member_data(ZipArchive* archive, const ZipEntry* entry);
// Reads the entry's compressed size of bytes as stored.  0 or -1.
int read_member_raw(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer);
// Loads the entry's uncompressed data into buffer (room for its
// uncompressed size).  0, -1, -2 or -3.
int read_member(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer);
// Inflates compressed_size bytes of raw deflate data from the stream's
// current position into buffer.  zip_ok, or zip_io_error whatever failed
// (the data could not be read, is not deflate data, or does not come to
// exactly uncompressed_size bytes); the caller decides what it means.
int inflate_member(std::FILE* stream, std::uint32_t compressed_size, std::uint8_t* buffer,
                   std::uint32_t uncompressed_size);

// Receives a member's uncompressed data piece by piece, in order; returns
// false to stop the reading.
using ZipSink = bool (*)(void* context, const std::uint8_t* bytes, std::size_t count);
// The largest piece a sink is handed: the fixed window the data passes through.
constexpr std::size_t zip_stream_window = 65536;

// Streams the entry's uncompressed data (stored or deflated) to sink, in
// pieces of at most zip_stream_window bytes, with the same checks, results
// and log lines as read_member, so memory does not grow with the member.
// The data must come to exactly the entry's uncompressed size.  With
// check_crc its CRC-32 must also equal the entry's crc32 (else "CRC-32
// mismatch" is logged and the result is zip_damaged); tallique passes false,
// since it loads a member whose data inflates cleanly to the right size
// whatever its CRC-32 says.  A sink that returns false makes the result
// zip_sink_refused, with nothing logged.  The sink may already have been
// handed data when the result is not zip_ok.
int stream_member(ZipArchive* archive, const ZipEntry* entry, ZipSink sink, void* context,
                  bool check_crc = true);
