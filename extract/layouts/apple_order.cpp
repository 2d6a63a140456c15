// The DOS-order sector image from decoded Apple II sector tracks.
#include "extract/layouts/apple_order.h"

#include <cstring>

void lay_out_apple_sectors(const std::vector<SectorTrack>& tracks, std::size_t per_track,
                           const std::uint8_t* slot_of_number, AppleSectorWarning warning,
                           ConvertOutput& out)
{
    const std::size_t track_bytes = per_track * apple2_sector_bytes;
    out.image.assign(apple2_tracks * track_bytes, 0);
    for (std::size_t t = 0; t < apple2_tracks; ++t) {
        // Which sector of the track holds each number.
        const Sector* by_number[apple2_sectors_per_track] = {};
        if (t < tracks.size())
            for (const Sector& s : tracks[t].sectors)
                if (s.id >= 0 && static_cast<std::size_t>(s.id) < per_track && by_number[s.id] == nullptr)
                    by_number[s.id] = &s;
        for (std::size_t p = 0; p < per_track; ++p) {
            const std::size_t at = t * track_bytes + slot_of_number[p] * apple2_sector_bytes;
            const Sector* s = by_number[p];
            const bool has_data = s != nullptr && (s->state == SectorState::good || s->state == SectorState::data_error) &&
                                  s->data.size() >= apple2_sector_bytes;
            if (has_data) std::memcpy(out.image.data() + at, s->data.data(), apple2_sector_bytes);
            if (out.keep_map)
                out.map.push_back(map_sector(static_cast<int>(t), 0, static_cast<int>(p), t < tracks.size() ? &tracks[t] : nullptr,
                                             s, static_cast<std::int64_t>(at), apple2_sector_bytes));
            if (!has_data || s->state != SectorState::good)
                out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(apple2_sector_bytes),
                                      warning(static_cast<int>(t), static_cast<int>(p))});
        }
    }
}

void lay_out_apple_dos(const std::vector<SectorTrack>& tracks, AppleSectorWarning warning,
                       ConvertOutput& out)
{
    lay_out_apple_sectors(tracks, apple2_sectors_per_track, dos_slot_of_physical.data(), warning, out);
    out.made = "a sector image";
    out.read_as = &apple_sector_image;
}
