// The zip directory: end record search and central directory walk.
#include <cstring>
#include <new>

#include "platform/create.h"
#include "platform/files.h"
#include "archives/zip.h"
#include "story/bytes.h"

namespace {

// End of central directory record: "PK\5\6", then the disk numbers, the
// entry counts, the directory's size and offset and the comment length, 22
// bytes in all, followed by the archive comment.
constexpr std::uint8_t end_signature_bytes[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::uint32_t end_record_fixed = 22;
constexpr int ecd_this_disk = 4;
constexpr int ecd_directory_disk = 6;
constexpr int ecd_entries_this_disk = 8;
constexpr int ecd_total_entries = 10;
constexpr int ecd_directory_size = 12;
constexpr int ecd_directory_offset = 16;
constexpr int ecd_comment_length = 20;

// Central directory file header: 46 fixed bytes, then the name, the extra
// field and the comment.  The two-byte "version needed to extract" and
// "version made by" are each a format version byte and a host system byte.
constexpr std::uint32_t directory_header_fixed = 46;
constexpr int cdh_signature = 0;
constexpr int cdh_version_made = 4;
constexpr int cdh_host_made = 5;
constexpr int cdh_version_needed = 6;
constexpr int cdh_host_needed = 7;
constexpr int cdh_flags = 8;
constexpr int cdh_method = 10;
constexpr int cdh_mod_time = 12;
constexpr int cdh_mod_date = 14;
constexpr int cdh_crc32 = 16;
constexpr int cdh_compressed_size = 20;
constexpr int cdh_uncompressed_size = 24;
constexpr int cdh_name_length = 28;
constexpr int cdh_extra_length = 30;
constexpr int cdh_comment_length = 32;
constexpr int cdh_disk_start = 34;
constexpr int cdh_internal_attributes = 36;
constexpr int cdh_external_attributes = 38;
constexpr int cdh_local_header_offset = 42;

// The end record lies within the last 22 + 65535 bytes of a sound archive,
// but a damaged one may hold it anywhere: the whole file is searched, from
// its end backwards, the match nearest the end winning.  The file is read in
// chunks of this size (and 3 bytes more, for a signature across the chunk's
// end), so memory stays the same however long the file is.
constexpr std::size_t search_chunk = 262144;

// The most of the end record we keep: its fixed part and the longest comment
// its 16-bit length can declare.
constexpr std::uint32_t end_record_kept = end_record_fixed + 65535;

// Zip offsets and sizes are 32-bit: a longer file is no archive we can read.
constexpr std::int64_t largest_archive = 0xFFFFFFFFLL;

std::uint8_t* allocate_bytes(std::size_t count)
{
    return new (std::nothrow) std::uint8_t[count];
}

// The last offset in [0, count) at which the four signature bytes start, or
// -1.  The first byte is looked for from the end; only there are the other
// three compared.
std::int64_t last_signature(const std::uint8_t* bytes, std::size_t count, std::size_t candidates)
{
    std::size_t end = candidates;
    while (end > 0) {
#ifdef __GLIBC__
        const void* hit = memrchr(bytes, end_signature_bytes[0], end);
        if (hit == nullptr) return -1;
        std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
#else
        std::size_t at = end - 1;
        if (bytes[at] != end_signature_bytes[0]) {
            end = at;
            continue;
        }
#endif
        if (at + 4 <= count && std::memcmp(bytes + at, end_signature_bytes, 4) == 0)
            return static_cast<std::int64_t>(at);
        end = at;
    }
    return -1;
}

// Looks for the end record backwards from the last place that leaves room
// for its 22 fixed bytes, and keeps a copy of its start (see end_record).
bool find_end_record(ZipArchive* archive)
{
    std::int64_t length = archive->file_length;
    if (length < static_cast<std::int64_t>(end_record_fixed)) return false;
    std::unique_ptr<std::uint8_t[]> chunk(allocate_bytes(search_chunk + 3));
    if (!chunk) return false;
    // Candidate offsets still to look at: [0, last].
    std::int64_t last = length - static_cast<std::int64_t>(end_record_fixed);
    std::int64_t found = -1;
    while (last >= 0 && found < 0) {
        std::int64_t first = last - static_cast<std::int64_t>(search_chunk) + 1;
        if (first < 0) first = 0;
        // The candidates and the three bytes after the last of them, which
        // lie inside the file since a record's 22 bytes fit after it.
        std::size_t candidates = static_cast<std::size_t>(last - first + 1);
        std::size_t size = candidates + 3;
        if (!platform_seek(archive->stream, first, SEEK_SET)) return false;
        if (std::fread(chunk.get(), 1, size, archive->stream) != size) return false;
        std::int64_t at = last_signature(chunk.get(), size, candidates);
        if (at >= 0) found = first + at;
        last = first - 1;
    }
    if (found < 0) return false;

    std::int64_t tail = length - found;
    std::size_t keep = static_cast<std::size_t>(tail < end_record_kept ? tail : end_record_kept);
    archive->end_record.reset(allocate_bytes(keep));
    if (!archive->end_record) return false;
    if (!platform_seek(archive->stream, found, SEEK_SET)) return false;
    if (std::fread(archive->end_record.get(), 1, keep, archive->stream) != keep) return false;
    archive->end_record_length = static_cast<std::uint32_t>(tail);
    return true;
}

// One problem to the archive's logger, whichever kind it was given.
void send_to_log(const ZipArchive* archive, const char* detail, const char* archive_name)
{
    if (archive->context_logger != nullptr)
        archive->context_logger(archive->log_context, detail, archive_name);
    else if (archive->logger != nullptr)
        archive->logger(detail, archive_name);
}

// Logs the failure and frees what has been allocated (the stream included).
ZipArchive* fail_open(ZipArchive* archive, const char* detail, const char* archive_name)
{
    send_to_log(archive, detail, archive_name);
    delete archive;
    return nullptr;
}

} // namespace

ZipArchive::~ZipArchive()
{
    if (stream != nullptr) std::fclose(stream);
}

std::string zip_log_escape(const char* name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

ZipLogWrite write_zip_log(const char* detail, const char* archive_name)
{
    std::FILE* log = open_regular_for_append("ziperr.txt");
    if (log == nullptr) return ZipLogWrite::refused;
    bool written = true;
    try {
        written = std::fprintf(log, "Error in zipfile %s: %s\n",
                               zip_log_escape(archive_name).c_str(), detail) >= 0;
    } catch (const std::bad_alloc&) {
        // Without room for the escaped name the line is dropped.
    }
    // The line is buffered: a full disk shows only when it is flushed.
    if (std::fclose(log) != 0) written = false;
    return written ? ZipLogWrite::written : ZipLogWrite::failed;
}

void log_zip_error(const char* detail, const char* archive_name)
{
    write_zip_log(detail, archive_name);
}

void zip_log(const ZipArchive* archive, const char* detail)
{
    send_to_log(archive, detail, archive->archive_name.c_str());
}

ZipArchive* zip_open(const char* archive_name, ZipLogger log)
{
    return zip_open_stream(std::fopen(archive_name, "rb"), archive_name, log);
}

namespace {

// A new archive, which takes the stream over; null, with the stream closed,
// when there is no room for one.
ZipArchive* new_archive(std::FILE* stream)
{
    ZipArchive* archive = new (std::nothrow) ZipArchive;
    if (archive == nullptr) {
        if (stream != nullptr) std::fclose(stream);
        return nullptr;
    }
    archive->stream = stream;
    return archive;
}

// Reads the end record and the whole central directory of an archive that
// holds its stream and its logger.
ZipArchive* read_directory(ZipArchive* archive, const char* archive_name)
{
    if (archive->stream == nullptr) return fail_open(archive, "Opening for reading", archive_name);
    if (!platform_seek(archive->stream, 0, SEEK_END))
        return fail_open(archive, "Seeking to end", archive_name);
    archive->file_length = platform_tell(archive->stream);
    if (archive->file_length < 0 || archive->file_length > largest_archive)
        return fail_open(archive, "Get file size", archive_name);
    if (archive->file_length == 0) return fail_open(archive, "Empty file", archive_name);

    if (!find_end_record(archive))
        return fail_open(archive, "Reading ECD (end of central directory)", archive_name);

    const std::uint8_t* ecd = archive->end_record.get();
    archive->end_signature = le32(ecd);
    archive->this_disk = le16(ecd + ecd_this_disk);
    archive->directory_start_disk = le16(ecd + ecd_directory_disk);
    archive->entries_this_disk = le16(ecd + ecd_entries_this_disk);
    archive->total_entries = le16(ecd + ecd_total_entries);
    archive->directory_size = le32(ecd + ecd_directory_size);
    archive->directory_offset = le32(ecd + ecd_directory_offset);
    archive->comment_length = le16(ecd + ecd_comment_length);
    archive->comment = ecd + end_record_fixed;

    // An archive without entries is refused here too.
    if (archive->this_disk != archive->directory_start_disk ||
        archive->entries_this_disk != archive->total_entries || archive->total_entries == 0)
        return fail_open(archive, "Cannot span disks", archive_name);

    if (!platform_seek(archive->stream, archive->directory_offset, SEEK_SET))
        return fail_open(archive, "Seeking to central directory", archive_name);
    // The sizes are only claims: a directory that would reach beyond the end
    // of the file cannot be read whole, so nothing is allocated for it.
    std::int64_t directory_end = static_cast<std::int64_t>(archive->directory_offset) +
                                 static_cast<std::int64_t>(archive->directory_size);
    if (archive->directory_size == 0 || directory_end > archive->file_length)
        return fail_open(archive, "Reading central directory", archive_name);
    archive->directory.reset(allocate_bytes(archive->directory_size));
    if (!archive->directory) {
        delete archive;
        return nullptr;
    }
    if (std::fread(archive->directory.get(), 1, archive->directory_size, archive->stream) !=
        archive->directory_size)
        return fail_open(archive, "Reading central directory", archive_name);

    archive->entry.has_name = false;
    archive->directory_cursor = 0;
    try {
        archive->archive_name = archive_name;
    } catch (const std::bad_alloc&) {
        delete archive;
        return nullptr;
    }
    return archive;
}

} // namespace

ZipArchive* zip_open_stream(std::FILE* stream, const char* archive_name, ZipLogger log)
{
    ZipArchive* archive = new_archive(stream);
    if (archive == nullptr) return nullptr;
    archive->logger = log;
    return read_directory(archive, archive_name);
}

ZipArchive* zip_open_stream(std::FILE* stream, const char* archive_name, ZipContextLogger log,
                            void* context)
{
    ZipArchive* archive = new_archive(stream);
    if (archive == nullptr) return nullptr;
    archive->context_logger = log;
    archive->log_context = context;
    return read_directory(archive, archive_name);
}

ZipEntry* zip_next_entry(ZipArchive* archive)
{
    std::uint64_t cursor = archive->directory_cursor;
    if (cursor >= archive->directory_size) return nullptr;
    // The fixed part and the name must lie inside the directory before a byte
    // of them is decoded; the extra field and the comment are only skipped.
    if (cursor + directory_header_fixed > archive->directory_size) {
        zip_log(archive, "Invalid filename length in directory");
        return nullptr;
    }
    const std::uint8_t* h = archive->directory.get() + cursor;
    std::uint16_t name_length = le16(h + cdh_name_length);
    if (cursor + directory_header_fixed + name_length > archive->directory_size) {
        zip_log(archive, "Invalid filename length in directory");
        return nullptr;
    }

    ZipEntry& e = archive->entry;
    e.signature = le32(h + cdh_signature);
    e.version_made = h[cdh_version_made];
    e.host_made = h[cdh_host_made];
    e.version_needed = h[cdh_version_needed];
    e.host_needed = h[cdh_host_needed];
    e.flags = le16(h + cdh_flags);
    e.method = le16(h + cdh_method);
    e.mod_time = le16(h + cdh_mod_time);
    e.mod_date = le16(h + cdh_mod_date);
    e.crc32 = le32(h + cdh_crc32);
    e.compressed_size = le32(h + cdh_compressed_size);
    e.uncompressed_size = le32(h + cdh_uncompressed_size);
    e.name_length = name_length;
    e.extra_length = le16(h + cdh_extra_length);
    e.comment_length = le16(h + cdh_comment_length);
    e.disk_start = le16(h + cdh_disk_start);
    e.internal_attributes = le16(h + cdh_internal_attributes);
    e.external_attributes = le32(h + cdh_external_attributes);
    e.local_header_offset = le32(h + cdh_local_header_offset);
    // A name that cannot be copied ends the walk, as a damaged entry does.
    try {
        e.name.assign(reinterpret_cast<const char*>(h + directory_header_fixed), name_length);
    } catch (const std::bad_alloc&) {
        e.has_name = false;
        return nullptr;
    }
    e.has_name = true;

    // A cursor past the directory's end makes the next call return none.
    std::uint64_t next = cursor + directory_header_fixed + name_length + e.extra_length +
                         e.comment_length;
    archive->directory_cursor = next > archive->directory_size
                                    ? archive->directory_size
                                    : static_cast<std::uint32_t>(next);
    return &e;
}

void zip_close(ZipArchive* archive)
{
    delete archive;
}
