// Zip member data: stored and deflated members.
#include <zlib.h>

#include <new>

#include "platform/files.h"
#include "rename/zip/zip.h"
#include "story/bytes.h"

namespace {

// Local file header: 30 fixed bytes, then the name and the extra field, then
// the member's data.  Only the two lengths are used: the method and sizes
// come from the central directory, and a tool may write a local extra field
// that differs from the directory's (Info-ZIP does), so the data is located
// by the local header's own lengths.
constexpr int local_header_fixed = 30;
constexpr int local_name_length = 26;
constexpr int local_extra_length = 28;

constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

// Deflate as we inflate it is that of version 2.0 of the format, written by
// an MS-DOS compatible (FAT) host.
constexpr std::uint8_t newest_version_needed = 20;
constexpr std::uint8_t host_msdos = 0;

// Compressed data is read in chunks of this size; the input buffer has one
// byte more for the byte offered past the data's end.
constexpr std::uint32_t inflate_chunk = 16384;

// Raw deflate, no zlib header or trailer, 32 KB window.
constexpr int raw_deflate_window_bits = -15;

} // namespace

int seek_member_data(ZipArchive* archive, const ZipEntry* entry)
{
    const char* name = archive->archive_name.c_str();
    if (!platform_seek(archive->stream, entry->local_header_offset, SEEK_SET)) {
        log_zip_error("Seeking to header", name);
        return zip_io_error;
    }
    std::uint8_t header[local_header_fixed];
    if (std::fread(header, 1, sizeof header, archive->stream) != sizeof header) {
        log_zip_error("Reading header", name);
        return zip_io_error;
    }
    std::int64_t data = static_cast<std::int64_t>(entry->local_header_offset) +
                        local_header_fixed + le16(header + local_name_length) +
                        le16(header + local_extra_length);
    if (!platform_seek(archive->stream, data, SEEK_SET)) {
        log_zip_error("Seeking to compressed data", name);
        return zip_io_error;
    }
    return zip_ok;
}

int read_member_raw(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer)
{
    int result = seek_member_data(archive, entry);
    if (result != zip_ok) return result;
    if (std::fread(buffer, 1, entry->compressed_size, archive->stream) != entry->compressed_size) {
        log_zip_error("Reading compressed data", archive->archive_name.c_str());
        return zip_io_error;
    }
    return zip_ok;
}

int read_member(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer)
{
    const char* name = archive->archive_name.c_str();
    if (entry->method == method_stored) {
        if (entry->compressed_size != entry->uncompressed_size) {
            log_zip_error("Wrong uncompressed size in store compression", name);
            return zip_damaged;
        }
        return read_member_raw(archive, entry, buffer);
    }
    if (entry->method == method_deflated) {
        if (entry->version_needed > newest_version_needed) {
            log_zip_error("Version too new", name);
            return zip_unsupported;
        }
        if (entry->host_needed != host_msdos) {
            log_zip_error("OS not supported", name);
            return zip_unsupported;
        }
        if (entry->disk_start != archive->this_disk) {
            log_zip_error("Cannot span disks", name);
            return zip_unsupported;
        }
        if (seek_member_data(archive, entry) != zip_ok) return zip_io_error;
        if (inflate_member(archive->stream, entry->compressed_size, buffer,
                           entry->uncompressed_size) != 0) {
            log_zip_error("Inflating compressed data", name);
            return zip_damaged;
        }
        return zip_ok;
    }
    log_zip_error("Compression method unsupported", name);
    return zip_unsupported;
}

int inflate_member(std::FILE* stream, std::uint32_t compressed_size, std::uint8_t* buffer,
                   std::uint32_t uncompressed_size)
{
    z_stream z{};
    z.next_in = Z_NULL;
    z.avail_in = 0;
    z.next_out = buffer;
    z.avail_out = uncompressed_size;
    z.zalloc = Z_NULL;
    z.zfree = Z_NULL;
    z.opaque = Z_NULL;
    // inflateInit2 hands zlib the version and record size of the library we
    // were built with, which zlib checks against its own.
    if (inflateInit2(&z, raw_deflate_window_bits) != Z_OK) return -1;

    std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[inflate_chunk + 1]);
    if (!input) {
        inflateEnd(&z);
        return -1;
    }

    std::uint32_t remaining = compressed_size;
    for (;;) {
        // Compressed data used up before the deflate stream ended.
        if (remaining == 0) {
            inflateEnd(&z);
            return -1;
        }
        std::uint32_t want = remaining < inflate_chunk ? remaining : inflate_chunk;
        std::uint32_t got = static_cast<std::uint32_t>(std::fread(input.get(), 1, want, stream));
        remaining -= got;
        z.next_in = input.get();
        z.avail_in = got;
        // After the last chunk, one byte more is offered: raw inflate was
        // long known to want a byte past the end of the deflate data before
        // it reports the end of the stream.  That byte is a zero of our own.
        if (remaining == 0) {
            input[got] = 0;
            z.avail_in = got + 1;
        }
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK) {
            inflateEnd(&z);
            return -1;
        }
    }
    bool full = z.total_out == uncompressed_size;
    if (inflateEnd(&z) != Z_OK) return -1;
    return full && remaining == 0 ? 0 : -1;
}
