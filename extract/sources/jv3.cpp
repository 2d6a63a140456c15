// JV3 images of TRS-80 disks, converted to the TRS-80 sector image.
//
// A JV3 file has no signature.  It starts with a table of 2901 sector
// headers of three bytes (track, sector id, flags), then a write-protect
// byte (0xFF: writable), 8704 bytes in all; the sectors' data follow in the
// table's order, each of its header's size.  A file with more sectors than
// 2901 repeats the shape once: a second table (and one padding byte) after
// the first table's data.
//
// Flags: bit 7 double density (MFM), bits 6-5 the data address mark, bit 4
// side 1, bit 3 a CRC error when the sector was read, bit 2 a non-IBM
// (short) sector, bits 1-0 the size: 256, 128, 1024, 512 bytes for codes 0
// to 3.  A free header has track and sector 0xFF and flags 0xFC plus a size
// code of another order (512, 1024, 128, 256); its data place is kept in
// the file when it lies before a used sector's, and the file may end after
// the last used sector.
//
// Refused as a damaged file: a used header whose track is past 95 or whose
// data would pass the file's end, a used header whose flags are those of a
// free one, and a table with no used header.  Sectors of a size other than
// 256 bytes are kept out of the image (no TRS-80 file system uses them).
#include <cstdio>
#include <string>

#include "extract/sources/converters.h"
#include "extract/layouts/trs80.h"

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr std::size_t headers = 2901;
constexpr std::size_t table_bytes = headers * 3 + 1;  // 8704

constexpr std::uint8_t flag_side = 0x10;
constexpr std::uint8_t flag_crc_error = 0x08;
constexpr std::uint8_t free_flags = 0xFC;

std::size_t used_size(std::uint8_t flags)
{
    static constexpr std::size_t sizes[] = {256, 128, 1024, 512};
    return sizes[flags & 3];
}

std::size_t free_size(std::uint8_t flags)
{
    static constexpr std::size_t sizes[] = {512, 1024, 128, 256};
    return sizes[flags & 3];
}

bool is_free(const std::uint8_t* h) { return h[0] == 0xFF; }

std::string jv3_warning(int cylinder, int head, int id, SectorState state)
{
    char line[128];
    if (id < 0)
        std::snprintf(line, sizeof line,
                      "Warning: cylinder %d head %d is not in the JV3 image.", cylinder, head);
    else
        std::snprintf(line, sizeof line,
                      "Warning: cylinder %d head %d sector %d is marked damaged in the image (%s).", cylinder, head,
                      id, state == SectorState::data_error ? "CRC error" : "sector not found");
    return line;
}

// Reads one table and its data from `at`; returns the offset after its
// data (the whole of every header's place), or 0 when the table is damaged.
std::size_t read_table(const std::uint8_t* data, std::size_t size, std::size_t at, std::vector<SectorTrack>& tracks,
                       std::size_t& used)
{
    if (size < at + table_bytes) return 0;
    const std::uint8_t* table = data + at;
    std::size_t offset = at + table_bytes;
    for (std::size_t i = 0; i < headers; ++i) {
        const std::uint8_t* h = table + 3 * i;
        if (is_free(h)) {
            offset += free_size(h[2]);
            continue;
        }
        if (h[0] >= trs80_most_cylinders || (h[2] & free_flags) == free_flags) return 0;
        const std::size_t n = used_size(h[2]);
        if (offset + n > size) return 0;
        const int head = (h[2] & flag_side) != 0 ? 1 : 0;
        SectorTrack* track = nullptr;
        for (SectorTrack& t : tracks)
            if (t.place.cylinder == h[0] && t.place.head == head) track = &t;
        if (track == nullptr) {
            tracks.push_back(SectorTrack{});
            track = &tracks.back();
            track->place.cylinder = h[0];
            track->place.head = head;
        }
        Sector s;
        s.cylinder = h[0];
        s.head = head;
        s.id = h[1];
        s.state = (h[2] & flag_crc_error) != 0 ? SectorState::data_error : SectorState::good;
        s.data.assign(data + offset, data + offset + n);
        track->sectors.push_back(std::move(s));
        offset += n;
        ++used;
    }
    return offset;
}

} // namespace

bool is_jv3_head(const std::uint8_t* head, std::size_t length)
{
    // The headers the head holds: used ones on a plausible track, no two of
    // one place and id, the first one used and on track 0.
    const std::size_t n = length / 3;
    if (n < 2 || head[0] != 0 || is_free(head)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* h = head + 3 * i;
        if (is_free(h)) {
            if (h[1] != 0xFF || (h[2] & free_flags) != free_flags) return false;
            continue;
        }
        if (h[0] >= trs80_most_cylinders || (h[2] & free_flags) == free_flags) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const std::uint8_t* o = head + 3 * j;
            if (o[0] == h[0] && o[1] == h[1] && ((o[2] ^ h[2]) & flag_side) == 0) return false;
        }
    }
    return true;
}

Failure convert_jv3(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    std::vector<SectorTrack> tracks;
    std::size_t used = 0;
    const std::size_t end = read_table(data, size, 0, tracks, used);
    if (end == 0) return bad_format;
    // A second table follows the first one's data, then a padding byte.
    if (size > end && size >= end + table_bytes)
        if (read_table(data, size, end, tracks, used) == 0) return bad_format;
    if (used == 0 || !lay_out_trs80(tracks, jv3_warning, out)) return bad_format;
    out.made = "a TRS-80 sector image";
    return Failure::none;
}
