// RX01 and RX02 sectors in RT-11's logical order.
#include "extract/layouts/rx_order.h"

#include <cstring>

RxPlace rx_physical_place(int logical)
{
    const int track = logical / rx_sectors_per_track, within = logical % rx_sectors_per_track;
    const int position = (2 * within + (within >= 13 ? 1 : 0)) % rx_sectors_per_track;
    return RxPlace{(track + 1) % rx_tracks, 1 + (position + 6 * track) % rx_sectors_per_track};
}

namespace {

// The copy of the id the track keeps: the first good, else the first.
const Sector* copy_of(const SectorTrack* t, int id)
{
    if (t == nullptr) return nullptr;
    const Sector* first = nullptr;
    for (const Sector& s : t->sectors) {
        if (s.id != id) continue;
        if (s.state == SectorState::good) return &s;
        if (first == nullptr) first = &s;
    }
    return first;
}

} // namespace

void lay_out_rx_logical(const std::vector<SectorTrack>& tracks, std::size_t sector_bytes, RxSectorWarning warning,
                        ConvertOutput& out)
{
    out.image.assign(rx_sectors * sector_bytes, 0);
    out.made = "a logical-order image";
    const SectorTrack* at_track[rx_tracks] = {};
    for (const SectorTrack& t : tracks)
        if (t.place.cylinder >= 0 && t.place.cylinder < rx_tracks && t.place.head == 0 &&
            at_track[t.place.cylinder] == nullptr)
            at_track[t.place.cylinder] = &t;
    for (int l = 0; l < rx_sectors; ++l) {
        const RxPlace p = rx_physical_place(l);
        const Sector* s = copy_of(at_track[p.track], p.sector);
        const std::size_t at = static_cast<std::size_t>(l) * sector_bytes;
        const bool has_data = s != nullptr && s->data.size() >= sector_bytes;
        if (has_data) std::memcpy(out.image.data() + at, s->data.data(), sector_bytes);
        if (has_data && s->state == SectorState::good) continue;
        out.damage.push_back({static_cast<std::int64_t>(at), static_cast<std::int32_t>(sector_bytes),
                              warning(p.track, p.sector)});
    }
}
