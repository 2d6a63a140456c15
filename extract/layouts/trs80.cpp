// The TRS-80 bare image from sector tracks.
#include "extract/layouts/trs80.h"

#include <algorithm>
#include <cstring>

namespace {

// The sectors of one place, by id, one copy each (the best: the first good
// one, else the first of the best state).
std::vector<const Sector*> by_id(const std::vector<const SectorTrack*>& copies)
{
    std::vector<const Sector*> kept;
    for (const SectorTrack* t : copies)
        for (const Sector& s : t->sectors) {
            if (s.data.size() != trs80_sector_bytes && s.state != SectorState::missing) continue;
            auto same = std::find_if(kept.begin(), kept.end(), [&](const Sector* k) { return k->id == s.id; });
            if (same == kept.end()) {
                kept.push_back(&s);
            } else if (sector_rank(s.state) < sector_rank((*same)->state)) {
                *same = &s;
            }
        }
    std::sort(kept.begin(), kept.end(), [](const Sector* a, const Sector* b) { return a->id < b->id; });
    return kept;
}

} // namespace

bool lay_out_trs80(const std::vector<SectorTrack>& tracks, Trs80Warning warning, ConvertOutput& out)
{
    int cylinders = 0, heads = 1;
    for (const SectorTrack& t : tracks) {
        if (t.place.cylinder < 0 || t.place.cylinder >= trs80_most_cylinders || t.place.head < 0 ||
            t.place.head > 1)
            return false;
        cylinders = std::max(cylinders, t.place.cylinder + 1);
        if (t.place.head == 1) heads = 2;
    }
    // Each place's copies (a container may hold a track twice).
    std::vector<std::vector<const SectorTrack*>> places(static_cast<std::size_t>(cylinders * heads));
    for (const SectorTrack& t : tracks)
        places[static_cast<std::size_t>(t.place.cylinder * heads + t.place.head)].push_back(&t);
    std::vector<std::vector<const Sector*>> laid(places.size());
    int sectors = 0;
    for (std::size_t p = 0; p < places.size(); ++p) {
        laid[p] = by_id(places[p]);
        if (laid[p].size() > trs80_most_sectors) laid[p].resize(trs80_most_sectors);
        sectors = std::max(sectors, static_cast<int>(laid[p].size()));
    }
    if (sectors == 0) return false;

    const std::size_t track_bytes = static_cast<std::size_t>(sectors) * trs80_sector_bytes;
    out.image.assign(places.size() * track_bytes, 0);
    for (std::size_t p = 0; p < places.size(); ++p) {
        const int cylinder = static_cast<int>(p) / heads, head = static_cast<int>(p) % heads;
        const std::int64_t base = static_cast<std::int64_t>(p * track_bytes);
        if (places[p].empty()) {
            out.damage.push_back({base, static_cast<std::int32_t>(track_bytes),
                                  warning(cylinder, head, -1, SectorState::missing)});
            continue;
        }
        for (std::size_t k = 0; k < laid[p].size(); ++k) {
            const Sector& s = *laid[p][k];
            const std::int64_t at = base + static_cast<std::int64_t>(k * trs80_sector_bytes);
            if (s.data.size() == trs80_sector_bytes)
                std::memcpy(out.image.data() + at, s.data.data(), trs80_sector_bytes);
            if (s.state != SectorState::good)
                out.damage.push_back({at, static_cast<std::int32_t>(trs80_sector_bytes),
                                      warning(cylinder, head, s.id, s.state)});
        }
    }
    out.made = "a TRS-80 sector image";
    out.read_as = &trs80_image;
    return true;
}
