// AmigaDOS OFS and FFS.
//
// The disk is a row of 512-byte blocks.  The boot block (blocks 0 and 1)
// starts "DOS" and a flag byte: bit 0 the Fast File System, bit 1
// international names, bit 2 directory caches (which only add blocks that
// repeat the directory; the hash tables stay the truth); flags 6 and 7 are
// the long-name OFS and FFS of AmigaOS 3.2 (DOS\6, DOS\7), whose names of
// up to 107 characters lie where the others keep the comment.  The root block
// lies in the middle of the disk (880 of the 1760 blocks of a DD disk, 1760
// of a HD disk's 3520).  Every header block (root, directory, file header,
// file extension) keeps its fields as big-endian longs:
//
//   long 0    type (2 header, 16 extension list)
//   long 1    the block's own number (header key)
//   long 2    how many data block numbers the table holds (high seq)
//   long 5    checksum: all 128 longs add up to 0
//   longs 6.. the hash table (root and directories) or the table of data
//             block numbers, the file's first data block in the last slot
//   0x144     a file's length in bytes
//   0x1B0     the name: a length byte and up to 30 characters (long
//             names: at 0x148, a length byte and the name, then the
//             comment, in the 112 bytes to 0x1B8)
//   0x1F0     the next entry of the same hash chain
//   0x1F8     a file's next extension block
//   0x1FC     secondary type: 1 root, 2 directory, -3 file
//
// OFS data blocks carry a 24-byte header before 488 data bytes; FFS data
// blocks are 512 plain bytes.  The file's data is read from the block tables
// of its header and extension blocks, not from the OFS blocks' own links.
//
// A header or extension block whose type or checksum is wrong is damaged:
// the entry it describes is passed over, or the file ends there marked
// truncated.  A data block is taken as it is, damaged or not: the damage
// warnings and the story's checksum judge its contents.  An OFS data block
// names itself (type 8, the file's header block, its checksum over its
// 128 longs), so one that does not (a block that reads as zeros, or
// another's) is marked damaged in the file; an FFS data block is plain
// bytes and cannot tell.
#include "extract/filesystems/amigados.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "story/bytes.h"

namespace {

constexpr std::size_t block_bytes = 512;
constexpr int longs_per_block = 128;
constexpr int table_first = 6;
constexpr int table_slots = longs_per_block - 56;  // 72
constexpr std::uint32_t type_header = 2;
constexpr std::uint32_t type_list = 16;
constexpr std::uint32_t type_data = 8;
constexpr std::uint32_t sec_root = 1;
constexpr std::uint32_t sec_dir = 2;
constexpr std::uint32_t sec_file = static_cast<std::uint32_t>(-3);
constexpr int ofs_header_bytes = 24;
constexpr int max_depth = 64;

struct Volume {
    const std::uint8_t* image;
    std::uint32_t blocks;
    bool ffs;
    std::vector<bool> seen;  // header and extension blocks walked already
    std::vector<DiskFile>* files;
    bool long_names = false;  // DOS\6, DOS\7
};

std::uint32_t long_at(const std::uint8_t* block, int index)
{
    return be32(block + 4 * index);
}

// The block, when it is on the disk, not walked before, and a header block of
// this type whose checksum holds and that names itself (the root block's
// own number is 0); else nullptr.  Marks it walked.
const std::uint8_t* header_block(Volume& v, std::uint32_t number, std::uint32_t type, bool root = false)
{
    if (number < 2 || number >= v.blocks || v.seen[number]) return nullptr;
    v.seen[number] = true;
    const std::uint8_t* b = v.image + std::size_t{number} * block_bytes;
    std::uint32_t sum = 0;
    for (int i = 0; i < longs_per_block; ++i) sum += long_at(b, i);
    if (sum != 0 || long_at(b, 0) != type || long_at(b, 1) != (root ? 0 : number)) return nullptr;
    return b;
}

std::string name_of(const std::uint8_t* b, bool long_names)
{
    const std::size_t at = long_names ? 0x148 : 0x1B0, most = long_names ? 111 : 30;
    std::size_t n = b[at];
    if (n > most) n = most;
    std::string name(reinterpret_cast<const char*>(b + at + 1), n);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    return name;
}

void add_run(DiskFile& f, std::int64_t offset, std::int32_t length)
{
    // Blocks in a row make one run (as long as its length fits).
    if (!f.runs.empty() && f.runs.back().offset + f.runs.back().length == offset &&
        f.runs.back().length <= INT32_MAX - length)
        f.runs.back().length += length;
    else
        f.runs.push_back(FileRun{offset, length});
}

// Whether the OFS data block names itself a data block of the file whose
// header block is `owner`: its type, its header key and its checksum.
bool ofs_data_block(const Volume& v, std::uint32_t number, std::uint32_t owner)
{
    const std::uint8_t* b = v.image + std::size_t{number} * block_bytes;
    std::uint32_t sum = 0;
    for (int i = 0; i < longs_per_block; ++i) sum += long_at(b, i);
    return sum == 0 && long_at(b, 0) == type_data && long_at(b, 1) == owner;
}

void list_file(Volume& v, const std::uint8_t* header, const std::string& path)
{
    DiskFile f;
    f.name = path;
    f.length = long_at(header, 0x144 / 4);
    const std::int32_t per_block = v.ffs ? 512 : 512 - ofs_header_bytes;
    std::int64_t left = f.length;
    const std::uint8_t* table = header;
    // Each table block holds at most 72 data blocks, so a file reaches past
    // its length or the disk's blocks only through damage; both end it.
    while (left > 0 && table != nullptr) {
        std::uint32_t count = long_at(table, 2);
        if (count > table_slots) count = table_slots;
        for (std::uint32_t k = 0; k < count && left > 0; ++k) {
            const std::uint32_t data = long_at(table, table_first + table_slots - 1 - static_cast<int>(k));
            if (data < 2 || data >= v.blocks) {
                table = nullptr;
                break;
            }
            const std::int32_t n = left < per_block ? static_cast<std::int32_t>(left) : per_block;
            add_run(f, std::int64_t{data} * 512 + (v.ffs ? 0 : ofs_header_bytes), n);
            if (!v.ffs && !ofs_data_block(v, data, long_at(header, 1)))
                f.damage.push_back({std::int64_t{data} * 512, 512,
                                    "Warning: block " + std::to_string(data) + " of \"" + path +
                                        "\" is damaged (it is no OFS data block of the file)."});
            left -= n;
        }
        if (left > 0 && table != nullptr) {
            if (count < table_slots) break;  // the table ends short of the length
            table = header_block(v, long_at(table, 0x1F8 / 4), type_list);
        }
    }
    f.truncated = left > 0;
    v.files->push_back(std::move(f));
}

void list_directory(Volume& v, const std::uint8_t* dir, const std::string& prefix, int depth)
{
    for (int slot = 0; slot < table_slots; ++slot) {
        std::uint32_t next = long_at(dir, table_first + slot);
        // Each block is walked once, so a chain ends within the disk's blocks.
        while (next != 0) {
            const std::uint8_t* entry = header_block(v, next, type_header);
            if (entry == nullptr) break;
            const std::uint32_t sec = long_at(entry, 127);
            const std::string path = prefix + name_of(entry, v.long_names);
            if (sec == sec_file)
                list_file(v, entry, path);
            else if (sec == sec_dir && depth < max_depth)
                list_directory(v, entry, path + "/", depth + 1);
            next = long_at(entry, 0x1F0 / 4);
        }
    }
}

} // namespace

Failure list_amigados(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    // not a whole number of AmigaDOS blocks
    if (size < 4 * block_bytes || size % block_bytes != 0) return Failure::bad_format;
    // no AmigaDOS boot block
    if (std::memcmp(image, "DOS", 3) != 0 || image[3] > 7) return Failure::bad_format;
    const std::uint32_t blocks = static_cast<std::uint32_t>(size / block_bytes);
    Volume v{image, blocks, (image[3] & 1) != 0, std::vector<bool>(blocks), &files};
    v.long_names = image[3] >= 6;
    const std::uint8_t* root = header_block(v, blocks / 2, type_header, true);
    // no AmigaDOS root block
    if (root == nullptr || long_at(root, 127) != sec_root) return Failure::bad_format;
    list_directory(v, root, "", 0);
    return Failure::none;
}
