// The 1541's zones and the D64 image from decoded sector tracks.
#include "extract/layouts/c64_zones.h"

#include <cstring>

int c64_sectors_in_track_40(int t)
{
    for (const C64Zone& z : c64_zones)
        if (t >= z.first_track && t <= z.last_track) return z.sectors;
    return 0;
}

int c64_sectors_in_track(int t) { return t <= c64_tracks ? c64_sectors_in_track_40(t) : 0; }

std::size_t d64_first_sector(int t)
{
    std::size_t n = 0;
    for (int i = 1; i < t; ++i) n += static_cast<std::size_t>(c64_sectors_in_track_40(i));
    return n;
}

std::size_t lay_out_d64(const std::vector<SectorTrack>& tracks, C64SectorWarning warning, ConvertOutput& out)
{
    out.image.assign(c64_d64_bytes, 0);
    out.made = "a D64 image";
    out.read_as = &d64_image;
    std::size_t found = 0;
    for (int track = 1; track <= c64_tracks; ++track) {
        const int count = c64_sectors_in_track(track);
        const Sector* by_number[21] = {};
        if (static_cast<std::size_t>(track - 1) < tracks.size())
            for (const Sector& s : tracks[static_cast<std::size_t>(track - 1)].sectors)
                if (s.id >= 0 && s.id < count && by_number[s.id] == nullptr) by_number[s.id] = &s;
        const std::size_t place = d64_first_sector(track) * c64_sector_bytes;
        for (int n = 0; n < count; ++n) {
            const Sector* s = by_number[n];
            const std::size_t at = place + static_cast<std::size_t>(n) * c64_sector_bytes;
            if (out.keep_map)
                out.map.push_back(map_sector(track, 0, n,
                                             static_cast<std::size_t>(track - 1) < tracks.size()
                                                 ? &tracks[static_cast<std::size_t>(track - 1)] : nullptr,
                                             s, static_cast<std::int64_t>(at), c64_sector_bytes));
            if (s != nullptr) {
                ++found;
                if (s->data.size() >= c64_sector_bytes)
                    std::memcpy(out.image.data() + at, s->data.data(), c64_sector_bytes);
                if (s->state == SectorState::good) continue;
            }
            out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(c64_sector_bytes),
                                  warning(track, n, s)});
        }
    }
    return found;
}
