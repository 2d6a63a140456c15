// Teledisk (.td0) images of PC floppies, converted to the raw volume.
//
// A Teledisk file starts with a 12-byte header:
//   0  "TD" (normal) or "td" (advanced compression)
//   2  volume sequence (0), check sequence, Teledisk version, data rate,
//      drive type
//   7  stepping: bit 7 set when a comment block follows the header
//   8  DOS allocation flag (sectors DOS had unused were not stored), sides
//  10  CRC-16 of bytes 0 to 9, little-endian
// Teledisk's CRC-16 has the polynomial 0xA097, starts at 0, and takes the
// bits of each byte from the top.
//
// With advanced compression everything after the header is one LZSS stream
// with adaptive Huffman coding (below); otherwise it is stored as is.  It
// holds:
//   the comment block, when flagged: CRC (2), length of the comment text
//     (2, little-endian), date and time (6), the text
//   the tracks, each a 4-byte header: sector count, physical cylinder,
//     head (bit 0; bit 7 marks a single-density track), and the low byte
//     of the CRC of those three; a sector count of 255 ends the image.
//   after each track header its sectors, each a 6-byte header: cylinder,
//     head, number (the sector's ID), size code (128 << code bytes, 0 to
//     6), flags, CRC; flags 0x02 data read with a CRC error, 0x10 not
//     stored as DOS had it unused, 0x20 an ID without data, 0x40 data
//     without an ID (Teledisk numbers these from 100: they are no sectors
//     of the disk's format and are left out), 0x01 a duplicate, 0x04
//     deleted data.  Unless 0x10 or 0x20 is set a data block follows: its
//     length (2, little-endian, counting the encoding byte), the encoding,
//     and the encoded bytes:
//       0  the sector's bytes as they are
//       1  pairs of a count and a 2-byte pattern (2 + 2 bytes): the pattern
//          repeated count times
//       2  blocks: 0 then n, and n bytes as they are; or k (1 to 255) then
//          r, and 2k bytes repeated r times
//     until the sector is full.
// The volume is laid out by pc_volume.h.
//
// Left open by the notes and decided here: the header's CRC must match;
// each track header's CRC byte must match (a stream read out of step shows
// there first); the comment's and the sectors' CRCs are not checked (what
// the sector CRC covers is not agreed on, and the data is used anyway); an
// encoding other than 0, 1 or 2, or data that does not fill its sector
// exactly, is refused; the stream must hold the end mark.  Teledisk's
// earlier advanced compression (before version 2.0, an LZW scheme) is not
// read: such a file does not decode into tracks and is refused.
#include <array>
#include <cstring>

#include "extract/sources/converters.h"
#include "story/bytes.h"
#include "extract/layouts/pc_volume.h"

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr std::size_t header_size = 12;
constexpr std::size_t comment_header_size = 10;
constexpr std::uint8_t comment_flag = 0x80;
constexpr std::uint8_t end_of_tracks = 0xFF;

constexpr std::uint8_t flag_crc_error = 0x02;
constexpr std::uint8_t flag_unallocated = 0x10;
constexpr std::uint8_t flag_no_data = 0x20;
constexpr std::uint8_t flag_no_id = 0x40;

// The decompressed stream: the volume's sectors (at most pc_volume_limit
// bytes) and their headers, a few bytes per sector, so a megabyte more
// than the volume holds any stream whose volume is not refused anyway; the
// bound keeps a crafted file's memory near that of a real one.
constexpr std::size_t stream_limit = pc_volume_limit + (1u << 20);

std::uint16_t teledisk_crc(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = std::uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

// --- advanced compression ----------------------------------------------------
//
// LZSS over a 4096-byte ring buffer that starts as 4036 spaces, the rest
// following as the text is written from position 4036 on.  Each symbol is
// coded with one adaptive Huffman tree of 314 leaves: 0 to 255 a literal
// byte, 256 to 313 a copy of 3 to 60 bytes.  A copy's distance back (less
// one, 0 to 4095) follows: its top 6 bits in a fixed prefix code of 3 to 8
// bits, its low 6 bits as they are.  Bits are read from the top of each
// byte.
//
// The tree starts with every leaf at frequency 1, paired in order; after
// each symbol the frequencies on its path go up by one, and a node that
// passes the one after it in the frequency order trades places with the
// last node of its old frequency.  When the root's frequency reaches
// 0x8000 every leaf's frequency is halved (rounding up) and the tree is
// rebuilt from the leaves in order.
namespace lzhuf {

constexpr int ring_size = 4096;
constexpr int longest_copy = 60;
constexpr int shortest_copy = 3;
constexpr int symbols = 256 + longest_copy - shortest_copy + 1;  // 314
constexpr int nodes = 2 * symbols - 1;                          // 627
constexpr int root = nodes - 1;
constexpr unsigned max_frequency = 0x8000;

// The prefix code of the distance's top 6 bits: 1 code of 3 bits, 3 of 4,
// 8 of 5, 12 of 6, 24 of 7 and 16 of 8, given out in order.  Indexed by
// the next 8 bits of the stream: the top 6 bits' value and the code's
// length.
struct DistanceTable {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> length{};
};
constexpr DistanceTable make_distance_table()
{
    constexpr int counts[] = {1, 3, 8, 12, 24, 16};  // lengths 3 to 8
    DistanceTable t;
    int code = 0, value = 0;
    for (int n = 0; n < 6; ++n) {
        const int len = n + 3;
        for (int k = 0; k < counts[n]; ++k, ++value, ++code) {
            const int first = code << (8 - len), span = 1 << (8 - len);
            for (int b = first; b < first + span; ++b) {
                t.high[std::size_t(b)] = std::uint8_t(value);
                t.length[std::size_t(b)] = std::uint8_t(len);
            }
        }
        code <<= 1;
    }
    return t;
}
constexpr DistanceTable distance_table = make_distance_table();

struct Decoder {
    const std::uint8_t* in;
    std::size_t in_bits;
    std::size_t bit = 0;
    // freq[nodes] is a sentinel above every frequency.
    std::array<unsigned, nodes + 1> freq{};
    // child[n]: for a node, the first of its two children (the second is
    // child[n] + 1); a leaf holds its symbol + nodes.
    std::array<int, nodes> child{};
    // parent[n] for nodes; parent[nodes + s]: the node that is leaf s.
    std::array<int, nodes + symbols> parent{};
    std::array<std::uint8_t, ring_size> ring{};
    int r = ring_size - longest_copy;

    Decoder(const std::uint8_t* data, std::size_t size) : in(data), in_bits(size * 8)
    {
        ring.fill(' ');
        for (int s = 0; s < symbols; ++s) {
            freq[std::size_t(s)] = 1;
            child[std::size_t(s)] = s + nodes;
            parent[std::size_t(s + nodes)] = s;
        }
        for (int i = 0, n = symbols; n <= root; i += 2, ++n) {
            freq[std::size_t(n)] = freq[std::size_t(i)] + freq[std::size_t(i + 1)];
            child[std::size_t(n)] = i;
            parent[std::size_t(i)] = parent[std::size_t(i + 1)] = n;
        }
        freq[nodes] = ~0u;
        parent[root] = 0;
    }

    // False when the stream has no bits left.
    bool read_bit(int& b)
    {
        if (bit >= in_bits) return false;
        b = (in[bit >> 3] >> (7 - (bit & 7))) & 1;
        ++bit;
        return true;
    }
    bool read_bits(int count, int& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i) {
            int b;
            if (!read_bit(b)) return false;
            value = value << 1 | b;
        }
        return true;
    }

    void rebuild()
    {
        // The leaves, halved, in their order at the front.
        int j = 0;
        for (int i = 0; i < nodes; ++i)
            if (child[std::size_t(i)] >= nodes) {
                freq[std::size_t(j)] = (freq[std::size_t(i)] + 1) / 2;
                child[std::size_t(j)] = child[std::size_t(i)];
                ++j;
            }
        // Each new node, the sum of the next pair, goes where its
        // frequency keeps the order.
        for (int i = 0, n = symbols; n < nodes; i += 2, ++n) {
            const unsigned f = freq[std::size_t(i)] + freq[std::size_t(i + 1)];
            int k = n - 1;
            while (k >= 0 && f < freq[std::size_t(k)]) --k;
            ++k;
            for (int m = n; m > k; --m) {
                freq[std::size_t(m)] = freq[std::size_t(m - 1)];
                child[std::size_t(m)] = child[std::size_t(m - 1)];
            }
            freq[std::size_t(k)] = f;
            child[std::size_t(k)] = i;
        }
        for (int i = 0; i < nodes; ++i) {
            const int c = child[std::size_t(i)];
            if (c >= nodes) parent[std::size_t(c)] = i;
            else parent[std::size_t(c)] = parent[std::size_t(c + 1)] = i;
        }
    }

    void count(int symbol)
    {
        if (freq[root] == max_frequency) rebuild();
        int c = parent[std::size_t(symbol + nodes)];
        do {
            const unsigned k = ++freq[std::size_t(c)];
            int l = c + 1;
            if (k > freq[std::size_t(l)]) {
                while (k > freq[std::size_t(++l)]) {}
                --l;
                freq[std::size_t(c)] = freq[std::size_t(l)];
                freq[std::size_t(l)] = k;
                const int i = child[std::size_t(c)];
                parent[std::size_t(i)] = l;
                if (i < nodes) parent[std::size_t(i + 1)] = l;
                const int j = child[std::size_t(l)];
                child[std::size_t(l)] = i;
                parent[std::size_t(j)] = c;
                if (j < nodes) parent[std::size_t(j + 1)] = c;
                child[std::size_t(c)] = j;
                c = l;
            }
            c = parent[std::size_t(c)];
        } while (c != 0);
    }

    bool symbol(int& s)
    {
        int c = child[root];
        // Each step goes one level down; the tree has fewer levels than
        // nodes, so this ends.
        while (c < nodes) {
            int b;
            if (!read_bit(b)) return false;
            c = child[std::size_t(c + b)];
        }
        s = c - nodes;
        count(s);
        return true;
    }

    bool distance(int& d)
    {
        int first;
        if (!read_bits(8, first)) return false;
        int rest;
        const int more = distance_table.length[std::size_t(first)] - 2;
        if (!read_bits(more, rest)) return false;
        const int low = ((first << more) | rest) & 0x3F;
        d = distance_table.high[std::size_t(first)] << 6 | low;
        return true;
    }

    void put(std::vector<std::uint8_t>& out, std::uint8_t byte)
    {
        out.push_back(byte);
        ring[std::size_t(r)] = byte;
        r = (r + 1) & (ring_size - 1);
    }
};

// Decodes the whole stream, up to `limit` bytes: the stream has no length
// of its own and ends with the input (a last symbol cut short is dropped).
// Inlined into its one caller: left to itself the compiler makes it a
// clone of its own, whose symbol loop measured 1 to 2 % slower on a disk of
// literals.
[[gnu::always_inline]] inline void decompress(const std::uint8_t* data, std::size_t size, std::size_t limit,
                                              std::vector<std::uint8_t>& out)
{
    Decoder d(data, size);
    // Every symbol takes at least one bit, so this ends with the input.
    while (out.size() < limit) {
        int s;
        if (!d.symbol(s)) return;
        if (s < 256) {
            d.put(out, std::uint8_t(s));
            continue;
        }
        int back;
        if (!d.distance(back)) return;
        const int from = (d.r - back - 1) & (ring_size - 1);
        const int length = s - 256 + shortest_copy;
        for (int k = 0; k < length && out.size() < limit; ++k)
            d.put(out, d.ring[std::size_t((from + k) & (ring_size - 1))]);
    }
}

} // namespace lzhuf

// --- sector data -------------------------------------------------------------

// Decodes one data block into its sector (`bytes` long); false when the
// block does not fill the sector exactly.
bool decode_sector(std::uint8_t encoding, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* to, std::size_t bytes)
{
    std::size_t at = 0, filled = 0;
    switch (encoding) {
    case 0:
        if (length != bytes) return false;
        std::memcpy(to, in, bytes);
        return true;
    case 1:
        // Each pair takes four bytes of the block (a count of 0 fills
        // nothing), so the loop ends with the block.
        while (at < length) {
            if (length - at < 4) return false;
            const std::size_t repeat = le16(in + at);
            if (repeat * 2 > bytes - filled) return false;
            for (std::size_t k = 0; k < repeat; ++k) {
                to[filled++] = in[at + 2];
                to[filled++] = in[at + 3];
            }
            at += 4;
        }
        return filled == bytes;
    case 2:
        while (at < length) {
            if (length - at < 2) return false;
            const std::size_t kind = in[at], n = in[at + 1];
            at += 2;
            if (kind == 0) {
                if (length - at < n || n > bytes - filled) return false;
                std::memcpy(to + filled, in + at, n);
                filled += n;
                at += n;
            } else {
                const std::size_t block = kind * 2;
                if (length - at < block || block * n > bytes - filled) return false;
                for (std::size_t k = 0; k < n; ++k) {
                    std::memcpy(to + filled, in + at, block);
                    filled += block;
                }
                at += block;
            }
        }
        return filled == bytes;
    default:
        return false;
    }
}

// A kept sector's data block into its place in the volume.
bool decode_block(const Sector& sector, const std::uint8_t* stream, std::uint8_t* to)
{
    return decode_sector(sector.stored.encoding, stream + sector.stored.offset, sector.stored.length, to, sector.size);
}

} // namespace

Failure convert_td0(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size < header_size) return bad_format;
    const bool compressed = data[0] == 't' && data[1] == 'd';
    if (!compressed && !(data[0] == 'T' && data[1] == 'D')) return bad_format;
    if (teledisk_crc(data, 10) != le16(data + 10)) return bad_format;

    std::vector<std::uint8_t> decoded;
    const std::uint8_t* s = data + header_size;
    std::size_t n = size - header_size;
    if (compressed) {
        lzhuf::decompress(s, n, stream_limit, decoded);
        s = decoded.data();
        n = decoded.size();
    }

    std::size_t at = 0;
    if (data[7] & comment_flag) {
        if (n < comment_header_size) return bad_format;
        const std::size_t text = le16(s + 2);
        if (n - comment_header_size < text) return bad_format;
        at = comment_header_size + text;
    }

    std::vector<SectorTrack> tracks;
    // A place given before keeps its first record (the layout's rule), so a
    // later one is checked and passed over here: a file of one track
    // recorded again and again costs no memory.
    std::array<bool, std::size_t(pc_max_cylinders) * 2> given{};
    // Each track and each sector takes bytes of the stream, so the loops
    // end with it.
    for (;;) {
        if (at >= n) return bad_format;  // no end mark
        if (s[at] == end_of_tracks) break;
        if (n - at < 4) return bad_format;
        const std::uint8_t count = s[at], cylinder = s[at + 1], head = s[at + 2];
        if ((teledisk_crc(s + at, 3) & 0xFF) != s[at + 3]) return bad_format;
        if ((head & 0x7E) != 0) return bad_format;
        at += 4;

        bool& place_given = given[std::size_t(cylinder * 2 + (head & 1))];
        SectorTrack track;
        track.place = TrackPlace{cylinder, head & 1, 0};
        if (!place_given) track.sectors.reserve(count);
        for (int i = 0; i < count; ++i) {
            if (n - at < 6) return bad_format;
            const std::uint8_t number = s[at + 2], size_code = s[at + 3], flags = s[at + 4];
            at += 6;
            if (size_code > pc_max_sector_code) return bad_format;
            Sector sector;
            sector.id = number;
            sector.size = pc_sector_bytes(size_code);
            if (flags & (flag_unallocated | flag_no_data)) {
                sector.state = (flags & flag_no_data) ? SectorState::missing
                                                      : SectorState::not_stored;
            } else {
                if (n - at < 3) return bad_format;
                const std::size_t block = le16(s + at);
                if (block < 1 || n - at - 2 < block) return bad_format;
                sector.stored.present = true;
                sector.stored.encoding = s[at + 2];
                sector.stored.offset = std::uint32_t(at + 3);
                sector.stored.length = std::uint32_t(block - 1);
                at += 2 + block;
                if (flags & flag_crc_error) sector.state = SectorState::data_error;
            }
            if (!(flags & flag_no_id) && !place_given) track.sectors.push_back(std::move(sector));
        }
        if (!track.sectors.empty()) {
            place_given = true;
            tracks.push_back(std::move(track));
        }
    }

    if (const Failure failure = lay_out_pc_volume(tracks, s, decode_block, out); failure != Failure::none) return failure;
    out.made = "a raw disk image";
    return Failure::none;
}
