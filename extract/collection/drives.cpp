// Images of many files: see drives.h.
//
// The drive is mapped, not read: the partition maps are read through a
// DriveReader over the mapping, each partition is listed by the listers its
// type allows (FAT for PC and Atari partitions, AmigaDOS for an RDB's DOS
// partitions, HFS for Apple_HFS, every one of them for a GPT's), and only a
// file whose first 64 bytes score as a story header, or that the table of
// kinds takes for a disk image by its name, size and first bytes, is copied
// out.  The pages each partition touched are released after it, so the
// resident memory stays that of one partition's directories and one member.

#include "extract/collection/drives.h"

#include <cstring>

#include "extract/collection/sets.h"
#include "extract/core/image_kinds.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/partitions.h"
#include "extract/filesystems/story_file.h"
#include "platform/mapped.h"
#include "story/header_score.h"
#include "story/story_header.h"

namespace {

bool read_mapped(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    const MappedFile& m = *static_cast<const MappedFile*>(context);
    if (offset < 0 || static_cast<std::uint64_t>(offset) + n > m.size) return false;
    std::memcpy(out, m.data + offset, n);
    return true;
}

struct Lister {
    PartitionSystem system;
    FileSystemLister list;
};
const Lister listers[] = {
    {PartitionSystem::fat, list_fat},
    {PartitionSystem::amigados, list_amigados},
    {PartitionSystem::hfs, list_hfs},
    {PartitionSystem::prodos, list_prodos},
};

// The largest member copied out: a story's cap, or the largest image of a
// kind whose name and first bytes it has.
constexpr std::int64_t member_limit = std::int64_t{64} << 20;

void list_volume(const MappedFile& m, const Partition& p, const std::string& prefix,
                 const std::function<void(DriveMember&)>& each)
{
    const std::uint8_t* image = m.data + p.offset;
    const auto size = static_cast<std::size_t>(p.length);
    for (const Lister& l : listers) {
        if (p.system != PartitionSystem::unknown && p.system != l.system) continue;
        std::vector<DiskFile> files;
        if (l.list(image, size, files) != Failure::none) continue;
        for (const DiskFile& f : files) {
            std::uint8_t head[kind_head_length] = {};
            const std::size_t got = read_file_bytes(image, size, f, 0, head, sizeof head);
            const bool story = got >= story_header_size && score_header(head) >= header_accept_score;
            const ImageKind* kind = recognise_image(base_of(f.name).c_str(), f.length, head, got);
            const bool disk = kind != nullptr && kind->wrapper == Wrapper::none;
            if (!story && !disk) continue;
            if (f.length > member_limit) continue;
            DriveMember member;
            member.name = prefix + f.name;
            member.bytes.resize(static_cast<std::size_t>(f.length));
            member.bytes.resize(read_file_bytes(image, size, f, 0, member.bytes.data(), member.bytes.size()));
            each(member);
        }
        break;  // the first lister that takes the volume
    }
    release_mapped(m, static_cast<std::size_t>(p.offset), size);
}

// A volume of a drive's size with no map: HFS's master directory block at
// 1024, an AmigaDOS boot block, a ProDOS volume directory at block 2.
PartitionSystem bare_volume(const MappedFile& m)
{
    if (m.size > 1026 && m.data[1024] == 0x42 && m.data[1025] == 0x44) return PartitionSystem::hfs;
    if (m.size > 4 && std::memcmp(m.data, "DOS", 3) == 0 && m.data[3] <= 7) return PartitionSystem::amigados;
    if (m.size > 1030 && m.data[1024] == 0 && m.data[1025] == 0 && (m.data[1028] >> 4) == 0xF)
        return PartitionSystem::prodos;
    return PartitionSystem::unknown;
}

} // namespace

bool list_drive_members(const std::string& path, const std::function<void(DriveMember&)>& each)
{
    MappedFile m = map_file(path.c_str());
    if (m.data == nullptr) return false;
    const DriveReader drive{&m, read_mapped, static_cast<std::int64_t>(m.size)};
    PartitionTable t = read_partition_map(drive);
    if (t.map == PartitionMap::none) {
        // Only a file larger than any floppy is taken for a bare volume:
        // the floppies' own sizes are rows of the table of kinds.
        const PartitionSystem bare = m.size > 2 * 1024 * 1024 ? bare_volume(m) : PartitionSystem::unknown;
        if (bare == PartitionSystem::unknown) {
            unmap_file(m);
            return false;
        }
        t.partitions.push_back(Partition{0, static_cast<std::int64_t>(m.size), bare, "1"});
    }
    const bool several = t.partitions.size() > 1;
    for (const Partition& p : t.partitions) list_volume(m, p, several ? p.name + "/" : "", each);
    unmap_file(m);
    return true;
}
