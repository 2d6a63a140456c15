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
//   FLUX  WOZ 2.1: 160 quarter-track entries as TMAP's, naming the TRKS
//         entries that hold a track as flux (bytes of 125 ns ticks)
// Any other chunk (META, WRIT) is passed over by its size.
//
// Each track becomes a bit track; the Apple II codec
// (extract/codecs/apple_gcr.h) reads its sectors and the Apple order layout
// (extract/layouts/apple_order.h) puts them in a DOS-order sector image.
// Side 2 of the two-side games is written with one data mark per track and
// 18 sectors of 343 disk bytes after it, no address fields at all; such a
// disk becomes a nibble image, each track's disk bytes from its data mark
// on.  A 13-sector disk (DOS 3.2: address fields D5 AA B5, 5-and-3 code;
// INFO's boot format 2, or such fields on most tracks) becomes the
// 13-sector image in logical order (extract/layouts/apple13.h); one of whose
// tracks no sector can be read is refused.
#include <zlib.h>

#include <cstring>
#include <string>

#include "extract/sources/flux_disk.h"
#include "extract/sources/woz_flux.h"
#include "extract/codecs/apple_gcr.h"
#include "extract/layouts/apple13.h"
#include "extract/layouts/apple_order.h"
#include "story/bytes.h"

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr int tracks = 35;
constexpr std::size_t sector_size = 256;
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
constexpr std::uint32_t cell_time_apple_ns = 4000;  // a 5.25-inch WOZ's bit cell

struct WozDisk {
    BitCells track[tracks];  // bit_count 0: no track there, or its entry cannot be used
    int boot_format = 0;     // WOZ 2 INFO from version 2 on; 0 unknown
    // WOZ 2.1: the whole tracks the FLUX chunk names (their TRKS entries
    // hold flux, not bits)
    bool flux_track[tracks] = {};
};

// The bit track of `bits` bits at `from`, read where it lies in the file.
void take_track(BitCells& track, int t, const std::uint8_t* from, std::uint32_t bits)
{
    if (bits > apple_max_track_bits) return;
    track.place.cylinder = t;
    track.bits = from;
    track.bit_count = bits;
}

// Reads the chunks; Failure::none or the failure the conversion ends with.
Failure read_chunks(const std::uint8_t* data, std::size_t size, WozDisk& disk)
{
    const int version = data[3] == '2' ? 2 : 1;
    const std::uint8_t* info = nullptr;
    std::size_t info_size = 0;
    const std::uint8_t* tmap = nullptr;
    const std::uint8_t* trks = nullptr;
    std::size_t trks_size = 0;
    const std::uint8_t* flux = nullptr;  // WOZ 2.1's map of flux tracks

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
        } else if (std::memcmp(id, "FLUX", 4) == 0 && flux == nullptr && present >= tmap_size) {
            flux = data + body;
        }
        if (declared >= size - body) break;
        at = body + declared;
    }
    if (info == nullptr || tmap == nullptr || trks == nullptr || info_size < 2) return bad_format;
    if (info[1] != 1) return bad_format;  // 3.5-inch disks are GCR of another kind
    if (version == 2 && info[0] >= 2 && info_size > 38) disk.boot_format = info[38];

    // A TRKS entry the FLUX map names holds flux: never a bit track.
    bool flux_entry[256] = {};
    if (version == 2 && flux != nullptr)
        for (std::size_t q = 0; q < tmap_size; ++q)
            if (flux[q] != 0xFF) flux_entry[flux[q]] = true;
    for (int t = 0; t < tracks; ++t) {
        if (version == 2 && flux != nullptr) disk.flux_track[t] = flux[4 * t] != 0xFF;
        const std::size_t index = tmap[4 * t];
        if (index == 0xFF || flux_entry[index]) continue;
        BitCells& track = disk.track[t];
        if (version == 1) {
            if (index >= trks_size / woz1_record) continue;
            const std::uint8_t* record = trks + index * woz1_record;
            const std::uint32_t bits = le16(record + woz1_bits_bytes + 2);
            if (bits > woz1_bits_bytes * 8) continue;
            take_track(track, t, record, bits);
        } else {
            if (index >= woz2_entries || (index + 1) * woz2_entry > trks_size) continue;
            const std::uint8_t* entry = trks + index * woz2_entry;
            const std::size_t first_byte = std::size_t{le16(entry)} * block_size;
            const std::size_t room = std::size_t{le16(entry + 2)} * block_size;
            const std::uint32_t bits = le32(entry + 4);
            const std::size_t bytes = (std::size_t{bits} + 7) / 8;
            if (bits > apple_max_track_bits || bytes > room || first_byte > size || bytes > size - first_byte)
                continue;
            take_track(track, t, data + first_byte, bits);
        }
    }
    return Failure::none;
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
void make_nibble_track(const BitCells& track, const AppleTrackReading& r, int t, std::uint8_t* out,
                       std::uint8_t* bytes, std::uint32_t* where, std::vector<std::string>& warnings)
{
    std::size_t count = 0;
    if (track.bit_count > 0 && r.data_mark) {
        const std::uint64_t budget = 2 * std::uint64_t{track.bit_count};
        count = read_apple_disk_bytes(track, r.mark_bit, budget, bytes, where, nib_track_size);
        std::memcpy(out, bytes, count);
    } else {
        static constexpr std::uint8_t mark[5] = {0xD5, 0xAA, 0xAD, 0xFF, 0xFF};
        std::memcpy(out, mark, sizeof mark);
        count = sizeof mark;
        std::memset(out + count, gcr62_code_bytes[0], long_sectors * gcr62_encoded_sector);
        count += long_sectors * gcr62_encoded_sector;
    }
    std::memset(out + count, 0xFF, nib_track_size - count);

    const bool readable = track.bit_count > 0 && r.data_mark;
    std::uint8_t data[sector_size];
    for (int s = 0; s < long_sectors; ++s) {
        const std::size_t first = 5 + static_cast<std::size_t>(s) * gcr62_encoded_sector;
        if (!readable || first + gcr62_encoded_sector > count || !decode_gcr62(out + first, data))
            warnings.push_back(sector_warning(t, s));
    }
}

// The 13-sector image of the tracks' 13-sector sectors; the refusal when
// not one of them is good.
Failure lay_out_thirteen(std::vector<AppleTrackReading>& reading, ConvertOutput& out)
{
    std::vector<SectorTrack> sectors(tracks);
    bool any_good = false;
    for (std::size_t t = 0; t < reading.size(); ++t) {
        for (const Sector& s : reading[t].thirteen_sectors.sectors) any_good = any_good || s.state == SectorState::good;
        sectors[t] = std::move(reading[t].thirteen_sectors);
    }
    if (!any_good) return Failure::thirteen_sector_disk;
    lay_out_apple13(sectors, sector_warning, out);
    return Failure::none;
}

} // namespace

Failure convert_woz_tracks(const std::uint8_t* data, std::size_t size, TracksToImage to_image, ConvertOutput& out)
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
    if (const Failure failure = read_chunks(data, size, disk); failure != Failure::none) return failure;

    // WOZ 2.1 as the imaging tools write it: flux only for the tracks that
    // need it, bit streams for the rest.  Each track is read from what it
    // has, the flux and bit tracks together through the flux walk.
    bool flux_only = false;
    for (int t = 0; t < tracks; ++t) flux_only = flux_only || (disk.flux_track[t] && disk.track[t].bit_count == 0);
    bool bits_too = false;
    for (int t = 0; t < tracks; ++t) bits_too = bits_too || (!disk.flux_track[t] && disk.track[t].bit_count > 0);
    if (flux_only && bits_too) {
        SourceTracks mixed;
        if (const Failure failure = read_woz_flux(data, size, mixed); failure != Failure::none) return failure;
        for (int t = 0; t < tracks; ++t) {
            const BitCells& c = disk.track[t];
            if (disk.flux_track[t] || c.bit_count == 0) continue;
            BitTrack b;
            b.place = c.place;
            b.bit_count = c.bit_count;
            b.cell_ns = cell_time_apple_ns;
            b.bits.assign(c.bits, c.bits + (c.bit_count + 7) / 8);
            mixed.bits.push_back(std::move(b));
        }
        mixed.disk_type = apple_disk_type;
        return to_image(mixed, FluxReading{}, out);
    }

    std::vector<AppleTrackReading> reading(tracks);
    std::vector<std::uint8_t> bytes(apple_max_read);
    std::vector<std::uint32_t> where(apple_max_read);
    int sixteen = 0, thirteen = 0, eighteen = 0;
    for (int t = 0; t < tracks; ++t) {
        AppleTrackReading& r = reading[static_cast<std::size_t>(t)];
        if (disk.track[t].bit_count == 0) continue;
        read_apple_track(disk.track[t], r, bytes.data(), where.data());
        if (r.sixteen_fields > 0)
            ++sixteen;
        else if (r.thirteen_fields > 0)
            ++thirteen;
        else if (r.data_mark)
            ++eighteen;
    }
    if (disk.boot_format == 2 || (thirteen > sixteen && thirteen >= eighteen))
        return lay_out_thirteen(reading, out);
    if (sixteen == 0 && eighteen == 0) {
        // WOZ 2.1 keeps tracks as flux too (the FLUX chunk): read those
        // where the bit tracks give nothing.
        SourceTracks flux;
        if (read_woz_flux(data, size, flux) == Failure::none && !flux.flux.empty()) {
            flux.disk_type = apple_disk_type;
            return to_image(flux, FluxReading{}, out);
        }
    }
    if (sixteen == 0 && thirteen == 0 && eighteen == 0) return Failure::no_readable_track;

    if (eighteen > sixteen) {
        out.image.assign(nib_size, 0xFF);
        for (int t = 0; t < tracks; ++t)
            make_nibble_track(disk.track[t], reading[static_cast<std::size_t>(t)], t,
                              out.image.data() + static_cast<std::size_t>(t) * nib_track_size,
                              bytes.data(), where.data(), out.warnings);
        out.made = "a nibble image";
        out.read_as = &apple_nibble_image;
        return Failure::none;
    }

    std::vector<SectorTrack> sectors(tracks);
    for (int t = 0; t < tracks; ++t) sectors[static_cast<std::size_t>(t)] = std::move(reading[static_cast<std::size_t>(t)].sectors);
    lay_out_apple_dos(sectors, sector_warning, out);
    return Failure::none;
}
