#include "support/adf_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Block types and secondary types of the Old File System.
constexpr std::uint32_t t_header = 2;
constexpr std::uint32_t t_data = 8;
constexpr std::uint32_t t_list = 16;
constexpr std::uint32_t st_root = 1;
constexpr std::uint32_t st_file = 0xFFFFFFFD;  // -3

constexpr int root_block = 880;
constexpr int bitmap_block = 881;
constexpr int hash_table_size = 72;    // entries of the root's hash table
constexpr int pointers_per_block = 72;  // data block pointers of a header or extension block

// Offsets in a header-type block (root, file header, extension).
constexpr int off_type = 0;
constexpr int off_header_key = 4;
constexpr int off_high_seq = 8;
constexpr int off_table_size = 12;
constexpr int off_first_data = 16;
constexpr int off_checksum = 20;
constexpr int off_table = 24;  // 72 longs; a file's table lists its blocks from the end
constexpr int off_bm_flag = 0x138;
constexpr int off_bm_pages = 0x13C;
constexpr int off_byte_size = 0x144;
constexpr int off_days = 0x1A4;  // last change: days, minutes, ticks
constexpr int off_name = 0x1B0;  // length byte, then up to 30 characters
constexpr int off_disk_days = 0x1D8;
constexpr int off_create_days = 0x1E4;
constexpr int off_hash_chain = 0x1F0;
constexpr int off_parent = 0x1F4;
constexpr int off_extension = 0x1F8;
constexpr int off_sec_type = 0x1FC;

// Offsets in an OFS data block.
constexpr int off_data_header_key = 4;
constexpr int off_seq_num = 8;
constexpr int off_data_size = 12;
constexpr int off_next_data = 16;
constexpr int off_data = 24;

constexpr std::uint32_t stamp_days = 2950;  // days since 1978: late in 1986

struct Image {
    Bytes bytes = Bytes(adf_image_bytes, 0);
    std::vector<bool> used = std::vector<bool>(adf_blocks, false);

    std::uint8_t* block(int b) { return bytes.data() + std::size_t(b) * adf_block_bytes; }
    void put(int b, int offset, std::uint32_t v)
    {
        std::uint8_t* p = block(b) + offset;
        p[0] = std::uint8_t(v >> 24);
        p[1] = std::uint8_t(v >> 16);
        p[2] = std::uint8_t(v >> 8);
        p[3] = std::uint8_t(v);
    }
    std::uint32_t get(int b, int offset)
    {
        const std::uint8_t* p = block(b) + offset;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
               p[3];
    }
    void claim(int b)
    {
        if (b < 2 || b >= adf_blocks || used[std::size_t(b)])
            throw std::invalid_argument("block " + std::to_string(b) + " is not free");
        used[std::size_t(b)] = true;
    }
    // The longs of the block sum to 0 with the checksum long included.
    void set_checksum(int b, int offset)
    {
        put(b, offset, 0);
        std::uint32_t sum = 0;
        for (int i = 0; i < adf_block_bytes; i += 4) sum += get(b, i);
        put(b, offset, 0u - sum);
    }
    void put_name(int b, const std::string& name)
    {
        if (name.empty() || name.size() > 30) throw std::invalid_argument("bad name " + name);
        block(b)[off_name] = std::uint8_t(name.size());
        for (std::size_t i = 0; i < name.size(); ++i)
            block(b)[off_name + 1 + int(i)] = std::uint8_t(name[i]);
    }
};

int to_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int name_hash(const std::string& name)
{
    std::uint32_t hash = std::uint32_t(name.size());
    for (char c : name) hash = (hash * 13 + std::uint32_t(to_upper(std::uint8_t(c)))) & 0x7FF;
    return int(hash % hash_table_size);
}

int data_blocks(std::size_t size) { return int((size + ofs_data_bytes - 1) / ofs_data_bytes); }

int extension_blocks(std::size_t size)
{
    int d = data_blocks(size);
    return d == 0 ? 0 : (d - 1) / pointers_per_block;
}

void write_boot_block(Image& img)
{
    std::uint8_t* p = img.block(0);
    p[0] = 'D';
    p[1] = 'O';
    p[2] = 'S';
    p[3] = 0;  // flags: Old File System
    img.put(0, 8, root_block);
    // Add with carry over both boot blocks, complemented.
    std::uint32_t sum = 0;
    for (int i = 0; i < 2 * adf_block_bytes; i += 4) {
        std::uint32_t d = i == 4 ? 0 : img.get(0, i);
        std::uint32_t next = sum + d;
        if (next < sum) ++next;
        sum = next;
    }
    img.put(0, 4, ~sum);
}

void write_file(Image& img, const AdfFile& f)
{
    const int d = data_blocks(f.data.size());
    const int total = 1 + d + extension_blocks(f.data.size());

    int first = f.first_data_block;
    if (first == 0) {
        for (int b = bitmap_block + 2; b + total - 1 <= adf_blocks && first == 0; ++b) {
            bool free = true;
            for (int i = -1; i < total - 1 && free; ++i) free = !img.used[std::size_t(b + i)];
            if (free) first = b;
        }
        if (first == 0) throw std::invalid_argument("no room for " + f.name);
    }
    const int header = first - 1;
    if (header < 2 || first + total - 1 > adf_blocks)
        throw std::invalid_argument("file " + f.name + " does not fit");

    // Data blocks one after another; an extension block ahead of the 73rd,
    // 145th, ... data block.
    std::vector<int> data;
    std::vector<int> lists = {header};
    img.claim(header);
    int b = first;
    for (int i = 0; i < d; ++i) {
        if (i > 0 && i % pointers_per_block == 0) {
            img.claim(b);
            lists.push_back(b++);
        }
        img.claim(b);
        data.push_back(b++);
    }

    for (int i = 0; i < d; ++i) {
        const int blk = data[std::size_t(i)];
        const std::size_t from = std::size_t(i) * ofs_data_bytes;
        const std::size_t n = std::min<std::size_t>(ofs_data_bytes, f.data.size() - from);
        img.put(blk, off_type, t_data);
        img.put(blk, off_data_header_key, std::uint32_t(header));
        img.put(blk, off_seq_num, std::uint32_t(i + 1));
        img.put(blk, off_data_size, std::uint32_t(n));
        img.put(blk, off_next_data, i + 1 < d ? std::uint32_t(data[std::size_t(i) + 1]) : 0);
        for (std::size_t k = 0; k < n; ++k) img.block(blk)[off_data + int(k)] = f.data[from + k];
        img.set_checksum(blk, off_checksum);
    }

    for (std::size_t l = 0; l < lists.size(); ++l) {
        const int blk = lists[l];
        const int from = int(l) * pointers_per_block;
        const int count = std::min(pointers_per_block, d - from);
        img.put(blk, off_type, l == 0 ? t_header : t_list);
        img.put(blk, off_header_key, std::uint32_t(blk));
        img.put(blk, off_high_seq, std::uint32_t(count));
        if (l == 0) img.put(blk, off_first_data, d > 0 ? std::uint32_t(data[0]) : 0);
        for (int i = 0; i < count; ++i)
            img.put(blk, off_table + 4 * (pointers_per_block - 1 - i),
                    std::uint32_t(data[std::size_t(from + i)]));
        img.put(blk, off_parent, std::uint32_t(l == 0 ? root_block : header));
        img.put(blk, off_extension, l + 1 < lists.size() ? std::uint32_t(lists[l + 1]) : 0);
        img.put(blk, off_sec_type, st_file);
    }
    img.put(header, off_byte_size, std::uint32_t(f.data.size()));
    img.put(header, off_days, stamp_days);
    img.put_name(header, f.name);

    // Into the root's hash table, at the end of the slot's chain.
    const int slot = off_table + 4 * name_hash(f.name);
    int at = int(img.get(root_block, slot));
    if (at == 0) {
        img.put(root_block, slot, std::uint32_t(header));
    } else {
        while (img.get(at, off_hash_chain) != 0) at = int(img.get(at, off_hash_chain));
        img.put(at, off_hash_chain, std::uint32_t(header));
        img.set_checksum(at, off_checksum);
    }

    for (int blk : lists) img.set_checksum(blk, off_checksum);
}

} // namespace

int ofs_file_blocks(std::size_t size) { return 1 + data_blocks(size) + extension_blocks(size); }

Bytes make_adf(const std::vector<AdfFile>& files, const std::string& volume_name)
{
    Image img;
    img.used[0] = img.used[1] = true;  // boot blocks
    img.claim(root_block);
    img.claim(bitmap_block);

    img.put(root_block, off_type, t_header);
    img.put(root_block, off_table_size, hash_table_size);
    img.put(root_block, off_bm_flag, 0xFFFFFFFF);  // the bitmap is valid
    img.put(root_block, off_bm_pages, bitmap_block);
    img.put(root_block, off_days, stamp_days);
    img.put(root_block, off_disk_days, stamp_days);
    img.put(root_block, off_create_days, stamp_days);
    img.put_name(root_block, volume_name);
    img.put(root_block, off_sec_type, st_root);

    for (const AdfFile& f : files) write_file(img, f);

    img.set_checksum(root_block, off_checksum);

    // Bitmap: one bit per block from block 2 on, least significant bit first
    // in each long, set while the block is free.  Its checksum is long 0.
    for (int b = 2; b < adf_blocks; ++b) {
        if (img.used[std::size_t(b)]) continue;
        const int bit = b - 2;
        const int offset = 4 + 4 * (bit / 32);
        img.put(bitmap_block, offset, img.get(bitmap_block, offset) | (1u << (bit % 32)));
    }
    img.set_checksum(bitmap_block, 0);

    write_boot_block(img);
    return img.bytes;
}
