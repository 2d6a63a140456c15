// The ATR image from decoded Atari sector tracks.
#include "extract/layouts/atari.h"

#include <cstring>

void lay_out_atr(const std::vector<SectorTrack>& tracks, int per_track, AtariSectorWarning warning,
                 ConvertOutput& out)
{
    const std::size_t count = tracks.size() * static_cast<std::size_t>(per_track);
    start_atr_image(out.image, count);
    out.made = "an ATR image";
    out.read_as = &atr_image;
    std::vector<const Sector*> chosen(static_cast<std::size_t>(per_track));
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        std::fill(chosen.begin(), chosen.end(), nullptr);
        for (const Sector& s : tracks[t].sectors) {
            if (s.id < 1 || s.id > per_track) continue;
            const Sector*& c = chosen[static_cast<std::size_t>(s.id - 1)];
            if (c == nullptr || (c->state != SectorState::good && s.state == SectorState::good)) c = &s;
        }
        for (int n = 1; n <= per_track; ++n) {
            const Sector* c = chosen[static_cast<std::size_t>(n - 1)];
            const std::size_t offset =
                atr_header_size + (t * static_cast<std::size_t>(per_track) + static_cast<std::size_t>(n - 1)) * atr_sector_size;
            if (out.keep_map)
                out.map.push_back(map_sector(static_cast<int>(t), 0, n, &tracks[t], c, static_cast<std::int64_t>(offset),
                                             atr_sector_size));
            if (c != nullptr && c->data.size() >= atr_sector_size)
                std::memcpy(out.image.data() + offset, c->data.data(), atr_sector_size);
            if (c != nullptr && c->state == SectorState::good) continue;
            out.damage.push_back({static_cast<std::int64_t>(offset), static_cast<std::int32_t>(atr_sector_size),
                                  warning(static_cast<int>(t), n, c)});
        }
    }
}
