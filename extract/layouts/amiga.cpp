// The ADF image from sector tracks.
#include "extract/layouts/amiga.h"

#include <cstring>

void lay_out_adf(const std::vector<SectorTrack>& tracks, AmigaSectorWarning warning, ConvertOutput& out)
{
    out.image.assign(amiga_adf_bytes, 0);
    out.made = "an ADF image";
    out.read_as = &adf_image;
    constexpr int places = amiga_cylinders * amiga_heads;
    const SectorTrack* at_place[places] = {};
    for (const SectorTrack& t : tracks) {
        const TrackPlace& p = t.place;
        if (p.cylinder < 0 || p.cylinder >= amiga_cylinders || p.head < 0 || p.head >= amiga_heads) continue;
        const SectorTrack*& slot = at_place[p.cylinder * amiga_heads + p.head];
        if (slot == nullptr) slot = &t;
    }
    for (int place = 0; place < places; ++place) {
        const Sector* chosen[amiga_sectors_per_track] = {};
        if (at_place[place] != nullptr)
            for (const Sector& s : at_place[place]->sectors) {
                if (s.id < 0 || s.id >= amiga_sectors_per_track || s.data.size() < amiga_sector_bytes) continue;
                const Sector*& c = chosen[s.id];
                if (c == nullptr || (c->state != SectorState::good && s.state == SectorState::good)) c = &s;
            }
        for (int n = 0; n < amiga_sectors_per_track; ++n) {
            const std::size_t at =
                (static_cast<std::size_t>(place) * amiga_sectors_per_track + static_cast<std::size_t>(n)) * amiga_sector_bytes;
            const Sector* s = chosen[n];
            if (s != nullptr) std::memcpy(out.image.data() + at, s->data.data(), amiga_sector_bytes);
            if (out.keep_map)
                out.map.push_back(map_sector(place / amiga_heads, place % amiga_heads, n, at_place[place], s,
                                             static_cast<std::int64_t>(at), amiga_sector_bytes));
            if (s != nullptr && s->state == SectorState::good) continue;
            out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(amiga_sector_bytes),
                                  warning(place / amiga_heads, place % amiga_heads, n)});
        }
    }
}
