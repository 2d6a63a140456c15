// Macintosh MFS (the 400K disks of 1984): the master directory block at
// block 2 (byte 1024) gives the file directory's blocks and the allocation
// blocks; right after its fields, at byte 64 of it, comes the allocation
// block map: a 12-bit entry for each allocation block from number 2 on,
// giving the next block of the same file (1 marks the last, 0 a free block).
// The directory's entries (51 bytes and the name, to an even length) never
// cross a 512-byte block; a zero flags byte ends a block's entries.  A file
// entry gives its data fork's first allocation block and length.
//
// A chain ends the file where it meets a block outside the volume or one it
// has met already (a loop), so it is followed at most once round the volume.
#include <algorithm>
#include <string>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/file_runs.h"

namespace {

constexpr std::size_t mdb_offset = 1024;
constexpr unsigned mfs_signature = 0xD2D7;
constexpr std::size_t block_bytes = 512;
constexpr std::size_t map_offset = mdb_offset + 64;
constexpr int entry_fixed = 51;

unsigned map_entry(const std::uint8_t* map, unsigned index)
{
    const std::uint8_t* p = map + index * 3 / 2;
    return index % 2 == 0 ? unsigned(p[0]) << 4 | p[1] >> 4 : unsigned(p[0] & 0x0F) << 8 | p[1];
}

} // namespace

Failure list_mfs(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (size < mdb_offset + block_bytes) return Failure::bad_format;  // too small for MFS
    const std::uint8_t* mdb = image + mdb_offset;
    if (be16(mdb) != mfs_signature) return Failure::bad_format;  // no MFS master directory block
    const unsigned dir_start = be16(mdb + 0x0E);
    const unsigned dir_blocks = be16(mdb + 0x10);
    const unsigned blocks = be16(mdb + 0x12);
    const std::uint32_t block_size = be32(mdb + 0x14);
    const std::int64_t first_block = std::int64_t(be16(mdb + 0x1C)) * std::int64_t(block_bytes);
    // bad MFS allocation block size
    if (block_size == 0 || block_size % block_bytes != 0) return Failure::bad_format;
    // MFS block map past the disk
    if (map_offset + (std::size_t(blocks) * 3 + 1) / 2 + 1 > size) return Failure::bad_format;
    const std::uint8_t* map = image + map_offset;

    for (unsigned d = 0; d < dir_blocks; ++d) {
        const std::size_t at = (std::size_t(dir_start) + d) * block_bytes;
        if (at + block_bytes > size) break;
        const std::uint8_t* b = image + at;
        std::size_t pos = 0;
        while (pos + entry_fixed <= block_bytes && (b[pos] & 0x80) != 0) {
            const std::uint8_t* e = b + pos;
            const std::size_t name_length = e[50];
            if (pos + entry_fixed + name_length > block_bytes) break;
            DiskFile file;
            file.name.assign(reinterpret_cast<const char*>(e + 51), name_length);
            file.length = be32(e + 24);
            unsigned n = be16(e + 22);
            std::vector<bool> seen(blocks, false);
            while (n != 0 && run_bytes(file) < file.length) {
                if (n < 2 || n >= blocks + 2 || seen[n - 2]) break;
                seen[n - 2] = true;
                const std::int64_t offset = first_block + std::int64_t(n - 2) * block_size;
                const std::int64_t bytes = std::min<std::int64_t>(file.length - run_bytes(file), block_size);
                if (offset + bytes > std::int64_t(size)) break;
                append_run(file, offset, bytes);
                n = map_entry(map, n - 2);
                if (n == 1) break;
            }
            file.truncated = run_bytes(file) < file.length;
            files.push_back(std::move(file));
            pos += (entry_fixed + name_length + 1) & ~std::size_t(1);
        }
    }
    return Failure::none;
}
