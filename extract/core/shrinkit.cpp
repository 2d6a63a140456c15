// ShrinkIt archives as wrappers: the archive is read whole (it is small: a
// hard disk's blocks compress below nufx_archive_limit), its records
// decoded one at a time, and each disk image or file goes through a
// member's sink as a zip's members do, so that the same rules choose among
// them and the same bounds hold.
#include "extract/core/shrinkit.h"

#include <cstring>
#include <vector>

#include "extract/extraction/protocol.h"
#include "extract/sources/nufx.h"
#include "platform/files.h"

namespace {

struct Unpacking {
    Extraction& x;
    const char* path;
    ArchiveMembers& members;
};

// A disk record's name as an image's: kept when it already names a kind of
// that size (nulib2 keeps a file's own name), else ".po" (ShrinkIt reads a
// disk block by block, in ProDOS order), ".dsk" for an HFS disk's blocks.
std::string disk_name(const NufxMember& m)
{
    const std::size_t head = std::min(m.bytes.size(), kind_head_length);
    const ImageKind* k = recognise_image(m.name.c_str(), static_cast<std::int64_t>(m.bytes.size()), m.bytes.data(), head);
    if (k != nullptr && k->wrapper == Wrapper::none) return m.name;
    const bool hfs = m.bytes.size() > 1025 && m.bytes[1024] == 'B' && m.bytes[1025] == 'D';
    return m.name + (hfs ? ".dsk" : ".po");
}

bool take_member(void* context, const NufxMember& m)
{
    Unpacking& u = *static_cast<Unpacking*>(context);
    const std::string name = m.disk ? disk_name(m) : m.name;
    if (passed_over(name) || !member_wanted(u.x.only_members, name)) return true;
    MemberSink sink(name, static_cast<std::int64_t>(m.bytes.size()), false);
    if (!m.bytes.empty() && !sink.write(m.bytes.data(), m.bytes.size())) fatal(Failure::cannot_write_temporary);
    file_member(sink, u.path, "", u.members);
    return true;
}

} // namespace

void unwrap_shrinkit(Extraction& x, std::FILE* in, const char* path, std::int64_t size, const ImageKind& kind,
                     PendingImages& out)
{
    const Failed unreadable{Failure::cannot_read_archive, {kind.name}, {}};
    if (size < 0 || static_cast<std::uint64_t>(size) > nufx_archive_limit || !platform_seek(in, 0, SEEK_SET))
        fatal(unreadable);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && std::fread(bytes.data(), bytes.size(), 1, in) != 1) fatal(Failure::cannot_read_input);

    ArchiveMembers members;
    Unpacking u{x, path, members};
    std::string failed;
    const Failure f = read_nufx(bytes.data(), bytes.size(), take_member, &u, &failed);
    if (f == Failure::cannot_read_archive) fatal(unreadable);
    if (f != Failure::none) member_failed(f, failed, path);
    bytes = std::vector<std::uint8_t>();
    take_members(x, members, kind.name, out);
}
