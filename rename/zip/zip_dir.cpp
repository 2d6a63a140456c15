// The zip directory: end record search and central directory walk.
#include <cstring>
#include <new>

#include "platform/files.h"
#include "rename/zip/zip.h"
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

// The end record lies within the last 22 + 65535 bytes of the archive, but we
// do not know where; the search reads the tail in windows that double from
// this size until one holds the signature or the window is the whole file.
constexpr std::int64_t first_search_window = 1024;

// Zip offsets and sizes are 32-bit: a longer file is no archive we can read.
constexpr std::int64_t largest_archive = 0xFFFFFFFFLL;

std::uint8_t* allocate_bytes(std::size_t count)
{
    return new (std::nothrow) std::uint8_t[count];
}

// Looks for the end record in the archive's tail and keeps a copy of it
// (from its signature to the end of the window that found it).
bool find_end_record(ZipArchive* archive)
{
    std::int64_t window = first_search_window;
    for (;;) {
        if (window > archive->file_length) window = archive->file_length;
        if (!platform_seek(archive->stream, archive->file_length - window, SEEK_SET))
            return false;
        std::unique_ptr<std::uint8_t[]> tail(allocate_bytes(static_cast<std::size_t>(window)));
        if (!tail) return false;
        std::size_t size = static_cast<std::size_t>(window);
        if (std::fread(tail.get(), 1, size, archive->stream) != size) return false;

        // Backwards from the last place that leaves room for the 22 fixed
        // bytes: the match nearest the end wins.
        for (std::int64_t o = window - static_cast<std::int64_t>(end_record_fixed); o >= 0; --o) {
            std::size_t at = static_cast<std::size_t>(o);
            if (std::memcmp(tail.get() + at, end_signature_bytes, 4) != 0) continue;
            std::size_t length = size - at;
            archive->end_record.reset(allocate_bytes(length));
            if (!archive->end_record) return false;
            std::memcpy(archive->end_record.get(), tail.get() + at, length);
            archive->end_record_length = static_cast<std::uint32_t>(length);
            return true;
        }
        if (window >= archive->file_length) return false;
        window *= 2;
    }
}

// Logs the failure and frees what has been allocated (the stream included).
ZipArchive* fail_open(ZipArchive* archive, const char* detail, const char* archive_name)
{
    if (archive->logger != nullptr) archive->logger(detail, archive_name);
    delete archive;
    return nullptr;
}

} // namespace

ZipArchive::~ZipArchive()
{
    if (stream != nullptr) std::fclose(stream);
}

void log_zip_error(const char* detail, const char* archive_name)
{
    std::FILE* log = std::fopen("ziperr.txt", "a");
    if (log == nullptr) return;
    std::fprintf(log, "Error in zipfile %s: %s\n", archive_name, detail);
    std::fclose(log);
}

void zip_log(const ZipArchive* archive, const char* detail)
{
    if (archive->logger != nullptr) archive->logger(detail, archive->archive_name.c_str());
}

ZipArchive* zip_open(const char* archive_name, ZipLogger log)
{
    ZipArchive* archive = new (std::nothrow) ZipArchive;
    if (archive == nullptr) return nullptr;
    archive->logger = log;

    archive->stream = std::fopen(archive_name, "rb");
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
