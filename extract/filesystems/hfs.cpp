// Macintosh HFS.  The master directory block (MDB) at byte 1024 gives the
// allocation blocks (their size, and the 512-byte block where the first
// begins) and the first three extents of the two B-trees: the catalogue and
// the extents overflow file.  The catalogue's leaf nodes, chained from the
// header node's first leaf, hold a record per directory and per file, keyed
// by the parent directory's id and the name; a file's record gives its data
// fork's length and first three extents, and the extents overflow file holds
// the rest of a fork that has more, keyed by fork, file id and the fork's
// allocation block where they begin.
//
// Every node is read through the extents of its B-tree with a bounds check;
// a leaf chain is cut where it comes back to a node met before; extents that
// leave the volume or the disk end the file there.  Names are kept as Mac Roman bytes.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/file_runs.h"

namespace {

constexpr std::size_t mdb_offset = 1024;
constexpr unsigned hfs_signature = 0x4244;
constexpr std::size_t node_bytes = 512;
constexpr std::uint32_t extents_file_id = 3, catalogue_file_id = 4, root_id = 2;
constexpr int leaf_node = 0xFF;
constexpr int record_directory = 1, record_file = 2;

struct Extent {
    unsigned start, count;
};
using Extents = std::vector<Extent>;

struct Volume {
    const std::uint8_t* image;
    std::size_t size;
    std::int64_t first_block_offset;  // of allocation block 0
    std::uint32_t block_size;
    unsigned blocks;
    Extents overflow;  // the extents overflow file's own extents
};

Extents three_extents(const std::uint8_t* p)
{
    Extents e;
    for (int i = 0; i < 3; ++i)
        if (be16(p + 4 * i + 2) != 0) e.push_back(Extent{be16(p + 4 * i), be16(p + 4 * i + 2)});
    return e;
}

// The image offset of byte `at` of a fork with these extents, or -1.
std::int64_t fork_offset(const Volume& v, const Extents& extents, std::int64_t at)
{
    for (const Extent& e : extents) {
        const std::int64_t bytes = std::int64_t(e.count) * v.block_size;
        if (at < bytes) {
            if (e.start + e.count > v.blocks) return -1;
            return v.first_block_offset + std::int64_t(e.start) * v.block_size + at;
        }
        at -= bytes;
    }
    return -1;
}

// Node n of a B-tree, or nullptr when it is not on the disk.
const std::uint8_t* node(const Volume& v, const Extents& extents, std::uint32_t n)
{
    const std::int64_t at = fork_offset(v, extents, std::int64_t(n) * std::int64_t(node_bytes));
    if (at < 0 || std::uint64_t(at) + node_bytes > v.size) return nullptr;
    return v.image + at;
}

// Calls visit(key, record, record_end) for every record of every leaf node,
// in order.  The chain is cut after as many nodes as the tree has.
template <class Visit>
void each_leaf_record(const Volume& v, const Extents& extents, Visit visit)
{
    const std::uint8_t* header = node(v, extents, 0);
    if (header == nullptr || header[8] != 1) return;
    const std::uint8_t* h = header + 14;
    if (be16(h + 18) != node_bytes) return;
    // A node is read once at most, and there are no more nodes than the
    // tree's extents hold on the disk, whatever the header counts.
    std::int64_t held = 0;
    for (const Extent& e : extents) held += std::int64_t(e.count) * v.block_size / std::int64_t(node_bytes);
    const std::size_t nodes = std::size_t(std::min<std::int64_t>(held, std::int64_t(v.size / node_bytes)));
    std::vector<bool> seen(nodes, false);
    std::uint32_t n = be32(h + 10);
    while (n != 0 && n < nodes && !seen[n]) {
        seen[n] = true;
        const std::uint8_t* b = node(v, extents, n);
        if (b == nullptr || b[8] != leaf_node) return;
        const unsigned records = be16(b + 10);
        if (records > (node_bytes - 14) / 2 - 1) return;
        for (unsigned i = 0; i < records; ++i) {
            const unsigned start = be16(b + node_bytes - 2 * (i + 1));
            const unsigned end = be16(b + node_bytes - 2 * (i + 2));
            if (start < 14 || end > node_bytes - 2 * (records + 1) || end <= start) break;
            visit(b + start, b + end);
        }
        n = be32(b);
    }
}

// The extents overflow file's records of data forks, by file id and the
// fork's allocation block where they begin; read once for the volume.
using Overflow = std::map<std::pair<std::uint32_t, unsigned>, Extents>;

Overflow read_overflow(const Volume& v)
{
    Overflow more;
    each_leaf_record(v, v.overflow, [&](const std::uint8_t* key, const std::uint8_t* end) {
        if (end - key < 8 + 12 || key[0] < 7 || key[1] != 0x00) return;
        more[{be32(key + 2), be16(key + 6)}] = three_extents(key + 8);
    });
    return more;
}

// The data fork's extents: the first three, then the overflow file's for
// this file in the order of the fork's blocks.
Extents fork_extents(const Volume& v, const Overflow& more, std::uint32_t id, Extents first, std::int64_t physical)
{
    std::int64_t covered = 0;
    for (const Extent& e : first) covered += std::int64_t(e.count) * v.block_size;
    if (covered >= physical || id == extents_file_id) return first;
    unsigned at = 0;
    for (const Extent& e : first) at += e.count;
    // Each record is used once at most: the fork's block count grows with each.
    for (auto it = more.find({id, at}); it != more.end() && !it->second.empty(); it = more.find({id, at})) {
        for (const Extent& e : it->second) {
            first.push_back(e);
            at += e.count;
        }
        if (std::int64_t(at) * v.block_size >= physical) break;
    }
    return first;
}

} // namespace

Failure list_hfs(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (size < mdb_offset + node_bytes) return Failure::bad_format;  // too small for HFS
    const std::uint8_t* mdb = image + mdb_offset;
    if (be16(mdb) != hfs_signature) return Failure::bad_format;  // no HFS master directory block
    Volume v{image, size, std::int64_t(be16(mdb + 0x1C)) * 512, be32(mdb + 0x14), be16(mdb + 0x12), {}};
    // bad HFS allocation block size
    if (v.block_size == 0 || v.block_size % 512 != 0) return Failure::bad_format;
    v.overflow = three_extents(mdb + 0x86);
    const Overflow overflow = read_overflow(v);
    const Extents catalogue = fork_extents(v, overflow, catalogue_file_id, three_extents(mdb + 0x96), be32(mdb + 0x92));

    // Directories first (their records come before their files' in key
    // order, but a path is built only once all are known).
    struct Entry {
        std::uint32_t parent;
        std::string name;
    };
    std::map<std::uint32_t, Entry> directories;
    std::vector<std::pair<Entry, DiskFile>> found;
    each_leaf_record(v, catalogue, [&](const std::uint8_t* key, const std::uint8_t* end) {
        if (end - key < 8) return;
        const unsigned key_length = key[0];
        if (key_length < 6 || key + 7 + key[6] > end) return;
        const std::uint8_t* rec = key + ((key_length + 2) & ~1u);
        if (rec + 2 > end) return;
        Entry entry{be32(key + 2), std::string(reinterpret_cast<const char*>(key + 7), key[6])};
        if (rec[0] == record_directory && rec + 10 <= end) {
            directories[be32(rec + 6)] = entry;
        } else if (rec[0] == record_file && rec + 102 <= end) {
            DiskFile file;
            file.length = be32(rec + 26);
            const Extents extents = fork_extents(v, overflow, be32(rec + 20), three_extents(rec + 74), be32(rec + 30));
            std::int64_t left = file.length;
            for (const Extent& e : extents) {
                if (left <= 0) break;
                const std::int64_t bytes = std::min<std::int64_t>(left, std::int64_t(e.count) * v.block_size);
                const std::int64_t at = v.first_block_offset + std::int64_t(e.start) * v.block_size;
                const std::int64_t fits = std::min<std::int64_t>(bytes, std::int64_t(size) - at);
                if (e.start + e.count > v.blocks || fits < bytes) {
                    if (e.start < v.blocks && fits > 0) append_run(file, at, fits);
                    break;
                }
                append_run(file, at, bytes);
                left -= bytes;
            }
            file.truncated = run_bytes(file) < file.length;
            found.emplace_back(entry, file);
        }
    });
    for (auto& [entry, file] : found) {
        std::string path = entry.name;
        std::uint32_t parent = entry.parent;
        for (std::size_t depth = 0; parent != root_id && depth <= directories.size(); ++depth) {
            auto it = directories.find(parent);
            if (it == directories.end()) break;
            path = it->second.name + "/" + path;
            parent = it->second.parent;
        }
        file.name = path;
        files.push_back(std::move(file));
    }
    return Failure::none;
}
