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

#include <cstring>
#include <memory>
#include <string>

const bool archives_readable = true;

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A reader of the row's format only: each format registered costs its
// set-up and a bid on the first bytes.  raw: a bzip2 or xz stream's content
// as it is (else the tar inside it).
ArchivePtr new_reader(const ImageKind& kind, bool raw)
{
    ArchivePtr a(archive_read_new());
    if (a == nullptr) fatal("Not enough memory");
    const std::string name = kind.name;
    if (name == "7z archive") {
        archive_read_support_format_7zip(a.get());
    } else if (name == "LHA archive") {
        archive_read_support_format_lha(a.get());
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_filter_bzip2(a.get());
        archive_read_support_filter_xz(a.get());
        if (raw) archive_read_support_format_raw(a.get());
        else archive_read_support_format_tar(a.get());
    }
    return a;
}

// Opens path and reads the first header; fatal as the row's reader says.
ArchivePtr open_reader(const ImageKind& kind, bool raw, const char* path, archive_entry*& entry, int& status)
{
    ArchivePtr a = new_reader(kind, raw);
    status = ARCHIVE_FATAL;
    if (archive_read_open_filename(a.get(), path, 65536) == ARCHIVE_OK)
        status = archive_read_next_header(a.get(), &entry);
    if (status < ARCHIVE_WARN) {
        if (kind.wrapper == Wrapper::stream) stream_failed(path, "its data is damaged");
        fatal((std::string("Cannot read ") + kind.name).c_str());
    }
    return a;
}

// The member's data into the sink; fatal with the member's message.
void pump(archive* a, MemberSink& sink, const std::string& from, bool stream)
{
    std::uint8_t buffer[65536];
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) {
            if (stream) stream_failed(from, "its data is damaged");
            member_failed(sink.name(), from, "its data is damaged");
        }
        if (!sink.write(buffer, static_cast<std::size_t>(got))) {
            if (!sink.too_large()) fatal("Cannot write temporary file");
            if (stream) stream_failed(from, "it is too large");
            member_failed(sink.name(), from, "it is too large");
        }
    }
}

// Every member of an open archive into members; the first header has been
// read (entry).  nested: zips among them are unpacked too.
void file_members(const Extraction* x, archive* a, archive_entry* entry, const std::string& from,
                  const std::string& prefix, bool nested, std::int64_t& budget, ArchiveMembers& members,
                  const char* unreadable)
{
    for (;;) {
        const char* path = archive_entry_pathname(entry);
        const std::string name = path != nullptr ? path : "";
        // The members of a nested zip are chosen by the zip itself (x null).
        if (archive_entry_filetype(entry) == AE_IFREG && !passed_over(name) &&
            (x == nullptr || member_wanted(*x, name))) {
            MemberSink sink(name, budget, nested);
            pump(a, sink, from, false);
            budget -= sink.size();
            if (file_member(sink, from, prefix, members) == MemberSink::Outcome::archive)
                unwrap_nested_zip(sink.take_archive(), from + ":" + name, prefix + name + "/", budget,
                                  members);
        }
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) return;
        if (status < ARCHIVE_WARN) fatal(unreadable);
    }
}

} // namespace

void unwrap_archive(Extraction& x, const char* path, const ImageKind& kind, PendingImages& out)
{
    const bool streams = kind.wrapper == Wrapper::stream;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_FATAL;
    ArchivePtr a = open_reader(kind, streams, path, entry, status);
    std::int64_t budget = unwrapped_size_limit;
    ArchiveMembers members;
    if (streams) {
        // A tar by its own signature ("ustar" at 257 of the content), as a
        // gzipped one is told; else one stream, named by the file without
        // its suffix.  (libarchive's own bid would take a stream that
        // starts with zeros for an empty tar.)
        std::uint8_t head[512];
        std::size_t got = 0;
        while (got < sizeof head) {
            const la_ssize_t n = archive_read_data(a.get(), head + got, sizeof head - got);
            if (n < 0) stream_failed(path, "its data is damaged");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < 262 || std::memcmp(head + 257, "ustar", 5) != 0) {
            MemberSink sink(unwrapped_name(path), budget, false);
            if (!sink.write(head, got)) fatal("Cannot write temporary file");
            pump(a.get(), sink, path, true);
            file_member(sink, path, "", members);
            take_members(x, members, "", out);
            return;
        }
        a = open_reader(kind, false, path, entry, status);
    }
    // A tar inside a stream is read as the tar.
    const char* holder = streams ? "tar archive" : kind.name;
    const std::string none = std::string("The ") + holder + " holds no disk image";
    const std::string damaged = std::string("Cannot read ") + holder;
    if (status != ARCHIVE_EOF) file_members(&x, a.get(), entry, path, "", true, budget, members, damaged.c_str());
    take_members(x, members, none.c_str(), out);
}

void unwrap_nested_zip(std::FILE* f, const std::string& from, const std::string& prefix, std::int64_t& budget,
                       ArchiveMembers& members)
{
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    ArchivePtr a(archive_read_new());
    if (a == nullptr) fatal("Not enough memory");
    archive_read_support_format_zip(a.get());
    archive_entry* entry = nullptr;
    const std::string unreadable = "Cannot read zip archive " + from;
    int status = ARCHIVE_FATAL;
    if (std::fseek(f, 0, SEEK_SET) == 0 && archive_read_open_FILE(a.get(), f) == ARCHIVE_OK)
        status = archive_read_next_header(a.get(), &entry);
    if (status < ARCHIVE_WARN) fatal(unreadable.c_str());
    if (status == ARCHIVE_EOF) return;
    // One level: a zip inside the inner zip is a member like another.
    file_members(nullptr, a.get(), entry, from, prefix, false, budget, members, unreadable.c_str());
}
