// One reader over every archive kind: see archive.h.  The zip and gzip
// readers are here; libarchive's formats are behind libarchive_reader.h.

#include "archives/archive.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "archives/libarchive_reader.h"
#include "platform/files.h"

struct ArchiveReader {
    ArchiveFormat format = ArchiveFormat::zip;
    // zip
    ZipArchive* zip = nullptr;
    const ZipEntry* entry = nullptr;
    bool check_crc = true;
    // gzip: its one member
    std::FILE* stream = nullptr;
    bool owns_stream = false;
    std::string member_name;
    bool member_given = false;
    // the libarchive formats, and a gzipped tar
    LibarchiveReader* libarchive = nullptr;

    ~ArchiveReader()
    {
        if (zip != nullptr) zip_close(zip);
        if (libarchive != nullptr) close_libarchive(libarchive);
        if (owns_stream && stream != nullptr) std::fclose(stream);
    }
};

void ArchiveCloser::operator()(ArchiveReader* reader) const { delete reader; }

namespace {

// Whether the gzip stream's content is a tar: "ustar" at 257 of its first
// inflated bytes.  The stream is left anywhere.
bool gzip_holds_tar(std::FILE* in)
{
    if (!platform_seek(in, 0, SEEK_SET)) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    std::uint8_t input[4096];
    std::uint8_t output[512];
    z.next_out = output;
    z.avail_out = sizeof output;
    int status = Z_OK;
    while (status == Z_OK && z.avail_out > 0) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input, 1, sizeof input, in));
            z.next_in = input;
            if (z.avail_in == 0) break;
        }
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t got = sizeof output - z.avail_out;
    inflateEnd(&z);
    return got >= 262 && std::memcmp(output + 257, "ustar", 5) == 0;
}

// The one gzip member, inflated with its CRC-32 and length checked by zlib.
ArchiveError read_gzip(std::FILE* in, ArchiveSink sink, void* context)
{
    z_stream z{};
    // 16 + 15: a gzip wrapper around a 32 KB window.
    if (inflateInit2(&z, 16 + 15) != Z_OK) return ArchiveError::no_memory;
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};

    constexpr std::size_t chunk = 65536;
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[chunk]);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[chunk]);
    if (!platform_seek(in, 0, SEEK_SET)) return ArchiveError::input_failed;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input.get(), 1, chunk, in));
            z.next_in = input.get();
            if (z.avail_in == 0) {
                if (std::ferror(in)) return ArchiveError::input_failed;
                break;  // cut short
            }
        }
        z.next_out = output.get();
        z.avail_out = chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t n = chunk - z.avail_out;
        if (!sink(context, output.get(), n)) return ArchiveError::refused;
    }
    return status == Z_STREAM_END ? ArchiveError::none : ArchiveError::damaged;
}

} // namespace

ArchiveOpened open_archive(const ArchiveSource& source)
{
    ArchiveOpened opened;
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow) ArchiveReader);
    if (reader == nullptr) {
        if (source.stream != nullptr && !source.borrowed) std::fclose(source.stream);
        opened.error = ArchiveError::no_memory;
        return opened;
    }
    reader->format = source.format;
    switch (source.format) {
    case ArchiveFormat::zip: {
        reader->check_crc = source.check_crc;
        const char* name = source.path != nullptr ? source.path : "";
        std::FILE* f = source.stream != nullptr ? source.stream : std::fopen(name, "rb");
        reader->zip = source.log != nullptr ? zip_open_stream(f, name, source.log, source.log_context)
                                            : zip_open_stream(f, name, ZipLogger{nullptr});
        if (reader->zip == nullptr) opened.error = ArchiveError::unreadable;
        break;
    }
    case ArchiveFormat::gzip:
        reader->stream = source.stream;
        reader->owns_stream = !source.borrowed;
        reader->member_name = source.stream_member;
        if (reader->stream == nullptr) {
            opened.error = ArchiveError::input_failed;
        } else if (libarchive_built && gzip_holds_tar(reader->stream)) {
            // A gzipped tar is read as the tar, by libarchive.
            ArchiveSource tar = source;
            tar.format = ArchiveFormat::tar;
            reader->owns_stream = false;  // the tar's reader has it now, if anyone
            bool inner_tar = false;
            reader->libarchive = open_libarchive(tar, opened.error, inner_tar);
            opened.tar = true;
        }
        break;
    default:
        reader->libarchive = open_libarchive(source, opened.error, opened.tar);
        break;
    }
    if (opened.error == ArchiveError::none) opened.reader.reset(reader.release());
    return opened;
}

bool next_archive_member(ArchiveReader& reader, ArchiveMemberInfo& member, ArchiveError& error)
{
    error = ArchiveError::none;
    if (reader.libarchive != nullptr) return next_libarchive_member(*reader.libarchive, member, error);
    if (reader.format == ArchiveFormat::zip) {
        // A damaged directory entry ends the walk, as its last entry would
        // (the reader logs it).
        reader.entry = zip_next_entry(reader.zip);
        if (reader.entry == nullptr) return false;
        member.name = reader.entry->name;
        member.regular = true;
        member.size = reader.entry->uncompressed_size;
        member.compressed_size = reader.entry->compressed_size;
        member.encrypted = (reader.entry->flags & 1u) != 0;
        return true;
    }
    if (reader.member_given) return false;
    reader.member_given = true;
    member.name = reader.member_name;
    member.regular = true;
    member.size = -1;
    member.compressed_size = -1;
    member.encrypted = false;
    return true;
}

ArchiveError read_archive_member(ArchiveReader& reader, ArchiveSink sink, void* context)
{
    if (reader.libarchive != nullptr) return read_libarchive_member(*reader.libarchive, sink, context);
    if (reader.format == ArchiveFormat::zip) {
        if (reader.entry == nullptr) return ArchiveError::unreadable;
        const int status = stream_member(reader.zip, reader.entry, sink, context, reader.check_crc);
        switch (status) {
        case zip_ok: return ArchiveError::none;
        case zip_unsupported: return ArchiveError::unsupported;
        case zip_sink_refused: return ArchiveError::refused;
        default: return ArchiveError::damaged;
        }
    }
    return read_gzip(reader.stream, sink, context);
}

std::int64_t archive_file_length(const ArchiveReader& reader)
{
    return reader.zip != nullptr ? reader.zip->file_length : -1;
}
