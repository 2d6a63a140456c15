// ProDOS: 512-byte blocks; the volume directory's key block is block 2.
// Directory blocks are chained (previous and next block numbers first) and
// hold entries of `entry_length` bytes, the first of the key block being the
// directory's header.  A file's storage type says how its blocks are found:
// a seedling is its key block, a sapling's key block is an index of 256
// block numbers (low bytes, then high bytes), a tree's key block is a master
// index of such indexes; a subdirectory's key block starts a directory of
// the same shape; an extended file (GS/OS) keeps its data fork's storage
// type, key block and length in its key block.
//
// The image is in block order (block n at byte 512 n).  Every block is
// looked at through a bounds check, every chain is cut where it loops, and
// each directory block is read once at most, so subdirectories that point
// back cannot recurse for ever; nor deeper than a ProDOS path can go (64
// characters: 32 levels of one-letter names).
#include <algorithm>
#include <string>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/file_runs.h"

namespace {

constexpr std::size_t block_bytes = 512;
constexpr int volume_key_block = 2;
constexpr int seedling = 1, sapling = 2, tree = 3, extended = 5, subdirectory = 0xD;
constexpr int header_volume = 0xF, header_subdirectory = 0xE;
constexpr int deepest = 32;

struct Volume {
    const std::uint8_t* image;
    std::size_t blocks;
    std::vector<bool> directory_seen;  // directory blocks read so far
    const std::uint8_t* block(unsigned n) const { return image + n * block_bytes; }
    bool valid(unsigned n) const { return n != 0 && n < blocks; }
};

std::uint32_t le24(const std::uint8_t* p) { return std::uint32_t(le16(p)) | std::uint32_t(p[2]) << 16; }

// Adds data block `n` of the file (nothing past its length); false when the
// block is off the disk, which ends the file.  In an index, block number 0
// is a block of zeros that ProDOS never allocated (a sparse file: ProDOS
// itself writes a block of only zeros so, and so do the tools that build
// volumes on other machines); a seedling's key block is always allocated.
bool add_block(const Volume& v, DiskFile& file, unsigned n, bool may_be_sparse)
{
    const std::int64_t left = file.length - run_bytes(file);
    if (left <= 0) return false;
    if (n == 0 && may_be_sparse) {
        append_run(file, zero_run, std::min<std::int64_t>(left, block_bytes));
        return true;
    }
    if (!v.valid(n)) {
        file.truncated = true;
        return false;
    }
    append_run(file, std::int64_t(n) * std::int64_t(block_bytes), std::min<std::int64_t>(left, block_bytes));
    return true;
}

// The blocks of an index block, in order.  In a tree's master index, index
// number 0 stands for 256 blocks of zeros.
bool add_index(const Volume& v, DiskFile& file, unsigned index, bool may_be_sparse)
{
    if (index == 0 && may_be_sparse) {
        for (int i = 0; i < 256; ++i)
            if (!add_block(v, file, 0, true)) return false;
        return true;
    }
    if (!v.valid(index)) {
        file.truncated = true;
        return false;
    }
    const std::uint8_t* b = v.block(index);
    for (int i = 0; i < 256; ++i)
        if (!add_block(v, file, unsigned(b[i]) | unsigned(b[256 + i]) << 8, true)) return false;
    return true;
}

void read_fork(const Volume& v, DiskFile& file, int storage, unsigned key)
{
    if (storage == seedling) {
        add_block(v, file, key, false);
    } else if (storage == sapling) {
        add_index(v, file, key, false);
    } else if (storage == tree) {
        if (!v.valid(key)) {
            file.truncated = true;
            return;
        }
        const std::uint8_t* master = v.block(key);
        for (int i = 0; i < 128; ++i)
            if (!add_index(v, file, unsigned(master[i]) | unsigned(master[256 + i]) << 8, true)) break;
    }
    if (run_bytes(file) < file.length) file.truncated = true;
}

void read_directory(Volume& v, unsigned key, int header_type, const std::string& prefix, int depth,
                    std::vector<DiskFile>& files)
{
    if (depth > deepest) return;
    unsigned n = key;
    int entry_length = 0x27, per_block = 0x0D;
    bool first = true;
    while (n != 0 && v.valid(n) && !v.directory_seen[n]) {
        v.directory_seen[n] = true;
        const std::uint8_t* b = v.block(n);
        int start = 0;
        if (first) {
            const std::uint8_t* h = b + 4;
            if (h[0] >> 4 != header_type) return;
            entry_length = h[0x1F];
            per_block = h[0x20];
            if (entry_length < 0x27 || per_block < 1 || 4 + entry_length * per_block > int(block_bytes)) return;
            start = 1;
            first = false;
        }
        for (int i = start; i < per_block; ++i) {
            const std::uint8_t* e = b + 4 + i * entry_length;
            const int storage = e[0] >> 4;
            const int name_length = e[0] & 0x0F;
            if (storage == 0 || name_length == 0) continue;  // deleted or never used
            const std::string name = prefix + std::string(reinterpret_cast<const char*>(e + 1), std::size_t(name_length));
            const unsigned file_key = le16(e + 0x11);
            if (storage == subdirectory) {
                read_directory(v, file_key, header_subdirectory, name + "/", depth + 1, files);
                continue;
            }
            DiskFile file;
            file.name = name;
            if (storage == extended) {
                // The data fork's mini-entry at the start of the key block.
                if (!v.valid(file_key)) {
                    file.truncated = true;
                    files.push_back(file);
                    continue;
                }
                const std::uint8_t* k = v.block(file_key);
                file.length = le24(k + 5);
                read_fork(v, file, k[0] & 0x0F, le16(k + 1));
            } else if (storage >= seedling && storage <= tree) {
                file.length = le24(e + 0x15);
                read_fork(v, file, storage, file_key);
            } else {
                continue;  // a Pascal area or an unknown kind of entry
            }
            files.push_back(file);
        }
        n = le16(b + 2);
    }
}

} // namespace

Failure list_prodos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (size % block_bytes != 0 || size < 3 * block_bytes || size > (65536u * block_bytes))
        return Failure::bad_format;  // not a ProDOS volume size
    Volume v{image, size / block_bytes, std::vector<bool>(size / block_bytes, false)};
    const std::uint8_t* key = v.block(volume_key_block);
    if (le16(key) != 0 || key[4] >> 4 != header_volume || (key[4] & 0x0F) == 0)
        return Failure::bad_format;  // no ProDOS volume directory
    read_directory(v, volume_key_block, header_volume, "", 0, files);
    return Failure::none;
}
