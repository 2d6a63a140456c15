// G64 images: the GCR bit stream of each track of a 1541 floppy, as the
// drive's read head sees it, converted here into the 174848-byte D64 image
// that the Commodore 64 reader takes.
//
// The file starts with the signature "GCR-1541", a version byte (0 is the
// only one defined), the number of track entries (half tracks: 84 for the
// 42 tracks and 42 half tracks a 1541 can reach), and the largest track
// size in bytes (LO/HI).  Then come a table of four-byte file offsets, one
// per entry (entry 0 is track 1, entry 1 track 1.5, ...; 0 means no data),
// and a table of four-byte speed entries (a zone 0 to 3, or the offset of a
// block of per-byte speeds).  At a track's offset a two-byte length gives
// the size of the track's bytes that follow.
//
// A track is a circle: the bytes are the bits from some point of the
// rotation on, and the last bit is followed by the first.  Nothing in the
// stream is byte-aligned in general (a disk copied by a nibbler starts
// wherever the head happened to be), so the stream is read as bits.  Each
// block starts after a SYNC, a run of ten or more 1 bits, at the first 0
// bit.  A block is GCR-coded: every four bits of data become five bits on
// the disk.  The 1541 writes, for each sector,
//   SYNC, a header block: 0x08, checksum, sector, track, ID2, ID1, 0x0F, 0x0F
//         (8 bytes, 10 on the disk); the checksum is the EOR of the four
//         bytes that follow it;
//   a gap, SYNC, a data block: 0x07, the 256 bytes of the sector, their EOR,
//         two off bytes (260 bytes, 325 on the disk);
//   a tail gap.
// The drive reads a sector by finding its header and then taking the block
// after the next SYNC as its data; this converter does the same.
//
// Only whole tracks 1 to 35 make the D64 image (entries 0, 2, ..., 68);
// half tracks and tracks beyond 35 are never read by DOS and are ignored.
// A sector whose blocks fail their checks is used as decoded and marked
// damaged; one the track does not hold is zero-filled and marked damaged.
// The disk ID in the headers is not compared with that of track 18 (the
// 1541's error 29): a copy writes the ID of its own format, and the sector
// data is what the story needs.
#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "extract/images/converters.h"
#include "extract/images/readers.h"

namespace {

constexpr char signature[] = "GCR-1541";
constexpr std::size_t signature_length = 8;
constexpr std::size_t table_start = 12;
constexpr int last_track = 35;

constexpr std::size_t d64_size = 174848;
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

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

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

// Decodes `count` bytes of a GCR block that starts at bit `at`; false when
// a code is not one the drive writes (the nibble is then taken as 0).
bool decode_block(const Track& t, std::size_t at, std::uint8_t* out, std::size_t count)
{
    bool clean = true;
    const std::size_t total = t.bits();
    for (std::size_t i = 0; i < count; ++i) {
        unsigned byte = 0;
        for (int half = 0; half < 2; ++half) {
            std::uint8_t n = gcr_nibble[t.five_bits(at)];
            if (n == 0xFF) {
                clean = false;
                n = 0;
            }
            byte = (byte << 4) | n;
            at += 5;
            if (at >= total) at -= total;
        }
        out[i] = static_cast<std::uint8_t>(byte);
    }
    return clean;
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

// How well a copy of a sector was read, best first.
enum Quality { good, data_checksum_error, header_checksum_error, no_data_block, not_found };

const char* const quality_reason[] = {"", "data checksum error", "header checksum error",
                                      "data block not found", "sector not found"};

struct SectorRead {
    Quality quality = not_found;
    std::array<std::uint8_t, sector_size> bytes{};
};

// Reads every sector of one track from its blocks into `sectors`,
// keeping for each sector number the best copy found.
void read_track(const Track& t, int track, SectorRead* sectors, int sector_count)
{
    const std::vector<std::size_t> syncs = find_syncs(t);
    const std::size_t total = t.bits();
    // A block longer than the track would read the same bits twice.
    const bool headers_fit = header_bytes * 10 <= total;
    const bool data_fits = data_bytes * 10 <= total;
    if (!headers_fit) return;

    for (std::size_t k = 0; k < syncs.size(); ++k) {
        std::uint8_t header[header_bytes];
        if (!decode_block(t, syncs[k], header, header_bytes) || header[0] != header_id) continue;
        const int sector = header[2];
        if (header[3] != track || sector >= sector_count) continue;
        SectorRead& slot = sectors[sector];
        if (slot.quality == good) continue;

        Quality q = (header[1] == (header[2] ^ header[3] ^ header[4] ^ header[5]))
                        ? good : header_checksum_error;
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
                if (q == good && (!clean || sum != data[sector_size + 1])) q = data_checksum_error;
            }
        }
        if (!have_data) q = no_data_block;
        if (q >= slot.quality) continue;
        slot.quality = q;
        if (have_data)
            for (std::size_t i = 0; i < sector_size; ++i) slot.bytes[i] = data[1 + i];
        else
            slot.bytes.fill(0);
    }
}

} // namespace

const char* convert_g64(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    const char* const bad = "Disk image has bad format";
    if (size < table_start) return bad;
    for (std::size_t i = 0; i < signature_length; ++i)
        if (data[i] != static_cast<std::uint8_t>(signature[i])) return bad;
    if (data[8] != 0) return bad;
    const std::size_t entries = data[9];
    const std::size_t max_track_size = le16(data + 10);
    if (entries == 0 || size < table_start + 8 * entries) return bad;
    const std::uint8_t* offsets = data + table_start;
    const std::uint8_t* speeds = offsets + 4 * entries;

    out.image.assign(d64_size, 0);
    out.made = "a D64 image";
    std::size_t found = 0;
    std::size_t place = 0;  // the image offset of the track's sector 0
    for (int track = 1; track <= last_track; ++track) {
        const int count = c64_sectors_in_track(track);
        SectorRead sectors[21];
        const std::size_t entry = 2 * static_cast<std::size_t>(track - 1);
        if (entry < entries) {
            const std::size_t offset = le32(offsets + 4 * entry);
            const std::size_t speed = le32(speeds + 4 * entry);
            // A speed above 3 is the offset of the track's per-byte speeds,
            // a quarter byte per track byte.
            if (speed > 3 && (speed > size || (max_track_size + 3) / 4 > size - speed)) return bad;
            if (offset != 0) {
                if (offset > size || size - offset < 2) return bad;
                const std::size_t length = le16(data + offset);
                if (length > max_track_size || length > size - offset - 2) return bad;
                if (length > 0) read_track(Track{data + offset + 2, length}, track, sectors, count);
            }
        }
        for (int s = 0; s < count; ++s) {
            const SectorRead& r = sectors[s];
            const std::size_t at = place + static_cast<std::size_t>(s) * sector_size;
            for (std::size_t i = 0; i < sector_size; ++i) out.image[at + i] = r.bytes[i];
            if (r.quality != not_found) ++found;
            if (r.quality == good) continue;
            out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(sector_size),
                                  "Warning: track " + std::to_string(track) + " sector " +
                                      std::to_string(s) + " is marked damaged in the image (" +
                                      quality_reason[r.quality] + ")."});
        }
        place += static_cast<std::size_t>(count) * sector_size;
    }
    // Not one sector header on the whole disk: this is no 1541 disk.
    if (found == 0) return bad;
    return nullptr;
}
