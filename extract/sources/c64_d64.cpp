// Commodore 1541 disk images in the other D64 shapes: 35 tracks followed by
// one error byte per sector (175531 bytes), 40 tracks (196608) and 40 tracks
// with their error bytes (197376).  The sectors are kept without the error
// bytes: 35 tracks (174848 bytes) or 40 (196608), as the 40-track DOSes of
// the 1541 keep files on tracks 36 to 40 too.  (The game reader's layouts
// end at track 35; the CBM DOS lister reads the 40 tracks.)
//
// An error byte is the code the drive's controller gave when the sector was
// read from the real disk: 0x01 means no error (0x00 is written by tools
// that did not record one); any other code (0x02 header not found, 0x05
// data checksum error, ...) says the sector as stored may not be what the
// disk held.  Such sectors are used as stored, and each is listed as damage
// so that the run warns when the story is copied from one of them.
#include <cstdio>

#include "extract/sources/converters.h"
#include "extract/layouts/c64_zones.h"

namespace {

constexpr std::size_t sector_bytes = 256;
constexpr std::size_t sectors_35 = 683;
constexpr std::size_t sectors_40 = 768;
constexpr std::size_t image_35 = sectors_35 * sector_bytes;  // 174848
constexpr std::size_t image_40 = sectors_40 * sector_bytes;  // 196608

// Sectors per track by the 1541's speed zones.
} // namespace

Failure convert_d64_variant(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    std::size_t errors_at = 0;  // 0: no error bytes
    int tracks = 35;
    if (size == image_35 + sectors_35) {
        errors_at = image_35;
    } else if (size == image_40 + sectors_40) {
        errors_at = image_40;
        tracks = 40;
    } else if (size == image_40) {
        tracks = 40;
    } else {
        return Failure::bad_format;
    }
    out.image.assign(data, data + (tracks == 40 ? image_40 : image_35));
    out.made = tracks == 40 ? "a 40-track D64 image" : "a 35-track D64 image";
    if (out.keep_map) {
        // No physical order is kept in a D64: the sectors by number.
        std::size_t index = 0;
        for (int track = 1; track <= tracks; ++track)
            for (int sector = 0; sector < c64_sectors_in_track_40(track); ++sector, ++index) {
                MapSector m;
                m.cylinder = static_cast<std::int16_t>(track);
                m.sector = static_cast<std::int16_t>(sector);
                m.order = static_cast<std::int16_t>(sector);
                m.size = static_cast<std::int32_t>(sector_bytes);
                m.offset = static_cast<std::int64_t>(index * sector_bytes);
                const std::uint8_t code = errors_at != 0 ? data[errors_at + index] : 0x01;
                m.state = code == 0x00 || code == 0x01 ? MapState::good : MapState::damaged;
                out.map.push_back(m);
            }
    }
    if (errors_at == 0) return Failure::none;
    // The error bytes run in the sectors' image order.
    std::size_t index = 0;
    for (int track = 1; track <= tracks; ++track) {
        for (int sector = 0; sector < c64_sectors_in_track_40(track); ++sector, ++index) {
            const std::uint8_t code = data[errors_at + index];
            if (code == 0x00 || code == 0x01) continue;
            char line[96];
            std::snprintf(line, sizeof line,
                          "Warning: track %d sector %d is marked damaged in the image "
                          "(error code %02X).",
                          track, sector, static_cast<unsigned>(code));
            out.damage.push_back({static_cast<std::int64_t>(index * sector_bytes),
                                  static_cast<std::int32_t>(sector_bytes), line});
        }
    }
    return Failure::none;
}
