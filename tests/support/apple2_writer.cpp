#include "support/apple2_writer.h"

#include <stdexcept>

const std::string order_physical = "0123456789ABCDEF";
const std::string order_dos = "0DB97531ECA8642F";
const std::string order_prodos = "0EDCBA987654321F";

namespace {

constexpr std::size_t sector_bytes = 256;
constexpr std::size_t track_bytes = 16 * sector_bytes;
constexpr int nib_tracks = 35;
constexpr int nib_sectors = 18;
constexpr std::size_t encoded_bytes = 343;

std::size_t slot_of(char digit)
{
    return digit <= '9' ? static_cast<std::size_t>(digit - '0')
                        : static_cast<std::size_t>(digit - 'A' + 10);
}

std::uint8_t swap_bits(unsigned x) { return static_cast<std::uint8_t>(((x & 1) << 1) | ((x >> 1) & 1)); }

} // namespace

std::size_t dsk_sector_offset(const std::string& order, int n)
{
    std::size_t track = static_cast<std::size_t>(n / 16);
    return track * track_bytes + slot_of(order.at(static_cast<std::size_t>(n % 16))) * sector_bytes;
}

Bytes dsk_image(const Bytes& data, int first_sector, const std::string& order, std::uint32_t seed)
{
    Bytes image = pseudo_random_bytes(apple_dsk_size, seed);
    for (std::size_t done = 0; done < data.size(); done += sector_bytes) {
        int n = first_sector + static_cast<int>(done / sector_bytes);
        if (n >= 560) throw std::invalid_argument("data runs past the disk's last sector");
        std::size_t at = dsk_sector_offset(order, n);
        for (std::size_t i = 0; i < sector_bytes; ++i)
            image[at + i] = done + i < data.size() ? data[done + i] : 0;
    }
    return image;
}

void put_version_e(Bytes& image, std::size_t at)
{
    const std::string text = "Apple II Version E";
    for (std::size_t i = 0; i < text.size(); ++i) image.at(at + i) = static_cast<std::uint8_t>(text[i]);
}

std::vector<std::uint8_t> gcr62_code_bytes()
{
    std::vector<std::uint8_t> codes;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        if (b == 0xD5 || b == 0xAA) continue;
        int zero_pairs = 0;
        bool adjacent_ones = false;
        for (int i = 0; i < 7; ++i) {
            unsigned lo = (b >> i) & 1, hi = (b >> (i + 1)) & 1;
            if (lo == 0 && hi == 0) ++zero_pairs;
            if (i < 6 && lo && hi) adjacent_ones = true;
        }
        if (zero_pairs <= 1 && adjacent_ones) codes.push_back(static_cast<std::uint8_t>(b));
    }
    return codes;
}

Bytes encode_62_sector(const std::uint8_t* data)
{
    static const std::vector<std::uint8_t> code = gcr62_code_bytes();
    // Six-bit values in disk order: the 86 groups of low bits (bytes j,
    // 86 + j and 172 + j, each pair of bits exchanged), then every byte's
    // high six bits.
    std::uint8_t values[342];
    for (std::size_t j = 0; j < 86; ++j) {
        unsigned group = swap_bits(data[j] & 3u) | (swap_bits(data[86 + j] & 3u) << 2);
        if (172 + j < 256) group |= static_cast<unsigned>(swap_bits(data[172 + j] & 3u)) << 4;
        values[j] = static_cast<std::uint8_t>(group);
    }
    for (std::size_t i = 0; i < 256; ++i) values[86 + i] = static_cast<std::uint8_t>(data[i] >> 2);

    // Each disk byte carries a value exclusive-or the one before; the last
    // byte carries the last value, so that the chain ends at zero.
    Bytes disk(encoded_bytes);
    std::uint8_t previous = 0;
    for (std::size_t k = 0; k < 342; ++k) {
        disk[k] = code[values[k] ^ previous];
        previous = values[k];
    }
    disk[342] = code[previous];
    return disk;
}

std::vector<std::size_t> default_mark_positions()
{
    std::vector<std::size_t> at;
    for (std::size_t t = 0; t < nib_tracks; ++t) at.push_back((t * 1237 + 11) % nib_track_bytes);
    return at;
}

std::size_t nib_sector_byte(const std::vector<std::size_t>& mark_at, int t, int s, int i)
{
    std::size_t in_track = (mark_at.at(static_cast<std::size_t>(t)) + 5 +
                            encoded_bytes * static_cast<std::size_t>(s) + static_cast<std::size_t>(i)) %
                           nib_track_bytes;
    return static_cast<std::size_t>(t) * nib_track_bytes + in_track;
}

Bytes nib_image(const Bytes& data, const std::vector<std::size_t>& mark_positions)
{
    if (data.size() > nib_side_bytes) throw std::invalid_argument("more than one side");
    const std::vector<std::size_t> mark_at =
        mark_positions.empty() ? default_mark_positions() : mark_positions;
    Bytes side = data;
    side.resize(nib_side_bytes, 0);

    Bytes image(apple_nib_size, 0xFF);
    for (int t = 0; t < nib_tracks; ++t) {
        // The track as it follows the mark, then turned into place.
        Bytes stream = {0xD5, 0xAA, 0xAD, 0xFF, 0xFF};
        for (int s = 0; s < nib_sectors; ++s) {
            std::size_t at = (static_cast<std::size_t>(t) * nib_sectors + static_cast<std::size_t>(s)) *
                             sector_bytes;
            Bytes enc = encode_62_sector(&side[at]);
            stream.insert(stream.end(), enc.begin(), enc.end());
        }
        stream.resize(nib_track_bytes, 0xFF);
        std::size_t base = static_cast<std::size_t>(t) * nib_track_bytes;
        for (std::size_t k = 0; k < nib_track_bytes; ++k)
            image[base + (mark_at[static_cast<std::size_t>(t)] + k) % nib_track_bytes] = stream[k];
    }
    return image;
}

// ------------------------------------------------------ multi-side games --

namespace {

constexpr std::size_t block_bytes = 512;
constexpr int disk_blocks = 280;
constexpr int directory_block = 2;
constexpr int first_index_block = 6;
constexpr std::size_t entry_size = 39;

// File e of a side lies in disk blocks counted down from the last one, so
// that the index is needed to find it and blocks above 255 are used.
int disk_block_of(std::size_t e) { return disk_blocks - 1 - static_cast<int>(e); }

void put_be(Bytes& b, std::size_t at, std::uint16_t v)
{
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}

// A ProDOS directory entry (39 bytes) at offset `at` of the block: storage
// type and name length, 15 name bytes, file type, key block (little-endian),
// blocks used, end of file.
void put_entry(Bytes& block, std::size_t at, int storage_type, const std::string& name,
               std::uint16_t key_block)
{
    block[at] = static_cast<std::uint8_t>((storage_type << 4) | static_cast<int>(name.size()));
    for (std::size_t i = 0; i < 15; ++i)
        block[at + 1 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    block[at + 16] = 0x06;  // binary file
    block[at + 17] = static_cast<std::uint8_t>(key_block);
    block[at + 18] = static_cast<std::uint8_t>(key_block >> 8);
}

} // namespace

void put_prodos_block(Bytes& image, int block, const std::uint8_t* data)
{
    for (int half = 0; half < 2; ++half) {
        std::size_t at = dsk_sector_offset(order_prodos, 2 * block + half);
        for (std::size_t i = 0; i < sector_bytes; ++i)
            image.at(at + i) = data[static_cast<std::size_t>(half) * sector_bytes + i];
    }
}

void set_index_entry(Bytes& image, int index_block, int e, std::uint16_t block)
{
    std::size_t lo = dsk_sector_offset(order_prodos, 2 * index_block) + static_cast<std::size_t>(e);
    std::size_t hi = dsk_sector_offset(order_prodos, 2 * index_block + 1) + static_cast<std::size_t>(e);
    image.at(lo) = static_cast<std::uint8_t>(block);
    image.at(hi) = static_cast<std::uint8_t>(block >> 8);
}

Bytes page_map_bytes(const std::vector<std::vector<PageRange>>& ranges, std::uint16_t first_word,
                     int side_records)
{
    Bytes map(20, 0xEE);  // bytes 4 to 19 unused
    put_be(map, 0, first_word);
    put_be(map, 2, static_cast<std::uint16_t>(side_records < 0 ? static_cast<int>(ranges.size())
                                                                 : side_records));
    for (const std::vector<PageRange>& side : ranges) {
        std::size_t at = map.size();
        map.resize(at + 8 + 6 * side.size(), 0xEE);
        put_be(map, at + 4, static_cast<std::uint16_t>(side.size()));
        at += 8;
        for (const PageRange& r : side) {
            put_be(map, at, r.first);
            put_be(map, at + 2, r.last);
            put_be(map, at + 4, r.first_index);
            at += 6;
        }
    }
    if (map.size() > 1024) throw std::invalid_argument("page map beyond two blocks");
    map.resize(1024, 0);
    return map;
}

MultiSideGame write_multi_side_game(const Bytes& story, const MultiSideOptions& o)
{
    const std::size_t pages = (story.size() + block_bytes - 1) / block_bytes;
    std::vector<std::vector<PageRange>> ranges = o.ranges;
    if (ranges.empty()) {
        ranges.resize(static_cast<std::size_t>(o.sides));
        std::vector<std::uint16_t> next_index(static_cast<std::size_t>(o.sides), 0);
        next_index[0] = 2;
        const std::size_t runs = o.runs > 0 ? static_cast<std::size_t>(o.runs)
                                            : 2 * static_cast<std::size_t>(o.sides);
        for (std::size_t c = 0; c < runs; ++c) {
            std::size_t first = c * pages / runs, end = (c + 1) * pages / runs;
            if (first == end) continue;
            std::size_t s = c % static_cast<std::size_t>(o.sides);
            ranges[s].push_back({static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end - 1),
                                 next_index[s]});
            next_index[s] = static_cast<std::uint16_t>(next_index[s] + (end - first));
        }
    }

    MultiSideGame game;
    for (int s = 0; s < o.sides; ++s) {
        Bytes image = pseudo_random_bytes(apple_dsk_size, 500 + static_cast<std::uint32_t>(s));
        const int index_block = first_index_block + s;
        game.index_block.push_back(index_block);

        // Data file: block e at disk block disk_block_of(e).
        std::vector<Bytes> file(256, Bytes(block_bytes, 0));
        std::size_t used = s == 0 ? 2 : 0;
        if (s == 0) {
            Bytes map = page_map_bytes(ranges, o.map_first_word, o.side_records);
            std::copy(map.begin(), map.begin() + 512, file[0].begin());
            std::copy(map.begin() + 512, map.end(), file[1].begin());
        }
        if (static_cast<std::size_t>(s) < ranges.size()) {
            for (const PageRange& r : ranges[static_cast<std::size_t>(s)]) {
                for (std::size_t p = r.first; p <= r.last; ++p) {
                    std::size_t e = p - r.first + r.first_index;
                    if (e >= 256) continue;  // cannot be stored: the map is wrong on purpose
                    for (std::size_t i = 0; i < block_bytes; ++i) {
                        std::size_t at = p * block_bytes + i;
                        file[e][i] = at < story.size() ? story[at] : 0;
                    }
                    used = std::max(used, e + 1);
                }
            }
        }
        Bytes index(block_bytes, 0);
        for (std::size_t e = 0; e < used; ++e) {
            put_prodos_block(image, disk_block_of(e), file[e].data());
            index[e] = static_cast<std::uint8_t>(disk_block_of(e));
            index[256 + e] = static_cast<std::uint8_t>(disk_block_of(e) >> 8);
        }
        put_prodos_block(image, index_block, index.data());

        // Volume directory, block 2: previous and next block pointers, the
        // header entry with the volume name, then the file entries.
        Bytes dir(block_bytes, 0);
        dir[2] = 3;  // next directory block
        std::string volume = static_cast<std::size_t>(s) < o.volume_names.size()
                                 ? o.volume_names[static_cast<std::size_t>(s)]
                                 : o.game + "." + std::to_string(s + 1);
        put_entry(dir, 4, 0xF, volume, 0);
        const char* others[] = {"PRODOS", "INTERP.SYS", "README", "LOADER", "TITLE.PIC", "FONT"};
        for (int k = 1; k <= 6; ++k) {
            std::string name = k == o.data_entry ? o.game + ".D" + std::to_string(s + 1)
                                                 : others[k - 1];
            put_entry(dir, 4 + entry_size * static_cast<std::size_t>(k), 2, name,
                      k == o.data_entry ? static_cast<std::uint16_t>(index_block)
                                        : static_cast<std::uint16_t>(3));
        }
        put_prodos_block(image, directory_block, dir.data());
        game.images.push_back(image);
    }
    return game;
}
