// The Commodore 1541's group code: blocks after SYNCs, sectors from blocks.
#include "extract/codecs/commodore_gcr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t sector_size = 256;
constexpr std::uint8_t header_id = 0x08;
constexpr std::uint8_t data_id = 0x07;
constexpr std::size_t header_bytes = 8;    // decoded
constexpr std::size_t data_bytes = 260;    // decoded: ID, 256 bytes, checksum, two off bytes
constexpr int sync_bits = 10;

// The 1541's 4-to-5 GCR code, read backwards: for each 5-bit code the
// nibble, or 0xFF for the 16 codes the drive never writes.
constexpr std::array<std::uint8_t, 32> gcr_nibble = [] {
    constexpr std::uint8_t codes[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                        0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
    std::array<std::uint8_t, 32> t{};
    for (auto& v : t) v = 0xFF;
    for (std::uint8_t n = 0; n < 16; ++n) t[codes[n]] = n;
    return t;
}();

// One track's bytes, read as a circle of bits: bit 0 is the top bit of
// the first byte.
struct Track {
    const std::uint8_t* bytes;
    std::size_t length;  // bytes, at least 1
    std::size_t bits() const { return length * 8; }

    // The five bits from bit position `at` on, wrapping at the end.
    unsigned five_bits(std::size_t at) const
    {
        const std::size_t byte = at >> 3;
        const std::size_t b1 = byte + 1 < length ? byte + 1 : byte + 1 - length;
        const unsigned window = (unsigned{bytes[byte]} << 8) | bytes[b1];
        return (window >> (11 - (at & 7))) & 0x1F;
    }
};

// Ten bits on the disk -> the byte they code, with 0x100 set when either
// five-bit half is not a code the drive writes (that nibble taken as 0).
constexpr std::array<std::uint16_t, 1024> gcr_byte = [] {
    std::array<std::uint16_t, 1024> t{};
    for (unsigned v = 0; v < 1024; ++v) {
        const std::uint8_t hi = gcr_nibble[v >> 5], lo = gcr_nibble[v & 0x1F];
        const unsigned bad = (hi == 0xFF || lo == 0xFF) ? 0x100u : 0u;
        const unsigned high = hi == 0xFF ? 0u : hi, low = lo == 0xFF ? 0u : lo;
        t[v] = static_cast<std::uint16_t>(bad | high << 4 | low);
    }
    return t;
}();

// Decodes `count` bytes of a GCR block that starts at bit `at`; false when
// a code is not one the drive writes (the nibble is then taken as 0).
// Four bytes (40 bits) at a time from one 64-bit load while the block is
// clear of the track's end, then byte by byte round it.
bool decode_block(const Track& t, std::size_t at, std::uint8_t* out, std::size_t count)
{
    unsigned bad = 0;
    const std::size_t total = t.bits();
    std::size_t i = 0;
    while (i + 4 <= count && (at >> 3) + 8 <= t.length) {
        std::uint64_t w;
        std::memcpy(&w, t.bytes + (at >> 3), sizeof w);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        w <<= at & 7;
        for (int k = 0; k < 4; ++k) {
            const std::uint16_t e = gcr_byte[(w >> 54) & 0x3FF];
            out[i++] = static_cast<std::uint8_t>(e);
            bad |= e;
            w <<= 10;
        }
        at += 40;
        if (at >= total) at -= total;
    }
    for (; i < count; ++i) {
        const unsigned hi = t.five_bits(at);
        at += 5;
        if (at >= total) at -= total;
        const unsigned lo = t.five_bits(at);
        at += 5;
        if (at >= total) at -= total;
        const std::uint16_t e = gcr_byte[hi << 5 | lo];
        out[i] = static_cast<std::uint8_t>(e);
        bad |= e;
    }
    return (bad & 0x100) == 0;
}

// The bit positions where blocks start: the first 0 bit after each run of
// at least ten 1 bits, in the order of the track from its first byte on.
// The run of 1 bits is carried across byte boundaries and across the end
// of the track back to its start, so one turn of the circle finds every
// SYNC once.
std::vector<std::size_t> find_syncs(const Track& t)
{
    std::vector<std::size_t> starts;
    // Begin after a byte that holds a 0 bit, so that no run is cut in two;
    // a track of only 1 bits has no block at all.
    std::size_t first = t.length;
    for (std::size_t i = 0; i < t.length; ++i)
        if (t.bytes[i] != 0xFF) {
            first = i;
            break;
        }
    if (first == t.length) return starts;

    int run = std::countr_one(t.bytes[first]);
    for (std::size_t k = 1; k <= t.length; ++k) {
        const std::size_t i = first + k < t.length ? first + k : first + k - t.length;
        const std::uint8_t v = t.bytes[i];
        if (v == 0xFF) {
            run += 8;
            continue;
        }
        // A run of 1 bits inside a byte that is not all 1 bits is at most
        // six long, so only the leading bits can end a SYNC.
        const int lead = std::countl_one(v);
        if (run + lead >= sync_bits) starts.push_back(i * 8 + static_cast<std::size_t>(lead));
        run = std::countr_one(v);
    }
    // The scan went from byte first + 1 round to byte first: put the starts
    // it found after wrapping in front, so that they ascend.
    std::size_t wrapped = 0;
    while (wrapped < starts.size() && starts[wrapped] >= (first + 1) * 8) ++wrapped;
    std::rotate(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(wrapped), starts.end());
    return starts;
}

} // namespace

std::uint8_t commodore_gcr_nibble(unsigned code) { return gcr_nibble[code & 0x1F]; }

void read_commodore_track(const BitCells& bit_track, int track, int sector_count, SectorTrack& out)
{
    out.place = bit_track.place;
    const std::size_t length = bit_track.bits == nullptr ? 0 : bit_track.bit_count / 8;
    if (length == 0) return;
    const Track t{bit_track.bits, length};
    const std::vector<std::size_t> syncs = find_syncs(t);
    const std::size_t total = t.bits();
    // A block longer than the track would read the same bits twice.
    const bool headers_fit = header_bytes * 10 <= total;
    const bool data_fits = data_bytes * 10 <= total;
    if (!headers_fit) return;

    Sector* found[256] = {};
    out.sectors.reserve(static_cast<std::size_t>(std::clamp(sector_count, 0, 256)));
    for (std::size_t k = 0; k < syncs.size(); ++k) {
        std::uint8_t header[header_bytes];
        if (!decode_block(t, syncs[k], header, header_bytes) || header[0] != header_id) continue;
        const int sector = header[2];
        if (header[3] != track || sector >= sector_count) continue;
        Sector* slot = found[sector];
        if (slot != nullptr && slot->state == SectorState::good) continue;

        SectorState q = (header[1] == (header[2] ^ header[3] ^ header[4] ^ header[5]))
                            ? SectorState::good : SectorState::header_error;
        // The data block is the one after the next SYNC, round the circle.
        std::array<std::uint8_t, data_bytes> data{};
        bool have_data = false;
        if (data_fits) {
            const std::size_t next = syncs[k + 1 < syncs.size() ? k + 1 : 0];
            // Its first byte first: on a track packed with SYNCs and
            // headers, the block after a header is seldom a data block.
            if (decode_block(t, next, data.data(), 1) && data[0] == data_id) {
                const bool clean = decode_block(t, next, data.data(), data_bytes);
                have_data = true;
                std::uint8_t sum = 0;
                for (std::size_t i = 1; i <= sector_size; ++i) sum ^= data[i];
                if (q == SectorState::good && (!clean || sum != data[sector_size + 1]))
                    q = SectorState::data_error;
            }
        }
        if (!have_data) q = SectorState::missing;
        if (slot != nullptr && sector_rank(q) >= sector_rank(slot->state)) continue;
        if (slot == nullptr) {
            // Room was reserved for every sector number, so pointers stay.
            slot = found[sector] = &out.sectors.emplace_back();
            slot->cylinder = header[3];
            slot->id = sector;
        }
        slot->state = q;
        if (have_data)
            slot->data.assign(data.begin() + 1, data.begin() + 1 + sector_size);
        else
            slot->data.assign(sector_size, 0);
    }
}
