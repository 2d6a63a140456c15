// DMK images of TRS-80 disks, converted to the TRS-80 sector image.
//
// A DMK file holds every track as the bytes the floppy controller reads.
// Its 16-byte header: byte 0 write protect (0x00 or 0xFF), byte 1 the
// number of tracks, bytes 2-3 each track's length in the file (low byte
// first, the 128-byte table included), byte 4 the options (bit 4 one side
// only, bit 6 single density written once a byte, bit 7 density ignored:
// every byte once), bytes 5 to 11 reserved (0), bytes 12 to 15 zero for an
// image (0x12345678 names a real drive, no image).  The tracks follow,
// cylinder by cylinder, side 0 then side 1 unless single-sided.  Each
// starts with 64 pointers of two bytes (low byte first) to its ID address
// marks: bit 15 double density, bits 13-0 the FE byte's offset from the
// track's start (the table included); a 0 ends the list.  A single-density
// byte stands twice unless bit 6 or 7 of the options says otherwise.
//
// Refused as a damaged file: a header out of range (no track, more than 96
// a side, reserved bytes in use, a track too short for its table or longer
// than 16 KiB, the drive form), a file shorter than its tracks, and a
// pointer outside its track.
#include <cstdio>
#include <string>

#include "extract/codecs/wd_bytes.h"
#include "extract/layouts/trs80.h"
#include "extract/sources/converters.h"
#include "story/bytes.h"

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr std::size_t header_bytes = 16;
constexpr std::size_t table_bytes = 128;
constexpr std::size_t longest_track = 0x4000;
constexpr std::uint8_t option_single_sided = 0x10;
constexpr std::uint8_t option_single_byte = 0x40;
constexpr std::uint8_t option_ignore_density = 0x80;

std::string dmk_warning(int cylinder, int head, int id, SectorState state)
{
    char line[128];
    const char* why = state == SectorState::data_error     ? "data CRC error"
                      : state == SectorState::header_error ? "ID CRC error"
                                                           : "data not found";
    if (id < 0)
        std::snprintf(line, sizeof line, "Warning: cylinder %d head %d is not in the DMK image.", cylinder, head);
    else
        std::snprintf(line, sizeof line,
                      "Warning: cylinder %d head %d sector %d is marked damaged in the image (%s).", cylinder, head,
                      id, why);
    return line;
}

struct DmkHeader {
    int tracks;
    int sides;
    std::size_t track_length;
    bool doubled;
};

bool read_header(const std::uint8_t* h, std::size_t length, DmkHeader& d)
{
    if (length < header_bytes || (h[0] != 0x00 && h[0] != 0xFF)) return false;
    if ((h[4] & ~(option_single_sided | option_single_byte | option_ignore_density)) != 0) return false;
    for (std::size_t i = 5; i < 16; ++i)
        if (h[i] != 0) return false;
    d.tracks = h[1];
    d.sides = (h[4] & option_single_sided) != 0 ? 1 : 2;
    d.track_length = le16(h + 2);
    d.doubled = (h[4] & (option_single_byte | option_ignore_density)) == 0;
    return d.tracks >= 1 && d.tracks <= trs80_most_cylinders && d.track_length > table_bytes &&
           d.track_length <= longest_track;
}

} // namespace

bool is_dmk_head(const std::uint8_t* head, std::size_t length)
{
    DmkHeader d;
    if (!read_header(head, length, d)) return false;
    // The first track's first pointer lies inside the track, after its table.
    if (length < header_bytes + 2) return false;
    const std::size_t first = le16(head + header_bytes) & 0x3FFF;
    return first >= table_bytes && first < d.track_length;
}

Failure convert_dmk(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    DmkHeader d;
    if (!read_header(data, size, d)) return bad_format;
    const std::size_t count = static_cast<std::size_t>(d.tracks * d.sides);
    if (size < header_bytes + count * d.track_length) return bad_format;
    std::vector<SectorTrack> tracks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* track = data + header_bytes + i * d.track_length;
        std::vector<IdMark> marks;
        for (std::size_t k = 0; k < table_bytes / 2; ++k) {
            const std::uint16_t p = le16(track + 2 * k);
            if (p == 0) break;
            const std::size_t at = p & 0x3FFF;
            if (at < table_bytes || at >= d.track_length) return bad_format;
            marks.push_back(IdMark{at, (p & 0x8000) != 0});
        }
        SectorTrack t = decode_wd_track(track, d.track_length, marks, d.doubled);
        t.place.cylinder = static_cast<int>(i) / d.sides;
        t.place.head = static_cast<int>(i) % d.sides;
        tracks.push_back(std::move(t));
    }
    if (!lay_out_trs80(tracks, dmk_warning, out)) return bad_format;
    return Failure::none;
}
