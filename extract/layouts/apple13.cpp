// The 13-sector image from decoded Apple II sector tracks.
#include "extract/layouts/apple13.h"

std::int64_t apple13_sector_index(Apple13Order order, std::int64_t offset)
{
    const std::int64_t n = offset / static_cast<std::int64_t>(apple2_sector_bytes);
    const std::int64_t track = n / 13;
    for (std::int64_t k = 0; k < 13; ++k)
        if (apple13_sector_offset(order, track * 13 + k) == offset) return track * 13 + k;
    return n;
}

void lay_out_apple13(const std::vector<SectorTrack>& tracks, AppleSectorWarning warning, ConvertOutput& out)
{
    static constexpr std::uint8_t in_place[apple13_sectors_per_track] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    lay_out_apple_sectors(tracks, apple13_sectors_per_track, in_place, warning, out);
    out.made = "a 13-sector image";
    out.read_as = &apple13_image;
}
