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
// rotation on, and the last bit is followed by the first; each becomes a
// bit track for the 1541 codec (extract/codecs/commodore_gcr.h), and the
// sectors go into the D64 image by the 1541's zones
// (extract/layouts/c64_zones.h).
//
// Only whole tracks 1 to 35 make the D64 image (entries 0, 2, ..., 68);
// half tracks and tracks beyond 35 are never read by DOS and are ignored.
// A sector whose blocks fail their checks is used as decoded and marked
// damaged; one the track does not hold is zero-filled and marked damaged.
// The disk ID in the headers is not compared with that of track 18 (the
// 1541's error 29).
#include <string>

#include "extract/codecs/commodore_gcr.h"
#include "extract/sources/converters.h"
#include "extract/layouts/c64_zones.h"
#include "story/bytes.h"

namespace {

constexpr char signature[] = "GCR-1541";
constexpr std::size_t signature_length = 8;
constexpr std::size_t table_start = 12;
constexpr int last_track = 35;

std::string damage_warning(int track, int sector, const Sector* s)
{
    const char* reason = s == nullptr                           ? "sector not found"
                         : s->state == SectorState::data_error   ? "data checksum error"
                         : s->state == SectorState::header_error ? "header checksum error"
                                                                 : "data block not found";
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (" + reason + ").";
}

} // namespace

Failure convert_g64(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    constexpr Failure bad = Failure::bad_format;
    if (size < table_start) return bad;
    for (std::size_t i = 0; i < signature_length; ++i)
        if (data[i] != static_cast<std::uint8_t>(signature[i])) return bad;
    if (data[8] != 0) return bad;
    const std::size_t entries = data[9];
    const std::size_t max_track_size = le16(data + 10);
    if (entries == 0 || size < table_start + 8 * entries) return bad;
    const std::uint8_t* offsets = data + table_start;
    const std::uint8_t* speeds = offsets + 4 * entries;

    std::vector<SectorTrack> sectors(last_track);
    BitCells bits;
    for (int track = 1; track <= last_track; ++track) {
        const std::size_t entry = 2 * static_cast<std::size_t>(track - 1);
        if (entry >= entries) continue;
        const std::size_t offset = le32(offsets + 4 * entry);
        const std::size_t speed = le32(speeds + 4 * entry);
        // A speed above 3 is the offset of the track's per-byte speeds, a
        // quarter byte per track byte.
        if (speed > 3 && (speed > size || (max_track_size + 3) / 4 > size - speed)) return bad;
        if (offset == 0) continue;
        if (offset > size || size - offset < 2) return bad;
        const std::size_t length = le16(data + offset);
        if (length > max_track_size || length > size - offset - 2) return bad;
        if (length == 0) continue;
        bits.place.cylinder = track - 1;
        bits.bits = data + offset + 2;
        bits.bit_count = length * 8;
        read_commodore_track(bits, track, c64_sectors_in_track(track), sectors[static_cast<std::size_t>(track - 1)]);
    }
    // Not one sector header on the whole disk: this is no 1541 disk.
    if (lay_out_d64(sectors, damage_warning, out) == 0) return bad;
    return Failure::none;
}
