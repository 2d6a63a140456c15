// Zip member data: stored and deflated members, loaded into a buffer or
// streamed through a fixed window.
#include <zlib.h>

#include <cstring>
#include <new>

#include "platform/files.h"
#include "archives/zip.h"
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

// The tests every load makes before touching the data: a stored member's two
// sizes must agree; a deflated one must need at most version 2.0 on an
// MS-DOS host and start on this disk; nothing else is supported.  Logs the
// refusal and gives its result, or zip_ok.
int check_member(const ZipArchive* archive, const ZipEntry* entry)
{
    if (entry->method == method_stored) {
        if (entry->compressed_size != entry->uncompressed_size) {
            zip_log(archive, "Wrong uncompressed size in store compression");
            return zip_damaged;
        }
        return zip_ok;
    }
    if (entry->method == method_deflated) {
        if (entry->version_needed > newest_version_needed) {
            zip_log(archive, "Version too new");
            return zip_unsupported;
        }
        if (entry->host_needed != host_msdos) {
            zip_log(archive, "OS not supported");
            return zip_unsupported;
        }
        if (entry->disk_start != archive->this_disk) {
            zip_log(archive, "Cannot span disks");
            return zip_unsupported;
        }
        return zip_ok;
    }
    zip_log(archive, "Compression method unsupported");
    return zip_unsupported;
}

// Where inflated bytes go: a caller's buffer of the whole size, or a window
// handed to a sink each time it fills.
struct InflateTarget {
    std::uint8_t* window;
    std::uint32_t window_size;
    bool whole_buffer;           // window is the caller's buffer: nothing to hand on
    ZipSink sink;
    void* context;
    std::uint32_t crc;           // running CRC-32 of what came out
    bool refused;                // the sink asked to stop
};

// Inflates compressed_size bytes from the stream's position.  At most
// uncompressed_size bytes are ever given room, in total, whatever the window
// size: so the outcome is that of inflating into one buffer of exactly that
// size, chunk by chunk as the stream is read.  An input chunk is offered to
// zlib until it is used up or the room is; input left over when the room is
// used up is dropped, as one call into a full buffer would leave it.
int inflate_into(std::FILE* stream, std::uint32_t compressed_size,
                 std::uint32_t uncompressed_size, InflateTarget& target)
{
    z_stream z{};
    z.next_in = Z_NULL;
    z.avail_in = 0;
    z.zalloc = Z_NULL;
    z.zfree = Z_NULL;
    z.opaque = Z_NULL;
    // inflateInit2 hands zlib the version and record size of the library we
    // were built with, which zlib checks against its own.
    if (inflateInit2(&z, raw_deflate_window_bits) != Z_OK) return zip_io_error;

    std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[inflate_chunk + 1]);
    if (!input) {
        inflateEnd(&z);
        return zip_io_error;
    }

    std::uint32_t remaining = compressed_size;
    std::uint32_t room_left = uncompressed_size;  // room not yet offered
    std::uint32_t window_used = 0;                // for the whole buffer: the offset
    bool ended = false;
    while (!ended) {
        // Compressed data used up before the deflate stream ended.
        if (remaining == 0) {
            inflateEnd(&z);
            return zip_io_error;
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
        // One chunk: the first call is the one a single buffer would see;
        // further calls continue it only while the window, not the room,
        // was what ran out.  A continuation that can make no progress has
        // simply reached the end of what this chunk gives.
        bool first = true;
        for (;;) {
            if (!target.whole_buffer && window_used == target.window_size) {
                if (!target.sink(target.context, target.window, window_used)) {
                    target.refused = true;
                    inflateEnd(&z);
                    return zip_sink_refused;
                }
                window_used = 0;
            }
            std::uint32_t space = target.window_size - window_used;
            std::uint32_t offer = space < room_left ? space : room_left;
            z.next_out = target.window + window_used;
            z.avail_out = offer;
            int status = inflate(&z, Z_NO_FLUSH);
            std::uint32_t produced = offer - z.avail_out;
            target.crc = static_cast<std::uint32_t>(
                crc32(target.crc, target.window + window_used, produced));
            window_used += produced;
            room_left -= produced;
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (status == Z_BUF_ERROR && !first) break;
            if (status != Z_OK) {
                inflateEnd(&z);
                return zip_io_error;
            }
            first = false;
            // The call stopped for want of input, or for want of room that
            // a larger window would not have given either.
            if (z.avail_out != 0 || room_left == 0) break;
        }
    }
    bool full = z.total_out == uncompressed_size;
    if (inflateEnd(&z) != Z_OK) return zip_io_error;
    if (!full || remaining != 0) return zip_io_error;
    if (!target.whole_buffer && window_used > 0 &&
        !target.sink(target.context, target.window, window_used)) {
        target.refused = true;
        return zip_sink_refused;
    }
    return zip_ok;
}

// Reads a stored member's data through the window.  zip_ok, zip_io_error
// (logged) or zip_sink_refused.
int stream_stored(ZipArchive* archive, const ZipEntry* entry, InflateTarget& target)
{
    std::uint32_t remaining = entry->compressed_size;
    while (remaining > 0) {
        std::uint32_t want = remaining < target.window_size ? remaining : target.window_size;
        if (std::fread(target.window, 1, want, archive->stream) != want) {
            zip_log(archive, "Reading compressed data");
            return zip_io_error;
        }
        remaining -= want;
        target.crc = static_cast<std::uint32_t>(crc32(target.crc, target.window, want));
        if (!target.sink(target.context, target.window, want)) return zip_sink_refused;
    }
    return zip_ok;
}

} // namespace

int seek_member_data(ZipArchive* archive, const ZipEntry* entry)
{
    if (!platform_seek(archive->stream, entry->local_header_offset, SEEK_SET)) {
        zip_log(archive, "Seeking to header");
        return zip_io_error;
    }
    std::uint8_t header[local_header_fixed];
    if (std::fread(header, 1, sizeof header, archive->stream) != sizeof header) {
        zip_log(archive, "Reading header");
        return zip_io_error;
    }
    std::int64_t data = static_cast<std::int64_t>(entry->local_header_offset) +
                        local_header_fixed + le16(header + local_name_length) +
                        le16(header + local_extra_length);
    if (!platform_seek(archive->stream, data, SEEK_SET)) {
        zip_log(archive, "Seeking to compressed data");
        return zip_io_error;
    }
    return zip_ok;
}

int read_member_raw(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer)
{
    int result = seek_member_data(archive, entry);
    if (result != zip_ok) return result;
    if (std::fread(buffer, 1, entry->compressed_size, archive->stream) != entry->compressed_size) {
        zip_log(archive, "Reading compressed data");
        return zip_io_error;
    }
    return zip_ok;
}

int read_member(ZipArchive* archive, const ZipEntry* entry, std::uint8_t* buffer)
{
    int result = check_member(archive, entry);
    if (result != zip_ok) return result;
    if (entry->method == method_stored) return read_member_raw(archive, entry, buffer);
    if (seek_member_data(archive, entry) != zip_ok) return zip_io_error;
    if (inflate_member(archive->stream, entry->compressed_size, buffer,
                       entry->uncompressed_size) != zip_ok) {
        zip_log(archive, "Inflating compressed data");
        return zip_damaged;
    }
    return zip_ok;
}

int inflate_member(std::FILE* stream, std::uint32_t compressed_size, std::uint8_t* buffer,
                   std::uint32_t uncompressed_size)
{
    InflateTarget target{buffer, uncompressed_size, true, nullptr, nullptr, 0, false};
    return inflate_into(stream, compressed_size, uncompressed_size, target) == zip_ok
               ? zip_ok
               : zip_io_error;
}

int stream_member(ZipArchive* archive, const ZipEntry* entry, ZipSink sink, void* context,
                  bool check_crc)
{
    int result = check_member(archive, entry);
    if (result != zip_ok) return result;
    result = seek_member_data(archive, entry);
    if (result != zip_ok) return result;

    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[zip_stream_window]);
    InflateTarget target{window.get(), static_cast<std::uint32_t>(zip_stream_window), false,
                         sink, context, static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0)),
                         false};
    if (entry->method == method_stored) {
        if (!window) {
            zip_log(archive, "Reading compressed data");
            return zip_io_error;
        }
        result = stream_stored(archive, entry, target);
        if (result != zip_ok) return result;
    } else {
        if (window) {
            result = inflate_into(archive->stream, entry->compressed_size,
                                  entry->uncompressed_size, target);
            if (result == zip_sink_refused) return result;
        }
        if (!window || result != zip_ok) {
            zip_log(archive, "Inflating compressed data");
            return zip_damaged;
        }
    }
    if (check_crc && target.crc != entry->crc32) {
        zip_log(archive, "CRC-32 mismatch");
        return zip_damaged;
    }
    return zip_ok;
}
