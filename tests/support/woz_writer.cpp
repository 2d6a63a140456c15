#include "support/woz_writer.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "support/apple2_writer.h"

namespace {

constexpr int disk_tracks = 35;
constexpr std::size_t sector_bytes = 256;
constexpr std::size_t track_bytes = 16 * sector_bytes;
constexpr std::size_t encoded = 343;
constexpr std::size_t long_side_bytes = 5 + 18 * encoded;  // mark, two bytes, 18 sectors

// WOZ 1: each track record 6656 bytes, the bits in its first 6646.
constexpr std::size_t woz1_record = 6656;
constexpr std::size_t woz1_bits = 6646;
constexpr std::size_t block = 512;

void put_le(Bytes& b, std::size_t at, std::uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

void append_chunk(Bytes& file, const char* id, const Bytes& body)
{
    std::size_t at = file.size();
    file.resize(at + 8);
    std::memcpy(&file[at], id, 4);
    put_le(file, at + 4, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
}

void put_bytes(WozTrack& track, const Bytes& bytes)
{
    for (std::uint8_t b : bytes) put_disk_byte(track, b);
}

void put_sync(WozTrack& track, int count)
{
    for (int i = 0; i < count; ++i) put_disk_byte(track, 0xFF, 10);
}

// 4-and-4 code: the odd bits, then the even bits, each with ones between.
void put_44(WozTrack& track, std::uint8_t v)
{
    put_disk_byte(track, static_cast<std::uint8_t>((v >> 1) | 0xAA));
    put_disk_byte(track, static_cast<std::uint8_t>(v | 0xAA));
}

std::uint32_t sector_bits(const SixteenSectorOptions& o)
{
    return static_cast<std::uint32_t>((3 + 8 + 3) * 8 + o.gap2 * 10 + (3 + 343 + 3) * 8 + o.gap3 * 10);
}

// Walks the chunks of a WOZ file for the one named id; returns its data's
// offset.
std::size_t find_chunk(const Bytes& woz, const char* id)
{
    std::size_t at = 12;
    while (at + 8 <= woz.size()) {
        std::uint32_t size = static_cast<std::uint32_t>(woz[at + 4] | woz[at + 5] << 8 | woz[at + 6] << 16 |
                                                        static_cast<std::uint32_t>(woz[at + 7]) << 24);
        if (std::memcmp(&woz[at], id, 4) == 0) return at + 8;
        at += 8 + size;
    }
    throw std::invalid_argument("no such chunk");
}

std::uint32_t le(const Bytes& b, std::size_t at, int width)
{
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

} // namespace

void put_disk_byte(WozTrack& track, std::uint8_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        unsigned bit = i < 8 ? (value >> (7 - i)) & 1u : 0u;
        std::size_t byte = track.bit_count / 8;
        if (byte >= track.bits.size()) track.bits.push_back(0);
        if (bit) track.bits[byte] = static_cast<std::uint8_t>(track.bits[byte] | (0x80u >> (track.bit_count % 8)));
        ++track.bit_count;
    }
}

WozTrack turn_track(const WozTrack& track, std::uint32_t bits)
{
    WozTrack turned;
    turned.bits.assign(track.bits.size(), 0);
    turned.bit_count = track.bit_count;
    for (std::uint32_t i = 0; i < track.bit_count; ++i) {
        std::uint32_t from = (i + bits) % track.bit_count;
        if ((track.bits[from / 8] >> (7 - from % 8)) & 1u)
            turned.bits[i / 8] = static_cast<std::uint8_t>(turned.bits[i / 8] | (0x80u >> (i % 8)));
    }
    return turned;
}

int dos_physical_sector(int logical)
{
    static const char order[] = "0DB97531ECA8642F";
    char c = order[logical];
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

std::uint32_t address_field_bit(int p, const SixteenSectorOptions& o)
{
    return static_cast<std::uint32_t>(o.gap1 * 10) + static_cast<std::uint32_t>(p) * sector_bits(o);
}

std::uint32_t data_bytes_bit(int p, const SixteenSectorOptions& o)
{
    return address_field_bit(p, o) + static_cast<std::uint32_t>(14 * 8 + o.gap2 * 10 + 3 * 8);
}

WozTrack sixteen_sector_track(const std::uint8_t* dos_track, int t, const SixteenSectorOptions& o)
{
    int logical_of[16];
    for (int l = 0; l < 16; ++l) logical_of[dos_physical_sector(l)] = l;

    WozTrack track;
    put_sync(track, o.gap1);
    for (int p = 0; p < 16; ++p) {
        const std::uint8_t tr = static_cast<std::uint8_t>(t), s = static_cast<std::uint8_t>(p);
        put_bytes(track, {0xD5, 0xAA, o.address_third});
        put_44(track, o.volume);
        put_44(track, tr);
        put_44(track, s);
        put_44(track, static_cast<std::uint8_t>(o.volume ^ tr ^ s));
        put_bytes(track, {0xDE, 0xAA, 0xEB});
        put_sync(track, o.gap2);
        put_bytes(track, {0xD5, 0xAA, 0xAD});
        Bytes data = encode_62_sector(dos_track + static_cast<std::size_t>(logical_of[p]) * sector_bytes);
        for (std::uint8_t b : data) put_disk_byte(track, b);
        put_bytes(track, {0xDE, 0xAA, 0xEB});
        put_sync(track, o.gap3);
    }
    return track;
}

WozTrack eighteen_sector_track(const std::uint8_t* nib_track)
{
    std::size_t mark = nib_track_bytes;
    for (std::size_t i = 0; i < nib_track_bytes && mark == nib_track_bytes; ++i)
        if (nib_track[i] == 0xD5 && nib_track[(i + 1) % nib_track_bytes] == 0xAA &&
            nib_track[(i + 2) % nib_track_bytes] == 0xAD)
            mark = i;
    if (mark == nib_track_bytes) throw std::invalid_argument("nibble track without a data mark");
    WozTrack track;
    for (std::size_t k = 0; k < long_side_bytes; ++k) put_disk_byte(track, nib_track[(mark + k) % nib_track_bytes]);
    // Sync bytes round to the track's usual length, about 51200 bits.
    put_sync(track, 176);
    return track;
}

std::uint32_t woz_default_turn(int t, std::uint32_t bit_count)
{
    return (static_cast<std::uint32_t>(t) * 7919u + 4099u) % bit_count;
}

std::vector<WozTrack> dsk_tracks(const Bytes& dsk, bool turned, const SixteenSectorOptions& options)
{
    if (dsk.size() != apple_dsk_size) throw std::invalid_argument("not a sector image");
    std::vector<WozTrack> tracks;
    for (int t = 0; t < disk_tracks; ++t) {
        WozTrack track = sixteen_sector_track(&dsk[static_cast<std::size_t>(t) * track_bytes], t, options);
        tracks.push_back(turned ? turn_track(track, woz_default_turn(t, track.bit_count)) : track);
    }
    return tracks;
}

std::vector<WozTrack> nib_tracks(const Bytes& nib, bool turned)
{
    if (nib.size() != apple_nib_size) throw std::invalid_argument("not a nibble image");
    std::vector<WozTrack> tracks;
    for (int t = 0; t < disk_tracks; ++t) {
        WozTrack track = eighteen_sector_track(&nib[static_cast<std::size_t>(t) * nib_track_bytes]);
        tracks.push_back(turned ? turn_track(track, woz_default_turn(t, track.bit_count)) : track);
    }
    return tracks;
}

Bytes woz_file(const std::vector<WozTrack>& tracks, const WozFileOptions& o)
{
    if (tracks.size() > static_cast<std::size_t>(disk_tracks)) throw std::invalid_argument("more than 35 tracks");
    Bytes file = {'W', 'O', 'Z', static_cast<std::uint8_t>(o.version == 1 ? '1' : '2'), 0xFF, 0x0A, 0x0D, 0x0A,
                  0, 0, 0, 0};

    // INFO: version, disk type, write protected, synchronized, cleaned,
    // creator (32 bytes padded with spaces); WOZ 2 adds sides, boot sector
    // format, optimal bit timing, compatible hardware, RAM, largest track.
    Bytes info(60, 0);
    info[0] = static_cast<std::uint8_t>(o.version == 1 ? 1 : 2);
    info[1] = static_cast<std::uint8_t>(o.disk_type);
    info[4] = 1;
    const char creator[] = "pelfry test writer";
    for (std::size_t i = 0; i < 32; ++i) info[5 + i] = i < sizeof creator - 1 ? static_cast<std::uint8_t>(creator[i]) : ' ';
    std::size_t largest = 0;
    for (const WozTrack& t : tracks) largest = std::max(largest, (t.bits.size() + block - 1) / block);
    if (o.version != 1) {
        info[37] = 1;
        info[38] = static_cast<std::uint8_t>(o.boot_format);
        info[39] = 32;
        put_le(info, 44, static_cast<std::uint32_t>(largest), 2);
    }
    append_chunk(file, "INFO", info);
    if (!o.chunk_after_info.empty()) file.insert(file.end(), o.chunk_after_info.begin(), o.chunk_after_info.end());

    // TMAP: track t's record at quarter tracks 4t - 1, 4t and 4t + 1, as
    // the head reads a whole track from the quarter tracks beside it.
    Bytes tmap(160, 0xFF);
    std::vector<std::uint8_t> index(tracks.size(), 0xFF);
    std::uint8_t next = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (tracks[t].bit_count == 0) continue;
        index[t] = next++;
        for (int q = -1; q <= 1; ++q) {
            int at = 4 * static_cast<int>(t) + q;
            if (at >= 0) tmap[static_cast<std::size_t>(at)] = index[t];
        }
    }
    append_chunk(file, "TMAP", tmap);

    Bytes trks;
    if (o.version == 1) {
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            if (index[t] == 0xFF) continue;
            const WozTrack& tr = tracks[t];
            if (tr.bits.size() > woz1_bits) throw std::invalid_argument("track too long for WOZ 1");
            Bytes record(woz1_record, 0);
            std::copy(tr.bits.begin(), tr.bits.end(), record.begin());
            put_le(record, woz1_bits, static_cast<std::uint32_t>(tr.bits.size()), 2);
            put_le(record, woz1_bits + 2, tr.bit_count, 2);
            put_le(record, woz1_bits + 4, 0xFFFF, 2);  // no splice point
            trks.insert(trks.end(), record.begin(), record.end());
        }
    } else {
        // 160 entries; the bits in whole 512-byte blocks counted from the
        // file's start, from the first block after the entries.
        const std::size_t table_end = file.size() + 8 + 160 * 8;
        const std::size_t first_block = (table_end + block - 1) / block;
        trks.assign(160 * 8 + (first_block * block - table_end), 0);
        std::size_t blk = first_block;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            if (index[t] == 0xFF) continue;
            const WozTrack& tr = tracks[t];
            std::size_t blocks = (tr.bits.size() + block - 1) / block;
            put_le(trks, index[t] * 8u, static_cast<std::uint32_t>(blk), 2);
            put_le(trks, index[t] * 8u + 2, static_cast<std::uint32_t>(blocks), 2);
            put_le(trks, index[t] * 8u + 4, tr.bit_count, 4);
            Bytes data = tr.bits;
            data.resize(blocks * block, 0);
            trks.insert(trks.end(), data.begin(), data.end());
            blk += blocks;
        }
    }
    append_chunk(file, "TRKS", trks);
    if (o.meta) {
        const std::string meta = "title\tPelfry test disk\nside\tDisk 1, Side A\n";
        append_chunk(file, "META", Bytes(meta.begin(), meta.end()));
    }
    if (o.crc) woz_fix_crc(file);
    return file;
}

void woz_fix_crc(Bytes& woz)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, woz.data() + 12, static_cast<uInt>(woz.size() - 12));
    put_le(woz, 8, static_cast<std::uint32_t>(crc), 4);
}

std::size_t woz_tmap_offset(const Bytes& woz) { return find_chunk(woz, "TMAP"); }

std::size_t woz2_trks_entry_offset(const Bytes& woz, int t)
{
    const std::size_t index = woz.at(woz_tmap_offset(woz) + 4 * static_cast<std::size_t>(t));
    return find_chunk(woz, "TRKS") + index * 8;
}

std::size_t woz_bit_count_offset(const Bytes& woz, int t)
{
    const std::size_t index = woz.at(woz_tmap_offset(woz) + 4 * static_cast<std::size_t>(t));
    const std::size_t trks = find_chunk(woz, "TRKS");
    if (woz[3] == '1') return trks + index * woz1_record + woz1_bits + 2;
    return trks + index * 8 + 4;
}

std::size_t woz_track_bits_offset(const Bytes& woz, int t)
{
    const std::size_t index = woz.at(woz_tmap_offset(woz) + 4 * static_cast<std::size_t>(t));
    const std::size_t trks = find_chunk(woz, "TRKS");
    if (woz[3] == '1') return trks + index * woz1_record;
    return le(woz, trks + index * 8, 2) * block;
}
