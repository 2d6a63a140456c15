#include "support/amigados_writer.h"

#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

constexpr int block_bytes = 512;
constexpr int slots = 72;
constexpr std::uint32_t t_header = 2, t_data = 8, t_list = 16;
constexpr std::uint32_t st_root = 1, st_dir = 2, st_file = 0xFFFFFFFD;

struct Node {
    std::string name;
    bool dir = false;
    int header = 0;
    Bytes data;
    std::vector<int> data_blocks, ext_blocks;
    std::vector<std::unique_ptr<Node>> children;  // in order of creation
};

struct Writer {
    int blocks;
    int root, bitmap;
    bool ffs, intl;
    bool long_names = false;  // DOS\6, DOS\7
    std::vector<bool> used;
    Bytes image;

    int allocate()
    {
        // From the root on upward, then from the start: as AmigaDOS does.
        for (int k = 0; k < blocks; ++k) {
            const int b = (root + k) % blocks;
            if (b >= 2 && !used[std::size_t(b)]) {
                used[std::size_t(b)] = true;
                return b;
            }
        }
        throw std::runtime_error("AmigaDOS disk full");
    }
    void free_block(int b) { used[std::size_t(b)] = false; }
    std::uint8_t* at(int b) { return image.data() + std::size_t(b) * block_bytes; }
    void put(int b, int offset, std::uint32_t v)
    {
        std::uint8_t* p = at(b) + offset;
        p[0] = std::uint8_t(v >> 24);
        p[1] = std::uint8_t(v >> 16);
        p[2] = std::uint8_t(v >> 8);
        p[3] = std::uint8_t(v);
    }
    std::uint32_t get(int b, int offset)
    {
        const std::uint8_t* p = at(b) + offset;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    void checksum(int b, int offset)
    {
        put(b, offset, 0);
        std::uint32_t sum = 0;
        for (int i = 0; i < block_bytes; i += 4) sum += get(b, i);
        put(b, offset, 0u - sum);
    }
    // The name of an entry: at 0x1B0 (30 characters at most), or with long
    // names at 0x148, a length byte and the name, then the comment's length
    // byte (no comment), in the 112 bytes before 0x1B8; the root's at 0x1B0.
    void name(int b, const std::string& n, bool entry = true)
    {
        const int field = long_names && entry ? 0x148 : 0x1B0;
        at(b)[field] = std::uint8_t(n.size());
        for (std::size_t i = 0; i < n.size(); ++i) at(b)[field + 1 + int(i)] = std::uint8_t(n[i]);
        if (long_names && entry) at(b)[field + 1 + int(n.size())] = 0;
    }
};

int per_block(bool ffs) { return ffs ? 512 : 488; }

void allocate_file(Writer& w, Node& f)
{
    f.header = w.allocate();
    const std::size_t n = (f.data.size() + std::size_t(per_block(w.ffs)) - 1) / std::size_t(per_block(w.ffs));
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % slots == 0) f.ext_blocks.push_back(w.allocate());
        f.data_blocks.push_back(w.allocate());
    }
}

void free_node(Writer& w, Node& n)
{
    w.free_block(n.header);
    for (int b : n.data_blocks) w.free_block(b);
    for (int b : n.ext_blocks) w.free_block(b);
}

// Writes the node's blocks; returns nothing, the parent links it in.
void write_node(Writer& w, Node& n, int parent)
{
    const int h = n.header;
    w.put(h, 0, t_header);
    w.put(h, 4, std::uint32_t(h));
    w.put(h, 0x1A4, 2950);  // last change: late in 1986
    w.name(h, n.name);
    w.put(h, 0x1F4, std::uint32_t(parent));
    if (n.dir) {
        w.put(h, 0x1FC, st_dir);
        return;  // the hash table is filled by link_children
    }
    w.put(h, 0x1FC, st_file);
    w.put(h, 0x144, std::uint32_t(n.data.size()));
    const int per = per_block(w.ffs);
    // The table blocks: the header, then each extension block.
    for (std::size_t t = 0; t <= n.ext_blocks.size(); ++t) {
        const int table = t == 0 ? h : n.ext_blocks[t - 1];
        const std::size_t first = t * slots;
        const std::size_t count = std::min<std::size_t>(slots, n.data_blocks.size() - std::min(first, n.data_blocks.size()));
        if (t > 0) {
            w.put(table, 0, t_list);
            w.put(table, 4, std::uint32_t(table));
            w.put(table, 0x1F4, std::uint32_t(h));
            w.put(table, 0x1FC, st_file);
        }
        w.put(table, 8, std::uint32_t(count));
        for (std::size_t k = 0; k < count; ++k)
            w.put(table, 24 + 4 * (slots - 1 - int(k)), std::uint32_t(n.data_blocks[first + k]));
        if (t < n.ext_blocks.size()) w.put(table, 0x1F8, std::uint32_t(n.ext_blocks[t]));
    }
    if (!n.data_blocks.empty()) w.put(h, 16, std::uint32_t(n.data_blocks[0]));
    for (std::size_t i = 0; i < n.data_blocks.size(); ++i) {
        const int b = n.data_blocks[i];
        const std::size_t from = i * std::size_t(per);
        const std::size_t size = std::min(std::size_t(per), n.data.size() - from);
        if (w.ffs) {
            std::copy(n.data.begin() + long(from), n.data.begin() + long(from + size), w.at(b));
            continue;
        }
        w.put(b, 0, t_data);
        w.put(b, 4, std::uint32_t(h));
        w.put(b, 8, std::uint32_t(i + 1));
        w.put(b, 12, std::uint32_t(size));
        if (i + 1 < n.data_blocks.size()) w.put(b, 16, std::uint32_t(n.data_blocks[i + 1]));
        std::copy(n.data.begin() + long(from), n.data.begin() + long(from + size), w.at(b) + 24);
        w.checksum(b, 20);
    }
    for (int t : n.ext_blocks) w.checksum(t, 20);
}

// Fills the directory block's hash table with its children, chaining the
// names that share a slot, and writes the children.
void link_children(Writer& w, Node& dir, int block)
{
    for (auto& c : dir.children) {
        write_node(w, *c, block);
        if (c->dir) link_children(w, *c, c->header);
        const int slot = amigados_hash(c->name, w.intl);
        const int head = int(w.get(block, 24 + 4 * slot));
        w.put(c->header, 0x1F0, std::uint32_t(head));  // in front of the chain
        w.put(block, 24 + 4 * slot, std::uint32_t(c->header));
    }
    for (auto& c : dir.children) w.checksum(c->header, 20);
}

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
        parts.push_back(path.substr(from, slash - from));
    parts.push_back(path.substr(from));
    return parts;
}

} // namespace

int amigados_hash(const std::string& name, bool international)
{
    std::uint32_t hash = std::uint32_t(name.size());
    for (unsigned char c : name) {
        unsigned u = c;
        if (u >= 'a' && u <= 'z') u -= 32;
        else if (international && u >= 224 && u <= 254 && u != 247) u -= 32;
        hash = (hash * 13 + u) & 0x7FF;
    }
    return int(hash % slots);
}

Bytes make_amigados(const std::vector<AmigaOp>& ops, const AmigaVolume& volume)
{
    Writer w;
    w.blocks = volume.hd ? 3520 : 1760;
    w.root = w.blocks / 2;
    w.bitmap = w.root + 1;
    w.ffs = (volume.flags & 1) != 0;
    w.intl = (volume.flags & 6) != 0;
    w.long_names = volume.flags >= 6;
    w.used.assign(std::size_t(w.blocks), false);
    w.used[std::size_t(w.root)] = w.used[std::size_t(w.bitmap)] = true;
    w.image.assign(std::size_t(w.blocks) * block_bytes, 0);

    Node root;
    for (const AmigaOp& op : ops) {
        const std::vector<std::string> parts = split(op.path);
        Node* dir = &root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            Node* next = nullptr;
            for (auto& c : dir->children)
                if (c->dir && c->name == parts[i]) next = c.get();
            if (next == nullptr) {
                dir->children.push_back(std::make_unique<Node>());
                next = dir->children.back().get();
                next->name = parts[i];
                next->dir = true;
                next->header = w.allocate();
            }
            dir = next;
        }
        if (op.remove) {
            for (std::size_t i = 0; i < dir->children.size(); ++i) {
                if (!dir->children[i]->dir && dir->children[i]->name == parts.back()) {
                    free_node(w, *dir->children[i]);
                    dir->children.erase(dir->children.begin() + long(i));
                    break;
                }
            }
            continue;
        }
        dir->children.push_back(std::make_unique<Node>());
        Node& f = *dir->children.back();
        f.name = parts.back();
        f.data = op.data;
        allocate_file(w, f);
    }

    // Boot block.
    w.image[0] = 'D';
    w.image[1] = 'O';
    w.image[2] = 'S';
    w.image[3] = std::uint8_t(volume.flags);
    w.put(0, 8, std::uint32_t(w.root));
    std::uint32_t sum = 0;
    for (int i = 0; i < 1024; i += 4) {
        const std::uint32_t v = w.get(i / 512, i % 512);
        const std::uint32_t before = sum;
        sum += v;
        if (sum < before) ++sum;  // with the carry
    }
    w.put(0, 4, ~sum);

    // Root block.
    const int r = w.root;
    w.put(r, 0, t_header);
    w.put(r, 12, slots);
    w.put(r, 0x138, 0xFFFFFFFF);  // the bitmap is valid
    w.put(r, 0x13C, std::uint32_t(w.bitmap));
    w.put(r, 0x1A4, 2950);
    w.put(r, 0x1D8, 2950);
    w.put(r, 0x1E4, 2950);
    w.name(r, volume.name, false);
    w.put(r, 0x1FC, st_root);
    link_children(w, root, r);
    w.checksum(r, 20);

    // Bitmap: a set bit is a free block, from block 2 on.
    for (int b = 2; b < w.blocks; ++b) {
        if (w.used[std::size_t(b)]) continue;
        const int bit = b - 2;
        const int offset = 4 + 4 * (bit / 32);
        w.put(w.bitmap, offset, w.get(w.bitmap, offset) | (1u << (bit % 32)));
    }
    w.checksum(w.bitmap, 0);
    return w.image;
}
