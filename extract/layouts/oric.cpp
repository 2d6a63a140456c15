// The Oric sector image from sector tracks.
#include "extract/layouts/oric.h"

#include <cstring>

void lay_out_oric_dsk(const std::vector<SectorTrack>& tracks, OricSectorWarning warning, ConvertOutput& out)
{
    out.image.assign(oric_image_bytes, 0);
    out.made = "an Oric disk image";
    out.read_as = &oric_image;
    const SectorTrack* at_place[oric_sides * oric_tracks_per_side] = {};
    for (const SectorTrack& t : tracks) {
        const TrackPlace& p = t.place;
        if (p.cylinder < 0 || p.cylinder >= oric_tracks_per_side || p.head < 0 || p.head >= oric_sides) continue;
        const SectorTrack*& slot = at_place[p.head * oric_tracks_per_side + p.cylinder];
        if (slot == nullptr) slot = &t;
    }
    for (int head = 0; head < oric_sides; ++head)
        for (int cylinder = 0; cylinder < oric_tracks_per_side; ++cylinder) {
            const int index = head * oric_tracks_per_side + cylinder;
            const SectorTrack* t = at_place[index];
            for (int k = 0; k < oric_sectors_per_track; ++k) {
                const std::size_t at = static_cast<std::size_t>(index) * oric_track_bytes +
                                       static_cast<std::size_t>(k) * oric_sector_bytes;
                const Sector* s = t != nullptr && static_cast<std::size_t>(k) < t->sectors.size()
                                      ? &t->sectors[static_cast<std::size_t>(k)] : nullptr;
                const bool has_data = s != nullptr && s->data.size() >= oric_sector_bytes;
                if (has_data) std::memcpy(out.image.data() + at, s->data.data(), oric_sector_bytes);
                if (out.keep_map)
                    out.map.push_back(map_sector(cylinder, head, s != nullptr ? s->id : k, t, s,
                                                 static_cast<std::int64_t>(at), oric_sector_bytes));
                if (has_data && s->state == SectorState::good) continue;
                out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(oric_sector_bytes),
                                      warning(cylinder, head, k)});
            }
        }
}
