// 7z, LHA, tar, bzip2 and xz through libarchive: see archives.h.
//
// libarchive reads each archive front to back, a member at a time, into a
// MemberSink: its data never touches a path, so a member named "../x" or
// "/etc/x" is only a name here.  The members of one archive share one
// expansion budget (unwrapped_size_limit): the ratio bound of deflate means
// nothing to LZMA or bzip2, which pack a run of zeros a million to one.

#include "extract/core/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/library.h"

const bool archives_readable = true;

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
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_is_encrypted) entry_is_encrypted;  // null before libarchive 3.2
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_read_support_format_iso9660) read_support_format_iso9660;
    decltype(&::archive_read_set_callback_data) read_set_callback_data;
    decltype(&::archive_read_set_read_callback) read_set_read_callback;
    decltype(&::archive_read_set_skip_callback) read_set_skip_callback;
    decltype(&::archive_read_set_seek_callback) read_set_seek_callback;
    decltype(&::archive_read_open1) read_open1;
    decltype(&::archive_read_data_skip) read_data_skip;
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
    take(table.read_next_header, "archive_read_next_header");
    take(table.read_data, "archive_read_data");
    take(table.entry_pathname, "archive_entry_pathname");
    take(table.entry_filetype, "archive_entry_filetype");
    table.entry_is_encrypted = reinterpret_cast<decltype(table.entry_is_encrypted)>(
        platform_library_symbol(library, "archive_entry_is_encrypted"));
    take(table.entry_size, "archive_entry_size");
    take(table.read_support_format_iso9660, "archive_read_support_format_iso9660");
    take(table.read_set_callback_data, "archive_read_set_callback_data");
    take(table.read_set_read_callback, "archive_read_set_read_callback");
    take(table.read_set_skip_callback, "archive_read_set_skip_callback");
    take(table.read_set_seek_callback, "archive_read_set_seek_callback");
    take(table.read_open1, "archive_read_open1");
    take(table.read_data_skip, "archive_read_data_skip");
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

struct ArchiveCloser {
    void operator()(archive* a) const { la().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A reader of the row's format only: each format registered costs its
// set-up and a bid on the first bytes.  raw: a bzip2 or xz stream's content
// as it is (else the tar inside it).
ArchivePtr new_reader(const ImageKind& kind, bool raw)
{
    ArchivePtr a(la().read_new());
    if (a == nullptr) fatal(Failure::no_memory_to_unpack);
    const std::string name = kind.name;
    if (name == "7z archive") {
        la().read_support_format_7zip(a.get());
    } else if (name == "LHA archive") {
        la().read_support_format_lha(a.get());
    } else {
        la().read_support_filter_gzip(a.get());
        la().read_support_filter_bzip2(a.get());
        la().read_support_filter_xz(a.get());
        if (raw) la().read_support_format_raw(a.get());
        else la().read_support_format_tar(a.get());
    }
    return a;
}

// Opens path and reads the first header; fatal as the row's reader says.
ArchivePtr open_reader(const ImageKind& kind, bool raw, const char* path, archive_entry*& entry, int& status)
{
    ArchivePtr a = new_reader(kind, raw);
    status = ARCHIVE_FATAL;
    if (la().read_open_filename(a.get(), path, 65536) == ARCHIVE_OK)
        status = la().read_next_header(a.get(), &entry);
    if (status < ARCHIVE_WARN) {
        if (kind.wrapper == Wrapper::stream) stream_failed(Failure::stream_damaged, path);
        fatal(Failed{Failure::cannot_read_archive, {kind.name}, {}});
    }
    return a;
}

// The member's data into the sink; fatal with the member's message.
void pump(archive* a, MemberSink& sink, const std::string& from, bool stream)
{
    std::uint8_t buffer[65536];
    for (;;) {
        const la_ssize_t got = la().read_data(a, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) {
            if (stream) stream_failed(Failure::stream_damaged, from);
            member_failed(Failure::member_damaged, sink.name(), from);
        }
        if (!sink.write(buffer, static_cast<std::size_t>(got))) {
            if (!sink.too_large()) fatal(Failure::cannot_write_temporary);
            if (stream) stream_failed(Failure::stream_too_large, from);
            member_failed(Failure::member_too_large, sink.name(), from);
        }
    }
}

// Every member of an open archive into members; the first header has been
// read (entry).  nested: zips among them are unpacked too.
void file_members(const std::vector<std::string>* only, archive* a, archive_entry* entry, const std::string& from,
                  const std::string& prefix, bool nested, std::int64_t& budget, ArchiveMembers& members,
                  const Failed& unreadable)
{
    for (;;) {
        const char* path = la().entry_pathname(entry);
        const std::string name = path != nullptr ? path : "";
        if (la().entry_filetype(entry) == AE_IFREG && !passed_over(name) &&
            member_wanted(only, prefix + name)) {
            // Its data or its metadata needs a password (7z, zip).
            if (members.name_encrypted && la().entry_is_encrypted != nullptr && la().entry_is_encrypted(entry) != 0)
                member_failed(Failure::member_encrypted, name, from);
            MemberSink sink(name, budget, nested);
            pump(a, sink, from, false);
            budget -= sink.size();
            if (file_member(sink, from, prefix, members) == MemberSink::Outcome::archive)
                unwrap_nested_zip(sink.take_archive(), from + ":" + name, prefix + name + "/", budget,
                                  members, only);
        }
        const int status = la().read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) return;
        if (status < ARCHIVE_WARN) fatal(unreadable);
    }
}

} // namespace

void unwrap_archive(Extraction& x, const char* path, const ImageKind& kind, PendingImages& out)
{
    if (libarchive() == nullptr)
        fatal(Failed{Failure::cannot_read_archive, {kind.name},
                     {{path, "libarchive, which reads it, cannot be loaded"}}});
    const bool streams = kind.wrapper == Wrapper::stream;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_FATAL;
    ArchivePtr a = open_reader(kind, streams, path, entry, status);
    std::int64_t budget = unwrapped_size_limit;
    ArchiveMembers members;
    members.pass = x.member_pass;
    members.name_encrypted = x.name_encrypted_members;
    if (streams) {
        // A tar by its own signature ("ustar" at 257 of the content), as a
        // gzipped one is told; else one stream, named by the file without
        // its suffix.  (libarchive's own bid would take a stream that
        // starts with zeros for an empty tar.)
        std::uint8_t head[512];
        std::size_t got = 0;
        while (got < sizeof head) {
            const la_ssize_t n = la().read_data(a.get(), head + got, sizeof head - got);
            if (n < 0) stream_failed(Failure::stream_damaged, path);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < 262 || std::memcmp(head + 257, "ustar", 5) != 0) {
            MemberSink sink(unwrapped_name(path), budget, false);
            if (!sink.write(head, got)) fatal(Failure::cannot_write_temporary);
            pump(a.get(), sink, path, true);
            file_member(sink, path, "", members);
            take_members(x, members, kind.name, out);
            return;
        }
        a = open_reader(kind, false, path, entry, status);
    }
    // A tar inside a stream is read as the tar.
    const char* holder = streams ? "tar archive" : kind.name;
    const Failed damaged{Failure::cannot_read_archive, {holder}, {}};
    if (status != ARCHIVE_EOF) file_members(x.only_members, a.get(), entry, path, "", true, budget, members, damaged);
    take_members(x, members, holder, out);
}

void unwrap_nested_zip(std::FILE* f, const std::string& from, const std::string& prefix, std::int64_t& budget,
                       ArchiveMembers& members, const std::vector<std::string>* only)
{
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    const Failed unreadable{Failure::cannot_read_archive, {"zip archive " + from}, {}};
    if (libarchive() == nullptr) fatal(unreadable);
    ArchivePtr a(la().read_new());
    if (a == nullptr) fatal(Failure::no_memory_to_unpack);
    la().read_support_format_zip(a.get());
    archive_entry* entry = nullptr;
    int status = ARCHIVE_FATAL;
    if (std::fseek(f, 0, SEEK_SET) == 0 && la().read_open_FILE(a.get(), f) == ARCHIVE_OK)
        status = la().read_next_header(a.get(), &entry);
    if (status < ARCHIVE_WARN) fatal(unreadable);
    if (status == ARCHIVE_EOF) return;
    // One level: a zip inside the inner zip is a member like another.
    file_members(only, a.get(), entry, from, prefix, false, budget, members, unreadable);
}

// ------------------------------------------------------------- ISO 9660 --

namespace {

// The CD's sectors as libarchive reads them: in place, the rest of the
// image as one block.  libarchive copies what a read-ahead wants into a
// buffer of its own only when the request spans the blocks it was given;
// a directory record may claim any size, and with one block the request
// is met by a pointer into the image, or refused at its end, never by an
// allocation of the claimed size.  Only the pages libarchive touches (the
// volume descriptors, the directories, the first bytes of each file and
// the members) are ever read.
struct CdSource {
    const std::uint8_t* image;
    std::int64_t size;
    std::int64_t position = 0;
};

la_ssize_t cd_read(archive*, void* context, const void** out)
{
    CdSource& s = *static_cast<CdSource*>(context);
    const std::int64_t n = s.size - s.position;
    if (n <= 0) return 0;
    *out = s.image + s.position;
    s.position += n;
    return static_cast<la_ssize_t>(n);
}

la_int64_t cd_skip(archive*, void* context, la_int64_t request)
{
    CdSource& s = *static_cast<CdSource*>(context);
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(request, s.size - s.position));
    s.position += n;
    return n;
}

la_int64_t cd_seek(archive*, void* context, la_int64_t offset, int whence)
{
    CdSource& s = *static_cast<CdSource*>(context);
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to = s.position + offset;
    if (whence == SEEK_END) to = s.size + offset;
    if (to < 0 || to > s.size) return ARCHIVE_FATAL;
    s.position = to;
    return to;
}

} // namespace

Failed list_iso_files(const std::uint8_t* image, std::size_t size, const char* kind, const std::string& path,
                      const std::function<bool(DriveMember&)>& each, const DriveKeep* keep)
{
    const Failed unreadable{Failure::cannot_read_archive, {kind}, {}};
    if (libarchive() == nullptr)
        return Failed{Failure::cannot_read_archive, {kind}, {{path, "libarchive, which reads it, cannot be loaded"}}};
    ArchivePtr a(la().read_new());
    if (a == nullptr) return Failed{Failure::no_memory_to_unpack, {}, {}};
    la().read_support_format_iso9660(a.get());
    CdSource source{image, static_cast<std::int64_t>(size)};
    la().read_set_callback_data(a.get(), &source);
    la().read_set_read_callback(a.get(), cd_read);
    la().read_set_skip_callback(a.get(), cd_skip);
    la().read_set_seek_callback(a.get(), cd_seek);
    if (la().read_open1(a.get()) != ARCHIVE_OK) return unreadable;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = la().read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return unreadable;
        if (la().entry_filetype(entry) != AE_IFREG) continue;
        const char* name = la().entry_pathname(entry);
        DriveMember m;
        m.name = name != nullptr ? name : "";
        const std::int64_t length = la().entry_size(entry);
        // The first bytes decide; the rest is read only for a member.
        std::uint8_t head[kind_head_length];
        std::size_t got = 0;
        while (got < sizeof head) {
            const la_ssize_t n = la().read_data(a.get(), head + got, sizeof head - got);
            if (n < 0) return unreadable;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (length < 0 || !drive_member_wanted(m.name, length, head, got) ||
            (keep != nullptr && !(*keep)(m.name, length))) {
            if (la().read_data_skip(a.get()) < ARCHIVE_WARN) return unreadable;
            continue;
        }
        m.bytes.assign(head, head + got);
        m.bytes.resize(static_cast<std::size_t>(length));
        std::size_t have = got;
        while (have < m.bytes.size()) {
            const la_ssize_t n = la().read_data(a.get(), m.bytes.data() + have, m.bytes.size() - have);
            if (n < 0) return unreadable;
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        m.bytes.resize(have);
        if (!each(m)) return Failed{};
    }
    return Failed{};
}
