// The Apple II group codes: disk bytes from bits, sectors from disk bytes.
#include "extract/codecs/apple_gcr.h"

#include <bit>
#include <cstring>

namespace {

// Between an address field and its data field lie the address epilogue and
// a gap of a few sync bytes; a data mark further on belongs to no address.
constexpr std::size_t max_data_gap = 48;
constexpr int sectors = 16;
constexpr std::size_t sector_size = 256;

// The 64 bits of the track from bit t on, going round it, high bit first:
// one bit at a time across the track's end, or on a track that short.
std::uint64_t bit_window_slowly(const std::uint8_t* bits, std::uint32_t n, std::uint32_t t)
{
    std::uint64_t v = 0;
    for (int k = 0; k < 64; ++k) {
        v = v << 1 | ((bits[t >> 3] >> (7 - (t & 7))) & 1u);
        if (++t == n) t = 0;
    }
    return v;
}

inline std::uint64_t bit_window(const std::uint8_t* bits, std::uint32_t n, std::uint32_t t)
{
    const std::uint32_t at = t >> 3;
    if (std::uint64_t{t} + 64 > n || at + 9 > (n + 7) / 8) return bit_window_slowly(bits, n, t);
    std::uint64_t v;
    std::memcpy(&v, bits + at, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const unsigned skew = t & 7;
    return skew == 0 ? v : v << skew | bits[at + 8] >> (8 - skew);
}

} // namespace

bool decode_gcr62(const std::uint8_t* disk, std::uint8_t* data)
{
    std::uint8_t v[gcr62_encoded_sector];
    std::uint8_t running = 0;
    bool clean = true;
    for (int k = 0; k < gcr62_encoded_sector; ++k) {
        const std::uint8_t b = disk[k];
        if (b < 0x80) {
            v[k] = b;
            continue;
        }
        const std::uint8_t value = gcr62_read_table.value[b];
        if (value == gcr62_not_code) clean = false;
        running = static_cast<std::uint8_t>(running ^ (value & 0x3F));
        v[k] = running;
    }
    // The 86 first values hold the low two bits of bytes j, 86 + j and
    // 172 + j, each pair of bits exchanged; the others the high six bits.
    constexpr int n = gcr62_low_bit_values;
    auto low = [&](int j, int shift) {
        const unsigned x = static_cast<unsigned>(v[j] >> shift) & 3u;
        return static_cast<std::uint8_t>(((x & 1u) << 1) | (x >> 1));
    };
    for (int j = 0; j < n; ++j) {
        data[j] = static_cast<std::uint8_t>(v[n + j] << 2 | low(j, 0));
        data[n + j] = static_cast<std::uint8_t>(v[2 * n + j] << 2 | low(j, 2));
        if (2 * n + j < 256) data[2 * n + j] = static_cast<std::uint8_t>(v[3 * n + j] << 2 | low(j, 4));
    }
    return clean && running == 0;
}

// Each byte is the eight bits from the next one bit: zeros shifted into
// the empty register are lost, and the byte is complete when the one bit
// that began it reaches the top.  The bits are taken 64 at a time, and as
// many bytes as lie whole in those 64 are taken before the next load.
std::size_t read_apple_disk_bytes(const BitCells& track, std::uint32_t start, std::uint64_t budget,
                                  std::uint8_t* out, std::uint32_t* where, std::size_t max)
{
    const std::uint8_t* bits = track.bits;
    const std::uint32_t n = static_cast<std::uint32_t>(track.bit_count);
    std::uint32_t t = start % n;  // the next bit on the track
    std::uint64_t used = 0;       // bits of the budget shifted in so far
    std::size_t count = 0;
    while (count < max && used + 8 <= budget) {
        std::uint64_t w = bit_window(bits, n, t);
        unsigned left = 64;     // bits of the window not yet taken, at its top
        unsigned advance = 0;   // bits of the window taken
        for (;;) {
            if (w == 0) {  // only zeros left in the window
                advance += left;
                break;
            }
            const unsigned zeros = static_cast<unsigned>(__builtin_clzll(w));
            if (zeros + 8 > left) {  // the byte runs past the window: load from its first bit
                advance += zeros;
                break;
            }
            if (used + advance + zeros + 8 > budget) return count;
            std::uint32_t first = t + advance + zeros;
            while (first >= n) first -= n;
            out[count] = static_cast<std::uint8_t>(w << zeros >> 56);
            where[count] = first;
            ++count;
            const unsigned taken = zeros + 8;
            w = taken >= 64 ? 0 : w << taken;
            left -= taken;
            advance += taken;
            if (count >= max || used + advance + 8 > budget) break;
        }
        used += advance;
        t += advance;
        while (t >= n) t -= n;
    }
    return count;
}

namespace {

// One kind of sector field: the third byte of its address mark, how many
// sector numbers, and its data code.
struct AppleFieldKind {
    std::uint8_t mark;
    int sectors;
    std::size_t encoded;  // disk bytes after the data mark
    bool (*decode)(const std::uint8_t*, std::uint8_t*);
};

constexpr AppleFieldKind sixteen_kind{0x96, sectors, gcr62_encoded_sector, decode_gcr62};
constexpr AppleFieldKind thirteen_kind{0xB5, 13, gcr53_encoded_sector, decode_gcr53};

// The address field of that kind at bytes[i] (its mark included) and its
// data field: into `track` (found[n] the sector of number n so far), or
// nothing when the field's checksum or number is wrong.  False when the
// address field is not sound.
bool read_sector_field(const AppleFieldKind& kind, const std::uint8_t* bytes, std::size_t count,
                       std::size_t i, SectorTrack& track, Sector** found)
{
    if (count - i < 3 + 8) return false;
    const std::uint8_t* field = bytes + i + 3;
    const std::uint8_t volume = decode_gcr44(field), track_no = decode_gcr44(field + 2),
                       sector = decode_gcr44(field + 4), check = decode_gcr44(field + 6);
    if ((volume ^ track_no ^ sector) != check || sector >= kind.sectors) return false;
    if (found[sector] != nullptr && found[sector]->state == SectorState::good) return true;

    // The data field after it, unless another address field comes first.
    std::uint8_t data[sector_size];
    for (std::size_t j = i + 3 + 8; j + 3 <= count && j <= i + 3 + 8 + max_data_gap; ++j) {
        if (bytes[j] != 0xD5 || bytes[j + 1] != 0xAA) continue;
        if (bytes[j + 2] != 0xAD) break;
        if (count - (j + 3) < kind.encoded) break;
        if (found[sector] == nullptr) {
            // The vector was given room for every sector number, so
            // pointers into it stay.
            Sector& s = *(found[sector] = &track.sectors.emplace_back());
            s.cylinder = track_no;
            s.id = sector;
            s.data.resize(sector_size);
            s.state = kind.decode(bytes + j + 3, s.data.data()) ? SectorState::good : SectorState::data_error;
        } else if (kind.decode(bytes + j + 3, data)) {
            std::memcpy(found[sector]->data.data(), data, sector_size);
            found[sector]->state = SectorState::good;
        }
        break;
    }
    return true;
}

} // namespace

bool decode_gcr53(const std::uint8_t* disk, std::uint8_t* data)
{
    std::uint8_t low[gcr53_low_bit_values];
    std::uint8_t top[256];
    std::uint8_t running = 0;
    bool clean = true;
    for (int k = 0; k < gcr53_encoded_sector; ++k) {
        const std::uint8_t value = gcr53_read_table.value[disk[k]];
        if (value == gcr53_not_code) clean = false;
        running = static_cast<std::uint8_t>(running ^ (value & 0x1F));
        if (k < gcr53_low_bit_values)
            low[gcr53_low_bit_values - 1 - k] = running;
        else if (k < gcr53_encoded_values)
            top[k - gcr53_low_bit_values] = running;
    }
    constexpr int run = 51;
    for (int g = 0; g < run; ++g) {
        const int x = run - 1 - g;
        const unsigned l0 = low[x], l1 = low[run + x], l2 = low[2 * run + x];
        auto high = [&](int j) { return static_cast<unsigned>(top[j * run + x]) << 3; };
        std::uint8_t* b = data + 5 * g;
        b[0] = static_cast<std::uint8_t>(high(0) | l0 >> 2);
        b[1] = static_cast<std::uint8_t>(high(1) | l1 >> 2);
        b[2] = static_cast<std::uint8_t>(high(2) | l2 >> 2);
        b[3] = static_cast<std::uint8_t>(high(3) | (l0 >> 1 & 1u) << 2 | (l1 >> 1 & 1u) << 1 | (l2 >> 1 & 1u));
        b[4] = static_cast<std::uint8_t>(high(4) | (l0 & 1u) << 2 | (l1 & 1u) << 1 | (l2 & 1u));
    }
    data[255] = static_cast<std::uint8_t>(top[255] << 3 | (low[gcr53_low_bit_values - 1] & 7));
    return clean && running == 0;
}

void read_apple_track(const BitCells& track, AppleTrackReading& r, std::uint8_t* bytes, std::uint32_t* where)
{
    // A turn and a quarter: a sector from address field to the end of its
    // data is about 3000 bits, so the one across the dump's first bit is
    // whole in the last quarter (12800 bits of a usual track); the sectors
    // there are read twice.
    const std::uint64_t budget = std::uint64_t{track.bit_count} + track.bit_count / 4;
    const std::size_t count = read_apple_disk_bytes(track, 0, budget, bytes, where, apple_max_read - 1);
    Sector* found[sectors] = {};
    Sector* found13[thirteen_kind.sectors] = {};
    r.sectors.place = track.place;
    r.sectors.sectors.reserve(sectors);
    r.thirteen_sectors.place = track.place;
    for (std::size_t i = 0; i + 3 <= count; ++i) {
        if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA) continue;
        const std::uint8_t kind = bytes[i + 2];
        if (kind == 0xAD) {
            if (!r.data_mark) r.mark_bit = where[i];
            r.data_mark = true;
            continue;
        }
        if (kind == thirteen_kind.mark) {
            ++r.thirteen_fields;
            if (r.thirteen_sectors.sectors.capacity() == 0)
                r.thirteen_sectors.sectors.reserve(thirteen_kind.sectors);
            read_sector_field(thirteen_kind, bytes, count, i, r.thirteen_sectors, found13);
        }
        if (kind == sixteen_kind.mark && read_sector_field(sixteen_kind, bytes, count, i, r.sectors, found))
            ++r.sixteen_fields;
    }
}
