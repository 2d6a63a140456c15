#include "support/td0_writer.h"

#include <algorithm>
#include <array>

namespace {

void put16(Bytes& out, std::size_t v)
{
    out.push_back(std::uint8_t(v & 0xFF));
    out.push_back(std::uint8_t(v >> 8 & 0xFF));
}

// --- LZHUF -------------------------------------------------------------------

constexpr int window = 4096;
constexpr int max_match = 60;
constexpr int min_match = 3;
constexpr int leaf_count = 256 + max_match - min_match + 1;  // 314
constexpr int node_count = 2 * leaf_count - 1;
constexpr int top = node_count - 1;

// The adaptive Huffman tree of the scheme.  Nodes sit in an array in order
// of frequency; node n's children are down[n] and down[n] + 1, a leaf has
// down[n] = node_count + symbol.  up[] gives each node's parent and, from
// node_count on, each symbol's leaf.
struct HuffTree {
    std::vector<unsigned> weight = std::vector<unsigned>(node_count + 1);
    std::vector<int> down = std::vector<int>(node_count);
    std::vector<int> up = std::vector<int>(node_count + leaf_count);

    HuffTree()
    {
        for (int s = 0; s < leaf_count; ++s) {
            weight[std::size_t(s)] = 1;
            down[std::size_t(s)] = node_count + s;
            up[std::size_t(node_count + s)] = s;
        }
        int pair = 0;
        for (int n = leaf_count; n < node_count; ++n, pair += 2) {
            weight[std::size_t(n)] = weight[std::size_t(pair)] + weight[std::size_t(pair + 1)];
            down[std::size_t(n)] = pair;
            up[std::size_t(pair)] = n;
            up[std::size_t(pair + 1)] = n;
        }
        weight[node_count] = 0xFFFFFFFFu;  // above everything
        up[top] = 0;
    }

    // Root-first bits of a symbol's code.
    std::vector<int> code_of(int symbol) const
    {
        std::vector<int> bits;
        for (int n = up[std::size_t(node_count + symbol)]; n != top; n = up[std::size_t(n)])
            bits.push_back(n - down[std::size_t(up[std::size_t(n)])]);
        std::reverse(bits.begin(), bits.end());
        return bits;
    }

    void halve_and_rebuild()
    {
        std::vector<unsigned> w;
        std::vector<int> d;
        for (int n = 0; n < node_count; ++n)
            if (down[std::size_t(n)] >= node_count) {
                w.push_back((weight[std::size_t(n)] + 1) / 2);
                d.push_back(down[std::size_t(n)]);
            }
        // Internal nodes join pairs in order; each goes behind the nodes of
        // equal or lower weight already placed.
        for (int pair = 0; int(w.size()) < node_count; pair += 2) {
            const unsigned sum = w[std::size_t(pair)] + w[std::size_t(pair + 1)];
            std::size_t place = w.size();
            while (place > 0 && sum < w[place - 1]) --place;
            w.insert(w.begin() + std::ptrdiff_t(place), sum);
            d.insert(d.begin() + std::ptrdiff_t(place), pair);
        }
        for (int n = 0; n < node_count; ++n) {
            weight[std::size_t(n)] = w[std::size_t(n)];
            down[std::size_t(n)] = d[std::size_t(n)];
        }
        for (int n = 0; n < node_count; ++n) {
            const int c = down[std::size_t(n)];
            up[std::size_t(c)] = n;
            if (c < node_count) up[std::size_t(c + 1)] = n;
        }
    }

    void add(int symbol)
    {
        if (weight[top] == 0x8000) halve_and_rebuild();
        // From the symbol's leaf (which may sit at node 0) up to the root,
        // whose parent is recorded as 0.
        int n = up[std::size_t(node_count + symbol)];
        do {
            const unsigned w = ++weight[std::size_t(n)];
            if (w <= weight[std::size_t(n + 1)]) {
                n = up[std::size_t(n)];
                continue;
            }
            // The last node still lighter than w trades places with n.
            int other = n + 1;
            while (w > weight[std::size_t(other + 1)]) ++other;
            weight[std::size_t(n)] = weight[std::size_t(other)];
            weight[std::size_t(other)] = w;
            const int mine = down[std::size_t(n)], theirs = down[std::size_t(other)];
            down[std::size_t(other)] = mine;
            up[std::size_t(mine)] = other;
            if (mine < node_count) up[std::size_t(mine + 1)] = other;
            down[std::size_t(n)] = theirs;
            up[std::size_t(theirs)] = n;
            if (theirs < node_count) up[std::size_t(theirs + 1)] = n;
            n = up[std::size_t(other)];
        } while (n != 0);
    }
};

struct BitWriter {
    Bytes out;
    int used = 0;  // bits used in the last byte
    void bit(int b)
    {
        if (used == 0) out.push_back(0);
        if (b) out.back() = std::uint8_t(out.back() | (0x80 >> used));
        used = (used + 1) % 8;
    }
    void bits(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) bit(int(value >> i & 1));
    }
};

// The fixed code of a distance's top 6 bits: lengths 3 (1 value), 4 (3),
// 5 (8), 6 (12), 7 (24), 8 (16), codes handed out in increasing order.
struct TopCode {
    unsigned code;
    int length;
};
std::array<TopCode, 64> top_codes()
{
    std::array<TopCode, 64> t{};
    const int per_length[6] = {1, 3, 8, 12, 24, 16};
    unsigned next = 0;
    int value = 0;
    for (int length = 3; length <= 8; ++length) {
        for (int k = 0; k < per_length[length - 3]; ++k) t[std::size_t(value++)] = {next++, length};
        next <<= 1;
    }
    return t;
}

} // namespace

Bytes lzhuf_compress(const Bytes& text)
{
    static const std::array<TopCode, 64> codes = top_codes();
    const std::size_t preset = window - max_match;  // spaces before the text
    Bytes hist(preset, ' ');
    hist.insert(hist.end(), text.begin(), text.end());

    // Hash chains of 3-byte prefixes over the history.
    std::vector<std::int64_t> head(1 << 16, -1), prev(hist.size(), -1);
    auto hash = [&](std::size_t i) {
        return std::size_t((hist[i] << 8 ^ hist[i + 1] << 4 ^ hist[i + 2]) & 0xFFFF);
    };
    auto insert = [&](std::size_t i) {
        if (i + 2 >= hist.size()) return;
        const std::size_t h = hash(i);
        prev[i] = head[h];
        head[h] = std::int64_t(i);
    };
    for (std::size_t i = 0; i < preset; ++i) insert(i);

    HuffTree tree;
    BitWriter w;
    auto emit = [&](int symbol) {
        for (int b : tree.code_of(symbol)) w.bit(b);
        tree.add(symbol);
    };
    std::size_t i = preset;
    while (i < hist.size()) {
        std::size_t best = 0, best_distance = 0;
        if (i + 2 < hist.size()) {
            const std::size_t limit = std::min<std::size_t>(max_match, hist.size() - i);
            int chain = 0;
            for (std::int64_t p = head[hash(i)]; p >= 0 && chain < 256; p = prev[std::size_t(p)], ++chain) {
                const std::size_t distance = i - std::size_t(p);
                if (distance > window - 1) break;
                std::size_t n = 0;
                while (n < limit && hist[std::size_t(p) + n] == hist[i + n]) ++n;
                if (n > best) {
                    best = n;
                    best_distance = distance;
                    if (n == limit) break;
                }
            }
        }
        if (best >= min_match) {
            emit(256 + int(best) - min_match);
            const unsigned p = unsigned(best_distance - 1);
            const TopCode& c = codes[p >> 6];
            w.bits(c.code, c.length);
            w.bits(p & 0x3F, 6);
            for (std::size_t k = 0; k < best; ++k) insert(i + k);
            i += best;
        } else {
            emit(hist[i]);
            insert(i);
            ++i;
        }
    }
    return w.out;
}

std::uint16_t teledisk_crc16(const std::uint8_t* data, std::size_t size)
{
    unsigned crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = unsigned(data[i] >> bit & 1);
            const unsigned out = crc >> 15 & 1;
            crc = (crc << 1) & 0xFFFF;
            if (in ^ out) crc ^= 0xA097;
        }
    }
    return std::uint16_t(crc);
}

Bytes td0_encode_sector(const Bytes& data, int encoding)
{
    Bytes out;
    if (encoding == 1) {
        // Runs of one 2-byte word.
        for (std::size_t i = 0; i + 1 < data.size();) {
            std::size_t n = 1;
            while (i + 2 * n + 1 < data.size() && n < 0xFFFF && data[i + 2 * n] == data[i] &&
                   data[i + 2 * n + 1] == data[i + 1])
                ++n;
            put16(out, n);
            out.push_back(data[i]);
            out.push_back(data[i + 1]);
            i += 2 * n;
        }
        return out;
    }
    if (encoding == 2) {
        // Runs of a repeated 2-byte block (kind 1) where a word repeats,
        // literal stretches (kind 0) elsewhere.
        std::size_t i = 0, literal_start = 0;
        auto flush = [&](std::size_t end) {
            while (literal_start < end) {
                const std::size_t n = std::min<std::size_t>(255, end - literal_start);
                out.push_back(0);
                out.push_back(std::uint8_t(n));
                out.insert(out.end(), data.begin() + std::ptrdiff_t(literal_start),
                           data.begin() + std::ptrdiff_t(literal_start + n));
                literal_start += n;
            }
        };
        while (i + 1 < data.size()) {
            std::size_t r = 1;
            while (i + 2 * r + 1 < data.size() && r < 255 && data[i + 2 * r] == data[i] &&
                   data[i + 2 * r + 1] == data[i + 1])
                ++r;
            if (r >= 3) {
                flush(i);
                out.push_back(1);
                out.push_back(std::uint8_t(r));
                out.push_back(data[i]);
                out.push_back(data[i + 1]);
                i += 2 * r;
                literal_start = i;
            } else {
                i += 2;
            }
        }
        flush(data.size());
        return out;
    }
    return data;
}

Bytes make_td0(const std::vector<Td0Track>& tracks, const Td0Options& o)
{
    Bytes header = {std::uint8_t(o.advanced ? 't' : 'T'), std::uint8_t(o.advanced ? 'd' : 'D'), 0, 0x2A,
                    o.version, o.data_rate, o.drive_type, std::uint8_t(o.comment ? 0x80 : 0), 0, 2};
    put16(header, teledisk_crc16(header.data(), 10));

    Bytes body;
    if (o.comment) {
        Bytes block;
        put16(block, o.comment_text.size() + 1);
        const std::uint8_t date[6] = {126, 11, 24, 3, 0, 0};
        block.insert(block.end(), date, date + 6);
        block.insert(block.end(), o.comment_text.begin(), o.comment_text.end());
        block.push_back(0);
        put16(body, teledisk_crc16(block.data(), block.size()));
        body.insert(body.end(), block.begin(), block.end());
    }
    for (const Td0Track& t : tracks) {
        const std::uint8_t th[3] = {std::uint8_t(t.sectors.size()), t.cylinder, t.head};
        body.insert(body.end(), th, th + 3);
        body.push_back(std::uint8_t((teledisk_crc16(th, 3) + t.bad_crc) & 0xFF));
        for (const Td0Sector& s : t.sectors) {
            const std::uint8_t sh[5] = {s.cylinder, s.head, s.number, s.size_code, s.flags};
            body.insert(body.end(), sh, sh + 5);
            body.push_back(std::uint8_t(teledisk_crc16(s.data.data(), s.data.size()) & 0xFF));
            if (s.flags & 0x30) continue;
            const Bytes coded = td0_encode_sector(s.data, s.encoding);
            put16(body, coded.size() + 1);
            body.push_back(std::uint8_t(s.encoding));
            body.insert(body.end(), coded.begin(), coded.end());
        }
    }
    if (o.end_mark) body.push_back(0xFF);

    // libdsk's reader fetches the compressed bits up to two bytes ahead
    // and stops at the first byte it cannot fetch, losing the last codes;
    // two bytes beyond the last code (decoded, if at all, after the end
    // mark) keep them.
    if (o.advanced) {
        body = lzhuf_compress(body);
        body.insert(body.end(), 2, 0);
    }
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

std::vector<Td0Track> td0_tracks_of(const Bytes& volume, const PcGeometry& g, int encoding)
{
    const std::size_t bytes = 128u << g.size_code;
    std::vector<Td0Track> tracks;
    for (int c = 0; c < g.cylinders; ++c)
        for (int h = 0; h < g.heads; ++h) {
            Td0Track t;
            t.cylinder = std::uint8_t(c);
            t.head = std::uint8_t(h);
            const std::size_t start = std::size_t(c * g.heads + h) * g.track_bytes();
            for (int n = 1; n <= g.sectors; ++n) {
                Td0Sector s;
                s.cylinder = std::uint8_t(c);
                s.head = std::uint8_t(h);
                s.number = std::uint8_t(n);
                s.size_code = std::uint8_t(g.size_code);
                const auto from = volume.begin() + std::ptrdiff_t(start + std::size_t(n - 1) * bytes);
                s.data.assign(from, from + std::ptrdiff_t(bytes));
                s.encoding = encoding;
                if (encoding == td0_as_teledisk) {
                    bool one_word = true;
                    for (std::size_t i = 2; i < bytes && one_word; ++i) one_word = s.data[i] == s.data[i - 2];
                    s.encoding = one_word ? 1 : 2;
                }
                t.sectors.push_back(std::move(s));
            }
            tracks.push_back(std::move(t));
        }
    return tracks;
}
