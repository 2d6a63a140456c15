// DEC RX01 and RX02 images in physical order: 77 tracks of 26 sectors,
// track by track, each track's sectors by id (1 to 26), as a controller
// reads them one after another.  The sectors become sector tracks and the
// RX layout (layouts/rx_order.h) puts them in RT-11's logical order.
#include <cstdio>

#include "extract/layouts/rx_order.h"
#include "extract/sources/ti_rx.h"

namespace {

std::string rx_warning(int track, int sector)
{
    char line[96];
    std::snprintf(line, sizeof line, "Warning: track %d sector %d is marked damaged in the image.", track, sector);
    return line;
}

} // namespace

Failure convert_rx_physical(const std::uint8_t* data, std::size_t size, ConvertOutput& out)
{
    if (size != rx01_image_bytes && size != rx02_image_bytes) return Failure::bad_format;
    const std::size_t sector_bytes = size / rx_sectors;
    std::vector<SectorTrack> tracks(rx_tracks);
    for (int t = 0; t < rx_tracks; ++t) {
        tracks[static_cast<std::size_t>(t)].place.cylinder = t;
        for (int s = 0; s < rx_sectors_per_track; ++s) {
            Sector sector;
            sector.cylinder = t;
            sector.id = s + 1;
            const std::uint8_t* at = data + static_cast<std::size_t>(t * rx_sectors_per_track + s) * sector_bytes;
            sector.data.assign(at, at + sector_bytes);
            tracks[static_cast<std::size_t>(t)].sectors.push_back(std::move(sector));
        }
    }
    lay_out_rx_logical(tracks, sector_bytes, rx_warning, out);
    return Failure::none;
}
