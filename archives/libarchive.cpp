// 7z, LHA, tar, bzip2 and xz, and a zip inside another archive, through
// libarchive: see archive.h.
//
// libarchive reads each archive front to back, a member at a time, and
// hands its data through a fixed buffer: a member's data never touches a
// path, so a member named "../x" or "/etc/x" is only a name here.

#include "archives/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/library.h"

const bool libarchive_built = true;

namespace {

// libarchive's functions, looked up when the first archive is met: loading
// the library and its chain of others at every start cost each run of
// pelfry some 2 ms, most runs reading no such archive.
struct LibArchive {
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_support_format_7zip) read_support_format_7zip;
    decltype(&::archive_read_support_format_lha) read_support_format_lha;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&::archive_read_support_filter_bzip2) read_support_filter_bzip2;
    decltype(&::archive_read_support_filter_xz) read_support_filter_xz;
    decltype(&::archive_read_support_format_raw) read_support_format_raw;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_support_format_zip) read_support_format_zip;
    decltype(&::archive_read_open_filename) read_open_filename;
    decltype(&::archive_read_open_FILE) read_open_FILE;
    decltype(&::archive_read_open_fd) read_open_fd;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_is_encrypted) entry_is_encrypted;  // null before libarchive 3.2
    decltype(&::archive_read_support_format_iso9660) read_support_format_iso9660;
    decltype(&::archive_read_set_callback_data) read_set_callback_data;
    decltype(&::archive_read_set_read_callback) read_set_read_callback;
    decltype(&::archive_read_set_skip_callback) read_set_skip_callback;
    decltype(&::archive_read_set_seek_callback) read_set_seek_callback;
    decltype(&::archive_read_open1) read_open1;
};

const LibArchive* load_libarchive()
{
    static const char* const names[] = {"libarchive.so.13", "libarchive.13.dylib", "libarchive.so"};
    void* library = platform_open_library(names, sizeof names / sizeof names[0]);
    if (library == nullptr) return nullptr;
    static LibArchive table;
    bool all = true;
    auto take = [&](auto& slot, const char* name) {
        void* p = platform_library_symbol(library, name);
        all = all && p != nullptr;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    take(table.read_free, "archive_read_free");
    take(table.read_new, "archive_read_new");
    take(table.read_support_format_7zip, "archive_read_support_format_7zip");
    take(table.read_support_format_lha, "archive_read_support_format_lha");
    take(table.read_support_filter_gzip, "archive_read_support_filter_gzip");
    take(table.read_support_filter_bzip2, "archive_read_support_filter_bzip2");
    take(table.read_support_filter_xz, "archive_read_support_filter_xz");
    take(table.read_support_format_raw, "archive_read_support_format_raw");
    take(table.read_support_format_tar, "archive_read_support_format_tar");
    take(table.read_support_format_zip, "archive_read_support_format_zip");
    take(table.read_open_filename, "archive_read_open_filename");
    take(table.read_open_FILE, "archive_read_open_FILE");
    take(table.read_open_fd, "archive_read_open_fd");
    take(table.read_next_header, "archive_read_next_header");
    take(table.read_data, "archive_read_data");
    take(table.entry_pathname, "archive_entry_pathname");
    take(table.entry_filetype, "archive_entry_filetype");
    take(table.entry_size_is_set, "archive_entry_size_is_set");
    take(table.entry_size, "archive_entry_size");
    take(table.read_support_format_iso9660, "archive_read_support_format_iso9660");
    take(table.read_set_callback_data, "archive_read_set_callback_data");
    take(table.read_set_read_callback, "archive_read_set_read_callback");
    take(table.read_set_skip_callback, "archive_read_set_skip_callback");
    take(table.read_set_seek_callback, "archive_read_set_seek_callback");
    take(table.read_open1, "archive_read_open1");
    table.entry_is_encrypted = reinterpret_cast<decltype(table.entry_is_encrypted)>(
        platform_library_symbol(library, "archive_entry_is_encrypted"));
    return all ? &table : nullptr;
}

// The table, loaded once for the process (a binding to a library, as the
// dynamic linker's own); null when libarchive cannot be loaded.
const LibArchive* libarchive()
{
    static const LibArchive* const loaded = load_libarchive();
    return loaded;
}

const LibArchive& la() { return *libarchive(); }

struct ArchiveFree {
    void operator()(archive* a) const { la().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// A CD's sectors as libarchive reads them: in place, the rest of the image
// as one block.  libarchive copies what a read-ahead wants into a buffer of
// its own only when the request spans the blocks it was given; a directory
// record may claim any size, and with one block the request is met by a
// pointer into the image, or refused at its end, never by an allocation of
// the claimed size.  Only the pages libarchive touches (the volume
// descriptors, the directories and the members read) are ever read.
//
// Sectors that lie in no one piece are read piece by piece instead, a few
// sectors a read, into the reader's buffer: a read-ahead that spans the
// pieces is copied by libarchive, a directory's worth.  The pieces are
// small because libarchive reads the first piece of every file it passes
// over, only to be told to skip the rest.
struct MemorySource {
    const std::uint8_t* image = nullptr;
    std::int64_t size = 0;
    std::int64_t position = 0;
    bool (*read_at)(const void*, std::int64_t, std::uint8_t*, std::size_t) = nullptr;
    const void* read_context = nullptr;
    std::vector<std::uint8_t> piece;
};

constexpr std::size_t read_piece = 16 * 1024;

la_ssize_t memory_read(archive*, void* context, const void** out)
{
    MemorySource& s = *static_cast<MemorySource*>(context);
    std::int64_t n = s.size - s.position;
    if (n <= 0) return 0;
    if (s.read_at != nullptr) {
        n = std::min<std::int64_t>(n, static_cast<std::int64_t>(read_piece));
        if (!s.read_at(s.read_context, s.position, s.piece.data(), static_cast<std::size_t>(n))) return ARCHIVE_FATAL;
        *out = s.piece.data();
        s.position += n;
        return static_cast<la_ssize_t>(n);
    }
    *out = s.image + s.position;
    s.position += n;
    return static_cast<la_ssize_t>(n);
}

la_int64_t memory_skip(archive*, void* context, la_int64_t request)
{
    MemorySource& s = *static_cast<MemorySource*>(context);
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(request, s.size - s.position));
    s.position += n;
    return n;
}

la_int64_t memory_seek(archive*, void* context, la_int64_t offset, int whence)
{
    MemorySource& s = *static_cast<MemorySource*>(context);
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to = s.position + offset;
    if (whence == SEEK_END) to = s.size + offset;
    if (to < 0 || to > s.size) return ARCHIVE_FATAL;
    s.position = to;
    return to;
}

} // namespace

struct LibarchiveReader {
    ArchivePtr a;
    MemorySource memory;  // iso9660: the sectors read in place
    archive_entry* entry = nullptr;
    bool first_pending = true;  // the first header, read when opened
    bool empty = false;         // there was none
    // A compressed stream's content, the one member: its name and the
    // bytes read to tell it from a tar, handed on first.
    bool single = false;
    bool single_given = false;
    std::string single_name;
    std::uint8_t head[512] = {};
    std::size_t head_length = 0;
    // The stream read from (null: the path), and whether it is the reader's.
    std::FILE* stream = nullptr;
    bool owns_stream = false;
    bool by_descriptor = false;  // read through its descriptor, under the stream's feet

    ~LibarchiveReader()
    {
        a.reset();  // before the stream it reads
        if (owns_stream && stream != nullptr) std::fclose(stream);
        // A stream lent: back at its start, with nothing buffered, so that
        // its next read or seek is where the stream says.
        else if (by_descriptor && stream != nullptr && std::fflush(stream) == 0)
            lseek(fileno(stream), 0, SEEK_SET);
    }
};

namespace {

// A reader of the format only: each format registered costs its set-up and
// a bid on the first bytes.  raw: a compressed stream's content as it is
// (else the tar inside it).
ArchivePtr new_reader(ArchiveFormat format, bool raw)
{
    ArchivePtr a(la().read_new());
    if (a == nullptr) return a;
    switch (format) {
    case ArchiveFormat::sevenzip: la().read_support_format_7zip(a.get()); break;
    case ArchiveFormat::lha: la().read_support_format_lha(a.get()); break;
    case ArchiveFormat::inner_zip: la().read_support_format_zip(a.get()); break;
    case ArchiveFormat::iso9660: la().read_support_format_iso9660(a.get()); break;
    default:
        la().read_support_filter_gzip(a.get());
        la().read_support_filter_bzip2(a.get());
        la().read_support_filter_xz(a.get());
        if (raw) la().read_support_format_raw(a.get());
        else la().read_support_format_tar(a.get());
        break;
    }
    return a;
}

// Opens the reader's source (its own stream, else the path) and reads the
// first header.
ArchiveError open_and_read_first(LibarchiveReader& r, ArchiveFormat format, bool raw, const char* path)
{
    r.a = new_reader(format, raw);
    if (r.a == nullptr) return ArchiveError::no_memory;
    int status = ARCHIVE_FATAL;
    int opened = ARCHIVE_FATAL;
    if (format == ArchiveFormat::iso9660) {
        la().read_set_callback_data(r.a.get(), &r.memory);
        la().read_set_read_callback(r.a.get(), memory_read);
        la().read_set_skip_callback(r.a.get(), memory_skip);
        la().read_set_seek_callback(r.a.get(), memory_seek);
        opened = la().read_open1(r.a.get());
    } else if (format == ArchiveFormat::inner_zip) {
        if (r.stream != nullptr && std::fseek(r.stream, 0, SEEK_SET) == 0)
            opened = la().read_open_FILE(r.a.get(), r.stream);
    } else if (r.stream != nullptr && fileno(r.stream) >= 0) {
        // Through the descriptor, which libarchive can seek (7z keeps its
        // header at the end); a stream in memory has none, and its path is
        // opened instead.
        // The stream's buffer is given up first, so that the descriptor's
        // offset is the stream's own again when libarchive is done.
        r.by_descriptor = true;
        if (std::fflush(r.stream) == 0 && lseek(fileno(r.stream), 0, SEEK_SET) == 0)
            opened = la().read_open_fd(r.a.get(), fileno(r.stream), 65536);
    } else if (path != nullptr) {
        opened = la().read_open_filename(r.a.get(), path, 65536);
    }
    if (opened == ARCHIVE_OK) status = la().read_next_header(r.a.get(), &r.entry);
    if (status < ARCHIVE_WARN) return ArchiveError::unreadable;
    r.empty = status == ARCHIVE_EOF;
    r.first_pending = true;
    return ArchiveError::none;
}

} // namespace

LibarchiveReader* open_libarchive(const ArchiveSource& source, ArchiveError& error, bool& tar)
{
    std::FILE* own = source.borrowed ? nullptr : source.stream;
    tar = false;
    if (libarchive() == nullptr) {
        if (own != nullptr) std::fclose(own);
        error = ArchiveError::not_loaded;
        return nullptr;
    }
    std::unique_ptr<LibarchiveReader> r(new (std::nothrow) LibarchiveReader);
    if (r == nullptr) {
        if (own != nullptr) std::fclose(own);
        error = ArchiveError::no_memory;
        return nullptr;
    }
    r->stream = source.stream;
    r->owns_stream = own != nullptr;
    r->memory.image = source.bytes;
    r->memory.size = static_cast<std::int64_t>(source.bytes_size);
    if (source.read_at != nullptr) {
        r->memory.read_at = source.read_at;
        r->memory.read_context = source.read_context;
        r->memory.size = source.read_size;
        try {
            r->memory.piece.resize(read_piece);
        } catch (const std::bad_alloc&) {
            error = ArchiveError::no_memory;  // the stream, if any, closed with r
            return nullptr;
        }
    }
    const bool streams = source.format == ArchiveFormat::compressed;
    error = open_and_read_first(*r, source.format, streams, source.path);
    if (error != ArchiveError::none) return nullptr;
    if (streams) {
        // A tar by its own signature ("ustar" at 257 of the content), as a
        // gzipped one is told; else one stream, named as the caller says.
        // (libarchive's own bid would take a stream that starts with zeros
        // for an empty tar.)
        while (r->head_length < sizeof r->head) {
            const la_ssize_t n = la().read_data(r->a.get(), r->head + r->head_length, sizeof r->head - r->head_length);
            if (n < 0) {
                error = ArchiveError::damaged;
                return nullptr;
            }
            if (n == 0) break;
            r->head_length += static_cast<std::size_t>(n);
        }
        if (r->head_length < 262 || std::memcmp(r->head + 257, "ustar", 5) != 0) {
            r->single = true;
            r->single_name = source.stream_member;
            return r.release();
        }
        tar = true;
        r->head_length = 0;
        error = open_and_read_first(*r, ArchiveFormat::tar, false, source.path);
        if (error != ArchiveError::none) return nullptr;
    }
    return r.release();
}

void close_libarchive(LibarchiveReader* reader) { delete reader; }

bool next_libarchive_member(LibarchiveReader& r, ArchiveMemberInfo& member, ArchiveError& error)
{
    error = ArchiveError::none;
    if (r.single) {
        if (r.single_given) return false;
        r.single_given = true;
        member.name = r.single_name;
        member.regular = true;
        member.size = -1;
        member.compressed_size = -1;
        member.encrypted = false;
        return true;
    }
    if (r.first_pending) {
        r.first_pending = false;
        if (r.empty) return false;
    } else {
        const int status = la().read_next_header(r.a.get(), &r.entry);
        if (status == ARCHIVE_EOF) return false;
        if (status < ARCHIVE_WARN) {
            error = ArchiveError::unreadable;
            return false;
        }
    }
    const char* path = la().entry_pathname(r.entry);
    member.name = path != nullptr ? path : "";
    member.regular = la().entry_filetype(r.entry) == AE_IFREG;
    member.size = la().entry_size_is_set(r.entry) ? static_cast<std::int64_t>(la().entry_size(r.entry)) : -1;
    member.compressed_size = -1;
    member.encrypted = la().entry_is_encrypted != nullptr && la().entry_is_encrypted(r.entry) != 0;
    return true;
}

ArchiveError read_libarchive_member(LibarchiveReader& r, ArchiveSink sink, void* context)
{
    if (r.single && r.head_length > 0) {
        const std::size_t n = r.head_length;
        r.head_length = 0;
        if (!sink(context, r.head, n)) return ArchiveError::refused;
    }
    std::uint8_t buffer[65536];
    for (;;) {
        const la_ssize_t got = la().read_data(r.a.get(), buffer, sizeof buffer);
        if (got == 0) return ArchiveError::none;
        if (got < 0) return ArchiveError::damaged;
        if (!sink(context, buffer, static_cast<std::size_t>(got))) return ArchiveError::refused;
    }
}
