// TI-99/4A sectors in the controller's logical order.
#include "extract/layouts/ti_order.h"

#include <cstring>

void lay_out_ti_sectors(const std::vector<SectorTrack>& tracks, int cylinders, int sides, int spt,
                        TiSectorWarning warning, ConvertOutput& out)
{
    const std::size_t track_bytes = static_cast<std::size_t>(spt) * ti_sector_bytes;
    out.image.assign(static_cast<std::size_t>(cylinders * sides) * track_bytes, 0);
    out.made = "a V9T9 sector image";
    std::vector<const SectorTrack*> at_place(static_cast<std::size_t>(cylinders * sides), nullptr);
    for (const SectorTrack& t : tracks) {
        if (t.place.cylinder < 0 || t.place.cylinder >= cylinders || t.place.head < 0 || t.place.head >= sides)
            continue;
        const SectorTrack*& slot = at_place[static_cast<std::size_t>(t.place.head * cylinders + t.place.cylinder)];
        if (slot == nullptr) slot = &t;
    }
    for (int head = 0; head < sides; ++head)
        for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
            const SectorTrack* t = at_place[static_cast<std::size_t>(head * cylinders + cylinder)];
            const std::size_t base =
                static_cast<std::size_t>(ti_logical_track(cylinder, head, cylinders)) * track_bytes;
            for (int id = 0; id < spt; ++id) {
                const Sector* s = nullptr;
                if (t != nullptr)
                    for (const Sector& c : t->sectors) {
                        if (c.id != id) continue;
                        if (s == nullptr || (s->state != SectorState::good && c.state == SectorState::good)) s = &c;
                    }
                const std::size_t at = base + static_cast<std::size_t>(id) * ti_sector_bytes;
                const bool has_data = s != nullptr && s->data.size() >= ti_sector_bytes;
                if (has_data) std::memcpy(out.image.data() + at, s->data.data(), ti_sector_bytes);
                if (has_data && s->state == SectorState::good) continue;
                out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(ti_sector_bytes),
                                      warning(cylinder, head, id)});
            }
        }
}
