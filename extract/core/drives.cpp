// Images of many files: see drives.h.
//
// The drive is mapped, not read (platform/mapped.h): the partition maps are
// read through a DriveReader over the mapping, each partition is listed by
// the listers its type allows (FAT for PC and Atari partitions, AmigaDOS
// for an RDB's DOS partitions, HFS for Apple_HFS, every one of them for a
// GPT's), and only a file that drive_member_wanted takes is copied out.
// The pages each partition touched are released after it, so the resident
// memory stays that of one partition's directories and one member.
//
// A CD image is told by its first volume descriptor: "CD001" after a type
// byte at 32768 (sector 16 of 2048 bytes; the sectors before it are the
// system area, where a hybrid keeps its Apple partition map or, at 1024,
// its HFS master directory block).  A raw CD holds 2352-byte sectors, each
// the sync bytes 00 FF x10 00, a header of four bytes whose last is the
// mode, and in mode 1 the 2048 bytes of user data at 16 (in mode 2 form 1,
// after an 8-byte subheader, at 24); libarchive reads its user data in
// place, a few sectors at a time, and only a hybrid's (whose HFS side the
// listers read in one piece) is gathered into a temporary file, mapped and
// read as an ISO.  The ISO 9660 file system itself (and its
// Joliet and Rock Ridge names) is read by libarchive (archives.h).

#include "extract/core/drives.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "extract/core/archives.h"
#include "extract/core/image_kinds.h"
#include "extract/core/members.h"
#include "extract/extraction/protocol.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/partitions.h"
#include "extract/filesystems/story_file.h"
#include "platform/files.h"
#include "platform/mapped.h"
#include "story/header_score.h"
#include "story/known_releases.h"
#include "story/story_header.h"

namespace {

// The drive's bytes: a mapping (then its pages are released as it is
// read, and a shrinking file is caught) or bytes given in memory.
struct View {
    const std::uint8_t* data;
    std::size_t size;
    const MappedFile* mapped;  // null for bytes in memory
};

void release(const View& v, std::int64_t offset, std::int64_t length)
{
    if (v.mapped != nullptr && length > 0)
        release_mapped(*v.mapped, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}
bool shrank(const View& v) { return v.mapped != nullptr && mapped_file_shrank(*v.mapped); }

bool read_view(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    const View& v = *static_cast<const View*>(context);
    if (offset < 0 || static_cast<std::uint64_t>(offset) + n > v.size) return false;
    std::memcpy(out, v.data + offset, n);
    return true;
}

// ------------------------------------------------------------ raw CD --

constexpr std::size_t raw_sector = 2352;
constexpr std::size_t user_sector = 2048;
constexpr std::size_t iso_descriptors = 16 * user_sector;  // 32768

bool is_sync(const std::uint8_t* p)
{
    static const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    return std::memcmp(p, sync, sizeof sync) == 0;
}

// Where a raw sector's user data starts by its mode byte; 0 for none.
std::size_t user_data_at(const std::uint8_t* sector)
{
    if (!is_sync(sector)) return 0;
    if (sector[15] == 1) return 16;
    if (sector[15] == 2) return 24;  // mode 2 form 1
    return 0;
}

bool holds_cd001(const std::uint8_t* descriptor) { return std::memcmp(descriptor + 1, "CD001", 5) == 0; }

// ------------------------------------------------------------ members --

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

// Gives members on, and remembers the bytes of each of a map's partitions
// so that the same file seen from the ISO 9660 side of a hybrid CD is given
// once.
struct Emit {
    const std::function<void(DriveMember&)>& each;
    const View& view;
    const DriveKeep* keep;
    std::vector<std::pair<std::size_t, std::uint64_t>> given;  // size and hash
    bool stopped = false;  // the file shrank

    static std::uint64_t hash(const std::vector<std::uint8_t>& b)
    {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
        return h;
    }
    bool seen(const std::vector<std::uint8_t>& b) const
    {
        const std::uint64_t h = hash(b);
        for (const auto& g : given)
            if (g.first == b.size() && g.second == h) return true;
        return false;
    }
    // False once the drive shrank under the reading: what was read since
    // may be zeros, and is not given.
    // other_side: a member of a CD's ISO 9660 side, passed over when a
    // partition or the HFS side gave the same bytes (a hybrid's two
    // directories share one copy of each file).
    bool give(DriveMember& m, bool other_side)
    {
        if (stopped || shrank(view)) {
            stopped = true;
            return false;
        }
        if (other_side && seen(m.bytes)) return true;
        if (!other_side) given.emplace_back(m.bytes.size(), hash(m.bytes));
        each(m);
        return true;
    }
};

void list_volume(const View& v, const Partition& p, const std::string& prefix, Emit& emit)
{
    const std::uint8_t* image = v.data + p.offset;
    const auto size = static_cast<std::size_t>(p.length);
    for (const Lister& l : listers) {
        if (p.system != PartitionSystem::unknown && p.system != l.system) continue;
        std::vector<DiskFile> files;
        if (l.list(image, size, files) != Failure::none) continue;
        for (const DiskFile& f : files) {
            std::uint8_t head[kind_head_length] = {};
            const std::size_t got = read_file_bytes(image, size, f, 0, head, sizeof head);
            if (!drive_member_wanted(f.name, f.length, head, got)) continue;
            DriveMember member;
            member.name = prefix + f.name;
            if (emit.keep != nullptr && !(*emit.keep)(member.name, f.length)) continue;
            // No more than the file's runs hold: a damaged directory may
            // claim any length.
            std::int64_t held = 0;
            for (const FileRun& r : f.runs) held += r.length;
            member.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(f.length, held))));
            member.bytes.resize(read_file_bytes(image, size, f, 0, member.bytes.data(), member.bytes.size()));
            if (!emit.give(member, false)) return;
        }
        break;  // the first lister that takes the volume
    }
    release(v, p.offset, p.length);
}

// A volume of a drive's size with no map: HFS's master directory block at
// 1024, an AmigaDOS boot block, a ProDOS volume directory at block 2.
PartitionSystem bare_volume(const View& m)
{
    if (m.size > 1026 && m.data[1024] == 0x42 && m.data[1025] == 0x44) return PartitionSystem::hfs;
    if (m.size > 4 && std::memcmp(m.data, "DOS", 3) == 0 && m.data[3] <= 7) return PartitionSystem::amigados;
    if (m.size > 1030 && m.data[1024] == 0 && m.data[1025] == 0 && (m.data[1028] >> 4) == 0xF)
        return PartitionSystem::prodos;
    return PartitionSystem::unknown;
}

const char* form_name(DriveForm form)
{
    return form == DriveForm::raw_cd ? "raw CD image" : form == DriveForm::iso ? "ISO 9660 image" : "drive";
}

Failed shrunk_failure(const std::string& path)
{
    return Failed{Failure::cannot_read_input, {}, {FailureAbout{path, "it was shrunk while it was read"}}};
}

std::uint32_t le32_at(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// A CD may end this far short of what its descriptors claim: the 150
// sectors of padding that mastering tools put at its end, which some
// copies leave out.
constexpr std::uint64_t cd_padding = 150 * user_sector;

// The volume descriptors' claims against the image, before libarchive
// reads them: it reads a directory ahead in one piece into a buffer the
// size the record claims, so a root directory or volume claimed larger
// than the image would cost memory the image does not justify.  Within
// the claimed volume libarchive checks every extent itself.  An empty
// reason: the claims fit.
std::string descriptors_misfit(const std::uint8_t* image, std::size_t size)
{
    for (std::size_t at = iso_descriptors; at + user_sector <= size && at < iso_descriptors + 64 * user_sector;
         at += user_sector) {
        const std::uint8_t* d = image + at;
        if (!holds_cd001(d) || d[0] == 255) break;
        if (d[0] != 1 && d[0] != 2) continue;
        const std::uint64_t block = static_cast<std::uint64_t>(d[128] | d[129] << 8);
        const std::uint64_t volume = le32_at(d + 80) * block;
        const std::uint64_t root_end = le32_at(d + 156 + 2) * block + le32_at(d + 156 + 10);
        if (volume > size + cd_padding)
            return "its volume descriptor claims " + std::to_string(volume) + " bytes";
        if (root_end > volume) return "its root directory lies past its volume's end";
    }
    return {};
}

// A raw CD's user data in place: the 2048 bytes of each 2352-byte sector
// from `user` on.  Read piece by piece (by the partition maps, and by
// libarchive as it walks the ISO 9660 side), so that no copy of the whole
// disc is ever made; the raw pages read leave the resident set at once.
struct RawCd {
    const View& raw;
    std::size_t user;   // where a sector's user data starts
    std::int64_t size;  // of the user data
};

bool read_raw_user(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    const RawCd& cd = *static_cast<const RawCd*>(context);
    if (offset < 0 || offset > cd.size || static_cast<std::int64_t>(n) > cd.size - offset) return false;
    auto at = static_cast<std::size_t>(offset);
    const std::size_t first = at / user_sector;
    while (n > 0) {
        const std::size_t sector = at / user_sector, within = at % user_sector;
        const std::size_t take = std::min(n, user_sector - within);
        std::memcpy(out, cd.raw.data + sector * raw_sector + cd.user + within, take);
        out += take;
        at += take;
        n -= take;
    }
    const std::size_t last = (at - 1) / user_sector;
    release(cd.raw, static_cast<std::int64_t>(first * raw_sector),
            static_cast<std::int64_t>((last + 1 - first) * raw_sector));
    return true;
}

// libarchive reads each directory ahead whole; from a raw CD, whose
// sectors lie apart, it gathers the directory into a buffer of the size
// the directory claims.  So the raw CD's directories are walked first, and
// one that claims more than any CD's directory holds (hundreds of
// thousands of names) is refused before libarchive would gather it, as is
// a tree of more directories than any CD's.  Breadth first from the root
// of each volume descriptor, each extent once.
constexpr std::uint32_t raw_cd_directory_limit = 16u << 20;
constexpr std::size_t raw_cd_directories = std::size_t{1} << 16;

std::string raw_directories_misfit(const RawCd& cd, const std::uint8_t* descriptors)
{
    struct Extent {
        std::int64_t offset;
        std::uint32_t length;
        std::uint32_t block;
    };
    std::vector<Extent> queue;
    std::unordered_set<std::int64_t> seen;
    auto add = [&](std::int64_t offset, std::uint32_t length, std::uint32_t block) {
        if (seen.insert(offset).second) queue.push_back(Extent{offset, length, block});
    };
    const auto size = static_cast<std::size_t>(cd.size);
    for (std::size_t at = iso_descriptors; at + user_sector <= size && at < iso_descriptors + 64 * user_sector;
         at += user_sector) {
        const std::uint8_t* d = descriptors + at;
        if (!holds_cd001(d) || d[0] == 255) break;
        if (d[0] != 1 && d[0] != 2) continue;
        const std::uint32_t block = static_cast<std::uint32_t>(d[128] | d[129] << 8);
        if (block == 0) continue;
        add(static_cast<std::int64_t>(le32_at(d + 156 + 2)) * block, le32_at(d + 156 + 10), block);
    }
    std::vector<std::uint8_t> dir;
    std::int64_t read = 0;  // directories overlapping each other are each read
    for (std::size_t k = 0; k < queue.size(); ++k) {
        if (queue.size() > raw_cd_directories)
            return "it holds more than " + std::to_string(raw_cd_directories) + " directories";
        const Extent e = queue[k];
        if (e.length > raw_cd_directory_limit)
            return "a directory claims " + std::to_string(e.length) + " bytes";
        read += e.length;
        if (read > cd.size) return "its directories claim more bytes than it holds";
        // One past the user data libarchive refuses itself.
        if (e.offset > cd.size || e.length > cd.size - e.offset) continue;
        dir.resize(e.length);
        read_raw_user(&cd, e.offset, dir.data(), dir.size());
        // Records never cross a block: a zero length ends the block's.
        for (std::size_t p = 0; p < dir.size();) {
            const std::size_t record = dir[p];
            if (record == 0) {
                p = (p / e.block + 1) * e.block;
                continue;
            }
            if (record < 34 || p + record > dir.size()) break;
            const std::uint8_t* r = dir.data() + p;
            const bool directory = (r[25] & 2) != 0;
            const bool self_or_parent = r[32] == 1 && r[33] <= 1;
            if (directory && !self_or_parent)
                add((static_cast<std::int64_t>(le32_at(r + 2)) + r[1]) * e.block, le32_at(r + 10), e.block);
            p += record;
        }
    }
    return {};
}

// The ISO 9660 side of a CD whose user data is image, size bytes (image
// null: cd's, read piece by piece); descriptors: its first sectors, up to
// 80 of them.
Failed list_iso_side(const View& v, const std::uint8_t* image, std::size_t size, const std::uint8_t* descriptors,
                     const std::string& path, DriveForm form, Emit& emit, const RawCd* cd = nullptr)
{
    std::string misfit = descriptors_misfit(descriptors, size);
    if (misfit.empty() && cd != nullptr) misfit = raw_directories_misfit(*cd, descriptors);
    if (!misfit.empty()) return Failed{Failure::cannot_read_archive, {form_name(form)}, {FailureAbout{path, misfit}}};
    if (shrank(v)) return shrunk_failure(path);
    auto give = [&](DriveMember& m) { return emit.give(m, true); };
    Failed f = cd != nullptr ? list_iso_files_read(read_raw_user, cd, cd->size, form_name(form), path, give, emit.keep)
                             : list_iso_files(image, size, form_name(form), path, give, emit.keep);
    if (emit.stopped) return shrunk_failure(path);
    return f;
}

// Whether a raw CD's user data holds more than its ISO 9660 side: a
// partition map with partitions, or without one an HFS volume (a Mac/PC
// hybrid), which the listers read as bytes in one piece.
bool raw_cd_hybrid(const RawCd& cd, const std::vector<std::uint8_t>& head)
{
    const DriveReader drive{&cd, read_raw_user, cd.size};
    const PartitionTable t = read_partition_map(drive);
    if (t.map != PartitionMap::none) return !t.partitions.empty();
    return bare_volume(View{head.data(), head.size(), nullptr}) == PartitionSystem::hfs;
}

// A raw CD's user data, sector by sector, into a temporary file (its pages
// leave the resident set as they are written; the raw CD's as they are
// read); the caller maps it and reads it as the CD image it is.
Failed gather_user_data(const View& v, std::size_t user, std::FILE* temp)
{
    const std::size_t sectors = v.size / raw_sector;
    constexpr std::size_t release_every = 4096;  // sectors: about 9 MiB
    for (std::size_t s = 0; s < sectors; ++s) {
        if (std::fwrite(v.data + s * raw_sector + user, user_sector, 1, temp) != 1)
            return Failed{Failure::cannot_write_temporary, {}, {}};
        if (s % release_every == release_every - 1)
            release(v, static_cast<std::int64_t>((s + 1 - release_every) * raw_sector),
                    static_cast<std::int64_t>(release_every * raw_sector));
    }
    return Failed{};
}

} // namespace

bool drive_member_wanted(const std::string& name, std::int64_t length, const std::uint8_t* head, std::size_t got)
{
    if (length > drive_member_limit) return false;
    if (got >= story_header_size && score_header(head) >= header_accept_score) return true;
    const ImageKind* kind = recognise_image(base_name(name), length, head, got);
    return kind != nullptr && kind->wrapper == Wrapper::none;
}

DriveListing list_drive_bytes_in(const View& v, const std::string& path, const std::function<void(DriveMember&)>& each,
                                 DriveForm cd = DriveForm::iso, const DriveKeep* keep = nullptr);

DriveListing list_drive_bytes(const std::uint8_t* data, std::size_t size, const std::string& path,
                              const std::function<void(DriveMember&)>& each)
{
    return list_drive_bytes_in(View{data, size, nullptr}, path, each);
}

// cd: what a CD image is called (a raw CD's user data is read as one).
DriveListing list_drive_bytes_in(const View& v, const std::string& path, const std::function<void(DriveMember&)>& each,
                                 DriveForm cd, const DriveKeep* keep)
{
    DriveListing out;
    Emit emit{each, v, keep, {}};

    // A raw CD: the sync bytes at its start, and the first volume
    // descriptor in the user data of its sector 16.
    if (v.size >= 17 * raw_sector) {
        const std::size_t user = user_data_at(v.data);
        if (user != 0 && user_data_at(v.data + 16 * raw_sector) == user &&
            holds_cd001(v.data + 16 * raw_sector + user)) {
            out.form = DriveForm::raw_cd;
            if (v.size % raw_sector != 0) {
                out.failure = Failed{Failure::raw_cd_cut, {}, {FailureAbout{path,
                    std::to_string(v.size) + " bytes, not a whole number of 2352-byte sectors"}}};
                return out;
            }
            // Its user data is a CD image of 2048-byte sectors.  Its ISO
            // 9660 side alone is read in place; with an HFS side (a
            // hybrid) it is gathered for the listers first.
            const std::size_t sectors = v.size / raw_sector;
            const RawCd raw{v, user, static_cast<std::int64_t>(sectors * user_sector)};
            std::vector<std::uint8_t> head(std::min<std::size_t>(sectors, 16 + 64) * user_sector);
            read_raw_user(&raw, 0, head.data(), head.size());
            if (!raw_cd_hybrid(raw, head)) {
                out.failure = list_iso_side(v, nullptr, static_cast<std::size_t>(raw.size), head.data(), path,
                                            DriveForm::raw_cd, emit, &raw);
                if (out.failure.failure == Failure::none && shrank(v)) out.failure = shrunk_failure(path);
                return out;
            }
            std::FILE* temp = platform_temporary_stream();
            if (temp == nullptr) {
                out.failure = Failed{Failure::cannot_open_temporary, {}, {}};
                return out;
            }
            struct Close {
                std::FILE* f;
                ~Close() { std::fclose(f); }
            } close{temp};
            out.failure = gather_user_data(v, user, temp);
            if (out.failure.failure == Failure::none && shrank(v)) out.failure = shrunk_failure(path);
            if (out.failure.failure != Failure::none) return out;
            MappedFile data = map_stream(temp);
            if (data.data == nullptr) {
                out.failure = Failed{Failure::cannot_write_temporary, {}, {}};
                return out;
            }
            out.failure =
                list_drive_bytes_in(View{data.data, data.size, &data}, path, each, DriveForm::raw_cd, keep).failure;
            unmap_file(data);
            return out;
        }
    }

    const bool iso = v.size >= iso_descriptors + user_sector && holds_cd001(v.data + iso_descriptors);
    const DriveReader drive{&v, read_view, static_cast<std::int64_t>(v.size)};
    PartitionTable t = read_partition_map(drive);
    if (t.map == PartitionMap::none) {
        // Only a file larger than any floppy is taken for a bare volume:
        // the floppies' own sizes are rows of the table of kinds.  On a CD
        // the HFS side of a hybrid is one.
        PartitionSystem bare = PartitionSystem::unknown;
        if (iso) bare = bare_volume(v) == PartitionSystem::hfs ? PartitionSystem::hfs : PartitionSystem::unknown;
        else if (v.size > 2 * 1024 * 1024) bare = bare_volume(v);
        if (bare != PartitionSystem::unknown)
            t.partitions.push_back(Partition{0, static_cast<std::int64_t>(v.size), bare, "1"});
    }
    if (t.partitions.empty() && !iso) return out;
    out.form = iso ? cd : t.map == PartitionMap::none ? DriveForm::volume : DriveForm::partitioned;
    const bool several = t.partitions.size() > 1;
    for (const Partition& p : t.partitions) {
        list_volume(v, p, several ? p.name + "/" : "", emit);
        // A lister that met zeros where the file was cut gives nothing.
        if (emit.stopped || shrank(v)) {
            out.failure = shrunk_failure(path);
            return out;
        }
    }
    if (iso) out.failure = list_iso_side(v, v.data, v.size, v.data, path, out.form, emit);
    if (shrank(v)) out.failure = shrunk_failure(path);
    return out;
}

DriveListing list_drive_members(const std::string& path, const std::function<void(DriveMember&)>& each,
                                const DriveKeep* keep)
{
    MappedFile m = map_file(path.c_str());
    if (m.data == nullptr) return {};
    struct Unmap {
        MappedFile& m;
        ~Unmap() { unmap_file(m); }
    } unmap{m};
    return list_drive_bytes_in(View{m.data, m.size, &m}, path, each, DriveForm::iso, keep);
}

bool take_from_drive(Extraction& x, int i)
{
    const std::string path = x.image_info[i].name;
    // The best story so far, and the first disk image.
    DriveMember best, image;
    bool have_best = false, have_image = false;
    bool best_good = false;
    std::int32_t best_score = 0;
    const DriveListing d = list_drive_members(path, [&](DriveMember& m) {
        const std::uint8_t* b = m.bytes.data();
        const bool story = m.bytes.size() >= story_header_size && score_header(b) >= header_accept_score;
        if (!story) {
            if (!have_image) {
                image = std::move(m);
                have_image = true;
            }
            return;
        }
        std::int32_t length = 0;
        std::uint16_t checksum = 0;
        expected_story(b, length, checksum);
        const bool good = length > story_header_size && static_cast<std::size_t>(length) <= m.bytes.size() &&
                          story_sum(b, static_cast<std::size_t>(length)) == checksum;
        const std::int32_t score = score_header(b);
        const bool better = !have_best || (good && !best_good) || (good == best_good && score > best_score);
        if (!better) return;
        best = std::move(m);
        have_best = true;
        best_good = good;
        best_score = score;
    });
    if (d.form == DriveForm::none) return false;
    if (d.failure.failure != Failure::none) fatal(d.failure);
    if (!have_best && !have_image) return false;
    DriveMember& taken = have_best ? best : image;
    say(x, "Taking \"%s\" from %s.\n", taken.name.c_str(), path.c_str());
    std::FILE* stream = stream_of_bytes(taken.bytes);
    std::fclose(x.image_files[i]);
    x.image_files[i] = stream;
    x.image_info[i] = ImageInfo{taken.name, static_cast<std::int64_t>(taken.bytes.size())};
    return true;
}
