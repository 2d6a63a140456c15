// ImageDisk (.imd) images of PC floppies, converted to the raw volume.
//
// An ImageDisk file starts with an ASCII line "IMD v.vv: date time", then a
// comment of any length, ended by the byte 0x1A.  The tracks follow to the
// end of the file, each:
//   mode           1 byte, 0 to 5: data rate and FM/MFM (not needed here)
//   cylinder       1 byte, physical
//   head           1 byte: bit 0 the physical head; bit 7 set when a
//                  sector cylinder map follows, bit 6 when a head map does
//   sector count   1 byte
//   size code      1 byte, 0 to 6: sectors of 128 << code bytes
//   sector numbering map: one byte per sector, the number in its ID
//   sector cylinder map (optional): the cylinder in each sector's ID
//   sector head map (optional): the head in each sector's ID
//   one data record per sector, in map order: a type byte, then
//     0     nothing: the data could not be read
//     1, 3  the sector's bytes (3: with a deleted-data address mark)
//     2, 4  one byte that fills the whole sector (4: deleted data)
//     5, 7  the sector's bytes, read with a data error (7: deleted data)
//     6, 8  one fill byte, read with a data error (8: deleted data)
// The volume is laid out by pc_volume.h; the sector maps of logical IDs
// are skipped, as the volume follows the physical places.
//
// Left open by the format and decided here: modes above 5, size codes
// above 6, heads with bits other than 0, 6 and 7 set, and record types
// above 8 are refused as a damaged file; a track with no sectors counts as
// not recorded; the file must end exactly after its last track's records
// (a track cut short is refused).
#include <array>
#include <cstring>

#include "extract/sources/converters.h"
#include "extract/layouts/pc_volume.h"

namespace {

constexpr Failure bad_format = Failure::bad_format;

constexpr std::uint8_t cylinder_map_flag = 0x80;
constexpr std::uint8_t head_map_flag = 0x40;
constexpr std::uint8_t max_mode = 5;
constexpr std::uint8_t max_record_type = 8;

// The encodings of StoredBytes for this format.
constexpr std::uint8_t stored_bytes = 1;  // `offset` is the first data byte
constexpr std::uint8_t fill_byte = 2;     // `offset` is the fill byte

// What a record type says about the sector.
void record_meaning(std::uint8_t type, Sector& s)
{
    if (type == 0) {
        s.state = SectorState::missing;  // the data could not be read
        return;
    }
    s.stored.present = true;
    s.stored.encoding = type % 2 == 1 ? stored_bytes : fill_byte;
    s.state = type >= 5 ? SectorState::data_error : SectorState::good;
}

// A kept sector's record into its place in the volume: the bytes, or the
// fill byte repeated (the record was checked to lie in the file).
bool decode_record(const Sector& s, const std::uint8_t* data, std::uint8_t* to)
{
    if (s.stored.encoding == stored_bytes) std::memcpy(to, data + s.stored.offset, s.size);
    else std::memset(to, data[s.stored.offset], s.size);
    return true;
}

} // namespace

Failure convert_imd(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size < 4 || std::memcmp(data, "IMD ", 4) != 0) return bad_format;
    const void* eof = std::memchr(data, 0x1A, size);
    if (eof == nullptr) return bad_format;
    std::size_t at = std::size_t(static_cast<const std::uint8_t*>(eof) - data) + 1;

    std::vector<SectorTrack> tracks;
    // A place given before keeps its first record (the layout's rule), so a
    // later one is checked and passed over here: a file of one track
    // recorded again and again costs no memory.
    std::array<bool, std::size_t(pc_max_cylinders) * 2> given{};
    // Each track takes at least five bytes, so this loop ends.
    while (at < size) {
        if (size - at < 5) return bad_format;
        const std::uint8_t mode = data[at], cylinder = data[at + 1], head = data[at + 2];
        const std::uint8_t count = data[at + 3], size_code = data[at + 4];
        at += 5;
        if (mode > max_mode || (head & ~(cylinder_map_flag | head_map_flag | 1)) != 0 ||
            size_code > pc_max_sector_code)
            return bad_format;
        const std::size_t maps = 1 + ((head & cylinder_map_flag) ? 1 : 0) + ((head & head_map_flag) ? 1 : 0);
        if (size - at < maps * count) return bad_format;
        const std::uint8_t* numbers = data + at;
        at += maps * count;

        const std::uint32_t bytes = pc_sector_bytes(size_code);
        bool& place_given = given[std::size_t(cylinder * 2 + (head & 1))];
        const bool keep = count > 0 && !place_given;
        SectorTrack track;
        track.place = TrackPlace{cylinder, head & 1, 0};
        if (keep) track.sectors.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (at >= size || data[at] > max_record_type) return bad_format;
            Sector s;
            s.id = numbers[i];
            s.size = bytes;
            record_meaning(data[at], s);
            ++at;
            s.stored.offset = std::uint32_t(at);
            s.stored.length = !s.stored.present ? 0 : s.stored.encoding == stored_bytes ? bytes : 1;
            if (size - at < s.stored.length) return bad_format;
            at += s.stored.length;
            if (keep) track.sectors[i] = std::move(s);
        }
        if (keep) {
            place_given = true;
            tracks.push_back(std::move(track));
        }
    }

    if (const Failure failure = lay_out_pc_volume(tracks, data, decode_record, out); failure != Failure::none) return failure;
    out.made = "a raw disk image";
    return Failure::none;
}
