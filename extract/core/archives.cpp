// Unwrapping archives and compressed streams into the extraction's images:
// see archives.h.
//
// Every kind is read through the one archive reader (archives/archive.h),
// a member at a time, into a MemberSink: its data never touches a path, so
// a member named "../x" or "/etc/x" is only a name here.  The reader only
// says how a call ended; the words are the core's (failure.h).  The members
// of one archive share one expansion budget (unwrapped_size_limit): the
// ratio bound of deflate means nothing to LZMA or bzip2, which pack a run of
// zeros a million to one.

#include "extract/core/archives.h"

#include <algorithm>
#include <string>

#include "archives/archive.h"
#include "archives/deflate_bound.h"

const bool archives_readable = libarchive_built;

namespace {

// A deflated member or stream may grow as far as deflate can expand its
// compressed size (deflate_bound.h), and no disk image is 4 GiB.
std::int64_t inflated_limit(std::int64_t compressed)
{
    constexpr auto ratio = static_cast<std::int64_t>(deflate_expansion);
    constexpr auto slack = static_cast<std::int64_t>(deflate_slack);
    return std::min(compressed * ratio + slack, unwrapped_size_limit);
}

bool write_to_sink(void* context, const std::uint8_t* bytes, std::size_t count)
{
    return static_cast<MemberSink*>(context)->write(bytes, count);
}

// "a 7z archive", "an LHA archive", "an xz stream": by the sound of the
// name's first letter.
std::string with_article(const char* name)
{
    const bool vowel = std::string("AEIOUaeiouLXx").find(name[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + std::string(name);
}

// The archive could not be opened: libarchive missing from the build or
// the system, no memory, or none of its kind.
[[noreturn]] void open_failed(ArchiveError error, const char* path, const char* holder, bool stream)
{
    if (error == ArchiveError::not_built)
        fatal(Failed{Failure::cannot_read_archive, {holder},
                     {{path, with_article(holder) + " (this build reads zip and gzip)"}}});
    if (error == ArchiveError::not_loaded)
        fatal(Failed{Failure::cannot_read_archive, {holder},
                     {{path, "libarchive, which reads it, cannot be loaded"}}});
    if (error == ArchiveError::no_memory) fatal(Failure::no_memory_to_unpack);
    if (stream) stream_failed(Failure::stream_damaged, path);
    fatal(Failed{Failure::cannot_read_archive, {holder}, {}});
}

// A member (or a stream's content) read into its sink: fatal with its
// message unless it was read whole.
void read_member_into(ArchiveReader& reader, MemberSink& sink, const std::string& from, bool stream)
{
    const ArchiveError error = read_archive_member(reader, write_to_sink, &sink);
    if (error == ArchiveError::none) return;
    if (error == ArchiveError::no_memory) fatal(Failure::no_memory_to_unpack);
    if (error == ArchiveError::input_failed) fatal(Failure::cannot_read_input);
    if (error == ArchiveError::refused && !sink.too_large()) fatal(Failure::cannot_write_temporary);
    if (stream) stream_failed(error == ArchiveError::refused ? Failure::stream_too_large : Failure::stream_damaged, from);
    if (error == ArchiveError::unsupported) member_failed(Failure::member_method_unsupported, sink.name(), from);
    member_failed(error == ArchiveError::refused ? Failure::member_too_large : Failure::member_damaged, sink.name(),
                  from);
}

// Every member of an open archive into members.  nested: zips among them
// are unpacked too; zip: the member's own bound (deflate's, from its
// compressed size) is its limit, else what is left of the budget.
void file_members(const std::vector<std::string>* only, ArchiveReader& reader, const std::string& from,
                  const std::string& prefix, bool nested, bool zip, std::int64_t& budget, ArchiveMembers& members,
                  const Failed& unreadable)
{
    const std::int64_t archive_length = archive_file_length(reader);
    ArchiveMemberInfo m;
    ArchiveError error = ArchiveError::none;
    while (next_archive_member(reader, m, error)) {
        if (!m.regular || passed_over(m.name) || !member_wanted(only, prefix + m.name)) continue;
        // A member that needs a password is unreadable without one.
        if (members.name_encrypted && m.encrypted) member_failed(Failure::member_encrypted, m.name, from);
        std::int64_t limit = budget;
        if (zip) {
            limit = inflated_limit(std::min<std::int64_t>(m.compressed_size, archive_length));
            if (m.size > limit) member_failed(Failure::member_too_large, m.name, from);
        }
        MemberSink sink(m.name, limit, nested);
        read_member_into(reader, sink, from, false);
        if (!zip) budget -= sink.size();
        if (file_member(sink, from, prefix, members) == MemberSink::Outcome::archive)
            unwrap_nested_zip(sink.take_archive(), from + ":" + m.name, prefix + m.name + "/", budget, members,
                              only);
    }
    if (error != ArchiveError::none) fatal(unreadable);
}

} // namespace

void unwrap_zip(Extraction& x, const char* path, PendingImages& out)
{
    ArchiveSource source;
    source.format = ArchiveFormat::zip;
    source.path = path;
    ArchiveOpened opened = open_archive(source);
    if (opened.reader == nullptr) fatal(Failed{Failure::cannot_read_archive, {"zip archive"}, {}});
    ArchiveMembers members;
    members.pass = x.member_pass;
    members.name_encrypted = x.name_encrypted_members;
    std::int64_t budget = unwrapped_size_limit;
    // The zip reader ends its walk at a damaged directory entry (it logs
    // nothing here), so no header fails it.
    file_members(x.only_members, *opened.reader, path, "", archives_readable, true, budget, members,
                 Failed{Failure::cannot_read_archive, {"zip archive"}, {}});
    take_members(x, members, "zip archive", out);
}

void unwrap_archive(Extraction& x, std::FILE* f, const char* path, const ImageKind& kind, std::int64_t size,
                    PendingImages& out)
{
    ArchiveSource source;
    source.path = path;
    source.stream_member = unwrapped_name(path);
    std::int64_t limit = unwrapped_size_limit;
    if (!wrapper_format(kind, source.format)) fatal(Failed{Failure::cannot_read_archive, {kind.name}, {}});
    if (source.format == ArchiveFormat::gzip) {
        source.stream = f;
        source.borrowed = true;
        limit = inflated_limit(size);
    }
    ArchiveOpened opened = open_archive(source);
    const bool stream = kind.wrapper != Wrapper::archive && !opened.tar;
    // A tar inside a stream is read as the tar.
    const char* holder = opened.tar ? "tar archive" : kind.name;
    if (opened.reader == nullptr) open_failed(opened.error, path, holder, kind.wrapper == Wrapper::stream);

    ArchiveMembers members;
    members.pass = x.member_pass;
    members.name_encrypted = x.name_encrypted_members;
    if (stream) {
        // One stream, named by the file without its suffix.
        ArchiveMemberInfo m;
        ArchiveError error = ArchiveError::none;
        next_archive_member(*opened.reader, m, error);
        MemberSink sink(m.name, limit, false);
        read_member_into(*opened.reader, sink, path, true);
        file_member(sink, path, "", members);
        take_members(x, members, kind.name, out);
        return;
    }
    std::int64_t budget = unwrapped_size_limit;
    file_members(x.only_members, *opened.reader, path, "", true, false, budget, members,
                 Failed{Failure::cannot_read_archive, {holder}, {}});
    take_members(x, members, holder, out);
}

void unwrap_nested_zip(std::FILE* f, const std::string& from, const std::string& prefix, std::int64_t& budget,
                       ArchiveMembers& members, const std::vector<std::string>* only)
{
    const Failed unreadable{Failure::cannot_read_archive, {"zip archive " + from}, {}};
    ArchiveSource source;
    source.format = ArchiveFormat::inner_zip;
    source.stream = f;
    ArchiveOpened opened = open_archive(source);
    if (opened.error == ArchiveError::no_memory) fatal(Failure::no_memory_to_unpack);
    if (opened.reader == nullptr) fatal(unreadable);
    // One level: a zip inside the inner zip is a member like another.
    file_members(only, *opened.reader, from, prefix, false, false, budget, members, unreadable);
}

// ------------------------------------------------------------- ISO 9660 --

namespace {

// One file of the CD as it streams: its first bytes decide whether it is
// wanted (drive_member_wanted and the caller's keep), and only a wanted one
// is gathered whole.
struct IsoMember {
    DriveMember member;
    std::int64_t length = 0;
    const DriveKeep* keep = nullptr;
    bool decided = false;
    bool wanted = false;
};

bool gather_iso_member(void* context, const std::uint8_t* bytes, std::size_t count)
{
    IsoMember& m = *static_cast<IsoMember*>(context);
    std::vector<std::uint8_t>& b = m.member.bytes;
    if (!m.decided) {
        const std::size_t take = std::min(count, kind_head_length - std::min(kind_head_length, b.size()));
        b.insert(b.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
        if (b.size() < kind_head_length && count == 0) return true;
        m.decided = true;
        m.wanted = drive_member_wanted(m.member.name, m.length, b.data(), b.size()) &&
                   (m.keep == nullptr || (*m.keep)(m.member.name, m.length));
        if (!m.wanted) return false;
    }
    // No more than the file's own length, whatever the stream gives.
    const std::size_t room = static_cast<std::size_t>(m.length) - std::min(b.size(), static_cast<std::size_t>(m.length));
    b.insert(b.end(), bytes, bytes + std::min(count, room));
    return true;
}

} // namespace

namespace {

Failed list_iso_source(const ArchiveSource& source, const char* kind, const std::string& path,
                       const std::function<bool(DriveMember&)>& each, const DriveKeep* keep)
{
    const Failed unreadable{Failure::cannot_read_archive, {kind}, {}};
    ArchiveOpened opened = open_archive(source);
    switch (opened.error) {
    case ArchiveError::none: break;
    case ArchiveError::not_built:
        return Failed{Failure::cannot_read_archive, {kind}, {{path, "this build reads no ISO 9660 file system"}}};
    case ArchiveError::not_loaded:
        return Failed{Failure::cannot_read_archive, {kind}, {{path, "libarchive, which reads it, cannot be loaded"}}};
    case ArchiveError::no_memory: return Failed{Failure::no_memory_to_unpack, {}, {}};
    default: return unreadable;
    }
    ArchiveMemberInfo info;
    ArchiveError error = ArchiveError::none;
    while (next_archive_member(*opened.reader, info, error)) {
        if (!info.regular || info.size < 0) continue;
        IsoMember m;
        m.member.name = info.name;
        m.length = info.size;
        m.keep = keep;
        const ArchiveError read = read_archive_member(*opened.reader, gather_iso_member, &m);
        if (read != ArchiveError::none && read != ArchiveError::refused) return unreadable;
        // A file shorter than a header is decided at its end.
        if (!m.decided)
            m.wanted = drive_member_wanted(m.member.name, m.length, m.member.bytes.data(), m.member.bytes.size()) &&
                       (keep == nullptr || (*keep)(m.member.name, m.length));
        if (!m.wanted) continue;
        if (!each(m.member)) return Failed{};
    }
    if (error != ArchiveError::none) return unreadable;
    return Failed{};
}

} // namespace

Failed list_iso_files(const std::uint8_t* image, std::size_t size, const char* kind, const std::string& path,
                      const std::function<bool(DriveMember&)>& each, const DriveKeep* keep)
{
    ArchiveSource source;
    source.format = ArchiveFormat::iso9660;
    source.path = path.c_str();
    source.bytes = image;
    source.bytes_size = size;
    return list_iso_source(source, kind, path, each, keep);
}

Failed list_iso_files_read(IsoSectorRead read, const void* context, std::int64_t size, const char* kind,
                           const std::string& path, const std::function<bool(DriveMember&)>& each,
                           const DriveKeep* keep)
{
    ArchiveSource source;
    source.format = ArchiveFormat::iso9660;
    source.path = path.c_str();
    source.read_at = read;
    source.read_context = context;
    source.read_size = size;
    return list_iso_source(source, kind, path, each, keep);
}
