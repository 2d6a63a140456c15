// Apple II WOZ images (versions 1 and 2): bit-level copies of 5.25-inch
// disks, made into the sector image or the nibble image the Apple II
// readers take.
//
// A WOZ file is a 12-byte header ("WOZ1" or "WOZ2", FF 0A 0D 0A, then the
// CRC-32 of everything after the header, 0 when not computed) and chunks of
// an ID, a 32-bit little-endian size and that many bytes:
//   INFO  version, disk type (1 = 5.25-inch), ...; from INFO version 2 on
//         the boot sector format at +38 (2 = 13-sector only)
//   TMAP  160 quarter-track entries; whole track t is entry 4t, 0xFF none
//   TRKS  WOZ 1: records of 6656 bytes: 6646 bytes of bits, bytes used
//         (+6646), bit count (+6648), write hints; WOZ 2: 160 entries of
//         starting block (16 bits), block count (16 bits) and bit count (32
//         bits), the bits in 512-byte blocks counted from the file's start
// Any other chunk (META, WRIT, FLUX) is passed over by its size.
//
// A track is a circle of bits, high bit of each byte first, and the file's
// first bit is anywhere on it.  The disk controller shifts the bits into a
// register; zero bits before the first one bit of a byte are lost (that is
// how the 10-bit sync bytes, FF and two zeros, bring it into step), and a
// byte is complete when its top bit is set.  Reading a little more than one
// turn makes whole the sector that straddles the file's first bit.
//
// A standard 16-sector track holds for each sector an address field (D5 AA
// 96, volume, track, sector and their exclusive or, each byte as two disk
// bytes in 4-and-4 code, then DE AA EB) and, a few sync bytes later, a data
// field (D5 AA AD, 343 disk bytes of 6-and-2 code, DE AA EB).  The sectors
// go into a DOS-order sector image.  Side 2 of the two-side games is
// written with one data mark per track and 18 sectors of 343 disk bytes
// after it, no address fields at all; such a disk becomes a nibble image,
// each track's disk bytes from its data mark on.  13-sector disks (DOS 3.2,
// address fields D5 AA B5, 5-and-3 code) are refused.
#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "extract/codecs/apple_gcr.h"
#include "extract/images/converters.h"

namespace {

constexpr const char* bad_format = "Disk image has bad format";
constexpr const char* thirteen_sectors = "13-sector Apple II disks are not read";
constexpr const char* nothing_readable = "No track of the WOZ image could be read";

constexpr int tracks = 35;
constexpr int sectors = 16;
constexpr std::size_t sector_size = 256;
constexpr std::size_t track_size = sectors * sector_size;
constexpr std::size_t dsk_size = tracks * track_size;  // 143360
constexpr std::size_t nib_track_size = 6656;
constexpr std::size_t nib_size = tracks * nib_track_size;  // 232960
constexpr int long_sectors = 18;

constexpr std::size_t header_size = 12;
constexpr std::size_t chunk_header = 8;
constexpr std::size_t tmap_size = 160;
constexpr std::size_t woz1_record = 6656;
constexpr std::size_t woz1_bits_bytes = 6646;
constexpr std::size_t woz2_entries = 160;
constexpr std::size_t woz2_entry = 8;
constexpr std::size_t block_size = 512;

// A track at 300 turns a minute and one bit each 4 microseconds holds
// 50000 bits; the longest ones written slowly on purpose about 53500.
// Anything far beyond that is not a 5.25-inch track, and refusing it keeps
// the work per track bounded.
constexpr std::uint32_t max_track_bits = 131072;

// 6-and-2 code: 342 values after the mark, then the checksum byte.
constexpr int low_bit_values = 86;
constexpr int encoded_values = low_bit_values + 256;  // 342
constexpr int encoded_sector = encoded_values + 1;    // 343

// Between an address field and its data field lie the address epilogue and
// a gap of a few sync bytes; a data mark further on belongs to no address.
constexpr std::size_t max_data_gap = 48;

// Physical sector p (the number in its address field) is DOS 3.3 logical
// sector dos_slot[p], the place it takes in a DOS-order image: DOS lays its
// logical sectors on the disk in the order 0 D B 9 7 5 3 1 E C A 8 6 4 2 F.
constexpr std::uint8_t dos_slot[sectors] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};


std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One whole track's bits; bit_count 0 when the disk has none there or the
// file's entry for it cannot be used.
struct TrackBits {
    const std::uint8_t* bits = nullptr;
    std::uint32_t bit_count = 0;
};

struct WozDisk {
    TrackBits track[tracks];
    int boot_format = 0;  // WOZ 2 INFO from version 2 on; 0 unknown
};

// Reads the chunks; nullptr or the message the conversion ends with.
const char* read_chunks(const std::uint8_t* data, std::size_t size, WozDisk& disk)
{
    const int version = data[3] == '2' ? 2 : 1;
    const std::uint8_t* info = nullptr;
    std::size_t info_size = 0;
    const std::uint8_t* tmap = nullptr;
    const std::uint8_t* trks = nullptr;
    std::size_t trks_size = 0;

    // Every chunk is at least its 8-byte header, so this ends.
    std::size_t at = header_size;
    while (size - at >= chunk_header) {
        const std::uint8_t* id = data + at;
        const std::size_t declared = le32(data + at + 4);
        const std::size_t body = at + chunk_header;
        // A file cut short keeps what it has of its last chunk.
        const std::size_t present = declared < size - body ? declared : size - body;
        if (std::memcmp(id, "INFO", 4) == 0 && info == nullptr) {
            info = data + body;
            info_size = present;
        } else if (std::memcmp(id, "TMAP", 4) == 0 && tmap == nullptr) {
            if (present < tmap_size) return bad_format;
            tmap = data + body;
        } else if (std::memcmp(id, "TRKS", 4) == 0 && trks == nullptr) {
            trks = data + body;
            trks_size = present;
        }
        if (declared >= size - body) break;
        at = body + declared;
    }
    if (info == nullptr || tmap == nullptr || trks == nullptr || info_size < 2) return bad_format;
    if (info[1] != 1) return bad_format;  // 3.5-inch disks are GCR of another kind
    if (version == 2 && info[0] >= 2 && info_size > 38) disk.boot_format = info[38];

    for (int t = 0; t < tracks; ++t) {
        const std::size_t index = tmap[4 * t];
        if (index == 0xFF) continue;
        TrackBits& track = disk.track[t];
        if (version == 1) {
            if (index >= trks_size / woz1_record) continue;
            const std::uint8_t* record = trks + index * woz1_record;
            const std::uint32_t bits = le16(record + woz1_bits_bytes + 2);
            if (bits > woz1_bits_bytes * 8) continue;
            track = {record, bits};
        } else {
            if (index >= woz2_entries || (index + 1) * woz2_entry > trks_size) continue;
            const std::uint8_t* entry = trks + index * woz2_entry;
            const std::size_t first_byte = std::size_t{le16(entry)} * block_size;
            const std::size_t room = std::size_t{le16(entry + 2)} * block_size;
            const std::uint32_t bits = le32(entry + 4);
            const std::size_t bytes = (std::size_t{bits} + 7) / 8;
            if (bits > max_track_bits || bytes > room || first_byte > size || bytes > size - first_byte)
                continue;
            track = {data + first_byte, bits};
        }
        if (track.bit_count > max_track_bits) track = {};
    }
    return nullptr;
}

// The 64 bits of the track from bit t on, going round it, high bit first:
// one bit at a time across the track's end, or on a track that short.
std::uint64_t bit_window_slowly(const TrackBits& track, std::uint32_t t)
{
    std::uint64_t v = 0;
    for (int k = 0; k < 64; ++k) {
        v = v << 1 | ((track.bits[t >> 3] >> (7 - (t & 7))) & 1u);
        if (++t == track.bit_count) t = 0;
    }
    return v;
}

inline std::uint64_t bit_window(const TrackBits& track, std::uint32_t t)
{
    const std::uint32_t n = track.bit_count;
    const std::uint32_t at = t >> 3;
    if (std::uint64_t{t} + 64 > n || at + 9 > (n + 7) / 8) return bit_window_slowly(track, t);
    std::uint64_t v;
    std::memcpy(&v, track.bits + at, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const unsigned skew = t & 7;
    return skew == 0 ? v : v << skew | track.bits[at + 8] >> (8 - skew);
}

// The disk bytes the controller reads from bit `start` of the track on,
// going round it, for `budget` bits or until `max` bytes are complete.
// The controller shifts the bits into a register; zeros shifted into the
// empty register are lost, and a byte is complete when the one bit that
// began it reaches the top, eight bits on.  So each byte is the eight bits
// from the next one bit, found 64 bits at a time.  where[i] is the bit at
// which byte i began.
std::size_t read_disk_bytes(const TrackBits& track, std::uint32_t start, std::uint64_t budget,
                            std::uint8_t* out, std::uint32_t* where, std::size_t max)
{
    const std::uint32_t n = track.bit_count;
    std::uint32_t t = start % n;  // the next bit on the track
    std::uint64_t used = 0;       // bits of the budget shifted in so far
    std::size_t count = 0;
    while (count < max && used + 8 <= budget) {
        const std::uint64_t w = bit_window(track, t);
        unsigned advance = 64;
        if (w != 0) {
            const unsigned zeros = static_cast<unsigned>(__builtin_clzll(w));
            if (used + zeros + 8 > budget) break;
            std::uint32_t first = t + zeros;
            while (first >= n) first -= n;
            out[count] = static_cast<std::uint8_t>(zeros <= 56 ? w << zeros >> 56 : bit_window(track, first) >> 56);
            where[count] = first;
            ++count;
            advance = zeros + 8;
        }
        used += advance;
        t += advance;
        while (t >= n) t -= n;
    }
    return count;
}

// Decodes 343 disk bytes of 6-and-2 code into 256 data bytes; false when a
// byte is not of the code or the exclusive-or chain does not end at zero.
bool decode_62(const std::uint8_t* disk, std::uint8_t* data)
{
    std::uint8_t v[encoded_sector];
    std::uint8_t running = 0;
    bool clean = true;
    for (int k = 0; k < encoded_sector; ++k) {
        const std::uint8_t value = gcr62_read_table.value[disk[k]];
        if (value == gcr62_not_code) clean = false;
        running = static_cast<std::uint8_t>(running ^ (value & 0x3F));
        v[k] = running;
    }
    // The 86 first values hold the low two bits of bytes j, 86 + j and
    // 172 + j, each pair of bits exchanged; the others the high six bits.
    auto low = [&](int j, int shift) {
        const unsigned x = static_cast<unsigned>(v[j] >> shift) & 3u;
        return static_cast<std::uint8_t>(((x & 1u) << 1) | (x >> 1));
    };
    for (int j = 0; j < low_bit_values; ++j) {
        data[j] = static_cast<std::uint8_t>(v[low_bit_values + j] << 2 | low(j, 0));
        data[low_bit_values + j] = static_cast<std::uint8_t>(v[2 * low_bit_values + j] << 2 | low(j, 2));
        if (2 * low_bit_values + j < 256)
            data[2 * low_bit_values + j] =
                static_cast<std::uint8_t>(v[3 * low_bit_values + j] << 2 | low(j, 4));
    }
    return clean && running == 0;
}

// A byte of an address field: two disk bytes, odd bits then even bits,
// each padded with ones.
std::uint8_t decode_44(const std::uint8_t* p)
{
    return static_cast<std::uint8_t>(((p[0] << 1) | 1) & p[1]);
}

enum class SectorState : std::uint8_t { missing, damaged, sound };

// What one track showed.
struct TrackReading {
    int sixteen_fields = 0;   // address fields D5 AA 96 with a sound checksum
    int thirteen_fields = 0;  // address fields D5 AA B5
    bool data_mark = false;   // a data mark seen
    std::uint32_t mark_bit = 0;  // where the first data mark begins
    SectorState state[sectors] = {};
    std::uint8_t data[sectors][sector_size] = {};
};

constexpr std::size_t max_read = (max_track_bits + max_track_bits / 4) / 8 + 16;

void read_track(const TrackBits& track, TrackReading& r, std::uint8_t* bytes, std::uint32_t* where)
{
    // A turn and a quarter: a sector from address field to the end of its
    // data is about 3000 bits, so the one across the file's first bit is
    // whole in the last quarter (12800 bits of a usual track); the sectors
    // there are read twice.
    const std::uint64_t budget = std::uint64_t{track.bit_count} + track.bit_count / 4;
    const std::size_t count = read_disk_bytes(track, 0, budget, bytes, where, max_read - 1);
    std::uint8_t data[sector_size];
    for (std::size_t i = 0; i + 3 <= count; ++i) {
        if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA) continue;
        const std::uint8_t kind = bytes[i + 2];
        if (kind == 0xAD) {
            if (!r.data_mark) r.mark_bit = where[i];
            r.data_mark = true;
            continue;
        }
        if (kind == 0xB5) ++r.thirteen_fields;
        if (kind != 0x96 || count - i < 3 + 8) continue;
        const std::uint8_t* field = bytes + i + 3;
        const std::uint8_t volume = decode_44(field), track_no = decode_44(field + 2),
                           sector = decode_44(field + 4), check = decode_44(field + 6);
        if ((volume ^ track_no ^ sector) != check || sector >= sectors) continue;
        ++r.sixteen_fields;
        if (r.state[sector] == SectorState::sound) continue;

        // The data field after it, unless another address field comes first.
        for (std::size_t j = i + 3 + 8; j + 3 <= count && j <= i + 3 + 8 + max_data_gap; ++j) {
            if (bytes[j] != 0xD5 || bytes[j + 1] != 0xAA) continue;
            if (bytes[j + 2] != 0xAD) break;
            if (count - (j + 3) < encoded_sector) break;
            const bool sound = decode_62(bytes + j + 3, data);
            if (sound || r.state[sector] == SectorState::missing) {
                std::memcpy(r.data[sector], data, sector_size);
                r.state[sector] = sound ? SectorState::sound : SectorState::damaged;
            }
            break;
        }
    }
}

std::string sector_warning(int track, int sector)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " could not be read cleanly from the WOZ image.";
}

// A track of the nibble image: the disk bytes from the data mark on, 6656
// of them, going round the track as often as that takes.  A track without
// one is written as a mark and 18 sectors of zeros, so that the rest of the
// side can still be read.
void make_nibble_track(const TrackBits& track, const TrackReading& r, int t, std::uint8_t* out,
                       std::uint8_t* bytes, std::uint32_t* where, std::vector<std::string>& warnings)
{
    std::size_t count = 0;
    if (track.bit_count > 0 && r.data_mark) {
        const std::uint64_t budget = 2 * std::uint64_t{track.bit_count};
        count = read_disk_bytes(track, r.mark_bit, budget, bytes, where, nib_track_size);
        std::memcpy(out, bytes, count);
    } else {
        static constexpr std::uint8_t mark[5] = {0xD5, 0xAA, 0xAD, 0xFF, 0xFF};
        std::memcpy(out, mark, sizeof mark);
        count = sizeof mark;
        std::memset(out + count, gcr62_code_bytes[0], long_sectors * encoded_sector);
        count += long_sectors * encoded_sector;
    }
    std::memset(out + count, 0xFF, nib_track_size - count);

    const bool readable = track.bit_count > 0 && r.data_mark;
    std::uint8_t data[sector_size];
    for (int s = 0; s < long_sectors; ++s) {
        const std::size_t first = 5 + static_cast<std::size_t>(s) * encoded_sector;
        if (!readable || first + encoded_sector > count || !decode_62(out + first, data))
            warnings.push_back(sector_warning(t, s));
    }
}

} // namespace

const char* convert_woz(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size < header_size || std::memcmp(data, "WOZ", 3) != 0 || (data[3] != '1' && data[3] != '2') ||
        std::memcmp(data + 4, "\xFF\x0A\x0D\x0A", 4) != 0)
        return bad_format;

    const std::uint32_t stored_crc = le32(data + 8);
    if (stored_crc != 0) {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::size_t at = header_size; at < size;) {
            const std::size_t piece = size - at < (1u << 20) ? size - at : (1u << 20);
            crc = crc32(crc, data + at, static_cast<uInt>(piece));
            at += piece;
        }
        if (crc != stored_crc)
            out.warnings.push_back("Warning: the WOZ image's CRC-32 does not match; reading on.");
    }

    WozDisk disk;
    if (const char* message = read_chunks(data, size, disk)) return message;
    if (disk.boot_format == 2) return thirteen_sectors;

    std::vector<TrackReading> reading(tracks);
    std::vector<std::uint8_t> bytes(max_read);
    std::vector<std::uint32_t> where(max_read);
    int sixteen = 0, thirteen = 0, eighteen = 0;
    for (int t = 0; t < tracks; ++t) {
        TrackReading& r = reading[static_cast<std::size_t>(t)];
        if (disk.track[t].bit_count == 0) continue;
        read_track(disk.track[t], r, bytes.data(), where.data());
        if (r.sixteen_fields > 0)
            ++sixteen;
        else if (r.thirteen_fields > 0)
            ++thirteen;
        else if (r.data_mark)
            ++eighteen;
    }
    if (sixteen == 0 && thirteen == 0 && eighteen == 0) return nothing_readable;
    if (thirteen > sixteen && thirteen >= eighteen) return thirteen_sectors;

    if (eighteen > sixteen) {
        out.image.assign(nib_size, 0xFF);
        for (int t = 0; t < tracks; ++t)
            make_nibble_track(disk.track[t], reading[static_cast<std::size_t>(t)], t,
                              out.image.data() + static_cast<std::size_t>(t) * nib_track_size,
                              bytes.data(), where.data(), out.warnings);
        out.made = "a nibble image";
        return nullptr;
    }

    out.image.assign(dsk_size, 0);
    for (int t = 0; t < tracks; ++t) {
        const TrackReading& r = reading[static_cast<std::size_t>(t)];
        for (int p = 0; p < sectors; ++p) {
            const std::size_t at = static_cast<std::size_t>(t) * track_size + dos_slot[p] * sector_size;
            if (r.state[p] != SectorState::missing)
                std::memcpy(out.image.data() + at, r.data[p], sector_size);
            if (r.state[p] != SectorState::sound)
                out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(sector_size),
                                      sector_warning(t, p)});
        }
    }
    out.made = "a sector image";
    return nullptr;
}
